// The file-name form of the local path scheme, the web-server form and the small helpers.
#include "store/local_path.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/file_names.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/local_path_hooks.h"
#include "store/project.h"

namespace {

// Ends in a backslash, so joined names follow it directly.
const char* const kSite = "c:\\download\\site\\";

// Gives the name without a download folder: joining is off, shortening is on and no substitution
// rules are passed. Url is taken by value because the call rewrites it in place. The separators
// stay "/" in this form.
std::string FileForm(std::string Url, const tw::TDClass* Project = nullptr,
                     bool KeepUnderscores = false) {
    tw::UrlToRelativeName(Project, Url, false, true, KeepUnderscores, nullptr, nullptr, "");
    return Url;
}

// The same naming with joining on: separators become backslashes, the folder goes in front, and a
// name that ends in a separator gets the default document.
std::string Joined(std::string Url, std::string_view Folder = kSite) {
    tw::UrlToRelativeName(nullptr, Url, true, true, false, nullptr, nullptr, Folder);
    return Url;
}

// Sets one option for the life of the object.
class OptionScope {
public:
    explicit OptionScope(const std::function<void(tw::ProgramOptions&)>& Change) {
        // The whole option set is copied before the change, so the destructor restores everything
        // the callback touched. Scopes that overlap must end in reverse order, or the later
        // restore would bring back an option the other scope had set.
        Saved_ = *tw::CurrentOptions();
        tw::UpdateOptions(Change);
    }
    ~OptionScope() { tw::PublishOptions(Saved_); }

private:
    tw::ProgramOptions Saved_;
};

// The hash becomes part of file names on disk, so a changed value would give an already saved long
// URL another name. These results are ten hex digits long, even for the empty string.
TEST(LocalPathShortHash, KnownValues) {
    EXPECT_EQ(tw::MakeShortHash("abc"), "073BBDB326");
    EXPECT_EQ(tw::MakeShortHash(""), "15A373B800");
    EXPECT_EQ(tw::MakeShortHash("abc").size(), 10u);
}

TEST(LocalPathFileForm, WorkedExamples) {
    struct Row {
        const char* Url;
        const char* File;
        const char* Joined;
    };
    // Port 80 is the default of http and vanishes, while 8443 is kept with its colon written
    // "_3A". A literal "_2A" becomes "_5F2A", so it cannot be taken for an escaped "*". "%3f" is
    // not decoded: its "%" turns into "_25" and "3f" stays, which gives "_253f". The segment "%20"
    // stays escaped too, as a name made only of a blank would disappear.
    const Row Rows[] = {
        {"http://host/", "host/", "c:\\download\\site\\host\\default.htm"},
        {"http://host/dir/page.php?id=5&x=a/b", "host/dir/page.php@id=5&x=a_2Fb",
         "c:\\download\\site\\host\\dir\\page.php@id=5&x=a_2Fb"},
        {"https://host:8443/a%20b/c%2Cd.htm", "https@host_3A8443/a b/c,d.htm",
         "c:\\download\\site\\https@host_3A8443\\a b\\c,d.htm"},
        {"ftp://user:pw@host/pub/file_2A.zip", "ftp@host/pub/file_5F2A.zip",
         "c:\\download\\site\\ftp@host\\pub\\file_5F2A.zip"},
        {"http://host:80/con/x.htm", "host/con_/x.htm", "c:\\download\\site\\host\\con_\\x.htm"},
        {"http://host/%7Euser/%20/f%3f.htm", "host/~user/_2520/f_253f.htm",
         "c:\\download\\site\\host\\~user\\_2520\\f_253f.htm"},
        {"mms://host/x/", "mms@host/x/", "c:\\download\\site\\mms@host\\x\\default.htm"},
        {"file://C:/My%20Docs/a.htm", "Local Files/My Docs/a.htm",
         "c:\\download\\site\\Local Files\\My Docs\\a.htm"},
    };
    for (const Row& R : Rows) {
        EXPECT_EQ(FileForm(R.Url), R.File) << R.Url;
        EXPECT_EQ(Joined(R.Url), R.Joined) << R.Url;
    }
}

TEST(LocalPathFileForm, EdgeCases) {
    // In "a_2fb_zz_" only the first underscore is followed by two hex digits, so it alone becomes
    // "_5F". "%41" would decode to a plain letter but is not among the decoded escapes, hence
    // "_2541". In "a%20/b" the blank is decoded first and then dropped as the end of a component.
    const std::pair<const char*, const char*> Cases[] = {
        {"http://host/a%2cb.htm", "host/a,b.htm"},
        {"http://host/a%2Cb.htm", "host/a,b.htm"},
        {"http://host/a%20/b", "host/a/b"},
        {"rtsp://host/a.rm?cloakport=80,554", "rtsp@host/a.rm"},
        {"rtsp://host:554/a.rm", "rtsp@host/a.rm"},
        {"rtsp://host:80/a.rm", "rtsp@host_3A80/a.rm"},
        {"http://host/a_2Fb", "host/a_5F2Fb"},
        {"http://host/a_2fb_zz_", "host/a_5F2fb_zz_"},
        // Without a path the host is a folder (a file named like the host folder would block
        // every other file of the host).
        {"http://host", "host/"},
        {"http://host:80", "host/"},
        {"http://host?q=1", "host/@q=1"},
        // The escapes a browser decodes are decoded, the others escaped.
        {"http://h/%21%26%28%29%2B%5B%5D%60%7e", "h/!&()+[]`~"},
        {"http://h/%41%2F%5C%25%2e%zz%4", "h/_2541_252F_255C_2525_252e_25zz_254"},
        {"http://h/a*b:c<d>e|f\"g@h", "h/a_2Ab_3Ac_3Cd_3Ee_7Cf_2522g_40h"},
        {"http://h/x?a?b/c\\d", "h/x@a@b_2Fc_5Cd"},
        // Bytes above 0x7F and control bytes are escaped, in the host too.
        {"http://h\xC3\xA9/\xC3\xA9\x1F\x01", "h_25C3_25A9/_25C3_25A9_1F_01"},
        // Session identifiers go.
        {"http://h/a.php?x=1&sid=abc123&y=2", "h/a.php@x=1&y=2"},
        // Device names, also as a host.
        {"http://h/com1.txt", "h/com_1.txt"},
        {"http://h/com1%20x", "h/com_1 x"},
        {"http://h/aux", "h/aux_"},
        {"http://con/x", "con_/x"},
        {"http://h/x/AUX", "h/x/AUX_"},
        {"http://h/Com2.x", "h/Com_2.x"},
        {"http://h/a/PRN/b", "h/a/PRN_/b"},
        {"http://h/xcon/a.aux", "h/xcon/a.aux"},
        // Dot segments, beside dots that are none.
        {"http://h/a.b/./c/../d.e", "h/a.b/d.e"},
        {"http://h/.x/..y", "h/.x/..y"},
        // A fragment never reaches the file name.
        {"http://h/dir/#top", "h/dir/"},
        {"http://h/a.htm#x?y", "h/a.htm"},
        // User information ends at the last "@" of the host part; a "@" in the query is not
        // user information.
        {"http://a@b@host/x", "host/x"},
        {"http://host?x=a@b/c", "host/@x=a_40b_2Fc"},
        // IPv6 host with the scheme's port.
        {"http://[::1]:80/x", "[_3A_3A1]/x"},
        {"https://h:8443", "https@h_3A8443/"},
        {"flex://h/x", "flex@h/x"},
        {"mmst://h:1755/x", "mms@h/x"},
        {"pnm://h:7070/x", "pnm@h/x"},
        {"file:///home/me/a.htm", "file@/home/me/a.htm"},
        {"://h/x", "h/x"},
        // Drive paths come from "file" URLs and names without a scheme only.
        {"http://c:/x", "c_3A/x"},
        {"c:\\x\\y.htm", "Local Files/x/y.htm"},
        {"", ""},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(FileForm(In), Out) << In;
}

TEST(LocalPathFileForm, KeepUnderscoresAndOptions) {
    // With the flag on, the underscore in "a_2Fb" is left alone, where the edge cases above expect
    // "a_5F2Fb" for the same URL.
    EXPECT_EQ(FileForm("http://host/a_2Fb", nullptr, true), "host/a_2Fb");
    {
        // The last letter of a host ending in ".com" becomes "_", in either letter case, and the
        // rest keeps its case. The folder "x.com" in the path is not changed.
        OptionScope S([](tw::ProgramOptions& O) { O.TranslateCOM = true; });
        EXPECT_EQ(FileForm("http://shop.com/x"), "shop.co_/x");
        EXPECT_EQ(FileForm("http://shop.COM/x.com/y"), "shop.CO_/x.com/y");
    }
    // Asked again after the scope has ended: the plain name must return, so neither the option nor
    // a name made under it may linger.
    EXPECT_EQ(FileForm("http://shop.com/x"), "shop.com/x");
    {
        OptionScope S([](tw::ProgramOptions& O) { O.DefaultDoc = "index.html"; });
        EXPECT_EQ(Joined("http://h/d/", "\\dl\\"), "\\dl\\h\\d\\index.html");
    }
    tw::TDClass P;
    P.ConvertFileNames = true;
    // Raw UTF-8 bytes stay, and "%C3%A9" is decoded in upper and lower case hex. At the end "%C3"
    // gives one byte, but "%C" lacks a digit, so its "%" is escaped and "_25C" results.
    EXPECT_EQ(FileForm("http://h/\xC3\xA9%C3%A9%c3%a9%C3%C", &P),
              "h/\xC3\xA9\xC3\xA9\xC3\xA9\xC3_25C");
    // Without the project setting the same escapes stay undecoded and each "%" becomes "_25",
    // whether two hex digits follow it or not.
    EXPECT_EQ(FileForm("http://h/%C3%A9%8g"), "h/_25C3_25A9_258g");
}

// A thread names the same URLs again and again (a site's navigation on every page): the name of
// a URL met before, under the same or other settings, is the name a thread that never met it
// makes.
TEST(LocalPathFileForm, NameOfAUrlMetBeforeIsTheNameMadeAfresh) {
    // At 251 characters this forces shortening, both as a query, where its "/" is escaped, and as
    // a path, where the "/" divides it into two components.
    const std::string Long = std::string(130, 'a') + "/" + std::string(120, 'b');
    const std::vector<std::string> Urls = {
        "http://host/dir/page.html", "http://host/dir/", "http://host/",
        "http://host/a%20b/c%2Cd.htm", "http://host/a b/c", "http://host/p.php?a=1&b=2",
        "http://host/p.php?a=1&amp;b=2", "http://host/p.php?sid=0123456789abcdef0123&x=1",
        "http://host/x.php?q=" + Long, "http://host/" + Long + ".html",
        "mms://host/clip.htm", "ftp://user:pw@host/pub/f_2A.zip", "https://host:443/x",
        "http://host:8080/x", "http://host/con/aux", "http://host/x.com/y", "http://shop.com/x",
        "http://host/%25&Ovr0/x", "http://host/Q&Ovr0/x", "http://host/a/Q&ovr1",
        "http://host/a/descr.qb3", "http://host/a./b../c", "http://host/file_2A.zip",
        "http://host/%E4%B8%AD/x", "http://host/\xE4\xB8\xAD.html", "file:///C:/dir/x.html",
        "http://host/Dir/Page.HTML", "http://host/page.html#part", "host/no/scheme"};
    struct Settings {
        bool ConvertFileNames, KeepUnderscores, TranslateCom;
        const char* OvrSymbol;
    };
    std::vector<Settings> Sets;
    for (int I = 0; I < 16; ++I)
        Sets.push_back({(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0 ? "Q&" : "%&"});
    // Packs the relative name, its separator count and the joined name into one string per URL, so
    // a difference in any of the three fails the comparison. The project is local to the call, so
    // each pass names the URLs through a new project object.
    const auto NameAll = [&](const Settings& S) {
        tw::TDClass P;
        P.ConvertFileNames = S.ConvertFileNames;
        // An empty list, not a null pointer; the joined call below passes null. Both ways of
        // having no rules are exercised.
        static const tw::TStringList kNoRules;
        std::vector<std::string> Names;
        for (const std::string& U : Urls) {
            // As the record step names a found link, and joined to a download folder.
            std::string Name = U;
            std::int32_t Seps = 0;
            tw::UrlToRelativeName(&P, Name, false, true, S.KeepUnderscores, &kNoRules, &Seps, {});
            std::string Full = U;
            tw::UrlToRelativeName(&P, Full, true, true, S.KeepUnderscores, nullptr, nullptr, kSite);
            Names.push_back(Name + "|" + std::to_string(Seps) + "|" + Full);
        }
        return Names;
    };
    // Sized in advance so that each worker thread assigns to its own element; round 0 fills them
    // all and round 1 only reads them.
    std::vector<std::vector<std::string>> Fresh(Sets.size());
    // In round 0 the calling thread meets the URLs under each setting after other settings have
    // gone before. In round 1 it has met every URL under every setting, so a name remembered under
    // the wrong setting would show.
    for (int Round = 0; Round < 2; ++Round) {
        for (size_t I = 0; I < Sets.size(); ++I) {
            const Settings& S = Sets[I];
            // The options must hold for the worker and for the second naming alike, so the scope
            // spans the whole loop body and the worker is joined inside it.
            OptionScope Scope([&](tw::ProgramOptions& O) {
                O.TranslateCOM = S.TranslateCom;
                O.OvrSymbol = S.OvrSymbol;
            });
            // A new thread starts with its own thread-local state, so its names owe nothing to the
            // URLs this thread has met. Joining at once means that Fresh[I] is complete before it
            // is read and that no two threads name URLs at the same time.
            if (Round == 0) std::thread([&] { Fresh[I] = NameAll(S); }).join();
            const std::vector<std::string> Again = NameAll(S);
            // The names are compared by index below, so a shorter list has to stop the test first.
            ASSERT_EQ(Again.size(), Urls.size());
            for (size_t U = 0; U < Urls.size(); ++U)
                EXPECT_EQ(Again[U], Fresh[I][U]) << "round " << Round << ", settings " << I << ": " << Urls[U];
        }
    }
}

TEST(LocalPathFileForm, NothingLeavesTheDownloadFolder) {
    // In "h/a/../../../../etc/passwd" the first ".." removes "a" and the others stop at the host,
    // which leaves "h/etc/passwd". "%2e%2e" is not decoded and becomes the ordinary name
    // "_252e_252e". "..." loses its trailing dots, and the empty component goes with them. For
    // drive paths the dot segments behind "?" count as well, so these rows climb from inside a
    // query.
    const std::pair<const char*, const char*> Cases[] = {
        {"http://h/a/../../../../etc/passwd", "h/etc/passwd"},
        {"http://h/a\\..\\..\\..\\x", "h/x"},
        {"http://h/./a/./../b/", "h/b/"},
        {"http://h/a/..", "h/"},
        {"http://h/%2e%2e/%2E%2E/x", "h/_252e_252e/_252E_252E/x"},
        {"http://../x", "x"},
        {"http://h/.../x", "h/x"},
        {"http://h/a./b. /c%20.%20", "h/a/b/c"},
        {"../../etc/passwd", "etc/passwd"},
        {"file://C:/../../x", "Local Files/x"},
        {"file://C:/a?q=/../../../etc/passwd", "Local Files/etc/passwd"},
        {"file://C:/a?q=\\..\\..\\..\\etc", "Local Files/etc"},
        {"\\\\server\\share\\..\\..\\..\\x", "Local Files/x"},
        {"\\\\server\\share\\x%20y", "Local Files/server/share/x y"},
        {"http:///x", "x"},
        {"http://./", ""},
    };
    for (const auto& [In, Out] : Cases) {
        EXPECT_EQ(FileForm(In), Out) << In;
        const std::string J = Joined(In, "\\dl\\site\\");
        // The joined form is judged separately, since joining merges separators and adds the
        // folder after the relative name has been made.
        EXPECT_TRUE(tw::LocalPathStaysInside(J, "\\dl\\site\\")) << In << " -> " << J;
    }
}

TEST(LocalPathFileForm, LongNames) {
    const std::string A120(120, 'a'), B100(100, 'b');
    // The name keeps "host/docs/" and 100 of the 120 letters. The other 20, the separator and the
    // whole last component go into the hash, so two long URLs that differ only near the end still
    // get different names. The hashed text has a backslash as its separator, although the result
    // is written with "/".
    const std::string Url = "http://host/docs/" + A120 + "/" + B100 + ".htm";
    std::string Rest = std::string(20, 'a') + "\\" + B100 + ".htm";
    EXPECT_EQ(FileForm(Url), "host/docs/" + std::string(100, 'a') + tw::MakeShortHash(Rest));

    std::string Query;
    // Every piece, such as "key0=vals&", has ten characters, so thirty make 300. The cut at 105
    // falls inside the eleventh piece, right after "key0=".
    for (int I = 0; I < 30; ++I) Query += "key" + std::to_string(I % 10) + "=vals&";
    ASSERT_EQ(Query.size(), 300u);
    const std::string Q = FileForm("http://host/x.php?" + Query);
    EXPECT_EQ(Q, "host/x.php@" + Query.substr(0, 105) + tw::MakeShortHash(Query.substr(105)));

    // A cut that ends in "_25" gets "_" before the hash.
    const std::string Pct = "http://host/x.php?" + std::string(102, 'q') + "%" + Query;
    // 102 letters and the three characters of "_25" fill the 105 places before the cut exactly.
    // Without the extra "_" the first two hash digits would follow "_25" directly and look like
    // the rest of a percent escape.
    EXPECT_EQ(FileForm(Pct),
              "host/x.php@" + std::string(102, 'q') + "_25_" + tw::MakeShortHash(Query));

    // Shortening is the caller's choice; a name whose cut point is not below 100 stays long.
    std::string NoShort = Url;
    // The fourth argument switches shortening off. The components have 120 and 104 bytes, both
    // below the 255-byte limit, so nothing else cuts them either.
    tw::UrlToRelativeName(nullptr, NoShort, false, false, false, nullptr, nullptr, "");
    EXPECT_EQ(NoShort, "host/docs/" + A120 + "/" + B100 + ".htm");
    const std::string LongHost(150, 'h');
    EXPECT_EQ(FileForm("http://" + LongHost + "/" + std::string(100, 'x')),
              LongHost + "/" + std::string(100, 'x'));
}

TEST(LocalPathFileForm, ComponentsLongerThan255BytesAreShortened) {
    // The first 100 bytes are kept and the other 200 are replaced by their ten-digit hash, so the
    // folder name has 110 bytes. The short path behind it is not touched.
    const std::string Host(300, 'x');
    EXPECT_EQ(FileForm("http://" + Host + "/a"),
              std::string(100, 'x') + tw::MakeShortHash(std::string(200, 'x')) + "/a");
    // With international names shortening of the whole name is off, but components are cut at
    // a character boundary.
    tw::TDClass P;
    P.ConvertFileNames = true;
    std::string E;
    // 200 characters of two bytes each make 400 bytes. The "a" put in front below moves every
    // character start to an odd offset, so a cut after 100 bytes would split a character.
    for (int I = 0; I < 200; ++I) E += "\xC3\xA9";
    const std::string Out = FileForm("http://h/a" + E, &P);
    // The cut steps back from 100 to 99 bytes: the "a" and 49 whole characters, which are 98 bytes
    // of E. The hash covers everything from there on, so no byte is lost between the two parts.
    EXPECT_EQ(Out, "h/a" + E.substr(0, 98) + tw::MakeShortHash(E.substr(98)));
    // Taking off the two bytes of "h/" leaves the component alone, which has 99 bytes plus the ten
    // of the hash.
    EXPECT_LE(Out.size() - 2, 255u);
}

TEST(LocalPathFileForm, SubstitutionsAndSeparatorCount) {
    tw::SetSubstitutionHook([](std::string& Url, const tw::TStringList& Rules, bool KindX, bool) {
        if (KindX && Rules.Count() > 0) Url += "/" + Rules[0];
    });
    tw::TStringList Rules;
    Rules.Add("extra");
    std::string Url = "http://h/a";
    // Starts at a value no count can have, so a call that failed to write the result would be
    // noticed.
    std::int32_t Count = -1;
    tw::UrlToRelativeName(nullptr, Url, true, true, false, &Rules, &Count, "\\dl\\");
    EXPECT_EQ(Url, "\\dl\\h\\a\\extra");
    // "h/a/extra" has two separators. The one brought in by the hook is counted, so the
    // substitution comes before the count; those of the "\dl\" prefix are not.
    EXPECT_EQ(Count, 2);
    // The hook is shared by the whole process and would otherwise stay active for the tests that
    // run after this one.
    tw::SetSubstitutionHook(nullptr);
}

TEST(LocalPathWebServerForm, Table) {
    struct Row {
        const char* In;
        bool KeepAt;
        bool Strip;
        const char* Out;
    };
    const Row Rows[] = {
        {"http://host/a?b/c", false, true, "host/a@b_2Fc"},
        {"HTTP://host/a@b", false, true, "host/a_40b"},
        {"http://host/a@b", true, true, "host/a@b"},
        {"ftp://u@h/x", false, true, "ftp@u@h/x"},
        {"mmst://h/x", false, true, "mms@h/x"},
        {"https://h/a\\b", false, true, "https@h/a_5Cb"},
        {"http://h/%41%20%", false, true, "h/_2541%20%"},
        {"http://h/_2F_2f_5F", false, true, "h/_5F2F_2f_5F5F"},
        {"http://h/*:<>|\"#\x1F \xE9", false, true, "h/_2A_3A_3C_3E_7C\"#\x1F \xE9"},
        {"file://C:/x", false, true, "file_3A//C_3A/x"},
        {"file:///x", false, true, "file@/x"},
        {"a b?c", false, false, "a b@c"},
        {"http://x", false, false, "http_3A//x"},
    };
    for (const Row& R : Rows) {
        std::string S = R.In;
        tw::UrlToLocalPath(S, R.KeepAt, R.Strip);
        EXPECT_EQ(S, R.Out) << R.In;
    }
}

TEST(LocalPathJoin, MergesAndPositions) {
    std::string P = "a/b//c";
    tw::JoinLocalPath(P, "c:\\dl\\");
    EXPECT_EQ(P, "c:\\dl\\a\\b\\c");
    // A pair of separators at the very start marks a network path and is kept as two, while such a
    // pair further inside merges into one.
    P = "//srv/x";
    tw::JoinLocalPath(P);
    EXPECT_EQ(P, "\\\\srv\\x");
    // Four leading separators shrink to the network pair, not to one. The separator at the end
    // makes the name a folder, so the default document is added.
    P = "\\\\\\\\srv\\\\x\\";
    tw::JoinLocalPath(P);
    EXPECT_EQ(P, "\\\\srv\\x\\default.htm");
    P = "host/";
    tw::JoinLocalPath(P, "\\dl\\");
    EXPECT_EQ(P, "\\dl\\host\\default.htm");

    P = "a//b/c";
    // Position 4 lies just behind "b" in "a//b/c". The prefix moves it forward by 3 and the merged
    // "//" back by 1, so it ends at 6, still just behind "b". The 0 in Pos2 stays 0 and is not
    // moved by the prefix.
    std::ptrdiff_t Pos1 = 4, Pos2 = 0;
    tw::JoinLocalPath(P, "xy\\", Pos1, Pos2);
    EXPECT_EQ(P, "xy\\a\\b\\c");
    EXPECT_EQ(Pos1, 6);
    EXPECT_EQ(P[static_cast<size_t>(Pos1 - 1)], 'b');
    EXPECT_EQ(Pos2, 0);
}

TEST(LocalPathJoin, LongPartsMergeAcrossEveryPlace) {
    // Parts longer than the blocks the join copies at once: separators and runs of them at and
    // across every block edge, a network path's leading pair, positions moved by every merge.
    struct Case {
        std::string Path, Prefix;
        std::ptrdiff_t Pos1;
        std::string Want;
        std::ptrdiff_t WantPos1;
    };
    const std::string Run20(20, '/');
    // In the second row 15 letters, 20 slashes and "p" make 36 characters; 19 slashes vanish, so
    // the end moves from 36 to 17. In the row with "/x" the prefix adds 16, and its last slash
    // merges with the path's first, so 2 becomes 17. In the row with "tail" all 20 separators
    // merge into the prefix's pair: 22 plus 2 minus 20 gives 4.
    const Case Cases[] = {
        {"127.0.0.1_8080/doc/html//index.html", "/var/tmp/tw-crawl.ABCDEFGH/home/Download/Bench/", 0,
         "\\var\\tmp\\tw-crawl.ABCDEFGH\\home\\Download\\Bench\\127.0.0.1_8080\\doc\\html\\index.html", 0},
        {"abcdefghijklmno" + Run20 + "p", "", 36, "abcdefghijklmno\\p", 17},
        {"abcdefghijklmnop" + Run20 + "q/", "", 37, "abcdefghijklmnop\\q\\default.htm", 18},
        {"\\\\\\\\server-name-longer-than-16\\share", "", 0, "\\\\server-name-longer-than-16\\share", 0},
        {"/x", "0123456789abcde/", 2, "0123456789abcde\\x", 17},
        {"/\\/\\/\\/\\/\\/\\/\\/\\/\\/\\tail", "\\\\", 22, "\\\\tail", 4},
        {"0123456789abcdef0123456789abcdef", "", 32, "0123456789abcdef0123456789abcdef", 32},
    };
    for (const Case& C : Cases) {
        std::string P = C.Path;
        std::ptrdiff_t Pos1 = C.Pos1, Pos2 = 0;
        tw::JoinLocalPath(P, C.Prefix, Pos1, Pos2);
        EXPECT_EQ(P, C.Want) << C.Path;
        EXPECT_EQ(Pos1, C.WantPos1) << C.Path;
        // The form without positions must build the same path as the one that tracks them.
        EXPECT_EQ(tw::JoinedLocalPath(C.Path, C.Prefix), C.Want) << C.Path;
    }
}

TEST(LocalPathJoin, StaysInside) {
    EXPECT_TRUE(tw::LocalPathStaysInside("\\dl\\a\\b", "\\dl\\"));
    // Letter case does not count, and the root may lack its closing separator.
    EXPECT_TRUE(tw::LocalPathStaysInside("\\DL\\a", "\\dl"));
    // A ".." is allowed as long as it does not climb past the root; only the resolved path is
    // judged.
    EXPECT_TRUE(tw::LocalPathStaysInside("\\dl\\a\\..\\b", "\\dl\\"));
    EXPECT_FALSE(tw::LocalPathStaysInside("\\dl\\..\\x", "\\dl\\"));
    EXPECT_FALSE(tw::LocalPathStaysInside("\\dl\\a\\..\\..\\x", "\\dl\\"));
    // Roots are matched by whole components: "\dlx" begins with the letters of "\dl" but is
    // another folder.
    EXPECT_FALSE(tw::LocalPathStaysInside("\\dlx\\a", "\\dl\\"));
    EXPECT_FALSE(tw::LocalPathStaysInside("a\\..\\..\\x", ""));
    EXPECT_TRUE(tw::LocalPathStaysInside("a\\b", ""));
    // An empty root stands for a relative place, so a path starting with a separator lies outside
    // it.
    EXPECT_FALSE(tw::LocalPathStaysInside("\\x", ""));
    // Roots in other letter cases, one after another.
    EXPECT_TRUE(tw::LocalPathStaysInside("\\dl\\site\\x", "\\DL\\Site\\"));
    EXPECT_FALSE(tw::LocalPathStaysInside("\\dl\\site\\x", "\\dm\\site\\"));
    EXPECT_FALSE(tw::LocalPathStaysInside("\\dl\\sitex\\x", "\\DL\\Site\\"));
    EXPECT_FALSE(tw::LocalPathStaysInside("\\dl\\sit\\x", "\\DL\\Site\\"));
}

// Every path of up to five pieces, each a name, a name in other letters, a dot, two dots, a
// name with a trailing dot or blank, or a separator, judged against roots of several shapes as
// the file routines read the path: taken apart by filenames::Split, no ".." left, the root's
// components first in any letter case.
TEST(LocalPathJoin, StaysInsideReadsPathsAsTheFileRoutinesDo) {
    const std::vector<std::string> Roots = {"\\dl\\site\\", "/DL/Site", "",         "dl",
                                            "\\dl\\.x\\",     "dl/",      "\\dl\\site. \\"};
    // Pieces are strung together without separators of their own, so "dl" and "Site" can also form
    // the single name "dlSite", and several separators can meet in a row.
    const std::vector<std::string> Pieces = {"dl", "Site", ".x", ".", "..", "site. ", "/", "\\"};
    // The plain model that the real function is measured against. Comparing the absolute flags and
    // the lengths first rules out a mix of absolute and relative paths and keeps the index into
    // P.parts in range. A ".." that Split could not resolve means the path climbs above its start,
    // so it counts as outside under every root.
    const auto Inside = [](const std::string& Path, const std::string& Root) {
        const tw::filenames::SplitName P = tw::filenames::Split(Path);
        const tw::filenames::SplitName R = tw::filenames::Split(Root);
        if (P.absolute != R.absolute || P.parts.size() < R.parts.size()) return false;
        for (const std::string& Part : P.parts)
            if (Part == "..") return false;
        for (size_t I = 0; I < R.parts.size(); ++I)
            if (tw::LowerAscii(P.parts[I]) != tw::LowerAscii(R.parts[I])) return false;
        return true;
    };
    size_t Checked = 0;
    std::vector<size_t> Digits;
    // One path of length 0, then 8, 64, 512, 4096 and 32768 make 37449 paths; against seven roots
    // that gives 262143 comparisons, well above the floor checked at the end.
    for (size_t Length = 0; Length <= 5; ++Length) {
        Digits.assign(Length, 0);
        for (;;) {
            std::string Path;
            for (size_t D : Digits) Path += Pieces[D];
            for (const std::string& Root : Roots) {
                ASSERT_EQ(tw::LocalPathStaysInside(Path, Root), Inside(Path, Root))
                    << "path \"" << Path << "\" root \"" << Root << "\"";
                ++Checked;
            }
            // Digits works as a base-8 counter with its lowest place first: a place that reaches 8
            // returns to 0 and carries into the next. When the carry runs out of the last place,
            // all paths of this length are done. For length 0 that happens at once, after the
            // single empty path.
            size_t K = 0;
            while (K < Length && ++Digits[K] == Pieces.size()) Digits[K++] = 0;
            if (K == Length) break;
        }
    }
    EXPECT_GT(Checked, 150000u);
}

TEST(LocalPathSplitUrlHost, Table) {
    struct Row {
        const char* Url;
        const char* Dir;
        const char* Folder;
        const char* Scheme;
        const char* Host;
    };
    const Row Rows[] = {
        {"https://Host/a/b/c.htm?x=/y", "Host/a/b/", "https@", "https://", "Host"},
        {"HTTP://h/x", "h/", "", "HTTP://", "h"},
        {"h/x/y", "h/x/", "", "http://", "h"},
        {"http://h", "", "", "http://", "h"},
        {"ftp://h\\a\\b", "h\\a\\", "ftp@", "ftp://", "h"},
        {"/x/y", "x/", "", "http://", ""},
        {"mms1://h/x", "mms1://h/", "", "http://", "mms1:"},
    };
    for (const Row& R : Rows) {
        const tw::TUrlHostParts P = tw::SplitUrlHost(R.Url);
        EXPECT_EQ(P.DirectoryPart, R.Dir) << R.Url;
        EXPECT_EQ(P.SchemeFolder, R.Folder) << R.Url;
        EXPECT_EQ(P.Scheme, R.Scheme) << R.Url;
        EXPECT_EQ(P.Host, R.Host) << R.Url;
        EXPECT_EQ(P.SchemeAndHost, std::string(R.Scheme) + R.Host) << R.Url;
    }
}

TEST(LocalPathDotSegments, Table) {
    const std::pair<const char*, const char*> Cases[] = {
        {"http://h/a/b/../c", "http://h/a/c"},
        {"http://h/a/b/../../c", "http://h/c"},
        // At the root the host stays.
        {"http://h/../c", "http://h/c"},
        {"http://h/a/../../../c", "http://h/c"},
        // The query and the fragment are not paths.
        {"http://h/a/?x=/b/../c", "http://h/a/?x=/b/../c"},
        {"http://h/a#/b/../c", "http://h/a#/b/../c"},
        {"http://h", "http://h"},
        {"/a/b/../c", "/a/c"},
        {"/../c", "/c"},
        {"a/../b", "b"},
        {"x/a/../b", "x/b"},
        {"../x", "../x"},
        {"http://h/a/..", "http://h/a/.."},
    };
    for (const auto& [In, Out] : Cases) {
        std::string U = In;
        tw::RemoveDotSegments(U);
        EXPECT_EQ(U, Out) << In;
    }
}

TEST(LocalPathHelpers, DefaultDocumentAndSpaceSegments) {
    std::string P = "host/dir/default.htm";
    tw::StripDefaultDocument(P);
    EXPECT_EQ(P, "host/dir/");
    // The default document is matched with its letter case, so a file saved as "Default.htm" keeps
    // its name.
    P = "host/dir/Default.htm";
    tw::StripDefaultDocument(P);
    EXPECT_EQ(P, "host/dir/Default.htm");
    // Only a name ending in a separator gets the document added. The empty name stays empty, so it
    // does not turn into a file in the folder itself.
    EXPECT_EQ(tw::AppendDefaultDocument("host/"), "host/default.htm");
    EXPECT_EQ(tw::AppendDefaultDocument("host/a"), "host/a");
    EXPECT_EQ(tw::AppendDefaultDocument(""), "");

    // Positions count from one here: 3 is the "%" in "a/%20/b". Plain and escaped blanks may be
    // mixed within the segment, and either kind of slash can bound it.
    EXPECT_TRUE(tw::SegmentIsOnlySpaces("a/%20/b", 3));
    EXPECT_TRUE(tw::SegmentIsOnlySpaces("a/ %20 /b", 4));
    EXPECT_TRUE(tw::SegmentIsOnlySpaces("a\\%20\\b", 3));
    // The segment needs a separator on both sides. "a/%20" has none behind it and "%20/b" none
    // before it, so neither counts.
    EXPECT_FALSE(tw::SegmentIsOnlySpaces("a/%20", 3));
    EXPECT_FALSE(tw::SegmentIsOnlySpaces("%20/b", 1));
    EXPECT_FALSE(tw::SegmentIsOnlySpaces("a/%20x/b", 3));
    EXPECT_FALSE(tw::SegmentIsOnlySpaces("a/%2/b", 3));
    // Positions 0 and 9 lie outside the three characters and must give false without reading past
    // the string.
    EXPECT_FALSE(tw::SegmentIsOnlySpaces("a/b", 0));
    EXPECT_FALSE(tw::SegmentIsOnlySpaces("a/b", 9));
}

}  // namespace
