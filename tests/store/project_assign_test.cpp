// A project's construction defaults, SetDefaults, AssignSettings with and without Full,
// ApplyQueueDesc, the object-text forms, GetRunMode and the project's root folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// Resets the engine globals on both sides of a test. GoogleTest runs TearDown even when a failed
// ASSERT leaves the body early, so the second reset does not depend on the test reaching its end.
// Tests that work without engine state use plain TEST instead.
class ProjectAssign : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
};

// What AssignSettings is expected to do with a field: Always means copied whether Full is false or
// true, FullOnly means copied when Full is true, and Never means the target keeps its own value in
// both cases.
enum TCopied { Always, FullOnly, Never };

// One row of the copy table. Set puts a non-default value into a source project and Same compares
// that one field in two projects, so a single loop can check members of quite different types.
// Name is there for the failure message.
struct TFieldCase {
    const char* Name;
    TCopied Copied;
    std::function<void(TDClass&)> Set;
    std::function<bool(const TDClass&, const TDClass&)> Same;
};

// The field is pasted as written, so nested members such as FT[ftText].Exts work, and its text
// becomes the row's name. The value is placed inside the lambda and evaluated when Set runs; a
// value with a comma outside parentheses would be split into extra macro arguments.
#define FIELD(copied, field, value)                                                                \
    TFieldCase {                                                                                   \
#field, copied,                                                                            \
            [](TDClass & p) { p.field = value; },                                                  \
                                               [](const TDClass& a,                                \
                                                  const TDClass& b) { return a.field == b.field; } \
    }
// The list counterpart of FIELD: it adds an entry instead of assigning, and compares Text(). Equal
// text says nothing about sorting or duplicate rules, which AssignSettingsEdgeCases checks
// separately.
#define LIST(copied, field)                                                                      \
    TFieldCase {                                                                                 \
#field, copied,                                                                          \
            [](TDClass &                                                                         \
               p) { p.field.Add("entry"); },                                                     \
                                          [](const TDClass& a,                                   \
                                             const TDClass&                                      \
                                                 b) { return a.field.Text() == b.field.Text(); } \
    }

// Has static lifetime because the ParentFolder row stores its address in projects made long after
// FieldCases has returned. The row compares the pointer, not the folder's contents.
TDContainer gSomeFolder;

