// The parse step: one case per row of the kind tables, the files it reads and writes, and the
// inputs it must survive.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "parse/parse_step_support.h"
#include "parse/parse_output.h"
#include "parse/parser_thread.h"
#include "store/descr_file.h"

namespace h22test {
namespace {

std::string Gzip(const std::string& In) { return h22test::Packed(In, 31); }

// Little-endian UTF-16 with its byte order mark: each character is followed by a zero byte, so
// "Hi" becomes FF FE 48 00 69 00. It suits ASCII input only, as no character gets a non-zero high
// byte.
std::string Utf16(const std::string& Ascii) {
    std::string W = "\xFF\xFE";
    for (char C : Ascii) {
        W += C;
        W += '\0';
    }
    return W;
}

// One row of the table below. Row doubles as the test's name suffix and as the label the probe
// tool must print, so it must be unique and alphanumeric. Body is built from a C literal and
// therefore ends at the first NUL.
struct RowCase {
    const char* Row;
    const char* Name;
    const char* Mime;
    std::string Body;
    TParseKind Kind;
    const char* Stage;  // the stage that must have run, or ""
};

// ParseStepFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KindRows : public ParseStepFixture, public ::testing::WithParamInterface<RowCase> {};

TEST_P(KindRows, ChoosesItsRowAndSavesTheFile) {
    const RowCase& C = GetParam();
    auto R = Rec(C.Name, C.Mime);
    const TParseOutcome O = Parse(*R, C.Body);
    EXPECT_EQ(ParseKindName(O.Kind), ParseKindName(C.Kind)) << C.Row;
    if (*C.Stage) {
        EXPECT_NE(std::find(Stages.begin(), Stages.end(), std::string(C.Stage)), Stages.end())
            << C.Row;
    }
    // Every row leaves the file saved, byte for byte when nothing rewrote it.
    EXPECT_EQ(Target(*R), C.Body) << C.Row;
}

// The developer tool prints the same row for the same file.
TEST_P(KindRows, ProbeToolPrintsTheRow) {
    const RowCase& C = GetParam();
    const auto File = Temp.path() / C.Name;
    twtest::WriteFileBytes(File, C.Body);
    // The tool runs as its own process and so does not see the recording stages; it is given the
    // file and the MIME type, but no URL. Only the first line of its output is compared.
    const auto R = twtest::RunProgram({TW_PARSE_PROBE, File.string(), C.Mime});
    EXPECT_EQ(R.exitCode, 0);
    EXPECT_EQ(R.out.substr(0, R.out.find('\n')), std::string("row ") + C.Row) << R.out;
}

// Each row runs through both tests above. A2, B10 and B14 all arrive as application/octet-stream,
// so there the name or the body has to decide. B4 is not listed because it needs a video rule and
// a stage that returns a media address; it has its own test below.
INSTANTIATE_TEST_SUITE_P(
    ParseStep, KindRows,
    ::testing::Values(
        RowCase{"A1", "a.torrent", "application/x-bittorrent", "d8:announce", TParseKind::A1, ""},
        RowCase{"A2", "a.class", "application/octet-stream", "\xCA\xFE\xBA\xBE", TParseKind::A2,
                "java"},
        RowCase{"A3", "a.swf", "application/x-shockwave-flash", "FWS\x09rest", TParseKind::A3,
                "swf"},
        RowCase{"A4", "a.wav", "audio/wav", "RIFF....WAVE", TParseKind::A4, ""},
        RowCase{"A5", "a.mov", "video/quicktime", "....moov", TParseKind::A5, ""},
        RowCase{"B1", "a.pdf", "application/pdf", "%PDF-1.4 obj", TParseKind::B1, "pdf"},
        RowCase{"B2", "a.meta4", "application/metalink+xml", "<metalink/>", TParseKind::B2, ""},
        RowCase{"B3", "a.asx", "video/x-ms-asf", "<ref href=\"x\"/>", TParseKind::B3, "asx"},
        RowCase{"B7", "a.js", "application/javascript", "var a='b';", TParseKind::B7, "script"},
        RowCase{"B8", "a.m3u", "audio/x-mpegurl", "#EXTM3U\nx.mp3\n", TParseKind::B8, ""},
        RowCase{"B9", "a.css", "text/css", "a{background:url(x.png)}", TParseKind::B9, "css"},
        RowCase{"B10", "a.toc", "application/octet-stream", "TOC", TParseKind::B10, ""},
        RowCase{"B11", "a.dmb", "application/x-dmbproject", "dmb", TParseKind::B11, ""},
        RowCase{"B12", "a.url", "application/x-url", "[InternetShortcut]", TParseKind::B12, ""},
        RowCase{"B13", "a.aam", "text/plain", "aam", TParseKind::B13, ""},
        RowCase{"B14", "a.nsc", "application/octet-stream", "no markers", TParseKind::B14, ""},
        RowCase{"B15", "a.htm", "text/html", "<html><a href=x>X</a></html>", TParseKind::B15,
                "walk"}),
    [](const ::testing::TestParamInfo<RowCase>& I) { return std::string(I.param.Row); });

TEST_F(ParseStepFixture, TorrentGivesExactlyOneBttpRecord) {
    auto R = Rec("t.torrent", "application/x-bittorrent");
    Parse(*R, "d4:info");
    // The count is asserted before Links[0] is read, as an empty vector has no first element.
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // link begins with the scheme.
    ASSERT_EQ(Links.size(), 1u);
    EXPECT_EQ(Links[0].rfind("bttp://", 0), 0u);
}

TEST_F(ParseStepFixture, SwfUrlWithAnHtmlBodyFallsThroughToHtml) {
    auto R = Rec("a.swf", "text/html", "http://example.com/a.swf");
    EXPECT_EQ(Parse(*R, "<html>x</html>").Kind, TParseKind::B15);
}

TEST_F(ParseStepFixture, VideoRuleWithAMediaUrlIsRowB4) {
    TParseStages S;
    // The returned address has a blank at each end, and the link recorded below has none: the
    // parse trims it before AddFoundLink gets the record.
    S.FindVideoDownloadUrl = [](ParseState&, std::string_view) {
        return std::string(" http://media.example.com/v.mp4 ");
    };
    InstallRecordingStages(S);
    auto R = Rec("v.htm", "text/html");
    R->Work().VideoRule = "site";
    EXPECT_EQ(Parse(*R, "<html>video</html>").Kind, TParseKind::B4);
    ASSERT_EQ(Links.size(), 1u);
    EXPECT_EQ(Links[0], "http://media.example.com/v.mp4");
}

TEST_F(ParseStepFixture, XmlPageDoctypeMarksAndGoesOn) {
    auto R = Rec("a.htm", "text/html");
    const TParseOutcome O = Parse(*R, "<!DOCTYPE xmlpage><x/>");
    EXPECT_TRUE(O.XmlPageMarked);
    EXPECT_EQ(O.Kind, TParseKind::B7);
}

TEST_F(ParseStepFixture, JsServedAsHtmlIsAScriptResolvedAgainstTheReferrer) {
    auto R = Rec("lib.js", "text/html");
    R->Referer = "http://example.com/dir/page.htm";
    bool RefBase = false;
    TParseStages S;
    // The flag lives in the parse state, which the test sees only inside a stage, so it is copied
    // out here. A false value at the end would also mean that the stage never ran.
    S.ApplySiteScriptRules = [&](ParseState& St) { RefBase = St.UseRefererBase; };
    InstallRecordingStages(S);
    const TParseOutcome O = Parse(*R, "document.write('x');");
    EXPECT_TRUE(O.ScriptMarked);
    EXPECT_TRUE(R->ScriptFile);
    EXPECT_EQ(O.Kind, TParseKind::B7);
    EXPECT_TRUE(RefBase);
}

TEST_F(ParseStepFixture, NscWithBothMarkersGetsOneOriginalUrlLine) {
    TParseStages S;
    S.ExtractNscLinks = [](ParseState&) { return std::string("mms://x/y"); };
    InstallRecordingStages(S);
    auto R = Rec("a.nsc", "text/html");
    // The body already ends in a line break and the added text starts with another, so a blank
    // line separates the two. The B14 row of the table has a body without markers and is saved
    // unchanged.
    const std::string Body = "[address]\r\nunicast url=mms://x/y\r\n";
    EXPECT_EQ(Parse(*R, Body).Kind, TParseKind::B14);
    EXPECT_EQ(Target(*R), Body + "\r\nOriginal URL=mms://x/y\r\n");
}

// The size the parse hands over with its page is the saved file's size: the parser takes it
// instead of looking at the file. A page whose name a folder took meanwhile is that folder's
// default document, of the same size.
TEST_F(ParseStepFixture, HandedSizeIsTheSavedFilesSize) {
    std::filesystem::path TakeName;  // made a folder while the page is parsed
    TParseStages S;
    S.ExtractNscLinks = [](ParseState&) { return std::string("mms://x/y"); };
    // TakeName is captured by reference and read when the stage runs, so each case can set it
    // after the stages are installed. An empty path makes no folder.
    S.TagWalk = [&TakeName](ParseState&) {
        if (!TakeName.empty()) std::filesystem::create_directory(TakeName);
    };
    InstallRecordingStages(S);
    const std::string Long(200000, 'a');
    struct Case {
        const char* What;
        const char* Name;
        std::string Body;
        bool NameTaken;
        bool Handed;
    } Cases[] = {
        {"small page", "a.htm", "<p>x</p>", false, true},
        {"page past the output buffer", "big.htm", "<p>" + Long + "</p>", false, true},
        {"stream description written again from its start", "a.nsc",
         "[address]\r\nunicast url=mms://x/y\r\n" + Long, false, true},
        {"UTF-16 page made single-byte", "u.htm", Utf16("<p>Hi</p>"), false, true},
        {"empty page", "e.htm", "", false, true},
        {"name taken by a folder while parsed", "held.htm", "<p>x</p>", true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        auto R = Rec(C.Name, "text/html");
        TakeName = C.NameTaken ? Download.path() / C.Name : std::filesystem::path();
        const TParseOutcome O = Parse(*R, C.Body);
        if (!C.Handed) {
            EXPECT_TRUE(O.HandedTarget.empty()) << O.HandedTarget;
            continue;
        }
        ASSERT_EQ(O.HandedTarget, R->FName);
        // With the name taken, the bytes are in the folder's default.htm, so the size has to be
        // asked for there. For the UTF-16 row it is the size of the converted page: 20 bytes
        // received, 9 saved.
        const std::filesystem::path Saved = C.NameTaken ? Download.path() / C.Name / "default.htm"
                                                        : Download.path() / C.Name;
        EXPECT_EQ(O.HandedSize, std::int64_t(std::filesystem::file_size(Saved)));
    }
}

TEST_F(ParseStepFixture, GzipVrmlIsUnpackedWhenWritableAndLeftAloneOtherwise) {
    const std::string World = "#VRML V2.0 utf8\nInline { url \"x.wrl\" }\n";
    auto R = Rec("w.wrl", "model/vrml");
    EXPECT_EQ(Parse(*R, Gzip(World)).Kind, TParseKind::B7);
    EXPECT_EQ(Target(*R), World);
    // Unpacking changes the row as well as the file: the world above is parsed as text in B7.
    // Without permission to write, the packed bytes stay as they are, the row is A4 and no target
    // is created.
    auto R2 = Rec("w2.wrl", "model/vrml");
    EXPECT_EQ(Parse(*R2, Gzip(World), false).Kind, TParseKind::A4);
    EXPECT_FALSE(PathExists(R2->FName));
}

TEST_F(ParseStepFixture, Utf16PageBecomesSingleByteWithItsDeclarationBlanked) {
    auto R = Rec("u.htm", "text/html");
    EXPECT_EQ(Parse(*R, Utf16("<meta charset=UTF-16><p>Hi</p>")).Kind, TParseKind::B15);
    // The six characters of UTF-16 are replaced by six blanks, so the length and every later
    // offset stay as they were, and the saved single-byte page no longer claims to be UTF-16.
    EXPECT_EQ(Target(*R), "<meta charset=      ><p>Hi</p>");
}

TEST_F(ParseStepFixture, OddLengthUtf16DropsTheLoneByte) {
    auto R = Rec("u.htm", "text/html");
    // After the two-byte mark there are 19 bytes: nine pairs and the lone x. The pairs become nine
    // characters and the remaining byte is ignored.
    EXPECT_EQ(Parse(*R, Utf16("<p>ok</p>") + "x").Kind, TParseKind::B15);
    EXPECT_EQ(Target(*R), "<p>ok</p>");
}

TEST_F(ParseStepFixture, SkipAndResumeMarkers) {
    // The marker is given in capitals and found in lower case, so matching ignores letter case.
    // The cut starts at the marker itself, which is not saved.
    Project->SkipParsingAfter.Add("<!--CUT-->");
    auto R = Rec("s.htm", "text/html");
    Parse(*R, "<p>keep</p><!--cut--><p>drop</p>");
    EXPECT_EQ(Target(*R), "<p>keep</p>");
    // With a resume marker, output picks up again at that marker, which is kept. The skip marker
    // is still set from above.
    Project->ResumeParsingAfter = "<!--again-->";
    auto R2 = Rec("s2.htm", "text/html");
    Parse(*R2, "<p>keep</p><!--cut--><p>drop</p><!--again--><p>more</p>");
    EXPECT_EQ(Target(*R2), "<p>keep</p><!--again--><p>more</p>");
}

TEST_F(ParseStepFixture, LowDiskStopsBeforeWritingWithANegativeMargin) {
    UpdateOptions([](ProgramOptions& O) { O.DiskSpace = 100; });
    // The probe reports 50 MB, 52,428,800 bytes, against a minimum of 100 MB, 104,857,600 bytes,
    // so the margin in the message is negative. TearDown removes the probe again.
    SetDiskFreeProbe([](std::string_view) { return std::int64_t(50) << 20; });
    auto R = Rec("l.htm", "text/html");
    const TParseOutcome O = Parse(*R, "<html>x</html>");
    // Set to 50 ahead of the checks: a failing ASSERT_EQ leaves the test body at once and would
    // skip this line, with the 100 MB minimum still in force.
    UpdateOptions([](ProgramOptions& O) { O.DiskSpace = 50; });
    EXPECT_EQ(O.Kind, TParseKind::LowDisk);
    ASSERT_EQ(O.Messages.size(), 1u);
    EXPECT_EQ(O.Messages[0].rfind("Not enough disk space(-", 0), 0u) << O.Messages[0];
    EXPECT_NE(O.Messages[0].find(" free, min 104857600 required): " + R->FName),
              std::string::npos);
    EXPECT_EQ(CurrentLowDisk().Notice, "Low disk space. Project \"Pages\" stopped.");
    EXPECT_FALSE(PathExists(R->FName));
}

TEST_F(ParseStepFixture, NetworkTargetWithUnknownFreeSpaceIsWritten) {
    // A negative result means that the free space is unknown, not that the disk is full; the parse
    // must go on to B15 and not end as LowDisk.
    SetDiskFreeProbe([](std::string_view) { return std::int64_t(-1); });
    auto R = Rec("n.htm", "text/html");
    EXPECT_EQ(Parse(*R, std::string(1000, 'a')).Kind, TParseKind::B15);
}

TEST_F(ParseStepFixture, FolderInTheWayMakesThePageItsDefaultDocument) {
    struct Row {
        const char* name;    // the page's file name
        const char* folder;  // the folder in its place, as spelled on disk
    };
    // The second row differs from the folder only in letter case: the clash is still found, and
    // default.htm goes into OTHER as spelled on disk.
    for (const Row& Row : {Row{"dir", "dir"}, Row{"Other", "OTHER"}}) {
        const std::string Url = std::string("http://example.com/") + Row.name;
        auto R = Rec(Row.name, "text/html", Url);
        std::filesystem::create_directories(Download.path() / Row.folder);
        R->Depth = 1;
        EXPECT_EQ(Parse(*R, "<html>d</html>").Kind, TParseKind::B15) << Row.name;
        // Becoming a folder's default document turns the URL into a folder URL with a closing
        // slash and takes the depth from 1 to 2.
        EXPECT_EQ(R->URL, Url + "/");
        EXPECT_EQ(R->Depth, 2) << Row.name;
        EXPECT_EQ(twtest::ReadFileBytes(Download.path() / Row.folder / "default.htm"),
                  "<html>d</html>")
            << Row.name;
        EXPECT_TRUE(std::filesystem::is_directory(Download.path() / Row.folder)) << Row.name;
    }
}

TEST_F(ParseStepFixture, SourceFoundInOverflowFolderOneOfTheOtherDownloadFolder) {
    twtest::TempDir Other;
    Project->OtherDownloadDir = Internal(Other.path()) + "\\";
    Project->OtherDirFromArchive = true;
    // This overflow folder exists but is empty, so the search has to go on to the next one.
    std::filesystem::create_directories(Other.path() / "sub" / "%&Ovr0");
    std::filesystem::create_directories(Other.path() / "sub" / "%&Ovr1");
    twtest::WriteFileBytes(Other.path() / "sub" / "%&Ovr1" / "p.htm", "<html>old</html>");
    std::filesystem::create_directories(Download.path() / "sub");
    auto R = Rec("sub\\p.htm", "text/html");
    TParseCall C;
    C.SourceFile = R->FName;  // missing in the current folder
    // The target is in another folder than the record's file, so the page found later in the
    // download folder can only come from the copying step and not from the parse output.
    C.TargetFile = Internal(Temp.path()) + "\\out.htm";
    C.Writable = true;
    EXPECT_EQ(ProcessDownloadedFile(*R, C).Kind, TParseKind::B15);
    EXPECT_EQ(LoadFileToStr(C.TargetFile), "<html>old</html>");
    // Copied into the current folder as well.
    EXPECT_EQ(twtest::ReadFileBytes(Download.path() / "sub" / "p.htm"), "<html>old</html>");
}

TEST_F(ParseStepFixture, SourceFolderHoldingTheDefaultDocumentIsParsedFromIt) {
    std::filesystem::create_directories(Temp.path() / "page");
    twtest::WriteFileBytes(Temp.path() / "page" / "default.htm", "<html>in</html>");
    auto R = Rec("out.htm", "text/html", "http://example.com/page");
    TParseCall C;
    C.SourceFile = Internal(Temp.path()) + "\\page";
    C.TargetFile = R->FName;
    C.Writable = true;
    EXPECT_EQ(ProcessDownloadedFile(*R, C).Kind, TParseKind::B15);
    EXPECT_EQ(Target(*R), "<html>in</html>");
}

// The saved page is read by its spelling first; a name that misses as spelled is still found in
// another letter case, and a link under the name is read through as before.
TEST_F(ParseStepFixture, SourceIsReadAsSpelledOrByLetterCase) {
    twtest::WriteFileBytes(Temp.path() / "Saved.HTM", "<html>saved</html>");
    std::filesystem::create_symlink(Temp.path() / "Saved.HTM", Temp.path() / "linked.htm");
    const struct {
        const char* asked;
    } Rows[] = {{"Saved.HTM"}, {"saved.htm"}, {"linked.htm"}};
    int N = 0;
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.asked);
        auto R = Rec("out" + std::to_string(N++) + ".htm", "text/html");
        TParseCall C;
        C.SourceFile = Internal(Temp.path()) + "\\" + Row.asked;
        C.TargetFile = R->FName;
        C.Writable = true;
        EXPECT_EQ(ProcessDownloadedFile(*R, C).Kind, TParseKind::B15);
        EXPECT_EQ(Target(*R), "<html>saved</html>");
    }
}

TEST_F(ParseStepFixture, RealAudioBypassAtTheSizeLimit) {
    auto R = Rec("a.ram", "audio/x-pn-realaudio");
    // The limit is inclusive: 100,000 bytes are still parsed, and one more byte bypasses the
    // parse. The bypassed file is saved whole and its source is marked for deletion.
    EXPECT_EQ(Parse(*R, std::string(100000, 'r')).Kind, TParseKind::B3);
    auto R2 = Rec("b.ram", "audio/x-pn-realaudio");
    const TParseOutcome O = Parse(*R2, std::string(100001, 'r'));
    EXPECT_EQ(O.Kind, TParseKind::SizeBypass);
    EXPECT_TRUE(O.DeleteSource);
    EXPECT_EQ(Target(*R2).size(), 100001u);
    // Held in memory, any size is parsed.
    auto R3 = Rec("c.ram", "audio/x-pn-realaudio");
    R3->Data.Assign(std::string(200000, 'r'));
    TParseCall C;
    C.TargetFile = R3->FName;
    C.Writable = true;
    EXPECT_EQ(ProcessDownloadedFile(*R3, C).Kind, TParseKind::B3);
}

TEST_F(ParseStepFixture, InMemoryPageWithKeepPrimaryKeepsTheBytesAsDownloaded) {
    Project->KeepPrimary = true;
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        // A rewrite: the page's first byte is replaced in the output.
        OutWrite(St, "<HTML>");
        // The walk has put out six bytes and moves TextPos past the six they replace; the parse
        // step then copies the rest from TextPos. Without the move, the page's own opening tag
        // would be saved after the new one.
        St.TextPos = St.LowText + 6;
    };
    InstallRecordingStages(S);
    auto R = Rec("k.htm", "text/html");
    R->Data.Assign("<html>body</html>");
    TParseCall C;
    C.TargetFile = R->FName;
    C.Writable = true;
    ProcessDownloadedFile(*R, C);
    EXPECT_EQ(Target(*R), "<HTML>body</html>");
    EXPECT_EQ(LoadFileToStr(R->FName + ".primary"), "<html>body</html>");
    EXPECT_TRUE(R->Data.Empty());
}

