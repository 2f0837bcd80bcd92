// Project statistics: number forms, the rows of a project, the kinds of files and the URL map
// scan with its cache, sparse files above 4 GB included.
#include "tools/stats_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "foundation/map_strings.h"
#include "foundation/textconv.h"
#include "platform/paths.h"
#include "store/project.h"
#include "support/test_support.h"
#include "tools/tool_common.h"

namespace tw {
namespace {

class Separator : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = ThousandSeparator();
        SetThousandSeparator(',');
    }
    void TearDown() override { SetThousandSeparator(old_); }
    char old_ = ',';
};

std::string ValueOf(const TStatsRows& Rows, std::string_view Label) {
    for (const TStatsRow& R : Rows)
        if (R.Label == Label) return R.Value;
    return "<none>";
}

bool HasLabel(const TStatsRows& Rows, std::string_view Label) {
    for (const TStatsRow& R : Rows)
        if (R.Label == Label) return true;
    return false;
}

TDateTime Seconds(double S) { return S / double(kSecondsPerDay); }

TEST_F(Separator, NumberForms) {
    struct Case {
        std::int64_t Tenths;
        const char* Text;
    };
    for (const Case& C : std::vector<Case>{{0, "0.0"}, {5, "0.5"}, {10, "1.0"}, {123, "12.3"},
                                           {40960, "4096.0"}})
        EXPECT_EQ(FormatTenths(C.Tenths), C.Text) << C.Tenths;

    const TStatsWords W;
    EXPECT_EQ(FormatStatsSize(2500000, W), "2,500,000 bytes (2.3 Mb)");
    EXPECT_EQ(FormatStatsSize(0, W), "0 bytes (0.0 Mb)");
    // Above 4 GB nothing wraps.
    EXPECT_EQ(FormatStatsSize(5368709120LL, W), "5,368,709,120 bytes (5140.0 Mb)");

    EXPECT_EQ(FormatElapsed(Seconds(90061), W), "1 days 01:01:01");
    EXPECT_EQ(FormatElapsed(Seconds(3661), W), "01:01:01");
    EXPECT_EQ(FormatElapsed(Seconds(0), W), "00:00:00");
}

TEST_F(Separator, FirstRowsOfAFinishedRun) {
    TStatsFacts F;
    F.Caption = "Docs";
    std::string Urls;
    for (int I = 1; I <= 12; ++I) Urls += "http://h/" + std::to_string(I) + "\r\n";
    F.UrlText = Urls;
    F.SuccessfulDownloads = 3;
    F.LastStart = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    F.LastEnd = F.LastStart + Seconds(90061);
    F.S200 = 900610;
    F.SSiz = 0;
    F.LSize = 180122000;  // 2,000 bytes a second
    F.IPAddr = 0x0100007F;
    const TStatsRows Rows = BuildProjectStatistics(F, TStatsTexts{}, F.LastEnd + 1);

    // The first URL, nine more, then "...".
    std::vector<std::string> UrlRows;
    bool InUrls = false;
    for (const TStatsRow& R : Rows) {
        if (R.Label == "URL(s):") InUrls = true;
        else if (!R.Label.empty()) InUrls = false;
        if (InUrls && !R.Value.empty()) UrlRows.push_back(R.Value);
    }
    ASSERT_EQ(UrlRows.size(), 11u);
    EXPECT_EQ(UrlRows.front(), "http://h/1");
    EXPECT_EQ(UrlRows[9], "http://h/10");
    EXPECT_EQ(UrlRows.back(), "...");

    EXPECT_EQ(Rows.front(), (TStatsRow{"GENERAL INFORMATION", ""}));
    EXPECT_EQ(ValueOf(Rows, "Downloads:"), "3");
    EXPECT_EQ(ValueOf(Rows, "Elapsed time:"), "1 days 01:01:01");
    EXPECT_EQ(ValueOf(Rows, "Average speed:"), "2,000 bytes/s");
    EXPECT_EQ(ValueOf(Rows, "Files per second:"), "10.0");
    EXPECT_TRUE(HasLabel(Rows, "Finished:"));
    EXPECT_FALSE(HasLabel(Rows, "Still downloading..."));
    EXPECT_FALSE(HasLabel(Rows, "Estimated time:"));
    EXPECT_TRUE(HasLabel(Rows, "LAST DOWNLOAD STATISTICS"));
    EXPECT_EQ(ValueOf(Rows, "Downloaded files:"), "900,610");
    EXPECT_EQ(ValueOf(Rows, "IP"), "127.0.0.1");
}

