// The string scan over real libraries: every candidate handed on lies inside a string literal as a
// real JavaScript tokenizer (acorn, under .deps/node) reports it. Candidates outside one are false
// links; their count per library is kept as a baseline that may only go down.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parse/script_scan.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

std::vector<std::pair<std::size_t, std::size_t>> StringRanges(const fs::path& File) {
    const fs::path Acorn = fs::path(TW_SOURCE_DIR) / ".deps/node/node_modules/acorn";
    const fs::path Tool = fs::path(TW_SOURCE_DIR) / "tests/parse/data/js_string_ranges.js";
    std::vector<std::pair<std::size_t, std::size_t>> R;
    const std::string Cmd = "timeout 60 node '" + Tool.string() + "' '" + Acorn.string() + "' '" + File.string() + "'";
    FILE* P = popen(Cmd.c_str(), "r");
    if (!P) return R;
    unsigned long A = 0, B = 0;
    while (std::fscanf(P, "%lu %lu", &A, &B) == 2) R.emplace_back(A, B);
    pclose(P);
    return R;
}

struct Library {
    const char* File;
    int FalseLinkBaseline;
};

class ScriptScanAcorn : public ::testing::TestWithParam<Library> {};

TEST_P(ScriptScanAcorn, CandidatesLieInsideStringLiterals) {
    const fs::path File = GetParam().File;
    ASSERT_TRUE(fs::exists(File)) << File << " (Debian package missing: scripts/deps/h30.apt)";
    ASSERT_TRUE(fs::exists(fs::path(TW_SOURCE_DIR) / ".deps/node/node_modules/acorn"))
        << "npm acorn missing: run scripts/install-deps.sh";
    std::string Text = ReadAll(File);
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);  // the working copy is lower-cased
    const auto Ranges = StringRanges(File);
    ASSERT_FALSE(Ranges.empty());
    const auto Cands = tw::ScanScriptStrings(Text);
    int False = 0;
    for (const auto& C : Cands) {
        auto It = std::upper_bound(Ranges.begin(), Ranges.end(), std::make_pair(C.Start, ~std::size_t{0}));
        bool Inside = false;
        if (It != Ranges.begin()) {
            --It;
            Inside = It->first <= C.Start && C.Start + C.Length <= It->second;
        }
        if (!Inside) {
            ++False;
            std::printf("false link outside a string: %s\n",
                        Text.substr(C.Start, std::min<std::size_t>(C.Length, 80)).c_str());
        }
    }
    RecordProperty("Candidates", static_cast<int>(Cands.size()));
    EXPECT_LE(False, GetParam().FalseLinkBaseline) << Cands.size() << " candidates";
}

INSTANTIATE_TEST_SUITE_P(Debian, ScriptScanAcorn,
                         ::testing::Values(Library{"/usr/share/javascript/jquery/jquery.js", 0},
                                           Library{"/usr/share/javascript/jquery/jquery.min.js", 0},
                                           Library{"/usr/share/javascript/underscore/underscore.js", 0},
                                           Library{"/usr/share/javascript/d3/d3.js", 1},
                                           Library{"/usr/share/javascript/mathjax/unpacked/MathJax.js", 1},
                                           Library{"/usr/share/javascript/mathjax/MathJax.js", 0},
                                           Library{"/usr/share/javascript/bootstrap4/js/bootstrap.js", 0},
                                           Library{"/usr/share/javascript/bootstrap4/js/bootstrap.bundle.min.js", 0}));

// Debian's Sphinx scripts and the CMake manual's search index (Debian's cmake-doc): nothing in them
// names a file a browser would load. The index is also read laid out one entry a line, where the
// scan sees each of its strings on its own.
TEST(ScriptScanSphinx, DocumentationScriptsGiveNoLinks) {
    const fs::path Sphinx = "/usr/share/javascript/sphinxdoc/1.0";
    const fs::path Index = "/usr/share/doc/cmake-data/html/searchindex.js";
    ASSERT_TRUE(fs::exists(Sphinx / "doctools.js")) << "Debian package missing: scripts/deps/h30.apt";
    ASSERT_TRUE(fs::exists(Index)) << "Debian package missing: scripts/deps/h30.apt";
    auto Lower = [](std::string T) {
        for (char& C : T)
            if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
        return T;
    };
    std::string Lines = Lower(ReadAll(Index));
    ASSERT_NE(Lines.find(".rst\","), std::string::npos);
    for (std::size_t P = 0; (P = Lines.find("\",\"", P)) != std::string::npos; P += 3) Lines.insert(P + 2, "\n");
    const std::pair<std::string, std::string> Scripts[] = {
        {"doctools.js", Lower(ReadAll(Sphinx / "doctools.js"))},
        {"searchtools.js", Lower(ReadAll(Sphinx / "searchtools.js"))},
        {"searchindex.js", Lower(ReadAll(Index))},
        {"searchindex.js, one entry a line", Lines},
    };
    for (const auto& [Name, Text] : Scripts) {
        std::vector<std::string> Links;
        for (const auto& C : tw::ScanScriptStrings(Text)) Links.push_back(Text.substr(C.Start, std::min<std::size_t>(C.Length, 80)));
        EXPECT_TRUE(Links.empty()) << Name << ": " << Links.size() << " links, first " << Links.front();
    }
}

}  // namespace
