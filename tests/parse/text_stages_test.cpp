// The text-format extractors inside the parse step: links accepted through the scanner and
// rewritten in the saved copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sys/wait.h>

#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse_step_support.h"

namespace {

using namespace tw;

// Runs small text documents through the whole parse step and checks both the links that come out
// and the bytes of the saved copy. SetUp wraps six extractor stages so that the records they
// accept land in Accepted, while Run hooks a callback that puts reported link texts in Found. Run
// must come before Urls, Has or Seen, which read those lists. Nothing empties the lists between
// runs, so each test calls Run once. The later tests take their expected links from pypdf,
// tinycss2 or aria2, started through RunCommand, and compare them as sets.
class TextStages : public h22test::ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        SetParseStages(DefaultParseStages());
        InstallTextExtractorStages();
        // The copy is taken after the text extractors are installed, so the wrappers below enclose
        // those extractors and not the defaults.
        TParseStages S = *CurrentParseStages();
        // These pointers lead into the local copy S. The wrapped stages take effect only when S is
        // handed back to SetParseStages after the loop.
        for (auto* Stage : {&S.ExtractCssLinks, &S.ExtractPlaylistLinks, &S.ExtractAsxLinks,
                            &S.ExtractXmlUrlElements, &S.ExtractPdfLinks, &S.ExtractUrlLines}) {
            // The stage is copied out before its slot is overwritten, and the lambda captures that
            // copy by value. A wrapper that called through the slot instead would call itself
            // without end.
            auto Inner = *Stage;
            *Stage = [this, Inner](ParseState& St) {
                // Set on every call, before the extractor runs, because the link context is
                // reached through the ParseState of the current parse.
                LinkContext(St).Collect = &Accepted;
                Inner(St);
            };
        }
        SetParseStages(std::move(S));
        Project->Lev = 5;
    }
    std::string Run(const std::string& Name, const std::string& Mime, const std::string& Url,
                    const std::string& Body) {
        auto R = Rec(Name, Mime, Url);
        R->Lev = 3;
        R->Img = true;
        // The hook has to be in place before Parse. It stores every reported text, repeats
        // included, so Found.size() counts reports and not distinct addresses.
        R->Work().OnFoundLink = [this](TGetRec&, const std::string& Link, std::int32_t) {
            Found.push_back(Link);
        };
        Parse(*R, Body);
        // Moving the record into Last keeps it alive after Run returns. R is empty from here on,
        // which is why the file name is read through Last.
        Last = std::move(R);
        return LoadFileToStr(Last->FName);
    }
    // Addresses come in the order of acceptance, with repeats kept.
    std::vector<std::string> Urls() const {
        std::vector<std::string> U;
        for (const auto& R : Accepted) U.push_back(R->URL);
        return U;
    }
    bool Has(const std::string& Url) const {
        // The result is held in a local because two separate Urls() calls would give begin and end
        // iterators of different vectors.
        const auto U = Urls();
        return std::find(U.begin(), U.end(), Url) != U.end();
    }
    // Found by the extractor, whether or not the project's filters then took it.
    bool Seen(const std::string& Url) const {
        const auto& U = Found;
        return std::find(U.begin(), U.end(), Url) != U.end();
    }
    std::vector<TGetRecPtr> Accepted;
    std::vector<std::string> Found;
    std::unique_ptr<TGetRec> Last;
};

TEST_F(TextStages, StyleSheetLinks) {
    const std::string Css =
        "@import \"base.css\";\n@import url(print.css);\nbody{background:url(../img/bg.png)}\n"
        "a{x:url('')}\n";
    const std::string Out = Run("style.css", "text/css", "http://example.com/css/style.css", Css);
    EXPECT_TRUE(Has("http://example.com/css/base.css")) << ::testing::PrintToString(Urls());
    EXPECT_TRUE(Has("http://example.com/css/print.css")) << ::testing::PrintToString(Urls());
    EXPECT_TRUE(Has("http://example.com/img/bg.png")) << ::testing::PrintToString(Urls());
    // The sheet has four references, but the empty url('') must yield no record, which leaves
    // three. Its text must also survive in the saved copy, as checked next.
    EXPECT_EQ(Accepted.size(), 3u) << ::testing::PrintToString(Urls());
    EXPECT_NE(Out.find("url('')"), std::string::npos) << Out;
    EXPECT_NE(Out.find("@import"), std::string::npos) << Out;
}

