// The option lines of a project's URL text: the keyword table, the value forms, the
// additional options, the project macros, the "modifiedsince=" date, and the lines that stay
// inert in an untrusted project.
#include "store/project_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "support/test_support.h"

using namespace tw;

namespace {

// Every test starts and ends with fresh engine globals, because the code under test also reads
// state outside the project, such as the data folder. The tests fill a TDClass by hand, put option
// lines into its URL text, run ReadProjectOptionLines or ExpandProjectMacros on it, and then look
// at the project's fields, its start URLs and the separate TOptionLineFlags.
class OptionLines : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
};

// A date for the macros: 2021-03-04.
const TDateTime kRunStart = 44259.5;

std::string Entries(const TStringList& L) {
    std::string S;
    for (const auto& I : L)
        S += I.str + "|" + std::to_string(reinterpret_cast<std::intptr_t>(I.obj)) + ";";
    return S;
}

// One case of the table: text becomes the project's whole URL text, and check runs after the lines
// are read. It gets the flags as well as the project, since options such as depthfirst are
// reported only there.
struct Row {
    const char* name;
    const char* text;
    std::function<void(const TDClass&, const TOptionLineFlags&)> check;
};

// The checks rely on what the Table test sets before reading: IID 7 is why {:iid} becomes 7 below,
// and the caption "Shop {:x}" feeds {:projectname}. Changing either there breaks rows here.
std::vector<Row> Rows() {
    return {
        {"comment and capital keyword", "#cookie=a\r\nCookie=b",
         [](const TDClass& P, const TOptionLineFlags&) {
             // Only the second line counts, and the capital C does not matter. Neither line may
             // fall through to the start URLs.
             EXPECT_EQ(P.Cookies.Text(), "b\r\n");
             EXPECT_EQ(P.StartUrls.Count(), 0);
         }},
        {"accept and acceptcharset are different fields",
         "accept=text/html\r\nacceptcharset=utf-8\r\nacceptlanguage=de",
         [](const TDClass& P, const TOptionLineFlags&) {
             // All three keywords begin with "accept", so matching on that word alone would put
             // the charset or the language into the wrong field.
             EXPECT_EQ(P.Accept, "text/html");
             EXPECT_EQ(P.AcceptCharset, "utf-8");
             EXPECT_EQ(P.AcceptLanguage, "de");
         }},
        {"second referer line ignored, not a URL",
         "referer=http://one.org/\r\nreferrer=http://two.org/\r\nhttp://site.com/",
         [](const TDClass& P, const TOptionLineFlags&) {
             // Both spellings fill the same field and the first value stays. The second line is
             // still consumed as an option; otherwise it would show up among the start URLs.
             EXPECT_EQ(P.Referer, "http://one.org/");
             EXPECT_EQ(Entries(P.StartUrls), "http://site.com/|1;");
         }},
        {"level line between URLs",
         "http://a.org/\r\nlevel=3\r\nhttp://b.org/\r\nlevel=x\r\nhttp://c.org/",
         [](const TDClass& P, const TOptionLineFlags&) {
             // A level holds for the URLs after it, not before it: a.org keeps the initial 1 and
             // b.org gets 3. The unreadable "level=x" changes nothing, so c.org gets 3 too.
             EXPECT_EQ(Entries(P.StartUrls), "http://a.org/|1;http://b.org/|3;http://c.org/|3;");
         }},
        {"suspend every 90 minutes", "suspendtofileevery=90;c:\\q.qbq",
         [](const TDClass& P, const TOptionLineFlags&) {
             // The interval is kept as a fraction of a day, so 90 minutes is 90 / 1440 = 0.0625.
             // The check converts back to minutes and allows for rounding.
             EXPECT_NEAR(P.SuspendEveryInterval * 24 * 60, 90, 1e-6);
             EXPECT_EQ(P.SuspendEveryFile, "c:\\q.qbq");
         }},
        {"suspend with a file name only", "suspendtofileevery=q.qbq",
         [](const TDClass& P, const TOptionLineFlags&) {
             // With no number and semicolon in front, the whole value is the file name and the
             // interval falls back to one hour.
             EXPECT_NEAR(P.SuspendEveryInterval * 24, 1, 1e-9);
             EXPECT_EQ(P.SuspendEveryFile, "q.qbq");
         }},
        {"suspend interval held below a day", "suspendtofileevery=5000;q.qbq",
         [](const TDClass& P, const TOptionLineFlags&) {
             // 5000 minutes would be more than three days; the value is cut to 23 hours 59
             // minutes, which is 1439 minutes.
             EXPECT_NEAR(P.SuspendEveryInterval * 24 * 60, 23 * 60 + 59, 1e-6);
         }},
        {"modified-since with day, month and year", "modifiedsince=5 March 2010",
         [](const TDClass& P, const TOptionLineFlags&) {
             // The missing parts are filled with fixed text: the weekday is "Sun" whatever the
             // date is, and the time is midnight GMT.
             EXPECT_EQ(P.ModifiedSince, "Sun, 5 March 2010 00:00:00 GMT");
         }},
        {"additional options apply both switches of two pairs",
         "additional=skipformduplicates,usechrome,depthfirst,keepcurrenturls,deleteoldfiles",
         [](const TDClass& P, const TOptionLineFlags& F) {
             EXPECT_TRUE(P.SkipFormDuplicates);
             EXPECT_EQ(P.BrowserEngine, 2);
             EXPECT_TRUE(F.DepthFirst);
             EXPECT_TRUE(F.KeepCurrentUrls);
             // This option is not in the list, so its flag has to stay off while its neighbours
             // are set.
             EXPECT_FALSE(F.ConvertPostToFileName);
             EXPECT_NE(P.OldFiles, nullptr);
             // The option text is kept as written besides being applied switch by switch.
             EXPECT_EQ(P.AdditionalOptions,
                       "skipformduplicates,usechrome,depthfirst,keepcurrenturls,deleteoldfiles");
         }},
        {"a macro that produces additional options",
         "http://site.com/\r\n{:additional=disablescripts,http://x.org/}",
         [](const TDClass& P, const TOptionLineFlags&) {
             EXPECT_FALSE(P.ScriptsEnabled);
             EXPECT_EQ(Entries(P.StartUrls), "http://site.com/|1;http://x.org/|1;");
         }},
        {"dllfilter without a comma loads nothing", "dllfilter=filter.so",
         [](const TDClass& P, const TOptionLineFlags&) { EXPECT_EQ(P.DllFilterName, ""); }},
        {"dllfilter outside the plug-in folder loads nothing (mend)", "dllfilter=/tmp/evil.so,x",
         [](const TDClass& P, const TOptionLineFlags&) { EXPECT_EQ(P.DllFilterName, ""); }},
        {"dllfilter of the plug-in folder", "dllfilter=filter.so,p={:iid}",
         [](const TDClass& P, const TOptionLineFlags&) {
             // A bare file name is completed with the plug-in folder, and macros in the parameter
             // after the comma are expanded.
             EXPECT_EQ(P.DllFilterName, PluginFolder() + "filter.so");
             EXPECT_EQ(P.DllFilterParam, "p=7");
         }},
        {"POST lines with \\n and ranges", "post=a=1\\nb={:1..2}",
         [](const TDClass& P, const TOptionLineFlags&) {
             // The text holds a backslash and an n, not a real line break; they become CR LF
             // inside one entry. The range 1..2 then makes two entries, the first with b=1.
             EXPECT_EQ(P.PostLines.Count(), 2);
             EXPECT_EQ(P.PostLines[0], "a=1\r\nb=1");
         }},
        {"numbers, pauses and lists",
         "channels=4\r\ntimeout=abc\r\ndelay=1.5-3\r\nstoponhttpstatus=404\r\n"
         "stoponfilesizeover=5000000000\r\nskipexistingfiles=A.htm, b.htm\r\nlogfilter=ab\r\n"
         "skipparsingfiles=a/b.htm c.htm\r\nspa=</body>\r\nignorelogoutlinks",
         [](const TDClass& P, const TOptionLineFlags&) {
             EXPECT_EQ(P.Channels, 4);
             // A value that is not a number reads as 0.
             EXPECT_EQ(P.TimeOut, 0);
             // The line gives seconds and the fields hold milliseconds, so the upper end 3 becomes
             // 3000.
             EXPECT_EQ(P.Pause, 3000);
             EXPECT_EQ(P.RndPause, 1500);
             // With a comma on both sides, a search for ",40," cannot hit inside 404.
             EXPECT_EQ(P.StopOnHttpStatus, ",404,");
             // The value does not fit in 32 bits, so the field and its parsing have to be 64 bits
             // wide.
             EXPECT_EQ(P.StopOnFileSizeOver, 5000000000LL);
             // Names are put in lower case and the blank after the comma is dropped.
             EXPECT_EQ(P.SkipExistingFiles.Text(), "a.htm\r\nb.htm\r\n");
             EXPECT_EQ(P.LogFilter, "ab" + std::string(20, ' '));
             // The list is held by pointer, so the check stops here on null before the next line
             // uses it.
             ASSERT_NE(P.SkipParsingFiles, nullptr);
             // Here a blank separates the names, and the slash is turned into a backslash.
             EXPECT_EQ(P.SkipParsingFiles->Text(), "a\\b.htm\r\nc.htm\r\n");
             EXPECT_EQ(P.SkipParsingAfter.Text(), "</body>\r\n");
             EXPECT_TRUE(P.IgnoreLogout);
         }},
        {"project macros", "runafter= prog {:iid} \"{:projectname}\" ",
         [](const TDClass& P, const TOptionLineFlags&) {
             // Outer blanks are trimmed. The caption "Shop {:x}" loses its colon, so the text it
             // brings in no longer looks like a macro.
             EXPECT_EQ(P.RunAfter, "prog 7 \"Shop {x}\"");
         }},
    };
}

