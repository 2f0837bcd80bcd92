// The compiled help writer against the readers of Debian: chmlib's extract_chmLib, archmage,
// chmls of the Free Pascal utilities and python3-chm (contents tree and full-text search), and
// the writer's own edge cases.
#include "tools/chm/chm_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tw::chm {
namespace {

namespace fs = std::filesystem;

// Reads four bytes as a little-endian number: E3 04 00 00 gives 0x04E3, or 1251. The inner cast to
// uint8_t matters where char is signed, since a byte such as E3 would otherwise widen to FFFFFFE3
// and swamp the higher bytes. At + 3 must lie inside S.
std::uint32_t U32(const std::string& S, std::size_t At) {
    return std::uint32_t(std::uint8_t(S[At])) | std::uint32_t(std::uint8_t(S[At + 1])) << 8 |
           std::uint32_t(std::uint8_t(S[At + 2])) << 16 | std::uint32_t(std::uint8_t(S[At + 3])) << 24;
}

// The files of a small site: name -> bytes.
std::map<std::string, std::string> SiteFiles() {
    std::map<std::string, std::string> F;
    F["contents.htm"] = "<html><head><title>Contents</title></head><body><a href=\"www.a.com/index.htm\">Site</a></body></html>";
    // The search test asks for this number without its comma, as "1234.5", and for the accented
    // word of the next page as "cafe".
    F["www.a.com/index.htm"] = "<html><head><title>Welcome home</title></head><body>Alpha beta gamma <b>delta</b> 1,234.5</body></html>";
    F["www.a.com/docs/page two.htm"] = "<html><head><title>Second</title></head><body>beta again and Caf&eacute; zeta</body></html>";
    std::string Big;
    // The numbers wrap at 5000 and one round of words takes 43,890 bytes, so the page holds
    // word4999 four times. "omega" follows them all, so finding it shows that indexing reached the
    // end of a large page.
    for (int I = 0; Big.size() < 200000; ++I) Big += "word" + std::to_string(I % 5000) + " ";
    F["www.a.com/docs/big.htm"] = "<html><head><title>Big</title></head><body>" + Big + "omega</body></html>";
    std::string Binary;
    // Without the shifted part the bytes would repeat every 256; with it, byte 0 is 0 and byte 256
    // is 1.
    for (int I = 0; I < 70000; ++I) Binary += char((I * 31) ^ (I >> 8));
    F["www.a.com/img/x.gif"] = Binary;
    return F;
}

// Writes the site as a help file with contents and search; answers its path.
fs::path WriteSite(const twtest::TempDir& Dir, const std::map<std::string, std::string>& Files,
                   std::uint32_t Lcid = 1033) {
    const fs::path Src = Dir.path() / "src";
    const std::string Root = Dir.str() + "/";
    const fs::path Chm = Dir.path() / "site.chm";
    TChmFileWithTOC F(Root, Chm.string());
    F.SetFullText(true);
    // A reference, so the settings land in the writer itself, all of them before BeginWrite.
    TChmHeader& H = F.Header();
    H.SetShowToolbar(true);
    H.SetToolbarButtons(14831);
    H.ContentsFile = "toc.hhc";
    H.KeepContents = true;
    H.SetFavoritesTab(true);
    H.SetSearchTab(true);
    H.FullTextSearch = true;
    H.Title = "Site - Tarnwell HTML Help";
    H.SetLanguage(Lcid);
    H.SetDefaultTopic("contents.htm");
    F.BeginWrite();
    F.AddTocFolder("Site \"one\"", "contents.htm");
    for (const auto& [Name, Bytes] : Files) {
        const fs::path P = Src / Name;
        fs::create_directories(P.parent_path());
        twtest::WriteFileBytes(P, Bytes);
        F.AddFile(Name, P.string());
        // contents.htm is already the folder's own topic, and the gif is no page. The three pages
        // left each get a contents entry and are indexed from their copy on disk.
        if (Name.find(".htm") != std::string::npos && Name != "contents.htm") {
            F.AddTocItem(Name, Name);
            F.IndexPageFile(P.string());
        }
    }
    F.CloseTocFolder();
    F.FinishToc();
    F.Finish();
    return Chm;
}

// archmage puts a "show framing" script after the body tag of every page it extracts.
std::string WithoutFramingScript(std::string Page) {
    const std::string Start = "<script language=\"javascript\">\nif (window.name != \"content\")";
    const std::size_t A = Page.find(Start);
    // A page without the script comes back unchanged, so the same comparison serves both tools and
    // the binary file too.
    if (A == std::string::npos) return Page;
    const std::size_t B = Page.find("</script>", A);
    // The 9 is the length of the closing tag, which goes as well. With no closing tag the page
    // stays as it is and the comparison fails.
    if (B != std::string::npos) Page.erase(A, B + 9 - A);
    return Page;
}

TEST(ChmFile, ChmLibAndArchmageExtractEveryFileUnchanged) {
    twtest::TempDir Dir;
    const auto Files = SiteFiles();
    const fs::path Chm = WriteSite(Dir, Files);
    for (const char* Tool : {"extract_chmLib", "archmage"}) {
        const fs::path Out = Dir.path() / (std::string("out-") + Tool);
        const auto R = std::string(Tool) == "archmage"
                           ? twtest::RunProgram({"archmage", "-x", Chm.string(), Out.string()})
                           : twtest::RunProgram({"extract_chmLib", Chm.string(), Out.string()});
        ASSERT_EQ(R.exitCode, 0) << Tool << ": " << R.out;
        for (const auto& [Name, Bytes] : Files) {
            ASSERT_TRUE(fs::exists(Out / Name)) << Tool << " " << Name;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, one of which
            // is over 200,000 bytes.
            EXPECT_TRUE(WithoutFramingScript(twtest::ReadFileBytes(Out / Name)) == Bytes)
                << Tool << " " << Name;
        }
    }
    // Looks only at the top level, where site.chm is written: no name holding ".~tw" may remain
    // there once the writer has finished.
    for (const auto& E : fs::directory_iterator(Dir.path()))
        EXPECT_EQ(E.path().filename().string().find(".~tw"), std::string::npos) << E.path();
}

TEST(ChmFile, ChmlsPrintsTheSystemWindowsAndTopics) {
    twtest::TempDir Dir;
    const fs::path Chm = WriteSite(Dir, SiteFiles());
    // The expected lines below include the tool's own wording and column spacing, so they are tied
    // to this version of chmls.
    const auto System = twtest::RunProgram({"chmls-3.2.2", "printsystem", Chm.string()});
    EXPECT_NE(System.out.find("Default topic from [options]  :contents.htm"), std::string::npos) << System.out;
    EXPECT_NE(System.out.find("Title from [options]          :Site - Tarnwell HTML Help"), std::string::npos);
    // 1033 is US English, the default Lcid of WriteSite.
    EXPECT_NE(System.out.find("LCID from HHP file                : 1033"), std::string::npos);
    EXPECT_NE(System.out.find("one if fullttext search is on     : 1"), std::string::npos);
    EXPECT_NE(System.out.find("Contents file from [options]  :toc.hhc"), std::string::npos);
    const auto Windows = twtest::RunProgram({"chmls-3.2.2", "printwindows", Chm.string()});
    EXPECT_NE(Windows.out.find("toc.hhc"), std::string::npos) << Windows.out;
    EXPECT_NE(Windows.out.find("Site - Tarnwell HTML Help"), std::string::npos) << Windows.out;
    const auto Topics = twtest::RunProgram({"chmls-3.2.2", "printtopics", Chm.string()});
    EXPECT_NE(Topics.out.find("www.a.com/docs/page two.htm"), std::string::npos) << Topics.out;
    const auto Idx = twtest::RunProgram({"chmls-3.2.2", "printidxhdr", Chm.string()});
    EXPECT_NE(Idx.out.find("T#SM"), std::string::npos) << Idx.out;
}

TEST(ChmFile, PythonChmReadsTheContentsAndSearches) {
    twtest::TempDir Dir;
    const fs::path Chm = WriteSite(Dir, SiteFiles());
    // The first argument is the help file and the rest are words to look up, as whole words and
    // not in titles only. A failed load trips the assert and so gives a nonzero exit code. Sorting
    // the found paths keeps the output independent of the order in which the dictionary holds
    // them.
    const std::string Script =
        "import sys\n"
        "from chm import chm\n"
        "f = chm.CHMFile()\n"
        "assert f.LoadCHM(sys.argv[1])\n"
        "print('searchable', f.IsSearchable())\n"
        "t = f.GetTopicsTree()\n"
        "print('tree', t is not None and b'page two.htm' in t)\n"
        "for w in sys.argv[2:]:\n"
        "    partial, found = f.Search(w.encode(), 1, 0)\n"
        "    print(w, sorted(v.decode() for v in found.values()))\n";
    twtest::WriteFileBytes(Dir.path() / "s.py", Script);
    // The full path picks the system's Python rather than whichever comes first on PATH.
    const auto R = twtest::RunProgram({"/usr/bin/python3", (Dir.path() / "s.py").string(), Chm.string(),
                                       "beta", "delta", "omega", "word4999", "cafe", "1234.5", "nothere"});
    ASSERT_EQ(R.exitCode, 0) << R.out;
    EXPECT_EQ(R.out,
              "searchable True\ntree True\n"
              "beta ['www.a.com/docs/page two.htm', 'www.a.com/index.htm']\n"
              "delta ['www.a.com/index.htm']\n"
              "omega ['www.a.com/docs/big.htm']\n"
              "word4999 ['www.a.com/docs/big.htm']\n"
              "cafe ['www.a.com/docs/page two.htm']\n"
              "1234.5 ['www.a.com/index.htm']\n"
              "nothere []\n");
}

TEST(ChmFile, StringTableBlocks) {
    TStringTable T;
    EXPECT_EQ(T.Add(""), 0u);
    // With its closing zero this string needs 4097 bytes, more than a block, so it is not stored
    // and gets offset 0, the same as the empty string. That is why "ab" lands at 1, and the table
    // is then 4 bytes long: the leading zero, two letters and a zero.
    EXPECT_EQ(T.Add(std::string(4096, 'x')), 0u);
    EXPECT_EQ(T.Add("ab"), 1u);
    EXPECT_EQ(T.Bytes().size(), 4u);
    // 4095 bytes and its zero fit a block; it cannot start at 4 of the first block.
    const std::uint32_t Long = T.Add(std::string(4095, 'y'));
    // Only 4092 bytes are left in the first block, so they are filled with the start of the string
    // and the whole of it begins at 4096. It ends exactly at 8192, where "z" then opens a third
    // block.
    EXPECT_EQ(Long, 4096u);
    EXPECT_EQ(T.Bytes().size(), 8192u);
    EXPECT_EQ(T.Bytes().substr(4, 4092), std::string(4092, 'y'));  // filler, never addressed
    EXPECT_EQ(T.Add("z"), 8192u);
}

// 342 is the smallest count that spills the URL table into a second block: 341 entries of 12 bytes
// take 4092, and four more bytes close the block at 4096. The last entry therefore starts at 4096
// instead of 4092, which also explains the extra 4 in the expected size.
TEST(ChmFile, TopicTablesOf342Topics) {
    twtest::TempDir Dir;
    TChmFile F(Dir.str() + "/", (Dir.path() / "t.chm").string());
    F.BeginWrite();
    for (int I = 0; I < 342; ++I) F.AddTopic(I == 5 ? "" : "T" + std::to_string(I), "p" + std::to_string(I) + ".htm");
    std::string Topics, UrlStr, UrlTbl;
    F.TopicFiles(Topics, UrlStr, UrlTbl);
    EXPECT_EQ(Topics.size(), 342u * 16);
    EXPECT_EQ(UrlTbl.size(), 342u * 12 + 4);
    EXPECT_EQ(U32(UrlTbl, 341 * 12), 4096u);
    EXPECT_EQ(U32(UrlTbl, 4096 + 4), 341u);   // the last entry's topic number
    EXPECT_EQ(U32(Topics, 341 * 16 + 8), 4096u);  // the last topic names that entry
    // Topic 5 was added with an empty title, and its title field holds all ones instead of an
    // offset.
    EXPECT_EQ(U32(Topics, 5 * 16 + 4), 0xFFFFFFFFu);
    EXPECT_EQ(U32(Topics, 341 * 16), 0u);
    // Topic 340 has its own offset, 5440, in its first field, while the last topic has zero there.
    EXPECT_EQ(U32(Topics, 340 * 16), 340u * 16);
    // Entry 7 starts at 84, and its field at 92 gives a position in the URL strings. The text
    // itself begins 8 bytes after that position; seven bytes are compared so that the closing zero
    // is checked too.
    const std::uint32_t Url = U32(UrlTbl, 12 * 7 + 8);
    EXPECT_EQ(UrlStr.substr(Url + 8, 7), "p7.htm" + std::string(1, '\0'));
    F.Abandon();
}

TEST(ChmFile, PlainFileHasNoTopicsAndAnEmptyIndex) {
    twtest::TempDir Dir;
    const fs::path Chm = Dir.path() / "plain.chm";
    {
        TChmFile F(Dir.str() + "/", Chm.string());
        F.Header().SetToolbarButtons(2471);
        F.Header().SetMaximized(true);
        F.Header().SetDefaultTopic("a.htm");
        F.BeginWrite();
        F.AddBuffer("a.htm", "<html>x</html>");
        F.Finish();
    }
    const auto L = twtest::RunProgram({"chmls-3.2.2", "-n", "list", Chm.string()});
    // No page was indexed and no topic added, so the topics file must be left out, while the
    // search index is still listed.
    EXPECT_EQ(L.out.find("#TOPICS"), std::string::npos) << L.out;
    EXPECT_NE(L.out.find("$FIftiMain"), std::string::npos);
    const auto Out = Dir.path() / "x";
    ASSERT_EQ(twtest::RunProgram({"extract_chmLib", Chm.string(), Out.string()}).exitCode, 0);
    EXPECT_EQ(twtest::ReadFileBytes(Out / "a.htm"), "<html>x</html>");
    // The index may be missing after extraction or be there with no bytes; only one with content
    // fails.
    EXPECT_FALSE(fs::exists(Out / "$FIftiMain") && fs::file_size(Out / "$FIftiMain") > 0);
    // An existing file is never overwritten.
    EXPECT_THROW(TChmFile(Dir.str() + "/", Chm.string()), TChmError);
}

TEST(ChmFile, RussianLanguageWritesCodePage1251) {
    twtest::TempDir Dir;
    TChmFile F(Dir.str() + "/", (Dir.path() / "r.chm").string());
    F.Header().SetLanguage(1049);
    const std::string Obj = F.ObjInstFile();
    // The code page and language stand at 48 and 52 and again 16 and 12 bytes from the end, and
    // both pairs must agree. The writer G below keeps its default language and gets 1252.
    EXPECT_EQ(U32(Obj, 48), 1251u);
    EXPECT_EQ(U32(Obj, 52), 1049u);
    EXPECT_EQ(U32(Obj, Obj.size() - 16), 1251u);
    EXPECT_EQ(U32(Obj, Obj.size() - 12), 1049u);
    TChmFile G(Dir.str() + "/", (Dir.path() / "e.chm").string());
    EXPECT_EQ(U32(G.ObjInstFile(), 48), 1252u);
    // The .ru host gives Russian, 1049, and the .org host gives 1033.
    EXPECT_EQ(LanguageOfHost("www.yandex.ru"), 1049u);
    EXPECT_EQ(LanguageOfHost("debian.org"), 1033u);
}

// Neither Finish nor Abandon is called, so the destructor at the end of the inner block has to
// remove whatever BeginWrite and AddBuffer put on disk. The folder must be wholly empty, which
// covers temporary files as well as gone.chm.
TEST(ChmFile, AbandonedFileLeavesNothing) {
    twtest::TempDir Dir;
    {
        TChmFile F(Dir.str() + "/", (Dir.path() / "gone.chm").string());
        F.BeginWrite();
        F.AddBuffer("a.htm", std::string(100000, 'a'));
    }
    EXPECT_TRUE(fs::is_empty(Dir.path()));
}

}  // namespace
}  // namespace tw::chm