TEST_F(TextStages, HlsPlaylist) {
    const std::string M3u8 =
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.0,\nseg/000.ts\n#EXTINF:9.0,\n"
        "http://cdn.example.com/seg/001.ts\n#EXT-X-ENDLIST\n";
    const std::string Out = Run("index.m3u8", "application/vnd.apple.mpegurl",
                                "http://example.com/hls/index.m3u8", M3u8);
    // Seen is used instead of Has because the second segment is on another host, and whether the
    // project's filters take it is not the point here.
    EXPECT_TRUE(Seen("http://example.com/hls/seg/000.ts")) << ::testing::PrintToString(Found);
    EXPECT_TRUE(Seen("http://cdn.example.com/seg/001.ts")) << ::testing::PrintToString(Found);
    // Exactly two reports also shows that the lines starting with # are not taken for addresses.
    EXPECT_EQ(Found.size(), 2u) << ::testing::PrintToString(Found);
    EXPECT_NE(Out.find("#EXTINF:9.0,\n"), std::string::npos) << Out;
    EXPECT_NE(Out.find("#EXT-X-ENDLIST"), std::string::npos) << Out;
}

TEST_F(TextStages, ReferenceListRequestsMms) {
    const std::string Ref = "[Reference]\r\nRef1=http://example.com/v.asf\r\n";
    Run("v.asx", "video/x-ms-asf", "http://example.com/v.asx", Ref);
    ASSERT_EQ(Found.size(), 1u) << ::testing::PrintToString(Found);
    // The list names the address with http, and the reported link has the mms scheme with host and
    // path unchanged.
    EXPECT_EQ(Found[0], "mms://example.com/v.asf");
}

TEST_F(TextStages, MetalinkMirrorsBecomeAlternatives) {
    // Four url elements hold three distinct addresses: the first becomes the record, and the
    // repeated m1 address is kept once. The file lists m2 before m1, yet the mirrors are expected
    // as m1, m2.
    const std::string Meta =
        "<?xml version=\"1.0\"?><metalink><files><file name=\"f.pdf\"><resources>"
        "<url type=\"http\">http://example.com/f.pdf</url>"
        "<url type=\"http\">http://m2.example.net/f.pdf</url>"
        "<url type=\"http\">http://m1.example.net/f.pdf</url>"
        "<url type=\"http\">http://m1.example.net/f.pdf</url>"
        "</resources></file></files></metalink>";
    Run("f.metalink", "application/metalink+xml", "http://example.com/f.metalink", Meta);
    ASSERT_EQ(Accepted.size(), 1u) << ::testing::PrintToString(Found);
    EXPECT_EQ(Accepted[0]->URL, "http://example.com/f.pdf");
    // Mirrors is dereferenced on the next line, so a null here has to end the test.
    ASSERT_TRUE(Accepted[0]->Ext().Mirrors);
    const auto& M = *Accepted[0]->Ext().Mirrors;
    ASSERT_EQ(M.Count(), 2);
    EXPECT_EQ(M[0], "http://m1.example.net/f.pdf");
    EXPECT_EQ(M[1], "http://m2.example.net/f.pdf");
}

TEST_F(TextStages, PdfKeepsItsLength) {
    const std::string Pdf = "%PDF-1.4\n1 0 obj\r<</S/URI/URI(http://example.com/docs/a/very/long/path/to/report.pdf)>>\n"
                            "2 0 obj\r<</S/URI/URI(http://other.example.net/x.pdf)>>\n%%EOF\n";
    const std::string Out = Run("main.pdf", "application/pdf", "http://example.com/docs/main.pdf", Pdf);
    // A PDF's cross-reference table locates objects by byte offset, so a rewritten link has to
    // take up exactly the room of the old one or everything after it would shift.
    EXPECT_EQ(Out.size(), Pdf.size());
    EXPECT_TRUE(Has("http://example.com/docs/a/very/long/path/to/report.pdf")) << ::testing::PrintToString(Urls());
    EXPECT_NE(Out.find("%%EOF"), std::string::npos);
}

}  // namespace