TEST_F(ParseStepFixture, AStageThatThrowsStillCompletesThePage) {
    TParseStages S;
    S.TagWalk = [](ParseState& St) {
        OutWrite(St, "<html>");
        St.TextPos = St.LowText + 6;
        // The exception reaches the caller, yet the text from TextPos on has been written by then,
        // so the page is not cut off after its first six bytes.
        throw std::runtime_error("walk broke");
    };
    InstallRecordingStages(S);
    auto R = Rec("e.htm", "text/html");
    EXPECT_THROW(Parse(*R, "<html><b>all of it</b></html>"), std::runtime_error);
    EXPECT_EQ(Target(*R), "<html><b>all of it</b></html>");
}

TEST_F(ParseStepFixture, BoundsCheckedCursorsRefuseOutsideOffsets) {
    ParseState St;
    char Low[] = "abc";
    char Cased[] = "ABC";
    St.SetText(Low, Cased, 3);
    EXPECT_EQ(*St.CasedAt(St.OffsetOf(Low + 1)), 'B');
    EXPECT_THROW(St.LowAt(4), std::out_of_range);
    EXPECT_THROW(St.OffsetOf(Low + 4), std::out_of_range);
    // Two characters at offset 2 would end at 4, beyond the length of 3. The refused edit must
    // leave both texts untouched, which the string comparisons after the next edit show.
    EXPECT_THROW(St.EditBoth(2, "xy", "XY"), std::out_of_range);
    St.EditBoth(1, "x", "X");
    EXPECT_STREQ(Low, "axc");
    EXPECT_STREQ(Cased, "AXC");
}