TEST_F(OptionLines, Table) {
    for (const Row& R : Rows()) {
        SCOPED_TRACE(R.name);
        TDClass P;
        P.SetDefaults();
        P.IID = 7;
        P.Caption = "Shop {:x}";
        P.URL = R.text;
        TOptionLineFlags F;
        ReadProjectOptionLines(P, kRunStart, F);
        R.check(P, F);
    }
}

// A row number is a keyword's position in the table: 0 stands for blank and comment lines, and 53
// for a line without a keyword, which is a URL. Adding or moving a keyword shifts the numbers
// expected here.
TEST_F(OptionLines, RowsAndDangerousLines) {
    EXPECT_EQ(OptionLineRow("  "), 0);
    EXPECT_EQ(OptionLineRow("#runbefore=x"), 0);
    EXPECT_EQ(OptionLineRow("cookie=a"), 1);
    EXPECT_EQ(OptionLineRow("acceptcharset=x"), 7);
    EXPECT_EQ(OptionLineRow("SPB2=x"), 40);
    EXPECT_EQ(OptionLineRow("dllfilter=a,b"), 52);
    EXPECT_EQ(OptionLineRow("http://site.com/"), 53);
    EXPECT_EQ(OptionRowKeyword(25), "additional=");
    // Letter case makes no difference to the verdict, as "RunAfter=x" shows.
    for (const char* L : {"runbefore=x", "RunAfter=x", "dllfilter=a,b", "logfile=x", "warcfile=x",
                          "dd=/x", "runbeforewithdelay=1,x", "exportmaptocsv=x"})
        EXPECT_TRUE(IsDangerousOptionLine(L)) << L;
    for (const char* L : {"cookie=x", "http://site.com/", "referer=x", "add=keepamp"})
        EXPECT_FALSE(IsDangerousOptionLine(L)) << L;
    // Only the option name, with its equals sign if it has one, is cut out. The commas stay, which
    // leaves an empty item for DeleteOldFiles and the bare x of "autoexport=x".
    EXPECT_EQ(StripDangerousFlags("keepamp,DeleteOldFiles,autoexport=x"), "keepamp,,x");
    // A parent step, a drive prefix or a bare ".." gives an empty path. Only a plain name, trimmed
    // of blanks, is joined to the plug-in folder.
    EXPECT_EQ(FilterLibraryPath("../x.so"), "");
    EXPECT_EQ(FilterLibraryPath("c:x.so"), "");
    EXPECT_EQ(FilterLibraryPath(".."), "");
    EXPECT_EQ(FilterLibraryPath(" f.so "), PluginFolder() + "f.so");
}