namespace {

// Runs Cmd through the shell and returns its standard output; callers who want error text as well
// add 2>&1. Rc is the exit status, or -1 when the command could not be started or did not exit
// normally.
std::string RunCommand(const std::string& Cmd, int& Rc) {
    std::string Out;
    FILE* P = popen(Cmd.c_str(), "r");
    if (!P) {
        Rc = -1;
        return Out;
    }
    char Buf[4096];
    std::size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    // Called only after reading to end of file, so the child is never cut off while still writing.
    // The value is a wait status and must be decoded before use as an exit code.
    const int S = pclose(P);
    Rc = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
    return Out;
}

// A PDF made by pypdf with link annotations: the links found are the URIs pypdf lists, and the
// saved copy, links rewritten, still passes qpdf's structural check.
TEST_F(TextStages, PdfLinksMatchPypdfAndPassQpdf) {
    twtest::TempDir Dir;
    const std::string Src = Dir.str() + "/in.pdf", Script = Dir.str() + "/make.py";
    // The script prints the addresses it reads back from the written PDF, not its own input list,
    // so the expected set reflects what the file really holds.
    twtest::WriteFileBytes(Script,
                           "import sys\n"
                           "from pypdf import PdfWriter, PdfReader\n"
                           "from pypdf.generic import AnnotationBuilder\n"
                           "w = PdfWriter()\n"
                           "w.add_blank_page(width=200, height=200)\n"
                           "for i, u in enumerate(['http://example.com/docs/a/long/way/to/report.pdf',\n"
                           "                       'http://example.com/x.pdf', 'https://other.example.net/p?q=1']):\n"
                           "    w.add_annotation(0, AnnotationBuilder.link(rect=(10, 10 + 30 * i, 90, 30 + 30 * i), url=u))\n"
                           "w.write(sys.argv[1])\n"
                           "r = PdfReader(sys.argv[1])\n"
                           "for a in r.pages[0]['/Annots']:\n"
                           "    print(a.get_object()['/A']['/URI'])\n");
    int Rc = 0;
    const std::string Listed = RunCommand("/usr/bin/python3 '" + Script + "' '" + Src + "' 2>&1", Rc);
    ASSERT_EQ(Rc, 0) << "python3-pypdf is needed: " << Listed;
    std::set<std::string> Expected;
    // Splits at newlines: "a\nb\n" gives "a" from 0 to 1, then "b" from 2 to 3, and stops. Text
    // after the last newline would be dropped, but print ends each line with one.
    for (std::size_t P = 0, E; (E = Listed.find('\n', P)) != std::string::npos; P = E + 1)
        Expected.insert(Listed.substr(P, E - P));
    // Standard error is merged into Listed, so a stray warning would count as an address. The
    // exact count catches that.
    ASSERT_EQ(Expected.size(), 3u) << Listed;
    const std::string Pdf = twtest::ReadFileBytes(Src);
    const std::string Out = Run("main.pdf", "application/pdf", "http://example.com/docs/main.pdf", Pdf);
    EXPECT_EQ(std::set<std::string>(Found.begin(), Found.end()), Expected) << ::testing::PrintToString(Found);
    ASSERT_EQ(Out.size(), Pdf.size());
    const std::string Saved = Dir.str() + "/out.pdf";
    twtest::WriteFileBytes(Saved, Out);
    // qpdf exits with 3 for mere warnings, so requiring 0 rejects those too.
    const std::string Check = RunCommand("qpdf --check '" + Saved + "' 2>&1", Rc);
    EXPECT_EQ(Rc, 0) << "qpdf is needed: " << Check;
}

}  // namespace

