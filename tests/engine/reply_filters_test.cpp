// The header and data filters of a reply: every refusal message, the memory body and the
// receive file, sniffing, skip markers across blocks, and the parse-pending balance after each
// refused transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/image_dimensions.h"
#include "engine/traffic_limit.h"
#include "foundation/file_util.h"
#include "reply_support.h"

using namespace tw;
using namespace h19test;

namespace {

std::string Png(int W, int H) {
    std::string S("\x89PNG\r\n\x1a\n", 8);
    S += std::string("\0\0\0\x0dIHDR", 8);
    for (int V : {W, H}) {
        S += char((V >> 24) & 255);
        S += char((V >> 16) & 255);
        S += char((V >> 8) & 255);
        S += char(V & 255);
    }
    S += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return S;
}

struct FilterCase {
    const char* Name;
    std::function<void(TDClass&, TGetRec&)> Setup;
    std::string Type;
    std::int64_t Length;
    std::vector<std::string> Blocks;
    std::string Message;
};

class Filters : public ReplyFixture {};

TEST_F(Filters, EveryRefusalEndsTheTransferWithItsMessage) {
    const std::string Kb(600, 'x');
    const std::vector<FilterCase> Cases = {
        {"image expected",
         [](TDClass& P, TGetRec& R) {
             R.ExpectImage = true;
             R.ContentGroup = &P.FT[ftImages];
         },
         "text/html",
         10,
         {},
         kMsgImageExpected},
        {"pdf type disabled",
         [](TDClass& P, TGetRec& R) {
             P.FT[ftDocs].Exts = "pdf";
             P.FT[ftDocs].Skip = true;
             R.URL = "http://a.example/doc.cgi";
         },
         "application/pdf",
         10,
         {},
         kMsgFileTypeDisabled},
        {"images",
         [](TDClass&, TGetRec& R) { R.Img = false; },
         "image/png",
         10,
         {},
         kMsgImagesDisabled},
        {"videos",
         [](TDClass& P, TGetRec&) { P.FT[ftVideo].Skip = true; },
         "video/mp4",
         10,
         {},
         kMsgVideosDisabled},
        {"audio",
         [](TDClass& P, TGetRec& R) {
             P.FT[ftAudio].Skip = true;
             R.ContentGroup = &P.FT[ftAudio];
         },
         "audio/mpeg",
         10,
         {},
         kMsgAudioDisabled},
        {"disposition name exists",
         [](TDClass& P, TGetRec& R) {
             P.RunMode = TRunMode::Missing;
             SaveStrToFile(R.Path + "\\taken.bin", "x");
         },
         "application/octet-stream",
         10,
         {},
         "File taken.bin already exists."},
        {"too small",
         [](TDClass& P, TGetRec& R) {
             R.ContentGroup = &P.FT[ftArchive];
             P.FT[ftArchive].MinSizeOn = true;
             P.FT[ftArchive].MinSize = 10;
         },
         "application/x-tar",
         100,
         {},
         kMsgTooSmall},
        {"too big announced",
         [](TDClass& P, TGetRec& R) {
             R.ContentGroup = &P.FT[ftArchive];
             P.FT[ftArchive].MaxSizeOn = true;
             P.FT[ftArchive].MaxSize = 1;
         },
         "application/x-tar",
         5000,
         {},
         kMsgTooBig},
        {"too big while arriving",
         [](TDClass& P, TGetRec& R) {
             R.ContentGroup = &P.FT[ftArchive];
             P.FT[ftArchive].MaxSizeOn = true;
             P.FT[ftArchive].MaxSize = 1;
         },
         "application/x-tar",
         0,
         {Kb, Kb, Kb},
         kMsgTooBig},
        {"category disabled",
         [](TDClass& P, TGetRec& R) {
             P.FT[ftOther].Skip = true;
             R.ContentGroup = &P.FT[ftOther];
         },
         "application/x-thing",
         10,
         {},
         kMsgCategoryDisabled},
        {"banner size",
         [](TDClass& P, TGetRec&) { P.ImageDims.DimsEnabled = true; },
         "image/png",
         0,
         {Png(468, 60)},
         DimensionsMessage(468, 60)},
        {"image too narrow",
         [](TDClass& P, TGetRec&) { P.ImageDims.ImgDim[0] = 100; },
         "image/png",
         0,
         {Png(50, 300)},
         DimensionsMessage(50, 300)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Project->SAbr = 0;
        for (auto& G : Project->FT) G = TFTRec{};
        Project->ImageDims = {};
        Project->RunMode = TRunMode::ProjectOwn;
        TGetRec* R = Bound("http://a.example/f.bin");
        C.Setup(*Project, *R);
        Facts = {};
        Facts.Status = 200;
        Facts.Header = "HTTP/1.1 200 OK\r\nContent-Type: " + C.Type +
                       "\r\nContent-Disposition: attachment; filename=\"taken.bin\"\r\n\r\n";
        Facts.ContentLength = C.Length;
        Msgs->Messages.clear();
        Transfer(R, C.Blocks);
        ASSERT_EQ(Msgs->Messages.size(), 1u);
        EXPECT_EQ(Msgs->Messages[0], C.Message);
        // A refused transfer is counted once as ended by a filter and the record is gone.
        EXPECT_EQ(Project->SAbr, 1);
        EXPECT_EQ(Project->QueuedCount.load(), 0);
        ExpectBalanced();
    }
}

TEST_F(Filters, AllowedBannerSizeAndUnlistedImageGoOn) {
    Project->ImageDims.DimsEnabled = true;
    TGetRec* R = Bound("http://a.example/i.png");
    Facts.Status = 200;
    Facts.Header = Html("image/png");
    Transfer(R, {Png(300, 250)});
    EXPECT_TRUE(Msgs->Messages.empty());
    EXPECT_EQ(Project->S200, 1);
    ExpectBalanced();
}

TEST_F(Filters, StatusListedInStopOptionStopsTheProject) {
    Project->StopOnHttpStatus = ",404,";
    TGetRec* R = Bound("http://a.example/missing");
    Facts.Status = 404;
    Facts.Header = "HTTP/1.1 404 Not Found\r\n\r\n";
    Transfer(R, {});
    ASSERT_EQ(Msgs->Messages.size(), 1u);
    EXPECT_EQ(Msgs->Messages[0], "");
    EXPECT_TRUE(Project->Stopped || Project->Queue == nullptr);
    ExpectBalanced();
}

TEST_F(Filters, HeaderHookCancelsSilently) {
    Project->OnHeaderHook = [](TDClass&, TGetRec&, THTTPClient&, bool& Cancel) { Cancel = true; };
    TGetRec* R = Bound("http://a.example/x.htm");
    Facts.Status = 200;
    Facts.Header = Html();
    Transfer(R, {"<html>"});
    ASSERT_EQ(Msgs->Messages.size(), 1u);
    EXPECT_EQ(Msgs->Messages[0], "");
    ExpectBalanced();
}

TEST_F(Filters, OctetStreamWithDoctypeBecomesHtml) {
    for (const char* First : {"<!DOCTYPE html><p>", "<!doctype HTML><p>", "<HTML><body>"}) {
        SCOPED_TRACE(First);
        TGetRec* R = Bound("http://a.example/p");
        Facts.Status = 200;
        Facts.Header = Html("application/octet-stream");
        bool Stop = false;
        RecordOnHeader(*R, Client(), Stop);
        RecordOnFirstData(*R, Client(), First, Stop, std::int64_t(std::strlen(First)));
        EXPECT_EQ(R->MIMEType, "text/html");
        Client().OnDone(&Client(), TDoneCode::Complete, 0);
    }
}

TEST_F(Filters, SniffedSignatures) {
    const std::vector<std::pair<std::string, std::string>> Table = {
        {std::string("\x89PNG\r\n\x1a\nrest"), "image/png"},
        {"GIF89a......", "image/gif"},
        {"\xFF\xD8\xFF\xE0......", "image/jpeg"},
        {std::string("PK\x03\x04......", 10), "application/zip"},
        {"plain words only", "text/plain"},
    };
    for (const auto& [Block, Want] : Table) EXPECT_EQ(SniffType("text/plain", Block), Want);
}

TEST_F(Filters, SniffedMarkupOnlyChangesATypeThatIsNotHtml) {
    struct Case {
        const char* Type;
        const char* Block;
        const char* Want;
    };
    const Case Table[] = {
        {"text/plain", "<!DOCTYPE HTML><title>t</title>", "text/html"},
        {"application/octet-stream", "x<HTML>y", "text/html"},
        {"text/html; charset=utf-8", "<!doctype html><p>", "text/html; charset=utf-8"},
        {"text/html", "no markup at all", "text/html"},
        {"text/plain", "<htm> <doctype html>", "text/plain"},
        {"", "<html>", "text/html"},
        {"text/plain", "a<b <<html>", "text/html"},
        {"text/plain", "the tag ends the block <HtMl>", "text/html"},
        {"image/svg+xml", "<svg><a><b><!DocType Html>", "text/html"},
        {"text/plain", "cut at the end <!doctype htm", "text/plain"},
        {"text/plain", "only a sign <", "text/plain"},
    };
    for (const Case& C : Table) EXPECT_EQ(SniffType(C.Type, C.Block), C.Want) << C.Block;
}

TEST_F(Filters, SmallBodyStaysInMemoryLargeOneGoesToAReceiveFile) {
    struct Case {
        std::int64_t Announced;
        std::vector<std::size_t> Blocks;
        bool Memory;
    };
    const std::vector<Case> Cases = {
        {1000, {1000}, true},        {0, {5000, 5000}, true},
        {0, {204801}, false},         // no length, first block above the limit
        {1000, {3000}, true},         // the announced length's reserve holds it
        {1000, {4000}, false},        // more than the memory body holds
        {1000, {1000, 3000}, false},  // more than announced later: moves to a file
        {300000, {100}, false},       // announced above the limit
    };
    for (const auto& C : Cases) {
        TGetRec* R = Bound("http://a.example/b.bin");
        Facts.Status = 200;
        Facts.Header = Html("application/octet-stream");
        Facts.ContentLength = C.Announced;
        bool Stop = false;
        RecordOnHeader(*R, Client(), Stop);
        std::size_t Total = 0;
        for (std::size_t N : C.Blocks) {
            const std::string B(N, 'a');
            RecordOnFirstData(*R, Client(), B.data(), Stop, std::int64_t(N));
            Total += N;
        }
        EXPECT_EQ(bool(R->Data.Bytes), C.Memory) << C.Announced;
        if (C.Memory) {
            EXPECT_EQ(R->Data.Length, Total);
            EXPECT_LT(R->Data.Length, R->Data.Capacity);
        } else {
            ASSERT_FALSE(R->Ext().Temp.empty());
            EXPECT_NE(R->Ext().Temp.find("\\htt"), std::string::npos);
            EXPECT_EQ(HandleFileSize(R->FileHandle), std::int64_t(Total));
        }
        Client().OnDone(&Client(), TDoneCode::Aborted, 0);  // aborted: the receive file goes
        EXPECT_EQ(R->FileHandle, -1);
        EXPECT_TRUE(R->Ext().Temp.empty());
        Project->Queue->RemoveFinished(R);
        ReleaseGetRec(R);
        ExpectBalanced();
    }
}

TEST_F(Filters, SkipMarkerSplitOverBlocksIsFound) {
    Project->SkipParsingAfter.Add("<!-- END -->");
    const std::string Text = "<html><body>abc<!-- END -->tail that is not wanted</body></html>";
    for (std::size_t Cut = 1; Cut < Text.size(); ++Cut) {
        TGetRec* R = Bound("http://a.example/s" + std::to_string(Cut) + ".htm");
        Facts.Status = 200;
        Facts.Header = Html();
        const std::size_t MarkEnd = Text.find("-->") + 3;
        Msgs->Disconnected.clear();
        Transfer(R, {Text.substr(0, Cut), Text.substr(Cut)}, TDoneCode::Closed);
        EXPECT_EQ(Msgs->Disconnected.size(), 1u) << Cut;
        (void)MarkEnd;
    }
    // Every cut page was accepted as complete and handed on.
    EXPECT_EQ(Project->S200, std::int32_t(Text.size() - 1));
    ExpectBalanced();
}

TEST(SkipMarkers, TailKeepsOnlyTheLongestMarker) {
    std::string Tail;
    EXPECT_FALSE(ScanSkipMarkers(Tail, "0123456789", 4, {"abcd"}));
    EXPECT_EQ(Tail, "6789");
    EXPECT_FALSE(ScanSkipMarkers(Tail, "ab", 4, {"abcd"}));
    EXPECT_EQ(Tail, "ab");
    Tail = "xxab";
    EXPECT_TRUE(ScanSkipMarkers(Tail, "CDyy", 4, {"abcd"}));
}

TEST(AsfHeader, WritesOnlyWithinTheFile) {
    twtest::TempDir D;
    const std::string Name = h18test::Internal(D.path()) + "\\a.asf";
    // Header size 30 at offset 16: 30 + 40 = 70 bytes needed.
    for (std::size_t Size : {std::size_t(40), std::size_t(69), std::size_t(70), std::size_t(100)}) {
        std::string Bytes(Size, '\0');
        Bytes[16] = 30;
        SaveStrToFile(Name, Bytes);
        const FileHandle H = OpenFileReadWrite(Name);
        const std::int64_t R = FixAsfHeader(H, std::int64_t(Size));
        CloseFile(H);
        const std::string After = LoadFileToStr(Name);
        EXPECT_EQ(std::int64_t(After.size()), std::int64_t(Size));
        if (Size < 70) {
            EXPECT_EQ(R, -1);
            EXPECT_EQ(After, Bytes);
        } else {
            EXPECT_EQ(R, 0);
            EXPECT_EQ(std::uint8_t(After[46]), std::uint8_t(Size - 30));
        }
    }
}

}  // namespace

namespace {

// A stream client rewrites the head of the receive file; a head that cannot be written ends the
// transfer rather than keeping the file with its old head.
TEST_F(Filters, HeadRewriteThatCannotBeWrittenStopsTheTransfer) {
    struct Case {
        const char* Name;
        int Flags;
        bool Stop;
        const char* After;
    };
    for (const Case& C : {Case{"writable", O_RDWR, false, "NEW head-and-body"},
                          Case{"read-only", O_RDONLY, true, "old head-and-body"}}) {
        const auto File = Temp.path() / (std::string(C.Name) + ".rm");
        twtest::WriteFileBytes(File, "old head-and-body");
        auto R = std::make_unique<TGetRec>();
        R->FName = h18test::Internal(File);
        R->FileHandle = ::open(File.c_str(), C.Flags);
        ASSERT_NE(R->FileHandle, -1) << C.Name;
        ::lseek(R->FileHandle, 9, SEEK_SET);
        bool Stop = false;
        RecordOnWrite(*R, Client(), "NEW", Stop, 3);
        EXPECT_EQ(Stop, C.Stop) << C.Name;
        EXPECT_EQ(::lseek(R->FileHandle, 0, SEEK_CUR), 9) << C.Name;
        R.reset();
        EXPECT_EQ(twtest::ReadFileBytes(File), C.After) << C.Name;
    }
}

TEST_F(Filters, TrafficBudgetPausesTheClientAndCountsTheProject) {
    SetTrafficBudget(1000);
    TGetRec* R = Bound("http://a.example/t.bin");
    Facts.Status = 200;
    Facts.Header = Html("application/octet-stream");
    bool Stop = false;
    RecordOnHeader(*R, Client(), Stop);
    const std::string B(600, 'b');
    RecordOnFirstData(*R, Client(), B.data(), Stop, 600);
    EXPECT_FALSE(TrafficPaused());
    RecordOnFirstData(*R, Client(), B.data(), Stop, 600);
    EXPECT_TRUE(TrafficPaused());
    EXPECT_EQ(Project->LSize, 1200);
    SetTrafficBudget(0);
    TrafficLimitTick(Manager.get());
    Client().OnDone(&Client(), TDoneCode::Aborted, 0);
    Project->Queue->RemoveFinished(R);
    ReleaseGetRec(R);
    ExpectBalanced();
}

}  // namespace