TEST_F(Separator, FirstRowsOfOtherRuns) {
    struct Case {
        const char* Name;
        TDateTime Start, End;
        std::int32_t S200;
        std::int64_t Pending;
        std::vector<std::string> Present, Absent;
    };
    const TDateTime T0 = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    const std::vector<Case> Cases = {
        {"never run", 0, 0, 0, 0, {"Was not downloaded yet."},
         {"Last download:", "Elapsed time:", "Finished:"}},
        {"running", T0, 0, 10, 100,
         {"Still downloading...", "Elapsed time:", "Files per second:", "Estimated time:"},
         {"Finished:"}},
        {"stopped before its end", T0, T0 - 1, 10, 0, {"Still downloading...", "Elapsed time:"},
         {"Finished:", "Estimated time:"}},
        {"nothing loaded yet", T0, 0, 0, 100, {"Still downloading..."},
         {"Average speed:", "Files per second:", "Estimated time:"}},
    };
    for (const Case& C : Cases) {
        TStatsFacts F;
        F.LastStart = C.Start;
        F.LastEnd = C.End;
        F.S200 = C.S200;
        F.Pending = C.Pending;
        F.LSize = C.S200 * 1000;
        const TStatsRows Rows = BuildProjectStatistics(F, TStatsTexts{}, T0 + Seconds(100));
        for (const std::string& L : C.Present) EXPECT_TRUE(HasLabel(Rows, L)) << C.Name << ": " << L;
        for (const std::string& L : C.Absent) EXPECT_FALSE(HasLabel(Rows, L)) << C.Name << ": " << L;
    }
}

TEST(Stats, AddressPasswordsAreNotShown) {
    TDClass P;
    P.Caption = "Private";
    P.URL = "https://user:secret@example.com/\r\nhttp://other/";
    const TStatsRows Rows = BuildProjectStatistics(P);
    for (const std::string& Line : StatsRowsAsLines(Rows))
        EXPECT_EQ(Line.find("secret"), std::string::npos) << Line;
    EXPECT_EQ(ValueOf(Rows, "URL(s):"), "https://user@example.com/");
}

TEST(Stats, KindOfAFile) {
    struct Case {
        const char* Path;
        const char* Mime;
        std::int64_t Size;
        TFileKind Kind;
    };
    const std::vector<Case> Cases = {
        {"\\d\\song.mp3", "text/plain", 3 << 20, TFileKind::Audio},
        {"\\d\\song.mp3", "text/plain", 1048576, TFileKind::Text},
        {"\\d\\clip.mp4", "text/html", 2 << 20, TFileKind::Video},
        {"\\d\\a.zip", "text/html", 500, TFileKind::Text},
        {"\\d\\a.zip", "text/html", 1025, TFileKind::Archive},
        {"\\d\\a.zip", "application/octet-stream", 10, TFileKind::Archive},
        {"\\d\\a.zip", "image/png", 10, TFileKind::Archive},
        {"\\d\\a.png", "image/png", 10, TFileKind::Image},
        {"\\d\\a.png", "IMAGE/PNG", 10, TFileKind::Image},
        {"\\d\\a.ogg", "audio/ogg", 10, TFileKind::Audio},
        {"\\d\\a.bin", "video/webm", 10, TFileKind::Video},
        {"\\d\\a.htm", "TEXT/HTML", 10, TFileKind::Text},
        {"\\d\\a.htm", "", 10, TFileKind::Other},
        {"\\d\\a.pdf", "application/pdf", 10, TFileKind::Other},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ClassifyMapFile(C.Path, C.Mime, C.Size), C.Kind) << C.Path << " " << C.Mime;
}