// The expected copy behaviour, field by field. A new row needs a value that differs from what the
// constructor sets: that is why IgnoreErrors, ConvertRSS and ScriptsEnabled are set to false,
// their defaults being true, and SavePageScroll is set to 0, its default being -10.
std::vector<TFieldCase> FieldCases() {
    return {
        // Always copied.
        FIELD(Always, Caption, "C"),
        FIELD(Always, IID, 77),
        FIELD(Always, Dir, "d\\"),
        FIELD(Always, URL, "http://x/"),
        FIELD(Always, ParentFolder, &gSomeFolder),
        FIELD(Always, Lev, 4),
        FIELD(Always, OtherSrvLev, 2),
        FIELD(Always, OtherSrvDir, true),
        FIELD(Always, User, "u"),
        FIELD(Always, Psw, "p"),
        FIELD(Always, LimBTSize, true),
        FIELD(Always, LimBNumber, true),
        FIELD(Always, LimBTime, true),
        FIELD(Always, LimTSize, 5),
        FIELD(Always, LimNumber, 6),
        FIELD(Always, LimTime, 7),
        FIELD(Always, EnableForms, true),
        FIELD(Always, LastStart, 3.5),
        FIELD(Always, PrjStart, 2.5),
        FIELD(Always, FMGroup, 2),
        FIELD(Always, LastFMGroup, 3),
        FIELD(Always, FM3Lev, 5),
        FIELD(Always, CheckSize, true),
        FIELD(Always, SkipMedia, true),
        FIELD(Always, LTMethod, 3),
        FIELD(Always, LTNoFollow, true),
        LIST(Always, LTExceptions),
        FIELD(Always, LTExcMode, 1),
        FIELD(Always, pswMethod, 2),
        FIELD(Always, FT[ftText].Exts, "a"),
        FIELD(Always, FT[ftUDef].Exts, "b"),
        FIELD(Always, FT[ftOther].Location, 4),
        FIELD(Always, FT[ftDocs].Reserved, true),
        FIELD(Always, FT[ftImages].HandOver, true),
        FIELD(Always, FT[ftVideo].Priority, 1),
        FIELD(Always, IgnoreLogout, true),
        FIELD(Always, RSrvsBx, 3),
        LIST(Always, RSrvsIn),
        LIST(Always, RSrvsEx),
        FIELD(Always, RPathBx, 1),
        LIST(Always, RPathIn),
        LIST(Always, RPathEx),
        FIELD(Always, RFileBx, 1),
        LIST(Always, RFileIn),
        LIST(Always, RFileEx),
        FIELD(Always, RProtBx, 2),
        FIELD(Always, RProt, 9),
        FIELD(Always, S200, 1),
        FIELD(Always, S304, 1),
        FIELD(Always, S400, 1),
        FIELD(Always, SErr, 1),
        FIELD(Always, SAbr, 1),
        FIELD(Always, SPar, 1),
        FIELD(Always, SSav, 1),
        FIELD(Always, SSiz, 1),
        FIELD(Always, SMdf, 1),
        FIELD(Always, SHTML, 1),
        FIELD(Always, SLast, 1),
        FIELD(Always, Stopped, true),
        FIELD(Always, Search, true),
        FIELD(Always, Copies, 1),
        FIELD(Always, CopiesFmt, 1),
        FIELD(Always, CopiesZeros, true),
        FIELD(Always, CopiesDate, "d"),
        FIELD(Always, NoFileCheck, true),
        FIELD(Always, Flags, 1),
        FIELD(Always, MSIECache, true),
        FIELD(Always, AdditionalOptions, "keepprimary"),
        FIELD(Always, KDZTemplates, "k"),
        FIELD(Always, CFKeywords, "w"),
        FIELD(Always, CFFlags, 4),
        FIELD(Always, Descr, "d"),
        FIELD(Always, History, true),
        FIELD(Always, DHistory, "h"),
        FIELD(Always, Substs, "a=b"),
        FIELD(Always, ApplyAllSubsts, true),
        FIELD(Always, ImageDims.ImgDim[2], 5),
        FIELD(Always, ImageDims.Dims, ",1x1,"),
        FIELD(Always, ExploreDirs, true),
        FIELD(Always, ExploreSSMaps, true),
        FIELD(Always, IgnoreErrors, false),
        FIELD(Always, ParseComplexScripts, true),
        FIELD(Always, ConvertWebArchive, true),
        FIELD(Always, ConvertRSS, false),
        FIELD(Always, KeepAdwords, true),
        FIELD(Always, ReportErrors, 2),
        FIELD(Always, TPFilter, "f"),
        FIELD(Always, TPFlags, 2),
        FIELD(Always, TPRunEvery, 3),
        FIELD(Always, EPattSkip, true),
        FIELD(Always, PatternsType, "t"),
        FIELD(Always, SkipVideoBlocks, true),
        FIELD(Always, SkipPDFFiles, true),
        FIELD(Always, ConvertFileNames, true),
        FIELD(Always, SavedPagesCnt, 3),
        FIELD(Always, DownloadWithBrowser, true),
        FIELD(Always, SavePageScroll, 0),
        FIELD(Always, SavePageScripts, true),
        FIELD(Always, ConvertWWW, true),
        FIELD(Always, MaskDownload, true),
        FIELD(Always, CFRetries, 2),
        FIELD(Always, WARCFile, "w"),
        FIELD(Always, KeepExtractedHTML, true),
        FIELD(Always, ExtractedCSV, "c"),
        LIST(Always, SkipURLs),
        LIST(Always, SkipURLs2),
        // Copied with Full only.
        FIELD(FullOnly, When, 1),
        FIELD(FullOnly, Hour, 1),
        FIELD(FullOnly, Minute, 1),
        FIELD(FullOnly, Weekday, 1),
        FIELD(FullOnly, Day, 1),
        FIELD(FullOnly, Month, 1),
        FIELD(FullOnly, Once, true),
        FIELD(FullOnly, CheckInet, true),
        FIELD(FullOnly, SSuccDowns, 1),
        FIELD(FullOnly, SuspendFile, "q"),
        FIELD(FullOnly, Protection, "QUJD"),
        FIELD(FullOnly, Icon, 1),
        FIELD(FullOnly, Color, 1),
        FIELD(FullOnly, LIndexed, true),
        FIELD(FullOnly, IndexFiles, true),
        FIELD(FullOnly, Exported, "e"),
        FIELD(FullOnly, IPAddr, 1u),
        FIELD(FullOnly, LastPropertiesPage, 3),
        FIELD(FullOnly, ReportAdded, true),
        FIELD(FullOnly, ArchiveDetail, 1),
        FIELD(FullOnly, ArchivesList, "a"),
        FIELD(FullOnly, PrevDD, "p"),
        FIELD(FullOnly, MapStats, "m"),
        // Never copied.
        FIELD(Never, LastEnd, 1.0),
        FIELD(Never, LFiles, 1),
        FIELD(Never, LSize, 1),
        FIELD(Never, PrevURL, "u"),
        FIELD(Never, TorrentProject, "t"),
        FIELD(Never, LoadedIID, 3),
        FIELD(Never, Running, true),
        FIELD(Never, QueuedCount, 2),
        FIELD(Never, ParsePendingCount, 2),
        FIELD(Never, RunMode, TRunMode::All),
        FIELD(Never, LinkDbFolder, 2),
        FIELD(Never, KeepPrimary, true),
        FIELD(Never, ScriptsEnabled, false),
        FIELD(Never, StartProtocol, "http://"),
        FIELD(Never, Tag, 5),
        LIST(Never, ProxyList),
        LIST(Never, PerFolderCounts),
    };
}