// The same project text is read twice, first untrusted and then trusted, so the differences come
// from the trust setting alone.
TEST_F(OptionLines, UntrustedProjectLinesAreInertUntilConfirmed) {
    twtest::TempDir Dir;
    const std::string Base = ToInternalSpelling(Dir.path());
    const std::string Named = Base + "\\named.txt";
    twtest::WriteFileBytes(Dir.path() / "named.txt", "secret\r\n");
    TDClass P;
    P.SetDefaults();
    P.URL = "runbefore=touch x\r\nlogfile=" + Base +
            "\\logs\\p.log\r\ndllfilter=f.so,x\r\n"
            "warcfile=" +
            Base + "\\a.warc\r\ndd=" + Base +
            "\\dl\\\r\n"
            "additional=deletefilesbeforedownload,keepamp\r\n"
            "http://site.com/?k={:file=" +
            Named + "}";
    SetProjectOptionsTrusted(P, false);
    EXPECT_FALSE(ProjectOptionsTrusted(P));
    int DllCalls = 0;
    TOptionLineFlags F;
    // The callback stands in for loading the filter library and only counts how often it is asked
    // to.
    ReadProjectOptionLines(P, kRunStart, F,
                           [&](const std::string&, const std::string&) { ++DllCalls; });
    EXPECT_EQ(P.RunBefore, "");
    EXPECT_EQ(P.LogFile, "");
    // A trusted logfile line creates its folder, so an untrusted one must leave no trace on disk
    // either.
    EXPECT_FALSE(DirectoryExistsW(Base + "\\logs"));
    EXPECT_EQ(P.DllFilterName, "");
    EXPECT_EQ(DllCalls, 0);
    EXPECT_EQ(P.WARCFile, "");
    EXPECT_EQ(P.Dir, "");
    // The dangerous flag is cut and its comma remains, while the harmless keepamp still takes
    // effect.
    EXPECT_EQ(P.AdditionalOptions, ",keepamp");
    EXPECT_TRUE(P.KeepAmp);
    EXPECT_EQ(Entries(P.StartUrls), "");  // the file is not read, so the line gives no URL

    SetProjectOptionsTrusted(P, true);
    P.StartUrls.Clear();
    ReadProjectOptionLines(P, kRunStart, F,
                           [&](const std::string&, const std::string&) { ++DllCalls; });
    EXPECT_EQ(P.RunBefore, "touch x");
    EXPECT_EQ(P.LogFile, Base + "\\logs\\p.log");
    EXPECT_TRUE(DirectoryExistsW(Base + "\\logs"));
    EXPECT_EQ(DllCalls, 1);
    EXPECT_EQ(P.WARCFile, Base + "\\a.warc");
    EXPECT_EQ(P.Dir, Base + "\\dl\\");
    EXPECT_EQ(P.AdditionalOptions, "deletefilesbeforedownload,keepamp");
    // The file's closing line break does not end up in the URL.
    EXPECT_EQ(Entries(P.StartUrls), "http://site.com/?k=secret|1;");
}

