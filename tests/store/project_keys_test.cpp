// A project's saved keys: the project tree fixtures (every key, nested folders, the older
// forms), the write rules and order, the read clamps and conversions, project id renumbering
// and the stored form of passwords.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/an_stream_kinds.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/string_list.h"
#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/tree_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Test paths go through this before they reach the load, save and stream calls, so a path built
// with std::filesystem arrives in the string form that FromSystemPath gives.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

// The project id counter and the root folders are shared by the whole process. Both hooks reset
// that state, so no test inherits ids or folders from an earlier one or leaves its own behind.
class ProjectKeys : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }

    // Reads the first object of an object text ("[Object]" blocks, CR LF or LF lines).
    static std::unique_ptr<TClass> Read(const std::string& Text) {
        // The line list is declared before the stream that reads it, so it is destroyed after the
        // stream. A text without objects leaves the stream at its end and gives null.
        TStringList lines;
        lines.SetText(Text);
        TStringsStream s(lines, smRead);
        if (s.AtEnd) return nullptr;
        return s.ReadNextObject();
    }
    // Body is only the key lines of a project; the block header with Type=0 is put in front here.
    // Type=1 marks a folder, whose Count lines up with the number of objects that follow it.
    static std::unique_ptr<TDClass> ReadProject(const std::string& Body) {
        std::unique_ptr<TClass> o = Read("[Object]\r\nType=0\r\n" + Body);
        auto* p = dynamic_cast<TDClass*>(o.get());
        if (!p) return nullptr;
        // Ownership moves from the base pointer to the typed one. The release comes only after the
        // cast has succeeded; on a failed cast the first pointer still owns the object and frees
        // it.
        o.release();
        return std::unique_ptr<TDClass>(p);
    }
    static TStringList Lines(const std::string& Text) {
        TStringList l;
        l.SetText(Text);
        return l;
    }
    // The value of Key in Text; "<none>" when the key has no line.
    static std::string ValueIn(const std::string& Text, const std::string& Key) {
        TStringList l = Lines(Text);
        for (int i = 0; i < l.Count(); ++i)
            if (l[i].rfind(Key + "=", 0) == 0) return l[i].substr(Key.size() + 1);
        return "<none>";
    }
    // The folder keeps ownership. An index out of range throws from at(), and a child of another
    // kind gives null, which is why the first uses in the fixture test assert before they
    // dereference.
    static TDClass* ProjectAt(TDContainer& F, int I) {
        return dynamic_cast<TDClass*>(F.Children.at(size_t(I)).get());
    }
    static TDContainer* FolderAt(TDContainer& F, int I) {
        return dynamic_cast<TDContainer*>(F.Children.at(size_t(I)).get());
    }
};

// ---- The project tree fixtures
// --------------------------------------------------------------------