// Sets one field per row in a fresh source, assigns it to a fresh target and looks at that same
// field. Because nothing else differs, a field that is left out or copied into the wrong member
// shows up under its own name.
TEST_F(ProjectAssign, AssignSettingsCopiesItsListsWithAndWithoutFull) {
    for (bool full : {false, true}) {
        for (const TFieldCase& c : FieldCases()) {
            // Both projects are made anew for each row and each value of full, so a value copied
            // in one round cannot satisfy the next.
            TDClass source, target;
            c.Set(source);
            // Guards the table itself. If the test value equalled the default, the two projects
            // would already match and an Always row would pass even though nothing was copied. As
            // an ASSERT it ends the test at the first such row.
            ASSERT_FALSE(c.Same(source, target)) << c.Name << ": the test value is the default";
            target.AssignSettings(&source, full);
            // For When, a FullOnly row, this gives false in the first round and true in the
            // second; for Caption it gives true twice, for LastEnd false twice. Comparing against
            // the expected value also catches a field that is copied when it should not be.
            const bool expected = c.Copied == Always || (full && c.Copied == FullOnly);
            EXPECT_EQ(c.Same(source, target), expected) << c.Name << (full ? " (full)" : "");
        }
    }
}

// Covers what the table cannot express: a null source, the optional pattern list, the rules of
// sorted lists and assignment to itself. One target is carried through the steps, so their order
// matters.
TEST_F(ProjectAssign, AssignSettingsEdgeCases) {
    TDClass target;
    target.Caption = "kept";
    // A null source is accepted and leaves the target alone, even with Full.
    target.AssignSettings(nullptr, true);
    EXPECT_EQ(target.Caption, "kept");

    // The pattern list: made when missing, kept when the source has none.
    TDClass withList, without;
    // EPatterns is an owning pointer that is null after construction, so the target has no list of
    // its own at this point and AssignSettings has to create one.
    withList.EPatterns = std::make_unique<TStringList>();
    withList.EPatterns->Add("p");
    target.AssignSettings(&withList, false);
    ASSERT_TRUE(target.EPatterns);
    EXPECT_EQ(target.EPatterns->Text(), "p\r\n");
    // A source without a pattern list does not clear the target's. Assigning from such a project
    // therefore cannot be used to remove patterns.
    target.AssignSettings(&without, false);
    ASSERT_TRUE(target.EPatterns);
    EXPECT_EQ(target.EPatterns->Text(), "p\r\n");

    // The sorted lists stay sorted and keep their rules.
    TDClass unsortedSource;
    // Sorting is switched off first so that the source really holds b, a, a in that order,
    // duplicate included.
    unsortedSource.SkipURLs.SetSorted(false);
    unsortedSource.SkipURLs.Add("b");
    unsortedSource.SkipURLs.Add("a");
    unsortedSource.SkipURLs.Add("a");
    target.AssignSettings(&unsortedSource, false);
    // The entries are copied but the source's unsorted state is not. The target's list sorts and
    // ignores duplicates, so b, a, a arrives as a, b.
    EXPECT_TRUE(target.SkipURLs.Sorted());
    EXPECT_EQ(target.SkipURLs.Text(), "a\r\nb\r\n");

    // An assignment that empties the target's lists before refilling them would lose the entries
    // here, since source and target are the same object.
    target.AssignSettings(&target, true);  // onto itself: nothing changes
    EXPECT_EQ(target.SkipURLs.Text(), "a\r\nb\r\n");
}

