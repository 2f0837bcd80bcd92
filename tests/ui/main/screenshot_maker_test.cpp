// Screenshots of projects' first pages: which pages are taken, one helper run at a time with the
// others waiting, a failing or missing helper that writes nothing and lets the next job start,
// and the real helper's picture of a page served over loopback, put in place by the store.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/main/screenshot_maker.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

std::string Internal(const fs::path& P) { return FromSystemPath(P.string()); }

TEST(ScreenshotMaker, WhichPagesAreTaken) {
    struct Case {
        bool NoPageScreenshots;
        const char* FirstUrl;
        const char* Torrent;
        const char* Page;  // empty: none
    } Cases[] = {
        {false, "http://a.test/", "", "http://a.test/"},
        {false, "  HTTPS://a.test/x.htm ", "", "HTTPS://a.test/x.htm"},
        {true, "http://a.test/", "", ""},                // "NoPageScreenshots"
        {false, "http://a.test/", "/t/a.torrent", ""},    // a BitTorrent project
        {false, "", "", ""},
        {false, "   ", "", ""},
        {false, "file:///home/a/index.htm", "", ""},
        {false, "MMS://media.test/live", "", ""},
        {false, "rtsp://media.test/a.rm", "", ""},
        {false, "pnm://media.test/a.ra", "", ""},
        {false, "mmst://media.test/a", "", ""},
        {false, "ftp://files.test/", "", ""},             // the helper loads web pages only
        {false, "bttp:///t/a.torrent", "", ""},
        {false, "javascript:alert(1)", "", ""},
        {false, "http://a.test/clip.MOV", "", ""},
        {false, "http://a.test/clip.asf", "", ""},
        {false, "http://a.test/clip.avi", "", ""},
        {false, "http://a.test/anim.Swf", "", ""},
        {false, "http://a.test/clip.flv", "", ""},
        {false, "http://a.test/clip.flv.htm", "", "http://a.test/clip.flv.htm"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ScreenshotPage(C.NoPageScreenshots, C.FirstUrl, C.Torrent), C.Page) << C.FirstUrl;
}

TEST(ScreenshotMaker, ThePageIsThePreviousUrlElseTheFirstLine) {
    TDClass P;
    P.URL = "http://first.test/\r\nhttp://second.test/";
    EXPECT_EQ(ScreenshotPage(false, P), "http://first.test/");
    P.PrevURL = "http://moved.test/";
    EXPECT_EQ(ScreenshotPage(false, P), "http://moved.test/");
}

// A project in the tree with its own download folder.
class ScreenshotJobs : public ::testing::Test {
protected:
    void SetUp() override {
        RootFolders().clear();
        auto F = std::make_unique<TDContainer>();
        Folder = F.get();
        RootFolders().push_back(std::move(F));
        QImage Picture(8, 6, QImage::Format_RGB32);
        Picture.fill(Qt::darkGreen);
        QByteArray Bytes;
        QBuffer Buffer(&Bytes);
        ASSERT_TRUE(Buffer.open(QIODevice::WriteOnly) && Picture.save(&Buffer, "PNG"));
        Png = Bytes.toStdString();
    }
    void TearDown() override { RootFolders().clear(); }
    TDClass* Add(std::int32_t IID, const std::string& Url) {
        auto P = std::make_unique<TDClass>();
        P->IID = IID;
        P->Caption = "P" + std::to_string(IID);
        P->URL = Url;
        P->Dir = Internal(Dir.path() / ("dl" + std::to_string(IID))) + "\\";
        fs::create_directories(Dir.path() / ("dl" + std::to_string(IID)));
        return static_cast<TDClass*>(Folder->AddChild(std::move(P)));
    }
    fs::path Shot(std::int32_t IID) const {
        return Dir.path() / ("dl" + std::to_string(IID)) / (std::to_string(IID) + ".png");
    }
    // A stand-in helper: the page's address says what it does.
    std::string FakeHelper() {
        const fs::path Script = Dir.path() / "fake-helper";
        twtest::WriteFileBytes(Dir.path() / "shot.png", Png);
        twtest::WriteFileBytes(Script, "#!/bin/sh\n"
                                       "read -r page\n"
                                       "echo \"$* $page\" >> '" + (Dir.path() / "pages.txt").string() + "'\n"
                                       "case \"$page\" in\n"
                                       "  *slow*) sleep 1; cat '" + (Dir.path() / "shot.png").string() + "' ;;\n"
                                       "  *fails*) exit 4 ;;\n"
                                       "  *hangs*) exec sleep 600 ;;\n"
                                       "  *crashes*) cat '" + (Dir.path() / "shot.png").string() + "'; kill -9 $$ ;;\n"
                                       "  *text*) echo 'not a picture' ;;\n"
                                       "  *) cat '" + (Dir.path() / "shot.png").string() + "' ;;\n"
                                       "esac\n");
        fs::permissions(Script, fs::perms::owner_all);
        return Script.string();
    }
    twtest::TempDir Dir;
    TDContainer* Folder = nullptr;
    std::string Png;
};

TEST_F(ScreenshotJobs, OneHelperRunsAtATimeAndFailuresWriteNothing) {
    struct Case {
        const char* Page;
        bool Stored;
    } Cases[] = {
        {"http://slow.test/", true},
        {"http://fails.test/", false},
        {"http://crashes.test/", false},  // the picture came, but the helper did not end well
        {"http://text.test/", false},     // an answer that is no PNG
        {"http://ann:secret@fine.test/", true},
    };
    TScreenshotMaker Maker(FakeHelper());
    std::vector<std::pair<std::int32_t, bool>> Done;
    Maker.Done = [&](std::int32_t IID, bool Stored) { Done.emplace_back(IID, Stored); };
    std::int32_t IID = 100;
    for (const Case& C : Cases) Maker.Take(*Add(++IID, C.Page), false);
    // The first runs, the others wait in their order.
    EXPECT_TRUE(Maker.Running());
    EXPECT_EQ(Maker.Pending(), std::size(Cases) - 1);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Done.size() == std::size(Cases); }, 60000));
    EXPECT_FALSE(Maker.Running());
    EXPECT_EQ(Maker.Pending(), 0u);
    // A stored picture is told of when the store has put it in place, which may come after the
    // next job ended: the helper's own order is in the pages it saw, below.
    std::sort(Done.begin(), Done.end());
    IID = 100;
    for (std::size_t I = 0; I < std::size(Cases); ++I) {
        ++IID;
        EXPECT_EQ(Done[I], std::make_pair(IID, Cases[I].Stored)) << Cases[I].Page;
        EXPECT_EQ(fs::exists(Shot(IID)), Cases[I].Stored) << Cases[I].Page;
        if (Cases[I].Stored) EXPECT_EQ(twtest::ReadFileBytes(Shot(IID)), Png);
    }
    // The helper saw the pages one after another, as asked, on its standard input: its
    // arguments never carry an address (nor its password).
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "pages.txt"),
              "/url - http://slow.test/\n/url - http://fails.test/\n/url - http://crashes.test/\n"
              "/url - http://text.test/\n/url - http://ann:secret@fine.test/\n");
    // Nothing but the pictures was left in the download folders.
    for (std::int32_t I = 101; I <= IID; ++I)
        for (const auto& E : fs::directory_iterator(Dir.path() / ("dl" + std::to_string(I))))
            EXPECT_EQ(E.path(), Shot(I)) << E.path();
}