TEST_F(OptionLines, ProjectMacrosKeepTheirFirstValues) {
    TDClass P;
    P.SetDefaults();
    P.IID = 12;
    P.Caption = "First";
    P.Dir = "c:\\dl\\";
    const std::string Saved = GetDataDir();
    SetDataDir("c:\\data\\");
    // {:mapfile} is built from the data folder, the IID and ".mpx", which is why the folder is set
    // to a known value first and put back at the end.
    EXPECT_EQ(ExpandProjectMacros(P, "{:projectname}/{:iid}/{:mapfile}", kRunStart),
              "First/12/c:\\data\\12.mpx");
    P.Caption = "Second";
    // The caption has changed, but the value from the first expansion is remembered for the
    // project.
    EXPECT_EQ(ExpandProjectMacros(P, "{:projectname}", kRunStart), "First");
    // A variable a template defines stays for later expansions; the first definition wins.
    ExpandProjectMacros(P, "{:v=one}", kRunStart);
    ExpandProjectMacros(P, "{:v=two}", kRunStart);
    EXPECT_EQ(ExpandProjectMacros(P, "{:v}", kRunStart), "one");
    SetDataDir(Saved);
}

TEST_F(OptionLines, StartListMacrosBuildTheLists) {
    TDClass P;
    P.SetDefaults();
    P.URL = "http://one.org/a/\r\nhttp://two.org/b/x.html";
    TStringList Out;
    std::string Unused;
    // The 5 passed in comes back as the number attached to the list's entries.
    ExpandProjectMacros(P, "{:server}", true, Unused, {}, kRunStart, 5, &Out);
    EXPECT_EQ(Out.Text(), "one.org\r\ntwo.org\r\nwww.one.org\r\nwww.two.org\r\n");
    EXPECT_EQ(Out.ObjectInt(0), 5);
    ASSERT_NE(P.StartLists, nullptr);
    // A starting URL that uses the lists while they are built expands over what is there.
    TDClass Q;
    Q.SetDefaults();
    Q.URL = "http://one.org/{:dir}x";
    TFilterRecord Rec;
    Rec.URL = "http://one.org/x/y.html";
    EXPECT_TRUE(CheckUrlFilters(Q, Rec));
}

TEST_F(OptionLines, ModifiedSinceTokens) {
    // A complete date passes through unchanged.
    EXPECT_EQ(NormalizeModifiedSince("Mon, 07 Feb 2011 10:11:12 GMT"),
              "Mon, 07 Feb 2011 10:11:12 GMT");
    // With no month name the month is Jan. The 7 becomes the day, and the later 8 takes the year's
    // place instead of 2011.
    EXPECT_EQ(NormalizeModifiedSince("2011 7 8"), "Sun, 7 Jan 8 00:00:00 GMT");
    // The time and zone given are kept, and only the date part is filled from the default.
    EXPECT_EQ(NormalizeModifiedSince("12:00 CET"), "Sun, 01 Jan 2002 12:00 CET");
    EXPECT_EQ(NormalizeModifiedSince(""), "Sun, 01 Jan 2002 00:00:00 GMT");
}

}  // namespace