// Pins the state of a bare project. It is not the state SetDefaults produces: Lev is 0 here and 1
// there, LimNumber 0 and 5000, LimTSize 0 and 10000, and IgnoreLogout false and true.
TEST_F(ProjectAssign, ConstructorDefaults) {
    // Taken before the project is made, so that PrjStart not being earlier shows that construction
    // stamps the current time.
    const TDateTime before = Now();
    TDClass p;
    EXPECT_EQ(p.Kind, nkProject);
    EXPECT_EQ(p.IID, 0);
    EXPECT_EQ(p.Lev, 0);
    EXPECT_EQ(p.LimTime, 100);
    EXPECT_EQ(p.LimNumber, 0);
    EXPECT_EQ(p.LimTSize, 0);
    EXPECT_EQ(p.RProt, -1);
    EXPECT_EQ(p.RunMode, TRunMode::ProjectOwn);
    EXPECT_EQ(p.LinkDbFolder, -1);
    EXPECT_EQ(p.LastPropertiesPage, -1);
    EXPECT_TRUE(p.ScriptsEnabled && p.JavaEnabled && p.IgnoreErrors && p.ConvertRSS);
    EXPECT_FALSE(p.IgnoreLogout);
    EXPECT_EQ(p.TPRunEvery, 1000);
    EXPECT_EQ(p.SavePageScroll, -10);
    EXPECT_GE(p.PrjStart, before);
    EXPECT_TRUE(p.SkipURLs.Sorted() && p.SkipURLs2.Sorted() && p.PerFolderCounts.Sorted());
    // Adding an entry that is already present is silently skipped rather than reported or stored
    // twice. AssignSettingsEdgeCases relies on this.
    EXPECT_EQ(p.SkipURLs.Duplicates(), TDuplicates::dupIgnore);
    for (const TFTRec& r : p.FT) EXPECT_EQ(r, TFTRec{});
    // The pattern list does not exist until someone makes one, so code that uses it has to test
    // for null first.
    EXPECT_FALSE(p.EPatterns);
    EXPECT_EQ(p.Queue, nullptr);
}

