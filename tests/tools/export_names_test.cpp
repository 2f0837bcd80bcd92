// Export names and the link mapping: flattening, standard extensions, the Joliet form with its
// suffixes, redirect stubs, default documents, fragments and the online fallback.
#include "tools/export_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "store/descr_file.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

TNamingSettings Settings(TExportTarget Target = TExportTarget::Folder) {
    TNamingSettings S;
    S.Target = Target;
    return S;
}

TEST(ExportNames, FlatteningAndStandardExtensions) {
    struct Case {
        const char* Name;
        bool NoSubfolders;
        int NamesFormat;
        std::string Stored, Type, Exported;
    };
    const std::vector<Case> Cases = {
        {"flattened folder", true, 0, "www.a.com\\docs\\a.htm", "text/html", "docs_a.htm"},
        {"file in the host folder keeps its name", true, 0, "www.a.com\\a.htm", "text/html", "a.htm"},
        {"the contents page's name is taken", true, 0, "www.a.com\\contents.htm", "text/html", "contents0.htm"},
        {"Joliet and flattened", true, 2, "www.a.com\\old.site\\a.htm", "text/html", "old_site_a.htm"},
        {"php page", false, 0, "www.a.com\\list.php", "text/html", "www.a.com\\list.htm"},
        {"aspx page", false, 0, "www.a.com\\list.aspx", "text/html", "www.a.com\\list.aspx.htm"},
        {"jpeg without extension", false, 0, "www.a.com\\photo", "image/jpeg", "www.a.com\\photo.jpg"},
        {"jpeg is a kept extension", false, 0, "www.a.com\\photo.jpeg", "image/jpeg", "www.a.com\\photo.jpeg"},
        {"type parameters", false, 0, "www.a.com\\s", "text/css; charset=utf-8", "www.a.com\\s.css"},
        {"plain text named html", false, 0, "www.a.com\\x.shtml", "text/plain", "www.a.com\\x.htm"},
        {"xml feed", false, 0, "www.a.com\\feed", "application/rss+xml", "www.a.com\\feed.xml"},
        {"unknown type", false, 0, "www.a.com\\data.bin", "application/octet-stream", "www.a.com\\data.bin"},
    };
    for (const Case& C : Cases) {
        TNamingSettings S = Settings();
        S.NoSubfolders = C.NoSubfolders;
        S.NamesFormat = C.NamesFormat;
        S.StandardExtensions = true;
        TExportNaming N(S);
        N.SetProject("\\nowhere\\", "\\nowhere\\", false, false, false);
        EXPECT_EQ(N.ExportedName(C.Stored, "\\nowhere\\" + C.Stored, C.Type), C.Exported) << C.Name;
        // The same stored path always gets the same name.
        EXPECT_EQ(N.ExportedName(C.Stored, "\\nowhere\\" + C.Stored, C.Type), C.Exported) << C.Name;
    }
}

TEST(ExportNames, RepeatedFlatNamesGetCounters) {
    TNamingSettings S = Settings();
    S.NoSubfolders = true;
    TExportNaming N(S);
    N.SetProject("\\n\\", "\\n\\", false, false, false);
    EXPECT_EQ(N.ExportedName("h.com\\page.htm", "", "text/html"), "page.htm");
    EXPECT_EQ(N.ExportedName("h2.com\\page.htm", "", "text/html"), "page0.htm");
    EXPECT_EQ(N.ExportedName("h3.com\\page.htm", "", "text/html"), "page1.htm");
    EXPECT_EQ(N.ExportedName("h4.com\\readme", "", ""), "readme");
    EXPECT_EQ(N.ExportedName("h5.com\\readme", "", ""), "readme0");
}

TEST(ExportNames, JolietSegments) {
    TNamingSettings S = Settings();
    S.NamesFormat = 2;
    TExportNaming N(S);
    N.SetProject("\\n\\", "\\n\\", false, false, false);
    const std::string Short(64, 'a');
    EXPECT_EQ(N.JolietSegment(Short, ""), Short);  // 64 characters are kept
    EXPECT_EQ(N.JolietSegment("a+b=c&d.htm", ""), "abcd.htm");  // outside the set: removed
    EXPECT_EQ(N.JolietSegment("caf\xC3\xA9.htm", ""), "cafc3a9.htm");
    const std::string Long = std::string(70, 'x') + ".htm";
    const std::string First = N.JolietSegment(Long, "d\\");
    EXPECT_EQ(First, std::string(53, 'x') + "~1.htm");
    // Taken in the same folder: the next candidates.
    std::string Taken = "d\\" + Long;
    N.ConvertPathNames(Taken, {});  // registers d\xxx~1.htm
    std::string Path = "d\\" + std::string(70, 'x') + "y.htm";
    N.ConvertPathNames(Path, {});
    EXPECT_EQ(Path, "d\\" + std::string(52, 'x') + "~2.htm");
    // A long extension is cut to five characters of the extension set.
    EXPECT_EQ(N.JolietSegment(std::string(70, 'z') + ".abcdefgh", ""), std::string(53, 'z') + "~1.abcde");
    EXPECT_EQ(N.JolietSegment(".hidden", ""), "~1.hidden");
}

