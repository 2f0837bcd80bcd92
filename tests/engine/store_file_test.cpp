// Storing a downloaded file: Content-Disposition names (traversal table checked by listing
// the file system around the download folder), copies, checksum stamps, the parse decision;
// redirect stubs and file-to-folder conversion.
#include "engine/store_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/redirect_stub.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "reply_support.h"
#include "store/descr_file.h"
#include "store/download_store.h"

using namespace tw;
using namespace h19test;
namespace fs = std::filesystem;

namespace {

// Paths come back relative to Root, so a list taken before a step can be compared with one taken
// after it. Errors go into Ec instead of being thrown: a Root that cannot be opened gives an empty
// set, and a failing step ends the walk with what was collected so far.
std::set<std::string> ListTree(const fs::path& Root) {
    std::set<std::string> Out;
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(Root, Ec);
         It != fs::recursive_directory_iterator(); It.increment(Ec))
        Out.insert(fs::relative(It->path(), Root).string());
    return Out;
}

// Each row is set into a complete reply header before the call. The rows fix an order of work:
// escapes are decoded first, then the part after the last slash or backslash is taken, so
// %2e%2e%2fup.txt gives up.txt. After that, characters such as ':' and '?' become '_'. A percent
// sign in the decoded name becomes _25, so 100%25.txt gives 100_25.txt.
TEST(ContentDisposition, Names) {
    struct Case {
        std::string Header;
        // With false, a byte outside ASCII is written as _25 and its hex digits, so C3 gives
        // _25C3; with true the UTF-8 bytes stay as they are.
        bool Utf8;
        // An empty string means that the header yields no usable name. The rows expect this for a
        // missing filename, for names made of dots alone, for a name ending in a slash and for one
        // with a zero byte or line feed in it.
        std::string Want;
    };
    const std::vector<Case> Cases = {
        {"Content-Disposition: attachment; filename=\"report.pdf\"", false, "report.pdf"},
        {"content-disposition: inline; FILENAME=plain.txt;", false, "plain.txt"},
        {"Content-Disposition: attachment; filename='q.txt'", false, "q.txt"},
        {"Content-Disposition: attachment; filename=a:b?c#d.txt", false, "a_b_c_d.txt"},
        {"Content-Disposition: attachment; filename=\"http://h.example/dir/last.zip\"", false,
         "last.zip"},
        {"Content-Disposition: attachment; filename=100%25.txt", false, "100_25.txt"},
        {"Content-Disposition: attachment; filename=\"\xC3\xA9t\xC3\xA9.txt\"", false,
         "_25C3_25A9t_25C3_25A9.txt"},
        {"Content-Disposition: attachment; filename=\"\xC3\xA9t\xC3\xA9.txt\"", true,
         "\xC3\xA9t\xC3\xA9.txt"},
        {"Content-Disposition: attachment; filename=a.txt; filename*=x", false, "a.txt"},
        {"Content-Disposition: attachment", false, ""},
        // Traversal and hostile names.
        {"Content-Disposition: attachment; filename=\"../../etc/passwd\"", false, "passwd"},
        {"Content-Disposition: attachment; filename=\"..\\\\..\\\\win.ini\"", false, "win.ini"},
        {"Content-Disposition: attachment; filename=%2e%2e%2fup.txt", false, "up.txt"},
        {"Content-Disposition: attachment; filename=%2e%2e", false, ""},
        {"Content-Disposition: attachment; filename=\"..\"", false, ""},
        {"Content-Disposition: attachment; filename=\".\"", false, ""},
        {"Content-Disposition: attachment; filename=\"/abs/x.bin\"", false, "x.bin"},
        {"Content-Disposition: attachment; filename=\"a%00b.txt\"", false, ""},
        {"Content-Disposition: attachment; filename=\"a%0Ab.txt\"", false, ""},
        {"Content-Disposition: attachment; filename=\"dir/\"", false, ""},
        {"Content-Disposition: attachment; filename=\"...\"", false, ""},
        // The store's own names, in any case, take another name.
        {"Content-Disposition: attachment; filename=\"Descr.QB3\"", false, "Descr.QB3_"},
        {"Content-Disposition: attachment; filename=descr.qb3.", false, "descr.qb3_"},
        {"Content-Disposition: attachment; filename=\"page.html.PRIMARY\"", false,
         "page.html.PRIMARY_"},
        {"Content-Disposition: attachment; filename=\"x.$$$\"", false, "x.$$$_"},
        {"Content-Disposition: attachment; filename=\"%&Ovrl.tmp\"", false, "_25&Ovrl.tmp"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ContentDispositionName("HTTP/1.1 200 OK\r\n" + C.Header + "\r\n\r\n", C.Utf8),
                  C.Want)
            << C.Header;
}

// Adds to the reply fixture a way to push one finished reply through a record. A test binds a
// record, calls Store200, then WaitWrites, and looks at the disk, the counters and the Saved and
// Parsing lists after that.
class Store : public ReplyFixture {
protected:
    // Facts is cleared first, so nothing from an earlier reply in the same test carries over.
    // ContentLength is taken from Body and the body goes in as one piece, so the reply counts as
    // complete. The file may not be on disk yet when this returns.
    void Store200(TGetRec* R, const std::string& Header, const std::string& Body) {
        Facts = {};
        Facts.Status = 200;
        Facts.Header = Header;
        Facts.Complete = true;
        Facts.ContentLength = std::int64_t(Body.size());
        Transfer(R, {Body}, TDoneCode::Complete);
    }
    // Files are written on other threads, so a test has to call this before it reads what a reply
    // left on disk.
    void WaitWrites() { FlushStore(5000); }
    // A record whose local name is not a page (so its file is written, not parsed).
    TGetRec* BoundBin(const std::string& Url) {
        TGetRec* R = Bound(Url);
        // The serial number keeps two records of one test from sharing a file. RFile and FName
        // name the same file, one without and one with its folder, so they have to be changed
        // together.
        R->RFile = "b" + std::to_string(++BinSerial) + ".bin";
        R->FName = R->Path + "\\" + R->RFile;
        return R;
    }
    // Raised before use, so the first file of a test is b1.bin. GoogleTest builds a new fixture
    // for each test, which starts the count again.
    int BinSerial = 0;
};

TEST_F(Store, DispositionTraversalNeverLeavesTheDownloadFolder) {
    // The listing starts one level above the download folder, so a file that climbs out with "../"
    // appears in it.
    const fs::path Outer = Download.path().parent_path();
    const auto Before = ListTree(Outer);
    const std::vector<std::string> Names = {"../escape1.bin",       "..\\\\escape2.bin",
                                            "%2e%2e%2fescape3.bin", "/tmp/escape4.bin",
                                            "a%00escape5.bin",      "..",
                                            "%2e%2e%5cescape6.bin", "sub/../../escape7.bin"};
    // Gives each reply its own URL, d1.bin to d8.bin, so the records differ in more than the
    // header's name.
    int I = 0;
    for (const auto& N : Names) {
        TGetRec* R = BoundBin("http://a.example/d" + std::to_string(++I) + ".bin");
        Store200(R,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Disposition: attachment; filename=\"" +
                     N + "\"\r\n\r\n",
                 "payload");
    }
    WaitWrites();
    const auto After = ListTree(Outer);
    for (const auto& E : After) {
        // Entries that were there before the replies belong to the fixture and say nothing about
        // where the new files went.
        if (Before.count(E)) continue;
        // Every new entry lies in the download folder.
        const std::string Top = fs::path(E).begin()->string();
        // The first part of the relative path is the folder directly below Outer. For an entry
        // inside the download folder that part is the folder's own name; an escaped file would
        // show another name here.
        EXPECT_EQ(Top, Download.path().filename().string()) << E;
    }
    // An absolute name could land outside the tree listed above, so this place is looked at by
    // itself.
    EXPECT_FALSE(fs::exists("/tmp/escape4.bin"));
    ExpectBalanced();
}

TEST_F(Store, DispositionNameIsUsedAndCollisionsGetDistinctNames) {
    Project->IncQueued();  // the run goes on between the two files
    TGetRec* A = BoundBin("http://a.example/get?id=1");
    Store200(A,
             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"same.bin\"\r\n\r\n",
             "first");
    TGetRec* B = BoundBin("http://a.example/get?id=2");
    Store200(B,
             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"same.bin\"\r\n\r\n",
             "second!");
    WaitWrites();
    EXPECT_TRUE(fs::exists(Download.path() / "same.bin"));
    // The name given to the second file is left open: the test counts the names beginning with
    // "same" and asks for two of them.
    int Named = 0;
    for (const auto& E : fs::directory_iterator(Download.path()))
        if (E.path().filename().string().rfind("same", 0) == 0) ++Named;
    EXPECT_EQ(Named, 2);
    // The first file must keep its own bytes, which shows that the second reply was not written
    // over it.
    EXPECT_EQ(LoadFileToStr(Project->DownloadDir + "same.bin"), "first");
    // Takes back the count added at the start of the test, before the balance is checked.
    Project->DecQueued();
    ExpectBalanced();
}

// Round 1 moves v1 to c.txt(1). Round 2 moves v1 on to (2) and puts v2 at (1). With a limit of 3,
// round 4 leaves v4, v3 and v2 at (1), (2) and (3), and v1 drops out. The plain name is free after
// the call, ready for a new file.
TEST_F(Store, CopiesRotate) {
    const std::string Name = Project->DownloadDir + "c.txt";
    TGetRec R;
    R.Project = Project;
    for (int Round = 1; Round <= 4; ++Round) {
        SaveStrToFile(Name, "v" + std::to_string(Round));
        RotateCopies(R, 3, Name, "", false, 0);
    }
    EXPECT_FALSE(fs::exists(Download.path() / "c.txt"));
    EXPECT_EQ(LoadFileToStr(Name + "(1)"), "v4");
    EXPECT_EQ(LoadFileToStr(Name + "(2)"), "v3");
    EXPECT_EQ(LoadFileToStr(Name + "(3)"), "v2");
    EXPECT_FALSE(fs::exists(Download.path() / "c.txt(4)"));
}

// The last argument picks the form: 0 puts the number in brackets after the whole name, 1 puts it
// after an underscore before the extension, 2 puts it in brackets before the extension. In the
// last row the number 2 of 12 is written as 02, and the dot in the folder name "a.d" is not taken
// for the start of an extension.
TEST(CopyNames, Forms) {
    EXPECT_EQ(CopyName("a\\b.txt", 2, 3, false, 0), "a\\b.txt(2)");
    EXPECT_EQ(CopyName("a\\b.txt", 2, 3, false, 1), "a\\b_2.txt");
    EXPECT_EQ(CopyName("a\\b.txt", 2, 3, false, 2), "a\\b(2).txt");
    EXPECT_EQ(CopyName("a.d\\b", 2, 12, true, 1), "a.d\\b_02");
}

// The same body is stored twice under one name. The second time must raise S304 and leave the file
// alone, which is seen from a date planted on the file between the two replies.
TEST_F(Store, UnchangedChecksumIsCountedAndNotRewritten) {
    Project->CountCrc = true;
    TGetRec* A = BoundBin("http://a.example/same.bin");
    const std::string FName = A->FName;
    Store200(A, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", "body");
    WaitWrites();
    // The second reply needs what the first one left behind, so the test waits until the
    // description record can be read and does not rely on the file alone.
    ASSERT_TRUE(twtest::PumpUntil(
        [&] {
            TDescr3Rec D;
            // DownloadDir ends with a separator, which is cut off here because ReadDescr is given
            // the folder and the file name as two arguments.
            return ReadDescr(Project->DownloadDir.substr(0, Project->DownloadDir.size() - 1),
                             FName.substr(FName.find_last_of('\\') + 1), D);
        },
        5000));
    // This date is a mark. Writing the file again would give it a current write time, so finding
    // 40000.0 at the end proves that the file was not replaced.
    SetFileDateTime(FName, 40000.0);
    TGetRec* B = BoundBin("http://a.example/same.bin");
    // BoundBin has just given this record a new serial name, so it is pointed back at the first
    // file; otherwise there would be no older file to compare with.
    B->FName = FName;
    B->RFileExists = true;
    Store200(B, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", "body");
    WaitWrites();
    EXPECT_EQ(Project->S304, 1);
    EXPECT_EQ(GetFileDateTime(FName), 40000.0);
    ExpectBalanced();
}

TEST_F(Store, ParseDecisionTable) {
    struct Case {
        // Head holds the first bytes of the body. Rows with zero bytes in it build the string with
        // an explicit length, because a plain literal would end at the first zero.
        std::string Url, Type, Head;
        bool Parse;
        // Rows that leave this out count as a body of 100 bytes on disk. Size matters for m.mov,
        // which is still parsed at 1000000 bytes and no longer at 1000001. Memory or disk matters
        // for movie.wmv with a PK head, which is parsed from memory but not from disk.
        std::int64_t DiskSize = 100;  // -1: the body is in memory
    };
    // The checks that turn parsing off need both the body's first bytes and the type, name or
    // URL: each is shown with both, with the bytes alone and with the rest alone.
    const std::vector<Case> Cases = {
        {"http://a.example/p.htm", "text/html", "<html>", true},
        {"http://a.example/p.jpg", "text/html", "<html>", true},  // an error page for a picture
        {"http://a.example/p.jpg", "image/jpeg", "\xFF\xD8\xFF\xE0", false},
        {"http://a.example/p.zip", "text/html", "PK\x03\x04", false},
        {"http://a.example/P.ZIP", "text/html", "PK\x03\x04", false, -1},
        {"http://a.example/p.htm", "text/html", "PK\x03\x04", true},
        {"http://a.example/p.png", "text/html", "GIF89a", false},
        {"http://a.example/p.htm", "text/html", "GIF89a", true},
        {"http://a.example/p.doc", "text/html", std::string("\0\0\x01", 3), false},
        {"http://a.example/movie.wmv", "text/html", "RIFF", false},
        {"http://a.example/movie.wmv", "text/html", "<html>", true},
        {"ftp://a.example/movie.wmv", "text/html", "RIFF", true},
        {"MMS://a.example/movie.wmv", "text/html", "RIFF", false},
        {"http://a.example/movie.wmv", "text/html", "PK\x03\x04", false},
        {"http://a.example/movie.wmv", "text/html", "PK\x03\x04", true, -1},
        {"http://a.example/movie.htm", "text/html", "RIFF", true},
        {"http://a.example/movie.htm", "text/html; x=video/X-MS-ASF", "0&\xB2u", false},
        {"http://a.example/a.mp4@b.htm", "text/html", std::string("\0\0\0", 3), false},
        {"http://a.example/r.htm", "text/html; audio/x-pn-realaudio", ".RMF", false},
        {"rtsp://a.example/r.htm", "text/html; audio/x-pn-realaudio", ".RMF", false},
        {"https://a.example/r.htm", "text/html; audio/x-pn-realaudio", ".RMF", true},
        {"http://a.example/r.htm", "text/html", ".RMF", true},
        {"http://a.example/w.htm", "text/html; model/vrml", "\x1F\x8B", false},
        {"http://a.example/w.htm", "text/html", "\x1F\x8B", true},
        {"http://a.example/m.mov", "text/html", "<html>", false, 1000001},
        {"http://a.example/m.mov", "text/html", "<html>", true, 1000000},
        {"http://a.example/x.swf", "application/octet-stream", "CWS", true},
        {"http://a.example/x.swf", "application/octet-stream", "FWS", true},
    };
    for (const auto& C : Cases) {
        TGetRec R;
        R.Project = Project;
        R.URL = C.Url;
        // The local name is the last part of the URL, so in this table the name and the URL carry
        // the same extension.
        R.FName = Project->DownloadDir + C.Url.substr(C.Url.rfind('/') + 1);
        R.MIMEType = C.Type;
        EXPECT_EQ(ShouldParseStored(R, C.Head, C.DiskSize), C.Parse)
            << C.Url << " " << C.Type << " " << C.DiskSize;
    }
    // The URL, type and first bytes are those of the table's first row, which is parsed. The
    // different answer here therefore comes from NoFollow.
    TGetRec R;
    R.Project = Project;
    R.URL = "http://a.example/p.htm";
    R.FName = Project->DownloadDir + "p.htm";
    R.MIMEType = "text/html";
    R.NoFollow = true;
    EXPECT_FALSE(ShouldParseStored(R, "<html>", 10));
}

TEST_F(Store, NonPageGoesToTheFileSaveThreadAndIsReported) {
    TGetRec* R = Bound("http://a.example/pic.png");
    // The name is copied before the transfer: Store200 hands the record on, and the test does not
    // read it afterwards.
    const std::string FName = R->FName;
    Store200(R, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n", "\x89PNG\r\n\x1a\nxx");
    WaitWrites();
    EXPECT_EQ(LoadFileToStr(FName), "\x89PNG\r\n\x1a\nxx");
    ASSERT_EQ(Saved.size(), 1u);
    EXPECT_EQ(Saved[0].first, FName);
    EXPECT_EQ(Project->S200, 1);
    EXPECT_EQ(Project->SSav, 1);
    ExpectBalanced();
}

// The stale ".primary" of a file that is no longer parsed is looked for by the store's writer
// when the file takes its place (never on the thread that hands the file over): a companion that
// appears after the hand-over is still retired, one that never was is no failure.
TEST_F(Store, StaleCompanionIsLookedForWhenItsFileIsPlaced) {
    const struct {
        const char* Url;
        bool Companion;
    } Cases[] = {{"http://a.example/late.png", true}, {"http://a.example/none.png", false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Url);
        TGetRec* R = Bound(C.Url);
        const std::string FName = R->FName;
        // Holding the writers opens a gap between the hand-over and the moment the file takes its
        // place. The companion is created in that gap, so a look for it at hand-over time would
        // miss it and the old ".primary" would stay.
        HoldStoreWritersForTest(true);
        Store200(R, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n", "\x89PNG\r\n\x1a\nxx");
        if (C.Companion) SaveStrToFile(FName + ".primary", "<html>old</html>");
        HoldStoreWritersForTest(false);
        WaitWrites();
        EXPECT_EQ(LoadFileToStr(FName), "\x89PNG\r\n\x1a\nxx");
        EXPECT_FALSE(FileExistsNotDir(FName + ".primary"));
        // Saved grows over both rows, so the newest entry is the one to compare. The assertion
        // comes first because back() on an empty list is undefined.
        ASSERT_FALSE(Saved.empty());
        EXPECT_EQ(Saved.back().first, FName);
        ExpectBalanced();
    }
}

// A page is queued for parsing instead of being reported as a saved file. The queued record must
// carry its own file name as the target of the parse, and the page is counted in SHTML.
TEST_F(Store, PageGoesToTheParseBacklog) {
    TGetRec* R = Bound("http://a.example/page.htm");
    Store200(R, Html(), "<html><body>hi</body></html>");
    ASSERT_EQ(Parsing.size(), 1u);
    EXPECT_EQ(Parsing[0]->Ext().ParseTarget, Parsing[0]->FName);
    EXPECT_EQ(Project->SHTML, 1);
    ExpectBalanced();
}

TEST_F(Store, FilterPluginDropsThePage) {
    // The filter below captures nothing, so the type it receives is passed out through a static
    // variable.
    static std::string LastType;
    Project->FilterAllowFile = [](const void*, std::int32_t, const char* Type, void*, char* Msg) {
        LastType = Type;
        // The message is a length byte followed by its text.
        Msg[0] = 9;
        // Copies the nine characters without a closing zero; the length byte set before tells the
        // reader where the text ends.
        std::memcpy(Msg + 1, "no thanks", 9);
        return std::int32_t(1);
    };
    TGetRec* R = Bound("http://a.example/page.htm");
    Store200(R, Html(), "<html><body>hi</body></html>");
    // The filter's answer of 1 rejects the page, so it must not reach the parse backlog, and the
    // filter's message is expected in the log behind a fixed prefix.
    EXPECT_TRUE(Parsing.empty());
    EXPECT_EQ(LastType, "text/html");
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), "DLL Filter: no thanks");
    ExpectBalanced();
}

// ---- Stubs and folders
// ---------------------------------------------------------------------------

TEST(RelativeLinks, Table) {
    // The link climbs one "../" for each folder of From that To does not share, then goes down the
    // rest of To. From c:\d\x\y\z to c:\d\q the shared part is c:\d, so three steps up are
    // followed by q\new.htm. Folders are compared without regard to case, and backslashes stay as
    // they are.
    const std::vector<std::tuple<std::string, std::string, std::string>> Table = {
        {"c:\\d\\a\\old.htm", "c:\\d\\a\\new.htm", "new.htm"},
        {"c:\\d\\a\\b\\old.htm", "c:\\d\\a\\c\\new.htm", "../c\\new.htm"},
        {"c:\\d\\x\\y\\z\\old.htm", "c:\\d\\q\\new.htm", "../../../q\\new.htm"},
        {"c:\\d\\A\\old.htm", "c:\\d\\a\\new.htm", "new.htm"},
        {"c:\\d\\a\\old", "c:\\d\\a\\old\\default.htm", "old\\default.htm"},
    };
    for (const auto& [From, To, Want] : Table) EXPECT_EQ(RelativeLink(From, To), Want) << From;
    // The stub's form of the link also turns backslashes into slashes, writes a quote as %22 and
    // adds the fragment. The link stands inside a quoted attribute of the stub, which a bare quote
    // would end too early.
    EXPECT_EQ(MovedStubLink("c:\\d\\a\\b\\old.htm", "c:\\d\\a\\c\\n\"ew.htm", false, "#frag"),
              "../c/n%22ew.htm#frag");
}

TEST_F(Store, StubIsWrittenAtTheOldName) {
    TGetRec R;
    R.Project = Project;
    // The folders a and b are not created by the test, so writing the stub has to make them.
    R.MovedFrom = Project->DownloadDir + "a\\b\\old.htm";
    R.MovedTo = Project->DownloadDir + "c\\new.htm";
    R.Work().Fragment = "#top";
    EXPECT_EQ(WriteMovedStub(R, false), nullptr);
    // Written on a worker; reported on this thread once in place.
    WaitWrites();
    // The report reaches this thread through its message loop. Waiting for the writers is
    // therefore not enough, and the loop has to be pumped until the entry arrives.
    ASSERT_TRUE(twtest::PumpUntil([&] { return !Saved.empty(); }, 5000));
    // The stub lies in a\b and its target in c. Two steps up and one down give ../../c/new.htm,
    // and the record's fragment follows.
    EXPECT_EQ(LoadFileToStr(R.MovedFrom),
              "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=../../c/new.htm#top\">"
              "<TITLE>302 File moved</TITLE></HEAD></HTML>");
    ASSERT_EQ(Saved.size(), 1u);
    EXPECT_EQ(Saved[0].first, R.MovedFrom);
}

// The stub's folder is taken by a file: the file becomes that folder's default document first
// (on the main thread), then the stub is written beside it.
TEST_F(Store, StubWhoseFolderIsAFileConvertsItFirst) {
    const std::string Dd = Project->DownloadDir;
    SaveStrToFile(Dd + "a", "<html>page a</html>");
    TGetRec R;
    R.Project = Project;
    R.MIMEType = "text/html";
    R.MovedFrom = Dd + "a\\old.htm";
    R.MovedTo = Dd + "new.htm";
    WriteMovedStub(R, false);
    WaitWrites();
    ASSERT_TRUE(twtest::PumpUntil([&] { return !Saved.empty(); }, 5000));
    EXPECT_EQ(Saved[0].first, R.MovedFrom);
    EXPECT_TRUE(fs::is_directory(Download.path() / "a"));
    // The stub lies one folder below its target, hence a single step up. The link is right only if
    // "a" has really become a folder with the stub inside it.
    EXPECT_NE(LoadFileToStr(R.MovedFrom).find("URL=../new.htm"), std::string::npos);
    EXPECT_FALSE(LoadFileToStr(Dd + "a\\default.htm").empty());
}

// Stubs written at once on workers: each is in place whole and reported once, after its write.
TEST_F(Store, ConcurrentStubsAreAllWrittenAndReportedOnce) {
    constexpr int kStubs = 40;
    std::vector<std::string> Names;
    for (int I = 0; I < kStubs; ++I) {
        // The record is gone at the end of each round, while its stub may still be waiting to be
        // written, so the pending write must not depend on the record.
        TGetRec R;
        R.Project = Project;
        // The 40 stubs share four folders, s0 to s3, with ten in each, so writers can meet while
        // creating the same folder.
        R.MovedFrom = Project->DownloadDir + "s" + std::to_string(I % 4) + "\\old" + std::to_string(I) + ".htm";
        R.MovedTo = Project->DownloadDir + "new" + std::to_string(I) + ".htm";
        Names.push_back(R.MovedFrom);
        WriteMovedStub(R, false);
    }
    WaitWrites();
    ASSERT_TRUE(twtest::PumpUntil([&] { return Saved.size() >= std::size_t(kStubs); }, 10000));
    std::set<std::string> Reported;
    for (const auto& [Name, Size] : Saved) {
        // Inserting a name a second time fails, which exposes a stub that was reported twice. The
        // size in the report must also match the file on disk.
        EXPECT_TRUE(Reported.insert(Name).second) << Name;
        EXPECT_EQ(std::int64_t(LoadFileToStr(Name).size()), Size) << Name;
    }
    // Each stub must hold its own target, so none was mixed up with another. The quote in the
    // search text shows that the link ends right after the file name.
    for (int I = 0; I < kStubs; ++I)
        EXPECT_NE(LoadFileToStr(Names[I]).find("new" + std::to_string(I) + ".htm\""), std::string::npos);
}

// The target is the folder "dir", and the old name is the default document of that same folder. A
// stub there would send the browser back to itself.
TEST_F(Store, StubToTheDefaultDocumentOfTheSameNameWritesNoFile) {
    TGetRec R;
    R.Project = Project;
    R.MovedFrom = Project->DownloadDir + "dir\\default.htm";
    R.MovedTo = Project->DownloadDir + "dir";
    WriteMovedStub(R, false);
    WaitWrites();
    EXPECT_FALSE(fs::exists(Download.path() / "dir" / "default.htm"));
}

TEST_F(Store, StubOutsideTheDownloadFolderIsNotWritten) {
    TGetRec R;
    R.Project = Project;
    // Temp is a different folder from the download folder, so this old name lies outside the tree
    // in which stubs may be written.
    R.MovedFrom = h18test::Internal(Temp.path()) + "\\outside.htm";
    R.MovedTo = Project->DownloadDir + "in.htm";
    WriteMovedStub(R, false);
    WaitWrites();
    EXPECT_FALSE(fs::exists(Temp.path() / "outside.htm"));
    // A stub that could not be written is not reported as saved.
    twtest::PumpUntil([] { return false; }, 200);
    // The condition pumped above never holds, so the loop runs for its full time and a late report
    // would have had its chance to arrive.
    EXPECT_TRUE(Saved.empty());
}

// The wanted path needs "a" to be a folder, but a file stands there. The file is moved aside to
// a.$$$, the folder is made, and the page goes into it as default.htm together with its ".primary"
// companion. At the end the temporary name must be gone and ConvertPath empty, so the same
// conversion is not asked for twice.
TEST_F(Store, FileStandingWhereAFolderIsNeededBecomesItsDefaultDocument) {
    const std::string Dd = Project->DownloadDir;
    SaveStrToFile(Dd + "a", "<html>page a</html>");
    SaveStrToFile(Dd + "a.primary", "<html>primary</html>");
    TGetRec R;
    R.Project = Project;
    R.MIMEType = "text/html";
    R.Work().ConvertPath = Dd + "a\\b\\c.htm";
    ConvertFileToFolder(R);
    EXPECT_TRUE(R.Ext().ConvertPath.empty());
    EXPECT_TRUE(fs::is_directory(Download.path() / "a"));
    EXPECT_EQ(LoadFileToStr(Dd + "a\\default.htm"), "<html>page a</html>");
    EXPECT_EQ(LoadFileToStr(Dd + "a\\default.htm.primary"), "<html>primary</html>");
    EXPECT_FALSE(fs::exists(Download.path() / "a.$$$"));
    // The page's new name joins the URL map (the posted line was once never taken and leaked).
    const std::string Line = Dd + "a\\default.htm\ttext/html\t/";
    // The new line may stand anywhere in the map, so the whole map is searched on each try. It
    // arrives by a posted message, which is why this is called from the pump below.
    auto InMap = [&] {
        TMapStrings* Map = Project->GetUrlMap();
        std::string S;
        for (std::int32_t I = 0; I < Map->Count(); ++I) {
            Map->Get(I, S);
            if (S == Line) return true;
        }
        return false;
    };
    EXPECT_TRUE(twtest::PumpUntil(InMap, 5000)) << Line;
}

}  // namespace

namespace {

TEST_F(Store, ContentSearchStopsOrPausesOnItsFlags) {
    struct Case {
        int Flags;
        // Both 1 and 0 stand for a hit in these rows; -1 is the answer for no hit.
        int Result;  // what the keyword search answers
        bool Stored, Stopped, Paused;
    };
    const std::vector<Case> Cases = {
        {0x8, 1, true, true, false},          // found: stored, project stopped
        {0x8 | 0x10, 1, false, true, false},  // found, bit 0x10: discarded
        {0x800, 0, true, false, true},        // found: stored, queue paused
        {0x80 | 0x1, -1, true, true, false},  // not found: stored (bit 1), stopped
        {0x1000, -1, false, false, true},     // not found: discarded, paused
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Flags);
        // The rows share one project and one manager, so what the row before left in the list and
        // the two flags has to be cleared first.
        Saved.clear();
        Manager->Paused = false;
        Project->Stopped = false;
        Project->CFKeywords = "needle";
        Project->CFFlags = C.Flags;
        // A fresh set of hooks replaces the fixture's. The search hook returns the row's answer
        // without looking at the text, so the outcome depends on the flags alone.
        TReplyHooks H;
        H.ParseBacklog = [this](TGetRec& R) { Parsing.push_back(&R); };
        H.FindWords = [&](const std::string&, const char*, std::size_t, bool,
                          const std::string& Keys) {
            EXPECT_EQ(Keys, "needle");
            return C.Result;
        };
        SetReplyHooks(H);
        Project->IncQueued();  // another record keeps the queue
        TGetRec* R = BoundBin("http://a.example/t.txt");
        Store200(R, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", "some text");
        WaitWrites();
        EXPECT_EQ(!Saved.empty(), C.Stored);
        EXPECT_EQ(Manager->Paused, C.Paused);
        // Stopping can also take the queue away from the project, so a missing queue counts as
        // stopped too.
        EXPECT_EQ(Project->Stopped || !Project->Queue, C.Stopped);
        ExpectBalanced();
        // A row that stopped the project leaves its queue in another state, so it is set running
        // again for the next row. The extra count taken above is then given back.
        if (Project->Queue) Project->Queue->SetState(TQueueState::Running);
        Project->DecQueued();
    }
    // The last row leaves the manager paused, so the flag is cleared before the test ends.
    Manager->Paused = false;
}

TEST_F(Store, EmptyBodyGivesAWarcBlockOfTheHeaderAlone) {
    const std::string Warc = h18test::Internal(Temp.path()) + "\\e.warc";
    Project->WarcHandle = CreateNewFile(Warc);
    TGetRec* R = BoundBin("http://a.example/empty");
    const std::string Header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    Store200(R, Header, "");
    // The archive is closed before it is read back, and the handle is then marked invalid so that
    // nothing later writes to or closes it again.
    CloseFile(Project->WarcHandle);
    Project->WarcHandle = InvalidHandle;
    const std::string W = LoadFileToStr(Warc);
    // The block length must equal the header's own length, its blank line included, which is 45
    // bytes here. The next record, the request, has to follow straight after the two line ends
    // that close the block, so no stray body bytes lie between them.
    EXPECT_NE(W.find("Content-Length: " + std::to_string(Header.size()) + "\r\n\r\n" + Header +
                     "\r\n\r\nWARC/0.17\r\nWARC-Type: request"),
              std::string::npos);
    ExpectBalanced();
}

// A reply without body bytes is a file of 0 bytes under its name, described and counted once,
// whatever its type (a page among them: there is nothing in it to parse).
TEST_F(Store, EmptyRepliesAreEmptyFilesCountedOnce) {
    struct Case {
        const char* url;
        const char* type;
        bool page;
    };
    const Case Cases[] = {
        {"http://a.example/empty.bin", "application/octet-stream", false},
        {"http://a.example/empty.txt", "text/plain", false},
        {"http://a.example/blank.html", "text/html", true},
    };
    int N = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.url);
        // The page row keeps the name it was bound to, since BoundBin would give it a ".bin" name
        // and it would no longer be a page by name.
        TGetRec* R = C.page ? Bound(C.url) : BoundBin(C.url);
        const std::string FName = R->FName, Path = R->Path, RFile = R->RFile;
        // An older copy with content and a companion: both give way.
        SaveStrToFile(FName, "old content");
        SaveStrToFile(FName + ".primary", "old companion");
        const std::size_t SavedBefore = Saved.size();
        Store200(R, Html(C.type), "");
        WaitWrites();
        // The counters run on over the rows, so after each one they must equal the number of
        // replies so far. One too many would mean that an empty reply was counted twice.
        ++N;
        EXPECT_EQ(Project->S200, N);
        EXPECT_EQ(Project->SSav, N);
        // Exactly one new report is asked for, so that neither a missing nor a repeated one
        // passes.
        ASSERT_EQ(Saved.size(), SavedBefore + 1);
        EXPECT_EQ(Saved.back().first, FName);
        EXPECT_TRUE(FileExistsNotDir(FName));
        EXPECT_EQ(FileSizeByName(FName), 0);
        EXPECT_FALSE(FileExistsNotDir(FName + ".primary"));
        TDescr3Rec D;
        ASSERT_TRUE(ReadDescr(Path, RFile, D));
        // The record must tell the same story as the file: a length of 0, with the type kept from
        // the reply although there was no content.
        EXPECT_EQ(D.OLen, 0u);
        EXPECT_EQ(D.MIME, C.type);
        ExpectBalanced();
    }
    EXPECT_TRUE(Parsing.empty());
}

}  // namespace