// Gives the project values that differ from what is expected of a reset, calls SetDefaults once,
// then checks two groups: identity, statistics and stored results must survive, while settings
// must return to their defaults.
TEST_F(ProjectAssign, SetDefaultsResetsSettingsAndKeepsIdentityAndStatistics) {
    TDClass p;
    // From here to SavedPagesCnt are the values that must survive. The numbers are mostly
    // distinct, so a value that ended up in a neighbouring field would be noticed.
    p.IID = 9;
    p.Caption = "Mine";
    p.URL = "http://x/";
    p.Dir = "c:\\x\\";
    p.PrjStart = 1.5;
    p.LastStart = 2.5;
    p.LastEnd = 3.5;
    p.S200 = 4;
    p.SSiz = 5;
    p.SSuccDowns = 6;
    p.LFiles = 7;
    p.LSize = 8;
    p.LIndexed = true;
    p.EPatterns = std::make_unique<TStringList>();
    p.TorrentProject = "t";
    p.ArchivesList = "a";
    p.PrevDD = "d";
    p.SavedPagesCnt = 3;
    // Settings that go back to their defaults.
    p.Lev = 7;
    p.User = "u";
    p.Psw = "p";
    p.Protection = "QUJD";
    p.RSrvsBx = 0;
    p.RSrvsIn.Add("x");
    p.SkipURLs.Add("y");
    p.FT[ftImages].Location = 1;
    p.FT[ftOther].Exts = "zz";
    p.ProxyList.Add("1 proxy:8080");
    p.ProxyPtr = 2;
    // This is already the constructor's value. It is set so that the later check for true proves
    // SetDefaults turns the option on.
    p.IgnoreLogout = false;
    p.ConvertRSS = false;
    p.PrevURL = "http://y/";
    p.RunMode = TRunMode::Missing;
    p.SkipIFrames = true;
    p.KeepPrimary = true;
    p.ImageDims.ImgDim[0] = 3;

    p.SetDefaults();

    EXPECT_EQ(p.IID, 9);
    EXPECT_EQ(p.Caption, "Mine");
    EXPECT_EQ(p.URL, "http://x/");
    EXPECT_EQ(p.Dir, "c:\\x\\");
    EXPECT_EQ(p.PrjStart, 1.5);
    EXPECT_EQ(p.LastStart, 2.5);
    EXPECT_EQ(p.LastEnd, 3.5);
    EXPECT_EQ(p.S200, 4);
    EXPECT_EQ(p.SSiz, 5);
    EXPECT_EQ(p.SSuccDowns, 6);
    EXPECT_EQ(p.LFiles.load(), 7);
    EXPECT_EQ(p.LSize, 8);
    EXPECT_TRUE(p.LIndexed);
    // SetDefaults keeps the pattern list object, unlike RSrvsIn, SkipURLs and ProxyList, which are
    // emptied.
    EXPECT_TRUE(p.EPatterns);
    EXPECT_EQ(p.TorrentProject, "t");
    EXPECT_EQ(p.ArchivesList, "a");
    EXPECT_EQ(p.PrevDD, "d");
    EXPECT_EQ(p.SavedPagesCnt, 3);

    // The default level is 1, not the 0 that a newly constructed project has.
    EXPECT_EQ(p.Lev, 1);
    EXPECT_TRUE(p.User.empty() && p.Psw.empty() && p.Protection.empty());
    EXPECT_EQ(p.RSrvsBx, 1);
    EXPECT_EQ(p.RSrvsIn.Count(), 0);
    EXPECT_EQ(p.SkipURLs.Count(), 0);
    EXPECT_EQ(p.LimTSize, 10000);
    EXPECT_EQ(p.LimNumber, 5000);
    EXPECT_EQ(p.LimTime, 100);
    // Location 3 reads as Anywhere and 0 as ServerRules, as the GroupLocation test shows. By
    // default images, video, audio and the user-defined group are thus taken from anywhere, and
    // the other four groups follow the server rules.
    for (TFTGroup g : {ftImages, ftVideo, ftAudio, ftUDef}) EXPECT_EQ(p.FT[g].Location, 3);
    for (TFTGroup g : {ftText, ftArchive, ftDocs, ftOther}) EXPECT_EQ(p.FT[g].Location, 0);
    // Extensions are kept as one string with CRLF between entries and none after the last, so an
    // exact comparison would fail on a trailing line break.
    EXPECT_EQ(p.FT[ftDocs].Exts, "doc\r\ndocx\r\nxls\r\nxlsx\r\nppt\r\npptx\r\nodf\r\npdf");
    EXPECT_TRUE(p.FT[ftText].Exts.ends_with("cgi\r\n."));
    EXPECT_TRUE(p.FT[ftOther].Exts.empty());
    EXPECT_EQ(p.ProxyList.Count(), 0);
    EXPECT_EQ(p.ProxyPtr, 0);
    EXPECT_TRUE(p.IgnoreLogout);
    EXPECT_TRUE(p.ConvertRSS);
    EXPECT_TRUE(p.PrevURL.empty());
    EXPECT_EQ(p.RunMode, TRunMode::ProjectOwn);
    EXPECT_FALSE(p.SkipIFrames || p.KeepPrimary);
    // Compares the whole structure, so the ImgDim[0] set above must be gone and nothing else may
    // be left behind.
    EXPECT_EQ(p.ImageDims, TImageDimensions{});
}