TEST_F(ProjectKeys, CurrentTreeFileLoadsAndSavesByteIdentical) {
    const fs::path fixture = twtest::Fixture("projects/tree_current.dat");
    // The returned number is the count of root folders, here equal to roots.size(). It is asserted
    // because the code below indexes the roots directly.
    ASSERT_EQ(LoadProjectTree(In(fixture), "Projects"), 2);
    TRootFolders& roots = RootFolders();
    ASSERT_EQ(roots.size(), 2u);

    TDContainer& sites = *roots[0];
    EXPECT_EQ(sites.IID, 3);
    EXPECT_EQ(sites.Caption, "Sites");
    EXPECT_EQ(sites.Descr, "Folder notes");
    EXPECT_EQ(sites.HTTPUsername, "viewer");
    EXPECT_EQ(sites.HTTPPassword, "s3cret");
    ASSERT_EQ(sites.ChildCount(), 2);

    TDClass* p = ProjectAt(sites, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ParentFolder, &sites);
    EXPECT_EQ(p->IID, 41);
    EXPECT_EQ(p->Caption, "Example \xE2\x80\x93 site");
    // One URL text holds several lines, and an option line such as "level=2" stays among the
    // addresses in its original place.
    EXPECT_EQ(p->URL, "http://example.com/\r\nlevel=2\r\nhttp://example.com/docs/");
    EXPECT_EQ(p->Psw, "pa ss");
    EXPECT_EQ(p->Weekday, 300);
    // This value does not fit in 32 bits, so it also checks that the size limit is read and kept
    // as a 64-bit number.
    EXPECT_EQ(p->LimTSize, 20000000000LL);
    EXPECT_EQ(p->LimTime, 0);
    // The last line of an extension list may hold flags instead of an extension: a leading space
    // followed by x and o letters. The space is what tells it apart from an extension spelled with
    // the same letters.
    EXPECT_EQ(p->FT[ftText].Exts, "html\r\nhtm\r\n xo");
    EXPECT_EQ(p->FT[ftAudio].Exts, "mp3\r\nogg\r\n ox");
    // "FTSizes" skips the documents group: max/min pairs, then locations, then priorities.
    EXPECT_EQ(p->FT[ftImages].MaxSize, 3);
    EXPECT_EQ(p->FT[ftImages].MinSize, 4);
    EXPECT_EQ(p->FT[ftUDef].MaxSize, 11);
    EXPECT_EQ(p->FT[ftOther].MinSize, 14);
    EXPECT_EQ(p->FT[ftUDef].Location, 3);
    EXPECT_EQ(p->FT[ftOther].Location, 4);
    EXPECT_EQ(p->FT[ftText].Priority, 1);
    EXPECT_EQ(p->FT[ftUDef].Priority, 0);
    EXPECT_EQ(p->FT[ftArchive].Priority, 1);
    EXPECT_EQ(p->FT[ftDocs].MaxSize, 100);
    EXPECT_EQ(p->FT[ftDocs].Priority, 1);
    // x/o letters: Skip, reserved, (ignored), MinSizeOn, MaxSizeOn, HandOver.
    EXPECT_FALSE(p->FT[ftText].Skip);
    EXPECT_TRUE(p->FT[ftText].Reserved);
    EXPECT_TRUE(p->FT[ftImages].MinSizeOn);
    EXPECT_TRUE(p->FT[ftVideo].MaxSizeOn);
    EXPECT_TRUE(p->FT[ftAudio].HandOver);
    EXPECT_EQ(p->Substs, "http://a/*=http://b/*\r\nx=y");
    EXPECT_EQ(p->Descr, "Line one\r\nLine two");
    EXPECT_EQ(p->KDZTemplates, "tmpl");
    ASSERT_TRUE(p->EPatterns);
    EXPECT_EQ(p->EPatterns->Text(), "<title>*</title>\r\n");
    EXPECT_EQ(p->IPAddr, 0x0100007Fu);
    EXPECT_EQ(p->SkipURLs.Count(), 2);
    EXPECT_DOUBLE_EQ(p->LastStart, 44000.5);
    EXPECT_TRUE(p->IgnoreErrors == false && p->IgnoreLogout == false);
    EXPECT_EQ(p->LFiles.load(), 11);

    TDContainer* nested = FolderAt(sites, 1);
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->ChildCount(), 1);
    EXPECT_EQ(ProjectAt(*nested, 0)->IID, 42);
    EXPECT_EQ(ProjectAt(*nested, 0)->RProt, -1);
    EXPECT_EQ(roots[1]->Caption, "Empty");
    // The largest id in the tree is 42, held by the project in the nested folder, so the counter
    // must stand at 43. Ids below the root level count too.
    EXPECT_EQ(Engine().NextIID, 43);

    twtest::TempDir dir;
    const fs::path out = dir.path() / "quelby.dat";
    ASSERT_TRUE(SaveProjectTree(In(out), roots, "ZqVersion=Tarnwell 1.0"));
    // Byte equality covers what the field checks above leave out: key order, line ends, number
    // formats and the header text passed as the last argument. A change to any of these in the
    // writer breaks this line.
    EXPECT_EQ(twtest::ReadFileBytes(out), twtest::ReadFileBytes(fixture));
    // Masking with perms::all drops bits that are not permissions. The saved file must be readable
    // and writable by its owner and by nobody else, since it holds stored passwords.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Old forms are converted while loading and the current forms are written on saving. The second