namespace {

// There is no WaitWrites before the file is read: the event alone has to mean that the file is
// complete. An event set too early would show as a missing or short file, which the body of 100000
// bytes makes easier to catch.
TEST_F(Store, DoneEventIsSetOnceTheFileIsInPlace) {
    for (int Round = 0; Round < 5; ++Round) {
        TGetRec* R = BoundBin("http://a.example/e" + std::to_string(Round) + ".bin");
        const std::string FName = R->FName;
        auto Done = std::make_shared<Event>(true);
        R->DoneEvent = Done;
        const std::string Body(100000, char('a' + Round));
        Store200(R, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n", Body);
        ASSERT_TRUE(Done->WaitFor(5000));
        EXPECT_EQ(LoadFileToStr(FName), Body);
    }
    ExpectBalanced();
}

}  // namespace

namespace {

// The parse that should put the page under its new name wrote nothing: the page stays under the
// name it was moved to instead of being deleted.
TEST_F(Store, ConversionWhosePageWasNotWrittenKeepsTheMovedFile) {
    const std::string Dd = Project->DownloadDir;
    SaveStrToFile(Dd + "a", "<html>page a</html>");
    TReplyHooks H;
    // This hook stands in for the parse and writes nothing, so default.htm never comes into being.
    H.ProcessDownloadedFile = [](TGetRec&, const std::string&, const std::string&) {};
    SetReplyHooks(H);
    TGetRec R;
    R.Project = Project;
    R.MIMEType = "text/html";
    R.Work().ConvertPath = Dd + "a\\b.htm";
    ConvertFileToFolder(R);
    EXPECT_FALSE(fs::exists(Download.path() / "a" / "default.htm"));
    // The file moved aside is the last copy of the page here. Deleting it without first checking
    // that the new file exists would lose the page.
    EXPECT_EQ(LoadFileToStr(Dd + "a.$$$"), "<html>page a</html>");
}

TEST_F(Store, OnlyTheNearestFileAmongTheParentsIsConverted) {
    const std::string Dd = Project->DownloadDir;
    fs::create_directories(Download.path() / "x");
    // On the way to x\y\z\w.htm the file in the way is x\y. Its parent x is already a folder and
    // must stay as it is.
    SaveStrToFile(Dd + "x\\y", "nearest");
    // A folder with content already holds the name under which the file is to be moved aside. It
    // has to be cleared first, or the move would fail.
    fs::create_directories(Download.path() / "x" / "y.$$$" / "old");
    SaveStrToFile(Dd + "x\\y.$$$\\old\\left.htm", "left over");
    TGetRec R;
    R.Project = Project;
    R.Work().ConvertPath = Dd + "x\\y\\z\\w.htm";
    ConvertFileToFolder(R);
    EXPECT_EQ(LoadFileToStr(Dd + "x\\y\\default.htm"), "nearest");
    EXPECT_FALSE(fs::exists(Download.path() / "x" / "y.$$$"));
    EXPECT_TRUE(fs::is_directory(Download.path() / "x"));
    // A path that leaves the download folder converts nothing.
    twtest::WriteFileBytes(Temp.path() / "outside", "keep");
    R.Work().ConvertPath = h18test::Internal(Temp.path()) + "\\outside\\a.htm";
    ConvertFileToFolder(R);
    EXPECT_TRUE(fs::is_regular_file(Temp.path() / "outside"));
}

}  // namespace

namespace {

// With a limit of 2, the current file and the copy from 2022 stay, and the copies from 2021 and
// 2020 are deleted.
TEST_F(Store, DatedCopiesKeepTheNewest) {
    const std::string Dd = Project->DownloadDir;
    TGetRec R;
    R.Project = Project;
    // Three older dated copies with their own file dates.
    const std::vector<std::pair<std::string, TDateTime>> Old = {
        {"c_20200101.txt", EncodeDateTime(2020, 1, 1, 12)},
        {"c_20210101.txt", EncodeDateTime(2021, 1, 1, 12)},
        {"c_20220101.txt", EncodeDateTime(2022, 1, 1, 12)}};
    for (const auto& [Name, When] : Old) {
        SaveStrToFile(Dd + Name, Name);
        // Without this, the copies would all carry the time of the test run, and their file dates
        // would not tell which is older.
        SetFileDateTime(Dd + Name, When);
    }
    SaveStrToFile(Dd + "c.txt", "current");
    // The stamp in the new name comes from the file's own date, so 6 May 2023 with yyyymmdd gives
    // c_20230506.txt.
    SetFileDateTime(Dd + "c.txt", EncodeDateTime(2023, 5, 6, 12));
    RotateCopies(R, 2, Dd + "c.txt", "yyyymmdd", false, 1);
    EXPECT_FALSE(fs::exists(Download.path() / "c.txt"));
    EXPECT_EQ(LoadFileToStr(Dd + "c_20230506.txt"), "current");
    EXPECT_TRUE(fs::exists(Download.path() / "c_20220101.txt"));
    EXPECT_FALSE(fs::exists(Download.path() / "c_20210101.txt"));
    EXPECT_FALSE(fs::exists(Download.path() / "c_20200101.txt"));
}

}  // namespace

namespace {

// A file "x" and a file "x\c" beneath it, written through the store in every order the two can
// reach the disk: whichever comes first, "x" ends as the folder's default document and "c"
// beside it, each with its bytes and records, and neither request fails.
TEST_F(Store, FileAndAFileBeneathItSurviveEveryOrder) {
    // How the content of "x" reaches the store: as bytes in the request, as a file already
    // received that is moved into place, or through a stream that is written first and committed
    // later.
    enum class PForm { Body, Received, Stream };
    enum class Order {
        FileFirst,            // "x" in place before "x\c" is handed in
        FolderFirst,          // "x\c" in place before "x" is handed in
        FileBetween,          // "x" put in place after "x\c" looked for it, before its write
        FolderBeforeRename,   // "x\c" in place after "x" was written, before "x" took its name
    };
    struct Case {
        const char* Name;
        PForm Form;
        Order When;
    };
    const std::vector<Case> Cases = {
        {"file first", PForm::Body, Order::FileFirst},
        {"folder first", PForm::Body, Order::FolderFirst},
        {"folder first, received file", PForm::Received, Order::FolderFirst},
        {"file put between the look and the write", PForm::Body, Order::FileBetween},
        {"folder made before the file's rename", PForm::Body, Order::FolderBeforeRename},
        {"folder made before the received file's rename", PForm::Received,
         Order::FolderBeforeRename},
        {"folder made while the page was written", PForm::Stream, Order::FolderBeforeRename},
    };
    const std::string Dd = Project->DownloadDir;
    const std::string Root = Dd.substr(0, Dd.size() - 1);
    const std::string PBody = "<html>page x</html>", CBody = "file c";
    int Round = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case works in its own folder, r1, r2 and so on, because all of them use the names
        // "x" and "c".
        const std::string Sub = "r" + std::to_string(++Round);
        fs::create_directories(Download.path() / Sub);
        const std::string Folder = Dd + Sub;
        const std::string X = Folder + "\\x", XC = X + "\\c";
        // This record supplies the URL and type for turning "x" into a default document. It has to
        // outlive the requests built from it, so it belongs to the loop round, which ends after
        // the writers are done.
        TGetRec PRec;
        PRec.Project = Project;
        PRec.URL = "http://a.example/" + Sub + "/x";
        PRec.MIMEType = "text/html";
        TDescr3Rec PD;
        PD.Name = "x";
        PD.MIME = "text/html";
        // The request for "x" as the store gets it from a download or a page's parse.
        auto MakeP = [&] {
            StoreRequest R;
            R.Root = Root;
            R.Target = X;
            R.Records.push_back({StoreRecord::Kind::Put, Folder, PD});
            // Handed along for the case that "x" is already a folder when the file is to take its
            // name: the page then goes inside as default.htm.
            R.FolderInTheWay = FileIntoFolderOnceAside(PRec, X);
            if (C.Form == PForm::Received) {
                const std::string Received = h18test::Internal(Temp.path()) + "\\recv" + Sub;
                SaveStrToFile(Received, PBody);
                R.Source = Received;
                R.MoveSource = true;
            } else {
                R.Body = StoreBytes::Of(PBody);
            }
            return R;
        };
        // The request for "x\c", which turns a file standing at "x" into a folder first.
        std::shared_ptr<StoreTicket> PTicket;
        // Set for the FileBetween order alone. The exchange in Prepare clears it, so the other
        // writer steps in once; should Prepare run again, it finds the file at "x" and can convert
        // it without placing another.
        auto Between = std::make_shared<std::atomic<bool>>(C.When == Order::FileBetween);
        auto MakeC = [&] {
            StoreRequest R;
            R.Root = Root;
            R.Target = XC;
            R.Body = StoreBytes::Of(CBody);
            TDescr3Rec D;
            D.Name = "c";
            R.Records.push_back({StoreRecord::Kind::Put, X, D});
            // Prepare runs after MakeC has returned, so the record is held by a shared pointer
            // that is copied into the callback.
            auto Companion = std::make_shared<TGetRec>();
            Companion->Project = Project;
            R.Prepare = [&, Companion, Between, XC] {
                // The path is set on each run, because ConvertFileToFolder empties it when it is
                // done.
                Companion->Work().ConvertPath = XC;
                ConvertFileToFolder(*Companion);
                // "x" is put in place by another writer right after this look.
                if (Between->exchange(false)) {
                    PTicket = SubmitToStore(MakeP());
                    PTicket->Wait();
                }
            };
            return R;
        };
        StoreResult PResult, CResult;
        // Waits for the ticket before returning, as RunP does, so the switch below can set the
        // order of the two files simply by the order of its calls.
        auto RunC = [&] {
            auto T = SubmitToStore(MakeC());
            T->Wait();
            CResult = T->Result();
        };
        auto RunP = [&] {
            auto T = SubmitToStore(MakeP());
            T->Wait();
            PResult = T->Result();
        };
        switch (C.When) {
            case Order::FileFirst:
                RunP();
                RunC();
                break;
            case Order::FolderFirst:
                RunC();
                RunP();
                break;
            case Order::FileBetween:
                RunC();
                // Without a ticket the callback never put "x" in place, and the case would not
                // have tested its order. RunC has waited by then, so the ticket can be read here.
                ASSERT_TRUE(PTicket);
                PResult = PTicket->Result();
                break;
            case Order::FolderBeforeRename:
                if (C.Form == PForm::Stream) {
                    StoreStream S;
                    ASSERT_TRUE(S.Open(Root, X));
                    // The page's bytes are in the stream but not yet under the name "x", so RunC
                    // can make a folder of that name before the commit.
                    ASSERT_TRUE(WriteExact(S.Handle(), PBody.data(), std::int64_t(PBody.size())));
                    RunC();
                    StoreRequest Rest = MakeP();
                    // The content was already written through the stream, so the request gives the
                    // commit its records and the handler for a folder in the way, but no body.
                    Rest.Body = StoreBytes();
                    PResult = S.Commit(std::move(Rest));
                } else {
                    // RunC goes through the store as well and could set off this same hook again.
                    // The flag lets it run once and keeps it from calling itself.
                    auto Once = std::make_shared<std::atomic<bool>>(true);
                    SetStoreBeforeRenameForTest([&, Once] {
                        if (Once->exchange(false)) RunC();
                    });
                    RunP();
                    // The hook refers to variables of this loop round, so it is removed before
                    // they go out of scope.
                    SetStoreBeforeRenameForTest({});
                }
                break;
        }
        WaitWrites();
        EXPECT_TRUE(PResult.Succeeded()) << PResult.Error;
        EXPECT_TRUE(CResult.Succeeded()) << CResult.Error;
        EXPECT_TRUE(fs::is_directory(Download.path() / Sub / "x"));
        EXPECT_EQ(LoadFileToStr(X + "\\default.htm"), PBody);
        EXPECT_EQ(LoadFileToStr(XC), CBody);
        EXPECT_FALSE(fs::exists(Download.path() / Sub / "x.$$$"));
        TDescr3Rec Got;
        // The folder above keeps its record for "x", while the page also gets one as default.htm
        // inside the new folder, marked by SubD 1.
        EXPECT_TRUE(ReadDescr(Folder, "x", Got));
        const bool DocRecord = ReadDescr(X, "default.htm", Got);
        EXPECT_TRUE(DocRecord);
        // The fields are compared only if the record could be read; otherwise Got would still hold
        // the values of the read before.
        if (DocRecord) {
            EXPECT_EQ(Got.SubD, 1);
            EXPECT_EQ(Got.MIME, "text/html");
        }
        EXPECT_TRUE(ReadDescr(X, "c", Got));
    }
}

}  // namespace