// Applies one settings record twice, first without a queue and then with one. Connection limits go
// to the queue through the hook, while the remaining values are stored in the project itself.
TEST_F(ProjectAssign, ApplyQueueDescRestoresQueueAndProjectValues) {
    // Records the last call of the hook and how many calls there were. The count is what proves
    // that the hook was not asked in the first round.
    struct Seen {
        TQueue* Queue = nullptr;
        std::int32_t Max = 0, PerServer = 0;
        bool DepthFirst = false;
        int Calls = 0;
    } seen;
    // The hook takes DepthFirst before PerServer, whereas Seen holds them the other way round, so
    // the initializer must follow the order of Seen. The old Calls is read while the new value is
    // built, before the assignment replaces it.
    SetQueueLimitsHook([&](TQueue& Q, std::int32_t Max, bool DepthFirst, std::int32_t PerServer) {
        seen = {&Q, Max, PerServer, DepthFirst, seen.Calls + 1};
    });
    TQueueSettings d;
    d.MaxConnections = 4;
    d.DepthFirst = true;
    d.MaxPerServer = 2;
    d.NoMovedDuplicates = d.KeepPrimary = d.DoNotParseFiles = d.DoNotParseExisting = true;
    d.Pause = 1000;
    d.RndPause = 3000;
    d.ZeroRndPause = true;
    // The proxy list travels as Base64 of its CRLF-separated lines; ApplyQueueDesc decodes it into
    // ProxyList.
    d.Proxy = Base64Encode("1 a:80\r\n1 b:81\r\n");
    d.ProxyPtr = 1;
    // Two entries with one CRLF between them and none at the end, which must give a count of 2.
    d.SkipParsingAfter = "<!--end-->\r\n<!--stop-->";
    d.SkipParsingBefore = "b1";
    d.SkipParsingBefore2 = "b2";
    d.ResumeParsingAfter = "r";

    TDClass p;
    p.ApplyQueueDesc(d);  // no queue: the hook is not asked
    EXPECT_EQ(seen.Calls, 0);
    EXPECT_TRUE(p.NoMovedDuplicates && p.KeepPrimary && p.DoNotParseFiles && p.DoNotParseExisting);
    EXPECT_EQ(p.Pause, 1000);
    EXPECT_EQ(p.RndPause, 3000);
    EXPECT_TRUE(p.ZeroRndPause);
    EXPECT_EQ(p.ProxyList.Text(), "1 a:80\r\n1 b:81\r\n");
    EXPECT_EQ(p.ProxyPtr, 1);
    EXPECT_EQ(p.SkipParsingAfter.Count(), 2);
    EXPECT_EQ(p.SkipParsingBefore, "b1");
    EXPECT_EQ(p.SkipParsingBefore2, "b2");
    EXPECT_EQ(p.ResumeParsingAfter, "r");

    // Stands in for a queue that this test has no need to build. Its address is passed through to
    // the hook and compared, and the hook does not touch the memory behind it.
    alignas(16) char fakeQueue[16] = {};
    p.Queue = reinterpret_cast<TQueue*>(fakeQueue);
    // The project still holds the two proxies from the first call, so the later count of 0 shows
    // that text which cannot be decoded empties the list instead of leaving the old entries.
    d.Proxy = "not base64!";
    p.ApplyQueueDesc(d);
    EXPECT_EQ(seen.Calls, 1);
    EXPECT_EQ(seen.Queue, p.Queue);
    EXPECT_EQ(seen.Max, 4);
    EXPECT_TRUE(seen.DepthFirst);
    EXPECT_EQ(seen.PerServer, 2);
    EXPECT_EQ(p.ProxyList.Count(), 0);  // decoded strictly: nothing
    // Locals are destroyed in reverse order, so the buffer goes before p. Clearing the pointer
    // keeps p from holding a dangling queue during its own destruction.
    p.Queue = nullptr;
    // The hook captures seen by reference and must not stay installed after this function returns.
    SetQueueLimitsHook(nullptr);
}