// half loads the converted file again to show that conversion happens once and not on every load.
TEST_F(ProjectKeys, LegacyTreeFileIsConvertedAndReloadsIdentically) {
    ASSERT_EQ(LoadProjectTree(In(twtest::Fixture("projects/tree_legacy.dat")), "Projects"), 2);
    TRootFolders& roots = RootFolders();
    ASSERT_EQ(roots.size(), 2u);
    TDContainer& old = *roots[0];
    EXPECT_EQ(old.Dir, "\\old\\sites\\");
    ASSERT_EQ(old.ChildCount(), 1);
    TDClass& p = *ProjectAt(old, 0);
    EXPECT_EQ(p.IID, 7);
    EXPECT_EQ(p.Caption, "http://old.example/");  // empty caption: the URL text
    EXPECT_EQ(p.Hour, 0);
    EXPECT_EQ(p.Minute, 0);
    EXPECT_EQ(p.Weekday, 0);
    EXPECT_EQ(p.Day, 0);
    EXPECT_EQ(p.Psw, "plain secret");  // no marker: plain text
    EXPECT_EQ(p.LTMethod, 2);          // "LTranslate" wins over "LTMethod"
    EXPECT_EQ(p.FT[ftText].Exts, "html\r\n xo");
    EXPECT_EQ(p.FT[ftImages].Exts, "gif\r\njpg\r\npng");
    EXPECT_EQ(p.FT[ftVideo].Exts, "mpg\r\navi");
    EXPECT_EQ(p.FT[ftDocs].Exts, DefaultExtensions(ftDocs));  // missing key: the default
    EXPECT_EQ(p.RSrvsIn.Text(), "old.example\r\nmirror.example\r\n oo\r\n");
    EXPECT_EQ(p.RSrvsEx.Text(), "ads\r\n o\r\n");
    EXPECT_EQ(p.RPathIn.Text(), "/a/\r\n/b/\r\n");   // mode 2: left as it is
    EXPECT_EQ(p.RFileIn.Text(), "index\r\n o\r\n");  // its flags line rebuilt
    EXPECT_EQ(p.LastEnd, p.LastStart);
    EXPECT_EQ(p.Substs, "http://a/=http://b/\r\nc=d");
    EXPECT_GT(p.PrjStart, 40000.0);  // missing: the time of loading

    // The top-level project is wrapped in a folder, and its IID (already used) is renumbered.
    TDContainer& wrap = *roots[1];
    EXPECT_EQ(wrap.Caption, "Projects");
    ASSERT_EQ(wrap.ChildCount(), 1);
    TDClass& top = *ProjectAt(wrap, 0);
    EXPECT_EQ(top.LoadedIID, 7);
    // The project in the first folder took id 7 and moved the counter to 8, so the later project
    // with the same id gets 8. LoadedIID still tells which id the file held.
    EXPECT_EQ(top.IID, 8);
    EXPECT_EQ(top.Substs, "x=y");
    EXPECT_EQ(top.ParentFolder, &wrap);

    twtest::TempDir dir;
    const fs::path a = dir.path() / "a.dat", b = dir.path() / "b.dat";
    ASSERT_TRUE(SaveProjectTree(In(a), roots, "ZqVersion=Tarnwell 1.0"));
    const std::string first = twtest::ReadFileBytes(a);
    EXPECT_NE(first.find("MVer=5\r\n"), std::string::npos);
    EXPECT_EQ(first.find("LTranslate"), std::string::npos);
    // The equals sign matters in this search: the rules are now written under "SubstsB=", which
    // does not contain "Substs=".
    EXPECT_EQ(first.find("Substs="), std::string::npos);
    EXPECT_NE(first.find("Psw=\x01"), std::string::npos);

    // From here on the references taken from the first load are no longer used; the tree is
    // fetched again through RootFolders().
    ResetEngineGlobals();
    ASSERT_EQ(LoadProjectTree(In(a), "Projects"), 2);
    TDClass& again = *ProjectAt(*RootFolders()[0], 0);
    EXPECT_EQ(again.RSrvsIn.Text(), "old.example\r\nmirror.example\r\n oo\r\n");
    EXPECT_EQ(again.RPathIn.Text(), "/a/\r\n/b/\r\n");
    ASSERT_TRUE(SaveProjectTree(In(b), RootFolders(), "ZqVersion=Tarnwell 1.0"));
    // If loading added flags lines to lists that already have them, each save and load would grow
    // the file. Equal bytes prove the converted form is stable.
    EXPECT_EQ(twtest::ReadFileBytes(b), first);
}

TEST_F(ProjectKeys, TruncatedTreeFilesLoadWhatTheyHold) {
    const std::string whole = twtest::ReadFileBytes(twtest::Fixture("projects/tree_current.dat"));
    twtest::TempDir dir;
    const fs::path file = dir.path() / "cut.dat";
    // The step of 37 bytes puts cuts inside keys, values and line ends as well as between them,
    // and the first cut leaves an empty file. The loads must neither crash nor invent objects.
    for (size_t cut = 0; cut < whole.size(); cut += 37) {
        ResetEngineGlobals();
        twtest::WriteFileBytes(file, whole.substr(0, cut));
        const int folders = LoadProjectTree(In(file), "Projects");
        EXPECT_LE(folders, 2) << cut;
        int projects = 0;
        // Only direct children of the root folders are counted. The fixture has one project there
        // and its other one in a nested folder, hence the limit of one.
        for (auto& f : RootFolders())
            for (auto& c : f->Children) projects += c->Kind == nkProject;
        EXPECT_LE(projects, 1) << cut;
        // Whatever was read saves and reads again.
        ASSERT_TRUE(SaveProjectTree(In(dir.path() / "again.dat"), RootFolders(), "")) << cut;
    }
}

// ---- Write rules and order ---------------------------------------------------------------------