namespace {

// A page too large for memory beneath a saved file: its copy (".primary") is moved beside it by
// the store before the parse, so the file in the way becomes a folder before that move.
TEST_F(Store, LargePageBeneathASavedFileHasItsCopyWrittenInTheNewFolder) {
    const std::string Dd = Project->DownloadDir;
    SaveStrToFile(Dd + "x", "<html>saved x</html>");
    TGetRec* R = Bound("http://a.example/x/c.htm");
    // The record was bound to a file directly in the download folder. Path, RFile and FName are
    // moved together, so that they agree on x\c.htm.
    R->Path += "\\x";
    R->RFile = "c.htm";
    R->FName = R->Path + "\\" + R->RFile;
    // With the tags the body is 1013 bytes over the limit for bodies in memory, so it has to be
    // received on disk.
    const std::string Body = "<html>" + std::string(std::size_t(kMemoryBodyLimit) + 1000, 'c') + "</html>";
    Facts = {};
    Facts.Status = 200;
    Facts.Header = Html();
    Facts.Complete = true;
    Facts.ContentLength = std::int64_t(Body.size());
    // Store200 sends the body as one piece, so the reply is set up by hand here to send it in two.
    Transfer(R, {Body.substr(0, 100000), Body.substr(100000)}, TDoneCode::Complete);
    WaitWrites();
    ASSERT_EQ(Parsing.size(), 1u);
    // The page itself is still waiting for its parse, but its copy must already be complete beside
    // it, and the saved "x" must already have become the folder's default document.
    EXPECT_EQ(Parsing[0]->FName, Dd + "x\\c.htm");
    EXPECT_EQ(LoadFileToStr(Dd + "x\\default.htm"), "<html>saved x</html>");
    EXPECT_EQ(FileSizeByName(Dd + "x\\c.htm.primary"), std::int64_t(Body.size()));
}

}  // namespace