// Writes a project to its object text and reads it back, with and without Full, then feeds in
// texts that do not describe a project and expects no change.
TEST_F(ProjectAssign, TextFormsCopyProjectsOnly) {
    TDClass source;
    source.SetDefaults();
    source.IID = 30;
    source.Caption = "Source";
    source.Lev = 4;
    source.When = 2;
    source.Psw = "pw";
    const std::string text = source.SaveToText();
    // Type=0 marks a project in the object text. The texts in the table below carry other type
    // codes or contain no object.
    EXPECT_TRUE(text.starts_with("[Object]\r\nType=0\r\nIID=30\r\nCaption=Source\r\n"));
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(source.CopyToText(), text);

    TDClass target;
    // Follows the same split as AssignSettings: Lev and Psw arrive without Full, the schedule
    // field When does not.
    target.AssignFromText(text, false);
    EXPECT_EQ(target.Caption, "Source");
    EXPECT_EQ(target.Lev, 4);
    EXPECT_EQ(target.Psw, "pw");
    EXPECT_EQ(target.When, 0);  // schedule only with Full
    target.AssignFromText(text, true);
    EXPECT_EQ(target.When, 2);

    struct Case {
        const char* Name;
        std::string Text;
    };
    // Texts that AssignFromText must ignore as a whole, including the Caption that two of them
    // carry.
    const Case unchanged[] = {
        {"folder", "[Object]\r\nType=1\r\nText=F\r\nCount=0\r\n"},
        {"empty", ""},
        {"no object", "Stream 1.2 File\r\nCount=0\r\n"},
        {"unknown code", "[Object]\r\nType=9\r\nCaption=X\r\n"},
        {"layout", "[Object]\r\nType=4\r\nCaption=X\r\n"},
    };
    for (const Case& c : unchanged) {
        TDClass p;
        p.Caption = "Before";
        // Differs from both the constructor's 0 and the 1 of SetDefaults, so a reset before the
        // text is rejected would be noticed too.
        p.Lev = 9;
        // Full is set because it copies the most; if this leaves the project alone, the type check
        // comes before any copying.
        p.AssignFromText(c.Text, true);
        EXPECT_EQ(p.Caption, "Before") << c.Name;
        EXPECT_EQ(p.Lev, 9) << c.Name;
    }
}

// ProjectOwn as the run's mode means that the stored FMGroup decides. A stored -1 is the number of
// ProjectOwn itself, and it too ends as ChangedAndNew, so the caller gets a concrete mode instead
// of another deferral.
TEST_F(ProjectAssign, GetRunModeFallsBackToTheProjectMode) {
    using M = TRunMode;
    // The run's own mode wins; without one the stored FMGroup, a stored number that names no mode
    // is read as the default (changed and new files).
    const struct {
        M Run;
        std::int32_t Stored;
        M Expected;
    } cases[] = {
        {M::ChangedAndNew, 2, M::ChangedAndNew},
        {M::All, 2, M::All},
        {M::Missing, 0, M::Missing},
        {M::SkipExistingAboveLevel, 2, M::SkipExistingAboveLevel},
        {M::RestoreMap, 2, M::RestoreMap},
        {M::ProjectOwn, 0, M::ChangedAndNew},
        {M::ProjectOwn, 1, M::All},
        {M::ProjectOwn, 2, M::Missing},
        {M::ProjectOwn, 3, M::SkipExistingAboveLevel},
        {M::ProjectOwn, 7, M::RestoreMap},
        {M::ProjectOwn, -1, M::ChangedAndNew},
        {M::ProjectOwn, 4, M::ChangedAndNew},
        {M::ProjectOwn, 6, M::ChangedAndNew},
        {M::ProjectOwn, 8, M::ChangedAndNew},
        {M::ProjectOwn, -2, M::ChangedAndNew},
        {M::ProjectOwn, INT32_MAX, M::ChangedAndNew},
        {M::ProjectOwn, INT32_MIN, M::ChangedAndNew},
    };
    for (const auto& c : cases) {
        TDClass p;
        p.RunMode = c.Run;
        p.FMGroup = c.Stored;
        // The enum is cast to int because a scoped enum has no stream output of its own.
        EXPECT_EQ(p.GetRunMode(), c.Expected) << int(c.Run) << " " << c.Stored;
    }
}

// LTMethod is a plain integer and may hold a number without a meaning; LinkTranslation() turns it
// into a mode. 0 to 3 map one to one, while the neighbours -1 and 4 and both integer extremes
// become Offline.
TEST_F(ProjectAssign, StoredLinkConversionsOutsideTheKnownOnesReadAsOffline) {
    using L = TLinkTranslation;
    const struct {
        std::int32_t Stored;
        L Expected;
    } cases[] = {
        {0, L::Offline},  {1, L::Online},  {2, L::NoConversion},   {3, L::Mixed},
        {-1, L::Offline}, {4, L::Offline}, {INT32_MAX, L::Offline}, {INT32_MIN, L::Offline},
    };
    for (const auto& c : cases) {
        TDClass p;
        p.LTMethod = c.Stored;
        EXPECT_EQ(p.LinkTranslation(), c.Expected) << c.Stored;
    }
}

