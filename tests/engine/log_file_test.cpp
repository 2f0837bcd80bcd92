// The program's log file: which message groups its filter admits, the failed-ends-only switch,
// engine errors written whatever the filter says, nothing without a file name, and the switches
// of the command line that set it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/command_line.h"
#include "engine/log_file.h"
#include "engine/get_rec.h"
#include "net/http_client.h"
#include "store/project.h"
#include "store/log_writer.h"
#include "support/test_support.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

// Binary mode keeps the "\r\n" line ends as they are on disk, which the header comparison relies
// on. A file that can't be opened gives an empty string, so a missing log shows up as failed
// searches and not as an error here.
std::string ReadAll(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

class ProgramLogFile : public ::testing::Test {
protected:
    // The settings are shared by the whole process, so they are emptied here. Otherwise a later
    // test would go on logging to a path inside this test's temporary directory.
    void TearDown() override { PublishLogFileSettings({}); }
    // Publishes the caller's settings with the file name replaced by the fixture's, logs one line
    // or more for each message code under test, and returns the resulting file text. Callers
    // therefore set just the filter and WriteAll. Each text is distinct, so a search for it tells
    // which codes were let through.
    std::string Run(TLogFileSettings S) {
        S.FileName = File.string();
        PublishLogFileSettings(S);
        LogToFiles(nullptr, "connect line", 0);
        LogToFiles(nullptr, "progress line", 1);
        LogToFiles(nullptr, "end line. Status: 200 OK.", 2);
        LogToFiles(nullptr, "failed end. Status: 404 Not Found.", 2);
        LogToFiles(nullptr, "detail line", 3);
        LogToFiles(nullptr, "delay line", 10);
        LogToFiles(nullptr, "code 17 line", 17);
        LogToFiles(nullptr, "queue line", 18);
        LogToFiles(nullptr, "server line", 19);
        LogToFiles(nullptr, "Downloading", 101);
        LogToFiles(nullptr, "engine error with password=hunter2", 102);
        LogToFiles(nullptr, "paused", 103);
        // The file is read only after the writer has been flushed, or lines still queued would
        // look as if the filter had dropped them. EXPECT is used because the ASSERT macros can't
        // be used in a function that returns a value.
        EXPECT_TRUE(LogWriter().Flush(10000));
        return ReadAll(File);
    }
    twtest::TempDir Dir;
    // Initialised from Dir, so it must stay declared after it. Nothing here creates "sub"; the
    // tests that log to the file do that first.
    fs::path File = Dir.path() / "sub" / "program.log";
};

// Both lists hold fragments to search for. A line named in neither list is not checked for that
// filter.
struct FilterCase {
    const char* Filter;
    bool WriteAll;
    std::vector<const char*> Written;
    std::vector<const char*> NotWritten;
};

TEST_F(ProgramLogFile, TheFilterChoosesTheGroups) {
    fs::create_directories(File.parent_path());
    // Character n of the filter, counted from one, switches group n, and groups are not the
    // message codes: "1" admits codes 0 and 10, "0001" admits code 2, and "00000100" admits code
    // 19. The first row has '0' in sixth place, so the server line is dropped. With WriteAll
    // false, a filter full of ones still leaves just the 404 end.
    const FilterCase Cases[] = {
        {"111110011111111111111111111111111", true,
         {"connect line", "progress line", "end line", "failed end", "detail line", "delay line",
          "code 17 line", "queue line"},
         {"server line", "Downloading", "paused"}},
        {"1", true, {"connect line", "delay line"}, {"progress line", "queue line", "code 17 line"}},
        {"0001", true, {"end line", "failed end"}, {"connect line", "detail line"}},
        {"00000100", true, {"server line"}, {"queue line", "code 17 line"}},
        {"11111111", false, {"failed end"}, {"end line", "connect line", "queue line"}},
        {"", true, {}, {"connect line", "end line"}},
    };
    for (const FilterCase& C : Cases) {
        // Each case needs a new file: text left by the previous filter would satisfy or break the
        // searches, and the header is expected at the very start.
        fs::remove(File);
        TLogFileSettings S;
        S.Filter = C.Filter;
        S.WriteAll = C.WriteAll;
        const std::string Text = Run(S);
        // Searching backwards from position 0 can match only there, so this checks that the text
        // begins with the header. It holds for the empty filter too, as the engine error is still
        // written.
        EXPECT_EQ(Text.rfind(LogFileHeader() + "\r\n", 0), 0u) << C.Filter << "\n" << Text;
        for (const char* W : C.Written) EXPECT_NE(Text.find(W), std::string::npos) << C.Filter << " " << W;
        for (const char* N : C.NotWritten) EXPECT_EQ(Text.find(N), std::string::npos) << C.Filter << " " << N;
        // Engine errors are written whatever the filter says, and without their secret.
        EXPECT_NE(Text.find("ERROR\t"), std::string::npos) << C.Filter;
        EXPECT_NE(Text.find("engine error with password=********"), std::string::npos) << Text;
        EXPECT_EQ(Text.find("hunter2"), std::string::npos);
    }
    // Sources of the groups without a connection.
    fs::remove(File);
    const std::string All = Run(TLogFileSettings{});
    EXPECT_NE(All.find("QUEUE\t"), std::string::npos) << All;
}

TEST_F(ProgramLogFile, NoFileNameWritesNothing) {
    // The directory exists beforehand, so a missing folder can't be the reason that no file
    // appears. Code 102 passes every filter in the test above, yet without a file name it is not
    // written either.
    fs::create_directories(File.parent_path());
    PublishLogFileSettings({});
    LogToFiles(nullptr, "connect line", 0);
    LogToFiles(nullptr, "error", 102);
    EXPECT_TRUE(LogWriter().Flush(10000));
    EXPECT_FALSE(fs::exists(File));
}

// The connection dialogue is built only for a log that takes it.
TEST_F(ProgramLogFile, DialogueIsWantedOnlyWhenTheFilterTakesIt) {
    struct Case {
        const char* name;
        bool named;
        const char* filter;
        bool writeAll;
        bool wanted;
    };
    // The dialogue is wanted when three things hold together: a file is named, the third filter
    // character is '1', and WriteAll is on. "001" is enough, while "110111111" fails on its third
    // character alone.
    const Case cases[] = {
        {"no log file", false, "111111111", true, false},
        {"default filter", true, "111110011111111111111111111111111", true, true},
        {"group 3 left out", true, "110111111", true, false},
        {"only group 3", true, "001", true, true},
        {"failed ends only", true, "111111111", false, false},
    };
    THTTPClient Client;
    for (const Case& C : cases) {
        SCOPED_TRACE(C.name);
        TLogFileSettings S;
        if (C.named) S.FileName = File.string();
        S.Filter = C.filter;
        S.WriteAll = C.writeAll;
        PublishLogFileSettings(S);
        EXPECT_EQ(LogFilesTakeDialogue(Client), C.wanted);
    }
    // Settings published later are followed.
    PublishLogFileSettings({});
    EXPECT_FALSE(LogFilesTakeDialogue(Client));
    // A project with a log file of its own takes its connections' dialogue.
    TDClass Project;
    TGetRec Rec;
    Rec.Project = &Project;
    Client.OwnerRecord = &Rec;
    EXPECT_FALSE(LogFilesTakeDialogue(Client));
    Project.LogFile = (Dir.path() / "project.log").string();
    EXPECT_TRUE(LogFilesTakeDialogue(Client));
    // Rec and Project are declared after Client and so are destroyed before it. Unlinking them
    // keeps Client from holding the address of a dead record when its own destructor runs.
    Client.OwnerRecord = nullptr;
    Rec.Project = nullptr;
}

TEST(ProgramLogSwitches, CommandLineSetsTheLogFile) {
    twtest::TempDir Dir;
    TCommandLineHost H;
    TCommandLine Cmd(H);
    EXPECT_EQ(Cmd.Flags.MaxLogSize, kDefaultLogFileMaxBytes);
    EXPECT_EQ(Cmd.Flags.LogFilter, kDefaultLogFileFilter);
    const std::string Name = (Dir.path() / "a" / "b.log").string();
    Cmd.HandleArg("/log=" + Name);
    Cmd.HandleArg("/logfilter=01");
    Cmd.HandleArg("/maxlogsize=2000");
    EXPECT_EQ(Cmd.Flags.LogFile, Name);
    // Handling the switch also creates the log's parent directory, before anything is logged.
    EXPECT_TRUE(fs::is_directory(Dir.path() / "a"));
    // A short filter is padded with blanks to 31 characters: 2 given plus 29 added.
    EXPECT_EQ(Cmd.Flags.LogFilter, "01" + std::string(29, ' '));
    // The switch's number is multiplied by 1024 before it is stored, so 2000 becomes 2048000.
    EXPECT_EQ(Cmd.Flags.MaxLogSize, 2000 * 1024);
    Cmd.HandleArg("/nolog");
    EXPECT_TRUE(Cmd.Flags.LogFile.empty());
}

}  // namespace