namespace {

// The links of a style sheet are the url() values and @import strings tinycss2 finds in it,
// resolved against the sheet's address.
TEST_F(TextStages, StyleSheetLinksMatchTinycss2) {
    twtest::TempDir Dir;
    const std::string Css =
        "@charset \"utf-8\";\n@import \"base.css\" screen;\n@import url('print.css') print;\n"
        "body { background: #fff url(\"img/bg.png\") no-repeat; }\n"
        ".a { background-image: url( icons/a.gif ); }\n"
        "@font-face { font-family: X; src: url(fonts/x.woff2) format('woff2'), url('fonts/x.woff'); }\n"
        "@media screen { .b { cursor: url(c/hand.cur), auto; } }\n"
        ".c { content: 'url(not-a-link.png)'; }\n";
    const std::string Sheet = Dir.str() + "/s.css", Script = Dir.str() + "/urls.py";
    twtest::WriteFileBytes(Sheet, Css);
    // tinycss2 gives an unquoted url(...) as a url token and a quoted one as a function with a
    // string argument, hence the two branches. Rules inside an at-rule are walked twice, and the
    // set below absorbs the repeats.
    twtest::WriteFileBytes(Script,
                           "import sys, tinycss2\n"
                           "from urllib.parse import urljoin\n"
                           "base = sys.argv[2]\n"
                           "def walk(tokens):\n"
                           "    for t in tokens:\n"
                           "        if t.type == 'url': print(urljoin(base, t.value))\n"
                           "        elif t.type == 'function' and t.lower_name == 'url':\n"
                           "            for a in t.arguments:\n"
                           "                if a.type == 'string': print(urljoin(base, a.value))\n"
                           "        elif t.type == 'function': walk(t.arguments)\n"
                           "        elif t.type in ('() block', '[] block', '{} block'): walk(t.content)\n"
                           "rules = tinycss2.parse_stylesheet(open(sys.argv[1]).read())\n"
                           "for r in rules:\n"
                           "    if r.type == 'at-rule':\n"
                           "        if r.lower_at_keyword == 'import':\n"
                           "            for t in r.prelude:\n"
                           "                if t.type == 'string': print(urljoin(base, t.value))\n"
                           "            walk(r.prelude)\n"
                           "            continue\n"
                           "        walk(r.prelude)\n"
                           "        if r.content:\n"
                           "            walk(r.content)\n"
                           "            for inner in tinycss2.parse_rule_list(r.content):\n"
                           "                if inner.type == 'qualified-rule': walk(inner.content)\n"
                           "    elif r.type == 'qualified-rule': walk(r.content)\n");
    int Rc = 0;
    const std::string Base = "http://example.com/css/s.css";
    const std::string Listed =
        RunCommand("/usr/bin/python3 '" + Script + "' '" + Sheet + "' '" + Base + "' 2>&1", Rc);
    ASSERT_EQ(Rc, 0) << "python3-tinycss2 is needed: " << Listed;
    std::set<std::string> Expected;
    for (std::size_t P = 0, E; (E = Listed.find('\n', P)) != std::string::npos; P = E + 1)
        Expected.insert(Listed.substr(P, E - P));
    // The sheet holds seven real links: two imports, two backgrounds, two fonts and a cursor.
    // Fewer would mean the script missed some and the comparison proves little.
    ASSERT_GE(Expected.size(), 7u) << Listed;
    // Where the two differ: the sheet is searched as plain text, so "url(" inside a quoted
    // string is taken too (tinycss2 sees a string there).
    Expected.insert("http://example.com/css/not-a-link.png");
    Run("s.css", "text/css", Base, Css);
    EXPECT_EQ(std::set<std::string>(Found.begin(), Found.end()), Expected) << ::testing::PrintToString(Found);
}

}  // namespace

namespace {

// A metalink file read by aria2 (through a logging proxy that answers 404, so aria2 tries every
// mirror) names the same addresses our reader finds: the first is requested, the others are
// kept as its alternatives.
TEST_F(TextStages, MetalinkMirrorsMatchAria2) {
    const std::string Fixture = std::string(TW_SOURCE_DIR) + "/tests/parse/data/mirrors.metalink";
    const std::string Script = std::string(TW_SOURCE_DIR) + "/tests/parse/metalink_aria2_urls.py";
    int Rc = 0;
    // When the 90 seconds run out, timeout exits with 124 and the next check fails instead of the
    // test hanging. Standard error is left out so that it cannot mix with the addresses.
    const std::string Listed = RunCommand("timeout 90 /usr/bin/python3 '" + Script + "' '" + Fixture + "'", Rc);
    ASSERT_EQ(Rc, 0) << "aria2 is needed: " << Listed;
    std::set<std::string> Expected;
    for (std::size_t P = 0, E; (E = Listed.find('\n', P)) != std::string::npos; P = E + 1)
        Expected.insert(Listed.substr(P, E - P));
    ASSERT_EQ(Expected.size(), 3u) << Listed;
    Run("example.metalink", "application/metalink+xml", "http://example.com/example.metalink",
        twtest::ReadFileBytes(Fixture));
    ASSERT_EQ(Accepted.size(), 1u) << ::testing::PrintToString(Found);
    std::set<std::string> Ours = {Accepted[0]->URL};
    // A record without mirrors is tolerated here; the comparison then fails with one address
    // against three.
    if (Accepted[0]->Ext().Mirrors)
        for (int I = 0; I < Accepted[0]->Ext().Mirrors->Count(); ++I) {
            std::string U = (*Accepted[0]->Ext().Mirrors)[I];
            // Mirrors may still carry the XML escape, so a=1&amp;b=2 becomes a=1&b=2 before
            // comparing. Each replacement shortens the text by four characters, so the loop ends.
            for (std::size_t A; (A = U.find("&amp;")) != std::string::npos;) U.replace(A, 5, "&");
            Ours.insert(U);
        }
    EXPECT_EQ(Ours, Expected) << Listed;
}

}  // namespace