// Same scheme for pswMethod, with 0 to 5 as the known range. The first numbers outside it, -1 and
// 6, read as LogOn.
TEST_F(ProjectAssign, StoredPasswordMethodsOutsideTheKnownOnesReadAsLogOn) {
    using M = TPasswordMethod;
    const struct {
        std::int32_t Stored;
        M Expected;
    } cases[] = {
        {0, M::LogOn},        {1, M::Prompt},    {2, M::IgnoreProtected}, {3, M::StopWhenProtected},
        {4, M::HtmlForms},    {5, M::RecordedInUrls}, {-1, M::LogOn},    {6, M::LogOn},
        {INT32_MAX, M::LogOn}, {INT32_MIN, M::LogOn},
    };
    for (const auto& c : cases) {
        TDClass p;
        p.pswMethod = c.Stored;
        EXPECT_EQ(p.PasswordMethod(), c.Expected) << c.Stored;
    }
}

// Needs just a TFTRec and no project, hence no fixture. The known range is 0 to 4, so 5 already
// falls back to ServerRules, the same result as a stored 0.
TEST(GroupLocation, StoredNumbersOutsideTheKnownOnesReadAsTheServerRules) {
    using L = TGroupLocation;
    const struct {
        std::int32_t Stored;
        L Expected;
    } cases[] = {
        {0, L::ServerRules}, {1, L::StartServer}, {2, L::StartServerAndDirectory},
        {3, L::Anywhere},    {4, L::StartDomain}, {5, L::ServerRules},
        {-1, L::ServerRules}, {INT32_MAX, L::ServerRules}, {INT32_MIN, L::ServerRules},
    };
    for (const auto& c : cases) {
        TFTRec g;
        g.Location = c.Stored;
        EXPECT_EQ(g.Where(), c.Expected) << c.Stored;
    }
}

// RunModeFromNumber reports an unknown number as nullopt and leaves the fallback to its caller.
// The known numbers have a gap: 3 and 7 name modes but 4, 5 and 6 do not, so a simple range check
// would not be enough.
TEST(RunMode, NumbersNameTheirModes) {
    const struct {
        std::int32_t N;
        std::optional<TRunMode> Expected;
    } cases[] = {
        {-1, TRunMode::ProjectOwn}, {0, TRunMode::ChangedAndNew},
        {1, TRunMode::All},         {2, TRunMode::Missing},
        {3, TRunMode::SkipExistingAboveLevel}, {7, TRunMode::RestoreMap},
        {-2, std::nullopt},         {4, std::nullopt},
        {5, std::nullopt},          {6, std::nullopt},
        {8, std::nullopt},          {INT32_MIN, std::nullopt},
        {INT32_MAX, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RunModeFromNumber(c.N), c.Expected) << c.N;
}

// Adds one source of the root folder at a time, from weakest to strongest: the options'
// PathPrefix, then the parent folder's Dir, then the project's own Dir, each overriding the one
// before.
TEST_F(ProjectAssign, ProjectBaseDirComesFromItselfItsFolderOrTheOptions) {
    const std::string root = CurrentOptions()->PathPrefix;
    TDContainer folder;
    // The folder takes ownership through the unique_ptr, so p is valid as long as folder lives and
    // must not be deleted. The cast is sound because the child just added is a TDClass.
    auto* p = static_cast<TDClass*>(folder.AddChild(std::make_unique<TDClass>()));
    EXPECT_EQ(p->GetBaseDir(), root);
    folder.Dir = "\\\\server\\share\\";
    EXPECT_EQ(p->GetBaseDir(), "\\\\server\\share\\");
    p->Dir = ".\\mine\\";
    EXPECT_EQ(p->GetBaseDir(), ProgramFolder() + "\\mine\\");
    EXPECT_TRUE(p->HasOwnDir() && p->DirIsSet());
    // With neither a parent nor a Dir of its own, the project falls straight through to the
    // options.
    TDClass alone;
    EXPECT_EQ(alone.GetBaseDir(), root);
    EXPECT_FALSE(alone.HasOwnDir());
}

}  // namespace