// ---- Bad input --------------------------------------------------------------------------------

TEST_F(ParseStepFixture, GzipBombIsSavedAsReceivedNotInflated) {
    // The limit is 1 MB and the content unpacks to 8 MB, while the packed form is far below the
    // limit; it is therefore the unpacked size that decides. The file is then saved packed, as
    // received.
    SetParseTextLimit(1 << 20);
    const std::string Bomb = Gzip(std::string(8 << 20, '\0'));
    auto R = Rec("bomb.wrl", "model/vrml");
    EXPECT_EQ(Parse(*R, Bomb).Kind, TParseKind::TooLarge);
    EXPECT_EQ(Target(*R), Bomb);
}

TEST_F(ParseStepFixture, TruncatedGzipIsParsedFromWhatUnpacked) {
    const std::string Full = Gzip(std::string(4000, 'v'));
    auto R = Rec("cut.wrl", "model/vrml");
    // Half of the stream has no trailer and so no checksum to verify. The row is left open: it is
    // only required that some row was chosen and that the target exists.
    const TParseOutcome O = Parse(*R, Full.substr(0, Full.size() / 2));
    EXPECT_NE(O.Kind, TParseKind::None);
    EXPECT_TRUE(PathExists(R->FName));
}

TEST_F(ParseStepFixture, ZeroByteFile) {
    auto R = Rec("z.htm", "text/html");
    EXPECT_EQ(Parse(*R, "").Kind, TParseKind::B15);
    EXPECT_EQ(Target(*R), "");
}