TEST_F(ScreenshotJobs, AMissingHelperLeavesTheRunningMarkClearAndSkippedPagesStartNothing) {
    TScreenshotMaker Maker((Dir.path() / "no-such-helper").string());
    std::vector<std::int32_t> Done;
    Maker.Done = [&](std::int32_t IID, bool Stored) {
        EXPECT_FALSE(Stored);
        Done.push_back(IID);
    };
    Maker.Take(*Add(1, "http://a.test/"), false);
    Maker.Take(*Add(2, "http://b.test/"), false);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Done.size() == 2; }));
    EXPECT_EQ(Done, (std::vector<std::int32_t>{1, 2}));
    EXPECT_FALSE(Maker.Running());
    // Pages that are not taken start no job.
    Maker.Take(*Add(3, "rtsp://media.test/a"), false);
    Maker.Take(*Add(4, "http://a.test/"), true);
    EXPECT_FALSE(Maker.Running());
    EXPECT_EQ(Maker.Pending(), 0u);
    EXPECT_FALSE(fs::exists(Shot(1)));
}

TEST_F(ScreenshotJobs, AHelperThatNeverAnswersIsEndedAndTheNextJobRuns) {
    TScreenshotMaker Maker(FakeHelper());
    Maker.JobLimitMs = 700;
    std::vector<std::pair<std::int32_t, bool>> Done;
    Maker.Done = [&](std::int32_t IID, bool Stored) { Done.emplace_back(IID, Stored); };
    Maker.Take(*Add(1, "http://hangs.test/"), false);
    Maker.Take(*Add(2, "http://fine.test/"), false);
    ASSERT_TRUE(twtest::PumpUntil([&] { return Done.size() == 2; }, 20000));
    std::sort(Done.begin(), Done.end());
    EXPECT_EQ(Done, (std::vector<std::pair<std::int32_t, bool>>{{1, false}, {2, true}}));
    EXPECT_FALSE(fs::exists(Shot(1)));
    EXPECT_TRUE(fs::exists(Shot(2)));
    EXPECT_FALSE(Maker.Running());
}

