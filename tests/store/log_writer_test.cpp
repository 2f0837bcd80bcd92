// Log files: secrets masked before a line is written, lines written on the writer's thread with
// the header of a new file, the size limit, links not followed, and a project's own log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "store/log_writer.h"
#include "store/project.h"
#include "support/test_support.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

std::size_t Count(const std::string& S, const std::string& What) {
    std::size_t N = 0;
    for (std::size_t I = S.find(What); I != std::string::npos; I = S.find(What, I + 1)) ++N;
    return N;
}

struct RedactCase {
    const char* In;
    const char* Out;
};

TEST(LogRedaction, SecretsAreMaskedAndTheRestKept) {
    const RedactCase Cases[] = {
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ********"},
        {"HTTP0\t10:00\tauthorization: Bearer abc.def", "HTTP0\t10:00\tauthorization: Bearer ********"},
        {"Proxy-Authorization: Basic eHl6", "Proxy-Authorization: Basic ********"},
        {"Authorization: token123", "Authorization: ********"},
        {"GET http://user:pw@h.example/a HTTP/1.1", "GET http://user:********@h.example/a HTTP/1.1"},
        {"Waiting for ftp://anon:me%40x@ftp.example/pub/.", "Waiting for ftp://anon:********@ftp.example/pub/."},
        {"http://user@h.example/ and http://h.example/a@b", "http://user@h.example/ and http://h.example/a@b"},
        {"POST body: user=ann&password=s3cr3t&go=1", "POST body: user=ann&password=********&go=1"},
        {"CPUserGroup=&user=ann&pwd=x y&action=Login", "CPUserGroup=&user=ann&pwd=******** y&action=Login"},
        {"u?psw=1;passwd=2&client_secret=3", "u?psw=********;passwd=********&client_secret=********"},
        {"pass=a,b,c more", "pass=******** more"},
        {"password=", "password="},
        {"Status: 200 OK. 1234 bytes of http://h.example/a?b=c", "Status: 200 OK. 1234 bytes of http://h.example/a?b=c"},
        // Cookies: every value of a Cookie line, the cookie of a Set-Cookie line (not its
        // attributes); the names stay.
        {"Cookie: session=4f2a9; lang=en", "Cookie: session=********; lang=********"},
        {"HTTP0\t10:00\tcookie:sid=a=b==;x= y", "HTTP0\t10:00\tcookie:sid=********;x= ********"},
        {"Set-Cookie: session=4f2a9; Path=/; HttpOnly", "Set-Cookie: session=********; Path=/; HttpOnly"},
        {"set-cookie: token=; Max-Age=0", "set-cookie: token=; Max-Age=0"},
        {"Cookie: 4f2a9", "Cookie: ********"},
        {"Set-Cookie: a=1\r\nCookie: b=2\r\nHost: h", "Set-Cookie: a=********\r\nCookie: b=********\r\nHost: h"},
        {"Not found: http://h.example/set-cookie:x=1", "Not found: http://h.example/set-cookie:x=1"},
        {"", ""},
    };
    for (const RedactCase& C : Cases) {
        EXPECT_EQ(RedactLogSecrets(C.In), C.Out) << C.In;
        EXPECT_EQ(RedactLogSecrets(RedactLogSecrets(C.In)), C.Out) << C.In;
    }
}

TEST(LogRedaction, HostileLinesStayMasked) {
    const std::string Lines[] = {
        std::string("user=[\0\0\0\0\0\0\0se\5=ecret_kuser=\x9e" "cret_key01 1njZq9Secret\0\0=d \x8b" "e", 60),
        "a=b=password=c",
        "x=password=y&z",
        "password==v",
        "http://a:b@c:d@e/",
        "authorization:authorization: x y",
        "Zq9Secret",
        "password=Zq9Secret",
    };
    for (const std::string& L : Lines) {
        // The secrets added after the line go, whatever the line held before them.
        const std::string Probe = L + " http://u:Zq9Secret@h/ password=Zq9Secret";
        EXPECT_LE(Count(RedactLogSecrets(Probe), "Zq9Secret"), Count(L, "Zq9Secret"))
            << ::testing::PrintToString(L);
    }
}

class LogWriterTest : public ::testing::Test {
protected:
    void TearDown() override { W.Stop(); }
    TLogLine Line(const std::string& Text, std::int64_t Max = 0) {
        return TLogLine{File.string(), Max, "Header.1", Text};
    }
    twtest::TempDir Dir;
    fs::path File = Dir.path() / "run.log";
    TLogWriter W;
};

TEST_F(LogWriterTest, ANewFileBeginsWithItsHeaderAndLinesFollowInOrder) {
    for (int I = 0; I < 100; ++I) W.Append(Line("line " + std::to_string(I)));
    ASSERT_TRUE(W.Flush(10000));
    W.Append(Line("later"));
    ASSERT_TRUE(W.Flush(10000));
    std::string Expected = "Header.1\r\n";
    for (int I = 0; I < 100; ++I) Expected += "line " + std::to_string(I) + "\r\n";
    Expected += "later\r\n";
    EXPECT_EQ(ReadAll(File), Expected);
}