TEST_F(ParseStepFixture, UnreadableSourceIsReportedNotWaitedFor) {
    const auto Fifo = Temp.path() / "fifo";
    // Opening a pipe for reading normally blocks until a writer comes, and none comes here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    auto R = Rec("f.htm", "text/html");
    TParseCall C;
    C.SourceFile = Internal(Fifo);
    C.TargetFile = R->FName;
    C.Writable = true;
    const TParseOutcome O = ProcessDownloadedFile(*R, C);
    EXPECT_EQ(O.Kind, TParseKind::ReadFailed);
    ASSERT_EQ(O.Messages.size(), 1u);
    EXPECT_EQ(O.Messages[0].rfind("Error reading from file: " + C.SourceFile + " Error code=00000005", 0), 0u)
        << O.Messages[0];
}

TEST_F(ParseStepFixture, MissingSourceNamesTheErrorCode) {
    auto R = Rec("m.htm", "text/html");
    R->Referer = "http://example.com/";
    TParseCall C;
    C.SourceFile = Internal(Temp.path()) + "\\nothing";
    C.TargetFile = R->FName;
    C.Writable = true;
    const TParseOutcome O = ProcessDownloadedFile(*R, C);
    EXPECT_EQ(O.Kind, TParseKind::ReadFailed);
    ASSERT_EQ(O.Messages.size(), 1u);
    // The code here is 2, against 5 for the pipe above, so the message tells a missing file from
    // an unreadable one. The record's referrer is part of the text.
    EXPECT_NE(O.Messages[0].find(" Error code=00000002 "), std::string::npos);
    EXPECT_NE(O.Messages[0].find(" Referer=http://example.com/"), std::string::npos);
}