TEST_F(ScreenshotJobs, StopEndsTheRunningHelperAndDropsTheWaitingJobs) {
    TScreenshotMaker Maker(FakeHelper());
    int Done = 0;
    Maker.Done = [&](std::int32_t, bool) { ++Done; };
    Maker.Take(*Add(1, "http://slow.test/"), false);
    Maker.Take(*Add(2, "http://fine.test/"), false);
    Maker.Stop();
    EXPECT_FALSE(Maker.Running());
    EXPECT_EQ(Maker.Pending(), 0u);
    Maker.Take(*Add(3, "http://fine.test/"), false);
    EXPECT_FALSE(Maker.Running());
    twtest::PumpFor(1500);
    EXPECT_EQ(Done, 0);
    EXPECT_FALSE(fs::exists(Shot(1)));
}

// The helper loads only web pages and answers nothing for anything else.
TEST(ScreenshotHelper, RefusesWhatIsNoWebPage) {
    twtest::UseWebEngineInTests();
    struct Case {
        QStringList Arguments;
        QByteArray Input;
        int Exit;
    } Cases[] = {
        {{"/url", "file:///etc/passwd"}, "", 2},
        {{"/url", "-"}, "file:///etc/passwd\n", 2},
        {{"/url", "-"}, "javascript:alert(1)\n", 2},
        {{"/url", "-"}, "http:///no-host\n", 2},
        {{"/url", "-"}, "", 2},
        {{"/url", "-"}, QByteArray(70000, 'a'), 2},  // no line within the bound
        {{"/url"}, "", 2},
        {{"/url", "http://a.test/", "/width", "10"}, "", 2},
        {{"/url", "http://a.test/", "/out", "/tmp/x.png"}, "", 2},
        {{}, "", 2},
    };
    for (const Case& C : Cases) {
        QProcess Helper;
        Helper.start(TW_SCREENSHOT_HELPER, C.Arguments);
        ASSERT_TRUE(Helper.waitForStarted(10000));
        Helper.write(C.Input);
        Helper.closeWriteChannel();
        ASSERT_TRUE(Helper.waitForFinished(60000)) << C.Arguments.join(' ').toStdString();
        EXPECT_EQ(Helper.exitCode(), C.Exit) << C.Arguments.join(' ').toStdString();
        EXPECT_TRUE(Helper.readAllStandardOutput().isEmpty()) << C.Arguments.join(' ').toStdString();
    }
}

// The real helper loads a page from a loopback server and its picture is stored.
TEST_F(ScreenshotJobs, TheHelperPicturesAPageServedOverLoopback) {
    twtest::UseWebEngineInTests();
    const fs::path Site = Dir.path() / "site";
    fs::create_directories(Site);
    twtest::WriteFileBytes(Site / "index.html",
                           "<html><body style=\"margin:0;background:#2060c0\">"
                           "<div style=\"width:300px;height:200px;background:#e03020\"></div></body></html>");
    QProcess Server;
    Server.setProgram("python3");
    Server.setArguments({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                         QString::fromStdString(Site.string())});
    Server.start();
    ASSERT_TRUE(Server.waitForStarted(10000));
    int Port = 0;
    QByteArray Said;
    ASSERT_TRUE(twtest::PumpUntil([&] {
        Said += Server.readAllStandardOutput();
        const auto M = QRegularExpression("port (\\d+)").match(QString::fromLatin1(Said));
        if (M.hasMatch()) Port = M.captured(1).toInt();
        return Port > 0;
    }, 20000)) << Said.toStdString();

    TScreenshotMaker Maker(TW_SCREENSHOT_HELPER);
    bool Finished = false, Stored = false;
    Maker.Done = [&](std::int32_t, bool S) {
        Finished = true;
        Stored = S;
    };
    Maker.Take(*Add(9, "http://127.0.0.1:" + std::to_string(Port) + "/index.html"), false);
    ASSERT_TRUE(twtest::WaitFor([&] { return Finished; }));
    Server.kill();
    Server.waitForFinished(5000);
    ASSERT_TRUE(Stored);
    const QImage Picture(QString::fromStdString(Shot(9).string()), "PNG");
    ASSERT_FALSE(Picture.isNull());
    EXPECT_EQ(Picture.size(), QSize(1024, 768));
    // The page's colours, not a blank picture: the red box at the top left, blue elsewhere.
    EXPECT_EQ(QColor(Picture.pixel(100, 100)), QColor(0xe0, 0x30, 0x20));
    EXPECT_EQ(QColor(Picture.pixel(800, 600)), QColor(0x20, 0x60, 0xc0));
}

}  // namespace