TEST(Stats, MapStatsText) {
    TMapStatsCounts C;
    C.Add(TFileKind::Text, 100);
    C.Add(TFileKind::Video, 6000000000LL);
    const std::string Text = FormatMapStats(C);
    EXPECT_EQ(Text, "2,6000000100,1,100,0,0,0,0,1,6000000000,0,0,0,0");
    const auto Back = ParseMapStats(Text);
    ASSERT_TRUE(Back.has_value());
    EXPECT_EQ(*Back, C);

    EXPECT_FALSE(ParseMapStats("").has_value());
    EXPECT_FALSE(ParseMapStats("  ").has_value());
    // A pair is read only when both of its places exist.
    const auto Short = ParseMapStats("5,10,2");
    ASSERT_TRUE(Short.has_value());
    EXPECT_EQ(Short->Count[0], 5);
    EXPECT_EQ(Short->Size[0], 10);
    EXPECT_EQ(Short->Count[1], 0);
    EXPECT_EQ(ParseMapStats("x,y")->Size[0], 0);

    EXPECT_EQ(MapLineFileSize("text/html\tA=2\tFS=6000000000"), 6000000000LL);
    EXPECT_EQ(MapLineFileSize("text/html\tFS=12\tA=2"), 12);
    EXPECT_EQ(MapLineFileSize("text/html\tA=2"), -1);
    EXPECT_EQ(MapLineFileSize("FS=x"), -1);
}

TEST_F(Separator, ScanRowsLeaveOutEmptyKinds) {
    TMapStatsCounts C;
    C.MapEntries = 3;
    C.Add(TFileKind::Text, 2500000);
    C.Add(TFileKind::Image, 10);
    const TStatsRows Rows = AddScanRows(17, C, TStatsTexts{});
    EXPECT_EQ(ValueOf(Rows, "Map file name:"), "17.mpx");
    EXPECT_EQ(ValueOf(Rows, "Map entries:"), "3");
    EXPECT_EQ(ValueOf(Rows, "Web Pages/Text files size:"), "2,500,000 bytes (2.3 Mb)");
    EXPECT_EQ(ValueOf(Rows, "Total files:"), "2");
    for (const char* L : {"Audio files:", "Video files:", "Archive files:"})
        EXPECT_FALSE(HasLabel(Rows, L)) << L;
    C.Add(TFileKind::Archive, 5);
    EXPECT_TRUE(HasLabel(AddScanRows(17, C, TStatsTexts{}), "Archive files:"));
}

class StatsScan : public ::testing::Test {
protected:
    void SetUp() override {
        Root = Dir.path() / "site";
        std::filesystem::create_directories(Root);
        MapFile = ToInternalSpelling(Dir.path() / "31.mpx");
    }
    std::string Internal(const std::string& Name) { return ToInternalSpelling(Root / Name); }
    void WriteMap(const std::vector<std::string>& Lines) {
        TMapStrings Map;
        ASSERT_TRUE(Map.Open(MapFile));
        for (const std::string& L : Lines) Map.Add(L);
        Map.CloseFile();
    }
    twtest::TempDir Dir;
    std::filesystem::path Root;
    std::string MapFile;
};