// A file where a folder of the page's path belongs (a page saved after this one looked for its
// folder, found with it): beneath the download folder that file becomes the folder's default
// document, at whatever depth it stands, and the page is written; elsewhere nothing is
// converted and the failure is reported.
TEST_F(ParseStepFixture, TargetWhoseParentIsAFile) {
    struct Row {
        const char* Name;
        bool Inside;       // beneath the download folder
        const char* Page;  // the page's name
        const char* File;  // the file in the way
    };
    const Row Rows[] = {
        {"parent", true, "plain\\p.htm", "plain"},
        {"grandparent", true, "deep\\er\\p.htm", "deep"},
        {"outside the download folder", false, "plain\\p.htm", "plain"},
    };
    for (const Row& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const std::filesystem::path Base = Row.Inside ? Download.path() : Temp.path();
        twtest::WriteFileBytes(Base / Row.File, "x");
        auto R = Rec(Row.Page, "text/html");
        if (!Row.Inside) R->FName = Internal(Temp.path()) + "\\" + Row.Page;
        const TParseOutcome O = Parse(*R, "<html></html>");
        if (Row.Inside) {
            EXPECT_EQ(O.Kind, TParseKind::B15);
            EXPECT_EQ(Target(*R), "<html></html>");
            EXPECT_EQ(twtest::ReadFileBytes(Base / Row.File / "default.htm"), "x");
            continue;
        }
        EXPECT_EQ(O.Kind, TParseKind::CreateFailed);
        ASSERT_FALSE(O.Messages.empty());
        EXPECT_EQ(O.Messages.back().rfind("Error creating file: " + R->FName + " Error code=", 0), 0u);
        EXPECT_NE(O.Messages.back().find(" Attempts=0"), std::string::npos);
        EXPECT_EQ(twtest::ReadFileBytes(Base / Row.File), "x");
    }
}