TEST_F(ProjectKeys, DefaultProjectWritesTheAlwaysKeysAndThoseOffTheirDefault) {
    TDClass p;
    p.SetDefaults();
    p.IID = 12;
    p.Caption = "New";
    p.URL = "http://a.example/\r\nhttp://b.example/";
    // A fixed start time keeps the expected text constant. 44000.0 is written as its eight bytes
    // in decimal, lowest first, each followed by a colon: 0:0:0:0:0:124:229:64:.
    p.PrjStart = 44000.0;
    std::string exts;
    // The loop stops at seven because the eighth group, FTOther, has a flags key but no extension
    // key.
    for (int g = 0; g < 7; ++g)
        exts += std::string(kFTGroupKeys[size_t(g)]) +
                ".Exts=" + EncodeLineBreaks(DefaultExtensions(TFTGroup(g))) + "\r\n";
    // The whole text is compared, so key order is part of the check. FTSizes has 28 numbers for
    // seven groups: 14 sizes, then the locations 0,3,3,3,0,3,0, then seven priorities. The
    // documents group has its own DocsSizes line.
    const std::string expected =
        "[Object]\r\nType=0\r\nIID=12\r\nCaption=New\r\n"
        "URL=http://a.example/\x02\x01http://b.example/\r\nLev=1\r\n" +
        exts +
        "FTText.B=ooxooo\r\nFTImages.B=ooxooo\r\nFTVideo.B=ooxooo\r\nFTAudio.B=ooxooo\r\n"
        "FTArchive.B=ooxooo\r\nFTDocs.B=ooxooo\r\nFTUDef.B=ooxooo\r\nFTOther.B=ooxooo\r\n"
        "FTSizes=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,3,3,0,3,0,0,0,0,0,0,0,0\r\n"
        "DocsSizes=0,0,0,0\r\nNotIgnoreLogout=False\r\nRSrvsBx=1\r\nRProt=-1\r\n"
        "LastStart=0:0:0:0:0:0:0:0:\r\nLastEnd=0:0:0:0:0:0:0:0:\r\n"
        "PrjStart=0:0:0:0:0:124:229:64:\r\nImgDim=0,0,0,0\r\nConvertRSS=True\r\n";
    EXPECT_EQ(p.SaveToText(), expected);
}