TEST_F(StatsScan, CountsFilesOnDiskAndSkipsMissingOnes) {
    twtest::WriteFileBytes(Root / "a.htm", std::string(100, 'x'));
    twtest::WriteFileBytes(Root / "b.png", std::string(7, 'x'));
    {
        // A sparse file of 5 GB takes no room but counts with its full size.
        std::ofstream Big(Root / "movie.bin", std::ios::binary);
    }
    std::filesystem::resize_file(Root / "movie.bin", 5LL << 30);
    WriteMap({Internal("a.htm") + "\ttext/html\tFS=1", Internal("b.png") + "\timage/png",
              Internal("movie.bin") + "\tvideo/mp4", Internal("gone.htm") + "\ttext/html"});
    std::atomic<bool> Stop{false};
    std::vector<int> Percents;
    const TMapStatsCounts C =
        ScanUrlMapStats(MapFile, false, Stop, [&](int P) { Percents.push_back(P); });
    EXPECT_EQ(C.MapEntries, 4);
    EXPECT_EQ(C.Count[0], 3);
    EXPECT_EQ(C.Size[0], 107 + (5LL << 30));
    EXPECT_EQ(C.Size[int(TFileKind::Video)], 5LL << 30);
    EXPECT_EQ(C.Size[int(TFileKind::Text)], 100);
    ASSERT_FALSE(Percents.empty());
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    EXPECT_EQ(std::adjacent_find(Percents.begin(), Percents.end()), Percents.end());

    // Sizes from the map: every entry counts, files on disk or not.
    const TMapStatsCounts M = ScanUrlMapStats(MapFile, true, Stop, {});
    EXPECT_EQ(M.Count[0], 4);
    EXPECT_EQ(M.Size[0], 1);

    // No map: nothing, and no map is made.
    const std::string None = ToInternalSpelling(Dir.path() / "32.mpx");
    EXPECT_EQ(ScanUrlMapStats(None, false, Stop, {}).Count[0], 0);
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "32.mpx"));
}

// A map may claim any size: sums that would pass the largest number stop there instead of
// turning negative.
TEST_F(StatsScan, ClaimedSizesBeyondTheLargestNumberDoNotWrap) {
    WriteMap({Internal("a.htm") + "\ttext/html\tFS=9223372036854775807",
              Internal("b.htm") + "\ttext/html\tFS=9223372036854775807",
              Internal("c.png") + "\timage/png\tFS=5"});
    std::atomic<bool> Stop{false};
    const TMapStatsCounts M = ScanUrlMapStats(MapFile, true, Stop, {});
    EXPECT_EQ(M.Count[0], 3);
    EXPECT_EQ(M.Size[0], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(M.Size[int(TFileKind::Text)], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(M.Size[int(TFileKind::Image)], 5);
}

TEST_F(StatsScan, TheThreadUsesTheCacheOrScansAndTheProjectKeepsTheResult) {
    twtest::WriteFileBytes(Root / "a.htm", "hello");
    WriteMap({Internal("a.htm") + "\ttext/html"});

    std::vector<TStatsEvent> Events;
    TToolReceiver<TStatsEvent> Receiver([&](TStatsEvent& E) {
        if (E.Signal == TStatsSignal::Done) ApplyStatsResult(E);
        Events.push_back(E);
    });
    TDClass P;
    TStatsScanJob Job;
    Job.ProjectSerial = P.Serial();
    Job.IID = 31;
    Job.MapFile = MapFile;
    ASSERT_TRUE(TStats::StartScan(Job, Receiver.Handle()));
    ASSERT_TRUE(twtest::PumpUntil([&] {
        return !Events.empty() && Events.back().Signal == TStatsSignal::Done;
    }));
    EXPECT_FALSE(Events.back().FromCache);
    EXPECT_EQ(Events.back().Counts.Size[0], 5);
    EXPECT_EQ(P.MapStats, "1,5,1,5,0,0,0,0,0,0,0,0,0,0");
    ASSERT_TRUE(twtest::PumpUntil([] { return !TStats::Running(); }));

    // A cached result above 4 GB is shown as it is, with the map's entry count.
    Events.clear();
    Job.CachedMapStats = "1,6000000000,1,6000000000";
    ASSERT_TRUE(TStats::StartScan(Job, Receiver.Handle()));
    ASSERT_TRUE(twtest::PumpUntil([&] {
        return !Events.empty() && Events.back().Signal == TStatsSignal::Done;
    }));
    EXPECT_TRUE(Events.back().FromCache);
    EXPECT_EQ(Events.back().Counts.Size[0], 6000000000LL);
    EXPECT_EQ(Events.back().Counts.MapEntries, 1);
    ASSERT_TRUE(twtest::PumpUntil([] { return !TStats::Running(); }));
}

}  // namespace
}  // namespace tw