TEST_F(ParseStepFixture, GigabyteInputIsNotReadIntoMemory) {
    const auto Big = Temp.path() / "big.htm";
    {
        std::ofstream F(Big, std::ios::binary);
    }
    // Extending an empty file gives 1,073,741,824 zero bytes without the test writing them. SetUp
    // has put the default text limit in force, and a file of this size is refused under it.
    std::filesystem::resize_file(Big, std::uintmax_t(1) << 30);
    auto R = Rec("big.htm", "text/html");
    TParseCall C;
    C.SourceFile = Internal(Big);
    C.TargetFile = R->FName;
    C.Writable = false;
    EXPECT_EQ(ProcessDownloadedFile(*R, C).Kind, TParseKind::TooLarge);
}

}  // namespace
}  // namespace h22test

namespace h22test {
namespace {

TEST_F(ParseStepFixture, ReparseWithoutKeepPrimaryRetiresTheOldPrimaryCopy) {
    auto R = Rec("old.htm", "text/html");
    twtest::WriteFileBytes(Download.path() / "old.htm.primary", "<html>orig</html>");
    Parse(*R, "<html>new</html>");
    // The old copy may go after the parse has returned, so the test waits for it with a time limit
    // instead of checking at once.
    EXPECT_TRUE(twtest::PumpUntil([&] { return !PathExists(R->FName + ".primary"); }, 10000));
    EXPECT_EQ(Target(*R), "<html>new</html>");
}

// A file saved unchanged (a RIFF sound here) no longer needs its ".primary" copy; the mark in its
// record holds even when the download's own record was handed to the store just before.
TEST_F(ParseStepFixture, FileSavedUnchangedMarksItsRecordAlsoWhileItsWriteWaits) {
    for (const bool Waiting : {false, true}) {
        const std::string Name = Waiting ? "waiting.wav" : "written.wav";
        auto R = Rec(Name, "audio/wav");
        TDescr3Rec D;
        D.Name = Name;
        D.MIME = "audio/wav";
        if (Waiting) {
            // Handed over just before the parse: the store writes the folder's records in the
            // order they came, so the mark follows the record whenever the record lands.
            StoreRequest Req;
            Req.Root = R->Path;
            Req.Records.push_back({StoreRecord::Kind::Put, R->Path, D});
            SubmitToStore(std::move(Req));
        } else {
            WriteDescr(R->Path, D, false);
        }
        twtest::WriteFileBytes(Download.path() / (Name + ".primary"), "RIFF....WAVE");
        EXPECT_EQ(Parse(*R, "RIFF....WAVE").Kind, TParseKind::A4) << Name;
        // Flushing first lets the queued records land, and clearing the cache makes ReadDescr
        // fetch what was stored and not a remembered copy. The order matters: reading earlier
        // could miss the mark.
        ASSERT_TRUE(FlushStore(10000)) << Name;
        ClearDescrCache();
        TDescr3Rec After;
        ASSERT_TRUE(ReadDescr(R->Path, Name, After)) << Name;
        EXPECT_EQ(After.NeedPrimary, 1) << Name;
        EXPECT_FALSE(PathExists(R->FName + ".primary")) << Name;
    }
}

// A page whose target cannot be written (a folder stands in its place) is not put in place:
// neither its source nor its ".primary" copy may go, whatever row saved it unchanged.
TEST_F(ParseStepFixture, UnwritableTargetKeepsSourceAndPrimaryCopy) {
    struct Case {
        const char* Name;
        const char* Mime;
        std::string Body;
        std::int64_t TextLimit;  // 0: the default
        TParseKind Kind;
    };
    const Case Cases[] = {
        {"sound.wav", "audio/wav", "RIFF....WAVE", 0, TParseKind::A4},
        {"big.htm", "text/html", "<html>" + std::string(200, 'x') + "</html>", 64,
         TParseKind::TooLarge},
        {"clip.mov", "video/quicktime", "....moov", 0, TParseKind::A5},
    };
    for (const Case& C : Cases) {
        // A limit of 64 makes the 213-byte page TooLarge; 0 brings the default back for the next
        // row.
        SetParseTextLimit(C.TextLimit);
        auto R = Rec(C.Name, C.Mime);
        std::filesystem::create_directory(Download.path() / C.Name);
        twtest::WriteFileBytes(Download.path() / (std::string(C.Name) + ".primary"), C.Body);
        const TParseOutcome O = Parse(*R, C.Body);
        EXPECT_EQ(ParseKindName(O.Kind), ParseKindName(C.Kind)) << C.Name;
        // The store is flushed first, so that work it still had queued is done when the source and
        // the copy are looked at.
        ASSERT_TRUE(FlushStore(10000)) << C.Name;
        EXPECT_FALSE(O.DeleteSource) << C.Name;
        EXPECT_EQ(LoadFileToStr(Internal(Temp.path() / ("src" + std::to_string(Serial)))), C.Body)
            << C.Name;
        EXPECT_EQ(LoadFileToStr(R->FName + ".primary"), C.Body) << C.Name;
    }
}

TEST_F(ParseStepFixture, LinkTranslationMethodTwoKeepsNoPrimaryCopy) {
    Project->LTMethod = 2;
    auto R = Rec("m.htm", "text/html");
    // NeedPrimary starts as true so that the check below shows the parse clearing it and not a
    // default value.
    R->NeedPrimary = true;
    R->Data.Assign("<html>m</html>");
    TParseCall C;
    C.TargetFile = R->FName;
    C.Writable = true;
    ProcessDownloadedFile(*R, C);
    EXPECT_FALSE(R->NeedPrimary);
    EXPECT_FALSE(PathExists(R->FName + ".primary"));
    EXPECT_EQ(Target(*R), "<html>m</html>");
}

TEST_F(ParseStepFixture, TwinTextsHoldEveryByteAtEveryPlace) {
    // Every byte value at every place of a 16-byte step, and texts ending inside a step: the
    // cased copy has NUL bytes as blanks, the working copy the same with "A" to "Z" lowered.
    std::string Low, Cased;
    TParseStages S;
    S.TagWalk = [&](ParseState& St) {
        Low.assign(St.LowText, St.TextLength());
        Cased.assign(St.CasedText, St.TextLength());
    };
    InstallRecordingStages(S);
    std::string Bytes = "<html>";
    // 7 is odd, so each round holds every byte value once, and each round moves a value to another
    // place in the 16-byte step: the letter A is at offset 125 in round 0, place 13, and at offset
    // 454 in round 1, place 6. After 16 rounds every value has stood in all 16 places.
    for (int Round = 0; Round < 17; ++Round)
        for (int B = 0; B < 256; ++B) Bytes.push_back(static_cast<char>((B * 7 + Round) & 0xFF));
    // The lengths are 4,358, 4,357, 21 and 23; divided by 16 they leave 6, 5, 5 and 7, so each
    // text ends inside a step. They all differ, so a copy left over from an earlier length fails
    // the size check.
    for (const std::size_t Len : {Bytes.size(), Bytes.size() - 1, std::size_t(6 + 15), std::size_t(6 + 17)}) {
        const std::string In = Bytes.substr(0, Len);
        auto R = Rec("twin" + std::to_string(Len) + ".htm", "text/html");
        Parse(*R, In);
        ASSERT_EQ(Cased.size(), In.size());
        ASSERT_EQ(Low.size(), In.size());
        for (std::size_t I = 0; I < In.size(); ++I) {
            const char Want = In[I] == '\0' ? ' ' : In[I];
            ASSERT_EQ(Cased[I], Want) << Len << " at " << I;
            ASSERT_EQ(Low[I], Want >= 'A' && Want <= 'Z' ? char(Want + 32) : Want) << Len << " at " << I;
        }
    }
}

}  // namespace
}  // namespace h22test