// A key is left out when its value equals what reading assumes for a missing key, which is not
// always what SetDefaults sets. RProt is the example: a missing key reads as 0, so 0 is not
// written, while the default of -1 is. Changing one side alone would alter projects on their next
// load.
TEST_F(ProjectKeys, WriteRulesByValue) {
    struct Case {
        const char* Name;
        std::function<void(TDClass&)> Set;
        const char* Key;
        const char* Value;  // "<none>": no line
    };
    // Some literals are split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01b" would be the single character 0x1B. The address case shows that the unsigned value
    // is written as a signed 32-bit number, and 36526 days is the date 2000-01-01.
    const Case cases[] = {
        {"limit size at default", [](TDClass& p) { p.LimTSize = 10000; }, "LimTSize", "<none>"},
        {"limit size off default", [](TDClass& p) { p.LimTSize = 1; }, "LimTSize", "1"},
        {"file count 0 is written", [](TDClass& p) { p.LimNumber = 0; }, "LimNumber", "0"},
        {"time limit at default", [](TDClass& p) { p.LimTime = 100; }, "LimTime", "<none>"},
        {"run every at default", [](TDClass& p) { p.TPRunEvery = 1000; }, "TPRunEvery", "<none>"},
        {"scroll at default", [](TDClass& p) { p.SavePageScroll = -10; }, "SavePageScroll",
         "<none>"},
        {"scroll 0", [](TDClass& p) { p.SavePageScroll = 0; }, "SavePageScroll", "0"},
        {"protocol bits 0", [](TDClass& p) { p.RProt = 0; }, "RProt", "<none>"},
        {"errors ignored", [](TDClass& p) { p.IgnoreErrors = true; }, "NoIgnoreErrors", "<none>"},
        {"errors shown", [](TDClass& p) { p.IgnoreErrors = false; }, "NoIgnoreErrors", "True"},
        {"logout always", [](TDClass& p) { p.IgnoreLogout = true; }, "NotIgnoreLogout", "False"},
        {"empty dir", [](TDClass& p) { p.Dir.clear(); }, "Dir", "<none>"},
        {"no rules", [](TDClass& p) { p.Substs.clear(); }, "SubstsB", "<none>"},
        {"rules", [](TDClass& p) { p.Substs = "a=b"; }, "SubstsB", "YT1i"},
        {"no pattern list", [](TDClass& p) { p.EPatterns.reset(); }, "EPatterns", "<none>"},
        {"empty pattern list", [](TDClass& p) { p.EPatterns = std::make_unique<TStringList>(); },
         "EPatterns", ""},
        {"no start", [](TDClass& p) { p.LastStart = 0; }, "LastStarted", "<none>"},
        {"start", [](TDClass& p) { p.LastStart = 36526.0 + 14.5 / 24; }, "LastStarted",
         "2000-01-01 14:30:00"},
        {"address", [](TDClass& p) { p.IPAddr = 0xFFFFFFFFu; }, "IPAddr", "-1"},
        {"exceptions trimmed", [](TDClass& p) { p.LTExceptions.SetText("  a\r\nb\r\n\r\n"); },
         "LTExceptions",
         "a\x02\x01"
         "b"},
        {"no filter lists", [](TDClass&) {}, "MVer", "<none>"},
        {"one filter list", [](TDClass& p) { p.RFileEx.Add("x"); }, "MVer", "5"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh default project, so a setting made by one case cannot
        // affect the next.
        TDClass p;
        p.SetDefaults();
        c.Set(p);
        EXPECT_EQ(ValueIn(p.SaveToText(), c.Key), c.Value) << c.Name;
    }
}

TEST_F(ProjectKeys, EachExtensionListGoesUnderItsOwnGroupKey) {
    TDClass p;
    // Every group gets a different text, so two lists stored under each other's keys would be
    // noticed. The default lists would not make the mapping this plain.
    for (int g = 0; g < kFTGroupCount; ++g) p.FT[size_t(g)].Exts = "e" + std::to_string(g);
    const std::string text = p.SaveToText();
    for (int g = 0; g < 7; ++g)
        EXPECT_EQ(ValueIn(text, std::string(kFTGroupKeys[size_t(g)]) + ".Exts"),
                  "e" + std::to_string(g));
    EXPECT_EQ(ValueIn(text, "FTOther.Exts"), "<none>");
    EXPECT_EQ(ValueIn(text, "FTDocs.Exts"), "e5");
}

// ---- Reading: clamps, defaults, conversions
// ------------------------------------------------------

TEST_F(ProjectKeys, ReadingClampsAndConverts) {
    struct Case {
        std::string Body;
        std::function<bool(const TDClass&)> Check;
    };
    // One character over the caption limit of 200. The cut text keeps 197 characters and adds
    // three dots, which makes 200 again.
    const std::string c201(201, 'c');
    // Out of range becomes 0, but the bounds are inclusive: 24 stays and 25 does not. Weekday also
    // keeps 300, and Month is not clamped. An end time earlier than the start is raised to it
    // (43968 to 44000), but a missing end stays 0. An empty extension key means no extensions,
    // while a missing one gives the defaults.
    const Case cases[] = {
        {"Hour=25\r\n", [](const TDClass& p) { return p.Hour == 0; }},
        {"Hour=24\r\n", [](const TDClass& p) { return p.Hour == 24; }},
        {"Hour=-1\r\n", [](const TDClass& p) { return p.Hour == 0; }},
        {"Minute=61\r\n", [](const TDClass& p) { return p.Minute == 0; }},
        {"Weekday=300\r\n", [](const TDClass& p) { return p.Weekday == 300; }},
        {"Weekday=9\r\n", [](const TDClass& p) { return p.Weekday == 0; }},
        {"Weekday=7\r\n", [](const TDClass& p) { return p.Weekday == 7; }},
        {"Day=32\r\n", [](const TDClass& p) { return p.Day == 0; }},
        {"Month=99\r\n", [](const TDClass& p) { return p.Month == 99; }},
        {"Dir=c:\\sites \r\n", [](const TDClass& p) { return p.Dir == "c:\\sites\\"; }},
        {"Dir=c:\\my  \\sites\r\n", [](const TDClass& p) { return p.Dir == "c:\\my\\sites\\"; }},
        {"LimNumber=abc\r\n", [](const TDClass& p) { return p.LimNumber == 5000; }},
        {"",
         [](const TDClass& p) {
             // These are the values of missing keys. RProt, ConvertRSS and Lev differ from a new
             // project, which writes -1, True and 1, so those three must be written for a new
             // project to survive a round trip.
             return p.LimTSize == 10000 && p.LimTime == 100 && p.TPRunEvery == 1000 &&
                    p.SavePageScroll == -10 && p.RProt == 0 && !p.ConvertRSS && p.IgnoreErrors &&
                    p.IgnoreLogout && !p.EPatterns && p.Lev == 0;
         }},
        {"FTText.Exts=html htm\r\n",
         [](const TDClass& p) { return p.FT[ftText].Exts == "html\r\nhtm"; }},
        {"FTText.Exts=html\x02\x01xo\r\n",
         [](const TDClass& p) { return p.FT[ftText].Exts == "html\r\n xo"; }},
        {"FTText.Exts=html\x02\x01Xo\r\n",
         [](const TDClass& p) { return p.FT[ftText].Exts == "html\r\n Xo"; }},
        {"FTText.Exts=a\x02\x01\x02\x01\x02\x01\x02\x01"
         "b\r\n",
         [](const TDClass& p) { return p.FT[ftText].Exts == "a\r\nb"; }},
        {"FTText.Exts=\r\n", [](const TDClass& p) { return p.FT[ftText].Exts.empty(); }},
        {"LTranslate=True\r\nLTMethod=1\r\n", [](const TDClass& p) { return p.LTMethod == 2; }},
        {"LTranslate=False\r\nLTMethod=1\r\n", [](const TDClass& p) { return p.LTMethod == 1; }},
        {"SubstsB=YT1i\r\nSubsts=c=d\r\n", [](const TDClass& p) { return p.Substs == "a=b"; }},
        {"SubstsB= \r\nSubsts=c=d\x02\x01"
         "e=f\r\n",
         [](const TDClass& p) { return p.Substs == "c=d\r\ne=f"; }},
        {"SubstsB=IGE9YiAK\r\n", [](const TDClass& p) { return p.Substs == "a=b"; }},
        {"LastStart=0:0:0:0:0:124:229:64:\r\nLastEnd=0:0:0:0:0:120:229:64:\r\n",
         [](const TDClass& p) { return p.LastEnd == p.LastStart && p.LastStart == 44000.0; }},
        {"LastStart=0:0:0:0:0:124:229:64:\r\n", [](const TDClass& p) { return p.LastEnd == 0; }},
        {"ImgDim=1,2\r\n",
         [](const TDClass& p) {
             // A short list fills from the front and the places without a number become 0.
             return p.ImageDims.ImgDim == std::array<std::int32_t, 4>{1, 2, 0, 0};
         }},
        {"FTSizes=1,x,3\r\n",
         [](const TDClass& p) {
             // The unreadable second item counts as 0 but still takes its place. Dropping it would
             // move the 3 into the text group's minimum size.
             return p.FT[ftText].MaxSize == 1 && p.FT[ftText].MinSize == 0 &&
                    p.FT[ftImages].MaxSize == 3;
         }},
        {"NotIgnoreLogout= True \r\nNoIgnoreErrors=true\r\n",
         [](const TDClass& p) { return !p.IgnoreLogout && p.IgnoreErrors; }},
        {"EPatterns=\r\n", [](const TDClass& p) { return !p.EPatterns; }},
        // The strict decoder gives nothing for text that is not Base64; the tolerant one takes
        // what it can.
        {"KDZTemplates=dG1wbA=?\r\n", [](const TDClass& p) { return p.KDZTemplates.empty(); }},
        {"KDZTemplates=dG1wbA\r\n", [](const TDClass& p) { return p.KDZTemplates.empty(); }},
        {"Descr=dG1wbA\r\n", [](const TDClass& p) { return p.Descr == "tmpl"; }},
        {"Descr=**!!\xFF\r\n", [](const TDClass&) { return true; }},
        {"Caption=" + c201 + "\r\n",
         [](const TDClass& p) { return p.Caption == std::string(197, 'c') + "..."; }},
    };
    for (const Case& c : cases) {
        ResetEngineGlobals();
        std::unique_ptr<TDClass> p = ReadProject("IID=1\r\n" + c.Body);
        ASSERT_TRUE(p) << c.Body;
        EXPECT_TRUE(c.Check(*p)) << c.Body;
    }
}

TEST_F(ProjectKeys, MissingPrjStartReadsAsNow) {
    // The clock is read on both sides of the load and the result must lie between. Times count in
    // days, so 1.0 / 86400 allows one second of rounding at either end.
    const TDateTime before = Now();
    std::unique_ptr<TDClass> p = ReadProject("IID=1\r\n");
    EXPECT_GE(p->PrjStart, before - 1.0 / 86400);
    EXPECT_LE(p->PrjStart, Now() + 1.0 / 86400);
    // The eight bytes are the double -1.0. A present key with a value that is not positive is
    // treated like a missing one.
    std::unique_ptr<TDClass> q = ReadProject("IID=2\r\nPrjStart=0:0:0:0:0:0:240:191:\r\n");
    EXPECT_GT(q->PrjStart, 40000.0);  // -1.0 is not above 0
}

TEST_F(ProjectKeys, CaptionLimitCountsCharactersOfUtf8Text) {
    const std::string two = "\xD0\x96";  // one character, two bytes
    std::string at200, at201, mixed;
    for (int i = 0; i < 200; ++i) at200 += two;
    // This text has 204 characters, so it is cut after 197. The last one kept is the three-byte
    // character, which a cut at byte 197 would split.
    at201 = at200 + two;
    // 196 ASCII characters, then a three-byte character at position 197, then more.
    mixed = std::string(196, 'a') + "\xE2\x82\xAC" + "bbbbbbb";
    std::string expected201;
    for (int i = 0; i < 197; ++i) expected201 += two;
    expected201 += "...";

    struct Case {
        std::string In, Out;
    };
    // The 200 two-byte characters take 400 bytes and still fit, so the limit is not in bytes. In
    // the last case the ending is invalid UTF-8 and its 201 bytes are counted instead.
    const Case cases[] = {
        {std::string(200, 'a'), std::string(200, 'a')},
        {at200, at200},
        {at201, expected201},
        {mixed, std::string(196, 'a') + "\xE2\x82\xAC" + "..."},
        // Not UTF-8: counted in bytes.
        {std::string(199, 'a') + "\xE9\xE9", std::string(197, 'a') + "..."},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TDClass> p = ReadProject("IID=1\r\nCaption=" + c.In + "\r\n");
        EXPECT_EQ(p->Caption, c.Out);
    }
}

TEST_F(ProjectKeys, EmptyCaptionTakesTheUrlText) {
    std::unique_ptr<TDClass> p = ReadProject("IID=1\r\nURL=http://a/\x02\x01http://b/\r\n");
    EXPECT_EQ(p->Caption, "http://a/\r\nhttp://b/");
    // A long URL text names the project within the caption limit.
    const std::string url = "http://example.com/" + std::string(300, 'a');
    std::unique_ptr<TDClass> q = ReadProject("IID=2\r\nURL=" + url + "\r\n");
    EXPECT_EQ(q->Caption, url.substr(0, 197) + "...");
    EXPECT_EQ(q->URL, url);
}

TEST_F(ProjectKeys, FilterListsOfStoredVersionFourGainFlagsLines) {
    struct Case {
        const char* Body;
        const char* In;  // RSrvsIn text afterwards
    };
    // Below version 5 a list gets a flags line that depends on RSrvsBx: 1 gives " oo", 0 gives "
    // o", and 2 leaves the list alone. A missing RSrvsBx acts like 1 here. An old flags line is
    // replaced and not doubled, and an empty list stays empty.
    const Case cases[] = {
        {"MVer=4\r\nRSrvsBx=1\r\nRSrvsIn=a\x02\x01"
         "b\r\n",
         "a\r\nb\r\n oo\r\n"},
        {"MVer=4\r\nRSrvsBx=2\r\nRSrvsIn=a\x02\x01"
         "b\r\n",
         "a\r\nb\r\n"},
        {"RSrvsBx=0\r\nRSrvsIn=a\r\n", "a\r\n o\r\n"},  // no MVer: version 0
        {"MVer=5\r\nRSrvsBx=1\r\nRSrvsIn=a\x02\x01"
         "b\r\n",
         "a\r\nb\r\n"},
        {"MVer=4\r\nRSrvsIn=a\x02\x01"
         "b\x02\x01 x\r\n",
         "a\r\nb\r\n oo\r\n"},
        {"MVer=4\r\nRSrvsBx=1\r\n", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TDClass> p = ReadProject(std::string("IID=1\r\n") + c.Body);
        EXPECT_EQ(p->RSrvsIn.Text(), c.In) << c.Body;
    }
    // A project saved without filter lists writes no "MVer"; read back, nothing is converted.
    TDClass plain;
    plain.SetDefaults();
    const std::string text = plain.SaveToText();
    EXPECT_EQ(text.find("MVer"), std::string::npos);
    std::unique_ptr<TClass> back = Read(text);
    // The pointer only borrows the project; the base pointer above it remains the owner and must
    // stay alive during the checks.
    auto* q = dynamic_cast<TDClass*>(back.get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->RSrvsIn.Count(), 0);
    EXPECT_EQ(q->RFileEx.Count(), 0);
}

// ---- Project ids
// ---------------------------------------------------------------------------------

TEST_F(ProjectKeys, ProjectIdsAreRenumberedAgainstTheTree) {
    auto folder = std::make_unique<TDContainer>();
    auto five = std::make_unique<TDClass>();
    five->IID = 5;
    folder->AddChild(std::move(five));
    RootFolders().push_back(std::move(folder));
    // The tree was built by hand and not loaded, so the counter has to be set to one past the id
    // in use.
    Engine().NextIID = 6;

    struct Case {
        const char* Body;
        std::int32_t Iid, Loaded, NextAfter;
    };
    const Case cases[] = {
        {"IID=5\r\n", 6, 5, 7},      // used in the tree: the next IID
        {"IID=0\r\n", 6, 0, 7},      // 0: the next IID
        {"", 6, 0, 7},               // missing: the next IID
        {"IID=x\r\n", 6, 0, 7},      // not a number: 0
        {"IID=10\r\n", 10, 10, 11},  // free and not below the counter: raises it
        {"IID=6\r\n", 6, 6, 7},
        {"IID=3\r\n", 3, 3, 6},  // free and below the counter: kept, counter unchanged
        {"IID=-4\r\n", -4, -4, 6},
        {"IID=2147483647\r\n", 6, 2147483647, 7},  // the counter could not go past it
    };
    for (const Case& c : cases) {
        // The counter is set back for each case because most reads move it. The projects that are
        // read never join the tree, so 5 remains the only id taken there.
        Engine().NextIID = 6;
        std::unique_ptr<TDClass> p = ReadProject(c.Body);
        EXPECT_EQ(p->IID, c.Iid) << c.Body;
        EXPECT_EQ(p->LoadedIID, c.Loaded) << c.Body;
        EXPECT_EQ(Engine().NextIID, c.NextAfter) << c.Body;
    }
}

TEST_F(ProjectKeys, TwoProjectsOfOneReadWithOneIdGetTwoIds) {
    // Neither is in the tree yet while the folder reads them; the second still gets a new id.
    std::unique_ptr<TClass> o = Read(
        "[Object]\r\nType=1\r\nText=F\r\nCount=3\r\n"
        "[Object]\r\nType=0\r\nIID=4\r\n[Object]\r\nType=0\r\nIID=4\r\n"
        "[Object]\r\nType=1\r\nText=G\r\nCount=1\r\n[Object]\r\nType=0\r\nIID=4\r\n");
    auto* f = dynamic_cast<TDContainer*>(o.get());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->ChildCount(), 3);
    EXPECT_EQ(ProjectAt(*f, 0)->IID, 4);
    EXPECT_EQ(ProjectAt(*f, 1)->IID, 5);
    EXPECT_EQ(ProjectAt(*f, 1)->LoadedIID, 4);
    EXPECT_EQ(ProjectAt(*FolderAt(*f, 2), 0)->IID, 6);
    // Separate reads of one project text keep its id (nothing in the tree has it).
    EXPECT_EQ(ReadProject("IID=20\r\n")->IID, 20);
    EXPECT_EQ(ReadProject("IID=20\r\n")->IID, 20);
}

TEST_F(ProjectKeys, LoadingATreeRaisesTheCounterPastTheLargestId) {
    EXPECT_EQ(Engine().NextIID, 1);
    twtest::TempDir dir;
    const fs::path file = dir.path() / "tree.dat";
    twtest::WriteFileBytes(file,
                           "Stream 1.2 File\r\n[Object]\r\nType=1\r\nText=A\r\nCount=2\r\n"
                           "[Object]\r\nType=0\r\nIID=41\r\n[Object]\r\nType=0\r\nIID=17\r\n");
    // The larger id comes first in the file. 41 raises the counter to 42, and 17 must not pull it
    // back.
    LoadProjectTree(In(file), "Projects");
    EXPECT_EQ(Engine().NextIID, 42);
}

// ---- Secrets
// ---------------------------------------------------------------------------------------

TEST_F(ProjectKeys, PasswordsAreStoredEncodedAndLeftOutOfClipboardAndPublishedText) {
    TDClass p;
    p.SetDefaults();
    p.Psw = "pa ss";
    p.User = "alice";
    p.Protection = "QUJD";
    // A stored password is the byte 0x01 followed by the encoded text. The marker lets the reader
    // tell it from a plain password of an older file, which has no such byte.
    const std::string stored = std::string("\x01") + NibbleLetterEncode("pa ss");
    const std::string text = p.SaveToText();
    EXPECT_EQ(ValueIn(text, "Psw"), stored);
    EXPECT_EQ(ValueIn(text, "Protection"), "QUJD");
    EXPECT_EQ(text.find("pa ss"), std::string::npos);
    // The text is cut at "IID=" because ReadProject puts its own block header in front.
    std::unique_ptr<TDClass> back = ReadProject(text.substr(text.find("IID=")));
    EXPECT_EQ(back->Psw, "pa ss");

    {
        // The omission lasts as long as this object lives. The check after the block shows that
        // normal saving writes the password again, so the scope must enclose just the text meant
        // for publishing.
        TOmitSecrets omit;
        const std::string published = p.SaveToText();
        EXPECT_EQ(ValueIn(published, "Psw"), "<none>");
        EXPECT_EQ(ValueIn(published, "Protection"), "<none>");
        EXPECT_EQ(ValueIn(published, "User"), "alice");
    }
    EXPECT_EQ(ValueIn(p.SaveToText(), "Psw"), stored);

    // The clipboard outlives the stream that writes to it, and the inner block ends that stream
    // before the text is read. No TOmitSecrets is used here: the clipboard stream leaves the
    // secrets out by itself.
    TMemoryClipboard clip;
    {
        TClpStream s(smRewrite, &clip);
        s.WriteObject(p);
    }
    std::string copied;
    ASSERT_TRUE(clip.GetText(copied));
    EXPECT_EQ(ValueIn(copied, "Psw"), "<none>");
    EXPECT_EQ(ValueIn(copied, "Protection"), "<none>");
    EXPECT_EQ(ValueIn(copied, "User"), "alice");
}

TEST_F(ProjectKeys, SavingToAFileSavesAChangedUrlMap) {
    int saved = 0;
    // The saver itself clears MapChanged. Without that the second file save below would call it
    // again and the count would be 2.
    SetUrlMapSaver([&](TDClass& P) {
        ++saved;
        P.MapChanged = false;
    });
    TDClass p;
    p.IID = 3;
    p.UrlMap = std::make_unique<TMapStrings>();
    p.MapChanged = true;
    TStringList lines;
    SaveObjectToStrings(p, lines);
    EXPECT_EQ(saved, 0);  // not a file stream
    twtest::TempDir dir;
    {
        // The block destroys the stream, and with it ends the writing of the file, before the
        // count is checked.
        TNewStream s(In(dir.path() / "p.dat"), smRewrite);
        s.WriteObject(p);
    }
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(p.MapChanged);
    {
        TNewStream s(In(dir.path() / "q.dat"), smRewrite);
        s.WriteObject(p);
    }
    EXPECT_EQ(saved, 1);  // unchanged map: nothing to save
    // The saver is shared state and captures a local counter by reference, so it must be removed
    // before the test returns. The checks above are EXPECT and not ASSERT, so a failed one still
    // reaches this line.
    SetUrlMapSaver(nullptr);
}

}  // namespace