// A small store with a redirect stub, a folder with its default document and a missing file.
struct Store {
    twtest::TempDir Dir;
    std::string Base;
    Store() {
        Base = FromSystemPath(Dir.str()) + "\\";
        Put("h.com/b/c.htm", "target");
        Put("h.com/a/old.htm",
            "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=../b/c.htm\"><TITLE>302 File moved</TITLE></HEAD></HTML>");
        Put("h.com/a/twice.htm",
            "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=old.htm\"><TITLE>302 File moved</TITLE></HEAD></HTML>");
        Put("h.com/a/up.htm",
            "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=../../../../etc/passwd\"><TITLE>302 File moved</TITLE></HEAD></HTML>");
        Put("h.com/dir/default.htm", "folder page");
        Put("h.com/p.htm", "page");
    }
    void Put(const std::string& Rel, const std::string& Bytes) {
        const fs::path P = Dir.path() / Rel;
        fs::create_directories(P.parent_path());
        twtest::WriteFileBytes(P, Bytes);
    }
};

std::string Mapped(TExportNaming& N, std::string Link, std::int32_t Kind = 2) {
    N.MapExportedLink(nullptr, Link, Kind, false);
    return Link;
}

TEST(ExportNames, LinkMapping) {
    Store St;
    TExportNaming N(Settings());
    N.SetProject(St.Base, St.Base, false, false, false);
    N.SetWalkCaches(true);
    EXPECT_EQ(Mapped(N, "h.com/a/old.htm"), "h.com/b/c.htm");
    EXPECT_EQ(Mapped(N, "h.com/a/twice.htm"), "h.com/b/c.htm");  // a stub to a stub, once more
    EXPECT_EQ(Mapped(N, "h.com/a/up.htm"), "h.com/a/up.htm");   // never above the base folder
    EXPECT_EQ(Mapped(N, "h.com/dir"), "h.com/dir/default.htm");
    EXPECT_EQ(Mapped(N, "h.com/p.htm#top"), "h.com/p.htm#top");
    EXPECT_EQ(Mapped(N, "H.COM/P.HTM"), "h.com/p.htm");
    // Exported names are lower case, applet links too (their files are exported so).
    EXPECT_EQ(Mapped(N, "h.com/Applet.class", 3), "h.com/applet.class");
    EXPECT_EQ(Mapped(N, "h.com/a%20b(1).htm"), "h.com/a%20b%281%29.htm");
    EXPECT_EQ(Mapped(N, "h.com/a%20b.swf", 8), "h.com/a b.swf");  // not re-escaped in a folder
    EXPECT_EQ(Mapped(N, "pagead2.googlesyndication.com/pagead/show_ads.js"), ".");
    // A link holding a NUL byte names no stored file. The file system would read only the part
    // before the NUL, the download folder itself, which once made the look-up of overflow
    // folders ("x\0y\%&Ovr0", "…Ovr1", …) find a folder every time and never end.
    const std::string Nul("\0\0\x14" "co0lhdht\x14" "h.c/dir", 19);
    EXPECT_EQ(Mapped(N, Nul, 0).find("ovr"), std::string::npos);
}

TEST(ExportNames, MissingFileKeepsItsOnlineUrl) {
    Store St;
    TExportNaming N(Settings());
    N.SetProject(St.Base, St.Base, false, true, false);
    EXPECT_EQ(Mapped(N, "h.com/gone.htm"), "http://h.com/gone.htm");
    TExportNaming Mht(Settings(TExportTarget::Mht));
    Mht.SetProject(St.Base, St.Base, false, false, false);
    EXPECT_EQ(Mapped(Mht, "h.com/p.htm"), "http://h.com/p.htm");
    EXPECT_EQ(Mapped(Mht, "https@h.com/x.css"), "https://h.com/x.css");
}

TEST(ExportNames, StubReader) {
    EXPECT_EQ(TExportNaming::StubTarget("<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=x/y.htm\"><TITLE>302 File moved</TITLE></HEAD></HTML>"),
              "x/y.htm");
    EXPECT_EQ(TExportNaming::StubTarget("<html>plain page</html>"), "");
    EXPECT_EQ(TExportNaming::StubTarget(""), "");
}

}  // namespace
}  // namespace tw