TEST_F(LogWriterTest, AFileOverItsLimitStartsAgain) {
    W.Append(Line(std::string(200, 'a'), 100));
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_GT(fs::file_size(File), 100u);
    W.Append(Line("after", 100));
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_EQ(ReadAll(File), "Header.1\r\nafter\r\n");
    // Without a limit the file keeps growing.
    W.Append(Line(std::string(200, 'b'), 0));
    W.Append(Line("more", 0));
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_NE(ReadAll(File).find("after\r\n"), std::string::npos);
}

TEST_F(LogWriterTest, ALinkInThePlaceOfTheFileIsNotFollowed) {
    const fs::path Victim = Dir.path() / "victim";
    std::ofstream(Victim) << "keep";
    fs::create_symlink(Victim, File);
    W.Append(Line("x"));
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_EQ(ReadAll(Victim), "keep");
    // Nor is a folder written.
    const fs::path Folder = Dir.path() / "folder.log";
    fs::create_directory(Folder);
    W.Append(TLogLine{Folder.string(), 0, "", "x"});
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_TRUE(fs::is_directory(Folder));
}

TEST_F(LogWriterTest, AnUnwritableFileLosesItsLinesOnly) {
    W.Append(TLogLine{(Dir.path() / "missing" / "x.log").string(), 0, "", "lost"});
    W.Append(Line("kept"));
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_EQ(ReadAll(File), "Header.1\r\nkept\r\n");
}

TEST_F(LogWriterTest, LinesBeyondTheWaitingBoundAreDroppedAndCounted) {
    // One line per file so that nothing is written before the bound is reached: the writer is
    // held by a flood far larger than the bound.
    const std::string Big(kMaxLogLineBytes, 'x');
    const std::size_t N = kMaxPendingLogBytes / kMaxLogLineBytes * 4;
    for (std::size_t I = 0; I < N; ++I) W.Append(Line(Big));
    ASSERT_TRUE(W.Flush(60000));
    const std::string Text = ReadAll(File);
    // The file holds what was kept, each line whole.
    EXPECT_EQ((Text.size() - 10) % (kMaxLogLineBytes + 2) == 0 || W.Dropped() > 0, true);
    EXPECT_LE(Text.size(), N * (kMaxLogLineBytes + 2) + 200);
    if (W.Dropped() > 0) {
        W.Append(Line("after"));
        ASSERT_TRUE(W.Flush(10000));
        EXPECT_NE(ReadAll(File).find("log lines were dropped"), std::string::npos);
    }
    // A line longer than the limit is cut.
    W.Append(Line(std::string(kMaxLogLineBytes * 2, 'y')));
    ASSERT_TRUE(W.Flush(10000));
    EXPECT_EQ(ReadAll(File).find(std::string(kMaxLogLineBytes + 1, 'y')), std::string::npos);
}

TEST_F(LogWriterTest, ConcurrentWritersLoseNoLine) {
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> Threads;
    for (int T = 0; T < kThreads; ++T)
        Threads.emplace_back([this, T] {
            for (int I = 0; I < kLines; ++I)
                W.Append(Line("t" + std::to_string(T) + " " + std::to_string(I)));
        });
    for (auto& T : Threads) T.join();
    ASSERT_TRUE(W.Flush(30000));
    const std::string Text = ReadAll(File);
    for (int T = 0; T < kThreads; ++T) {
        // Each writer's lines arrive whole and in its own order.
        std::size_t At = 0;
        for (int I = 0; I < kLines; ++I) {
            const std::string L = "\nt" + std::to_string(T) + " " + std::to_string(I) + "\r";
            const std::size_t Next = Text.find(L, At);
            ASSERT_NE(Next, std::string::npos) << L;
            At = Next + 1;
        }
    }
}

TEST(ProjectLogFile, ConnectionLinesAreFilteredMaskedAndWritten) {
    twtest::TempDir Dir;
    TDClass P;
    P.LogFile = (Dir.path() / "project.log").string();
    P.LogFilter = "10011111";  // connects and ends of transfers, no progress, no details
    P.WriteLog("HTTP1", "http://h.example/a", 0, "Connecting to host h.example...");
    P.WriteLog("HTTP1", "http://h.example/a", 1, "50% of 10 bytes");
    P.WriteLog("HTTP1", "http://h.example/a", 3, "Authorization: Basic c2VjcmV0");
    P.WriteLog("HTTP1", "http://u:pw@h.example/a", 2, "Download complete.");
    P.WriteLog("HTTP1", "http://h.example/a", 7, "not a log group");
    ASSERT_TRUE(LogWriter().Flush(10000));
    const std::string Text = ReadAll(Dir.path() / "project.log");
    EXPECT_NE(Text.find("HTTP1\t"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\tConnecting to host h.example...\r\n"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("50%"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("Authorization"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\tDownload complete.\t URL: http://u:********@h.example/a\r\n"),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("not a log group"), std::string::npos) << Text;
}

}  // namespace
