// The tag scanners against a real HTML parser: for every tag of the tag table, each href, src,
// background and action value that html5lib reports for a page is also found by our scanners
// (NextTag, FindAttributeValue, SkipToAttrValue and the pending tag after an event handler,
// walked as the HTML walk walks them). Our scanners may find more (tags inside comments and
// scripts); they must not find less, apart from the known differences listed below.
//
// Pages: a small fixture written to hold the awkward cases, and a sample of a real
// documentation set installed from Debian (cmake-doc: every third of its ~1,900 pages, which
// keeps the run to a few seconds; the reference parser is the slow part).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "parse/tag_scan.h"
#include "parse_text.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-html5lib
constexpr const char* kCorpus = "/usr/share/doc/cmake-doc/html";

// ---- Known differences ----------------------------------------------------------------------
// 1. A value that cannot begin a link for our value reader (its first character is none of
//    " # ' ( . / 0-9 ? _ a-z), for example "%7Euser/", "~user/", "@x" or a byte above 127:
//    the walk does not follow such values, so it does not look for them.
// 2. An empty unquoted value ("href=>"): there is no value to follow.
// 3. Named character references other than &amp; &lt; &gt; &quot; &apos; inside a value: we
//    keep the value's raw text; the comparison decodes only those and numeric references.
bool KnownDifference(const std::string& Value) {
    if (Value.empty()) return true;
    const unsigned char C = static_cast<unsigned char>(Value[0]);
    const bool Starts = C == '"' || C == '#' || C == '\'' || C == '(' || C == '.' || C == '/' ||
                        (C >= '0' && C <= '9') || C == '?' || C == '_' || (C >= 'a' && C <= 'z') ||
                        (C >= 'A' && C <= 'Z');
    return !Starts;
}

std::string Unescape(const std::string& S) {
    std::string R;
    for (std::size_t I = 0; I < S.size(); ++I) {
        if (S[I] == '\\' && I + 1 < S.size()) {
            const char N = S[++I];
            R.push_back(N == 't' ? '\t' : N == 'n' ? '\n' : N == 'r' ? '\r' : N);
        } else {
            R.push_back(S[I]);
        }
    }
    return R;
}

// The basic character references a link value holds in practice, decoded.
std::string DecodeRefs(const std::string& S) {
    std::string R;
    for (std::size_t I = 0; I < S.size();) {
        if (S[I] == '&') {
            const std::size_t Semi = S.find(';', I);
            if (Semi != std::string::npos && Semi - I <= 8) {
                const std::string Name = S.substr(I + 1, Semi - I - 1);
                long Code = -1;
                if (Name == "amp") Code = '&';
                else if (Name == "lt") Code = '<';
                else if (Name == "gt") Code = '>';
                else if (Name == "quot") Code = '"';
                else if (Name == "apos") Code = '\'';
                else if (Name.size() > 1 && Name[0] == '#' && (Name[1] == 'x' || Name[1] == 'X'))
                    Code = std::strtol(Name.c_str() + 2, nullptr, 16);
                else if (Name.size() > 1 && Name[0] == '#')
                    Code = std::strtol(Name.c_str() + 1, nullptr, 10);
                if (Code > 0 && Code < 128) {
                    R.push_back(static_cast<char>(Code));
                    I = Semi + 1;
                    continue;
                }
            }
        }
        R.push_back(S[I++]);
    }
    return R;
}

std::string Trim(const std::string& S) {
    const std::size_t B = S.find_first_not_of(" \t\r\n\f");
    if (B == std::string::npos) return {};
    const std::size_t E = S.find_last_not_of(" \t\r\n\f");
    return S.substr(B, E - B + 1);
}

bool IsLinkAttr(std::string_view N) {
    return N == "href" || N == "src" || N == "background" || N == "action";
}

// The link attributes a row reads.
std::vector<std::string_view> RowAttrs(const TTagEntry& E) {
    std::vector<std::string_view> R;
    if (!E.Attr1.IsEndMarker() && IsLinkAttr(E.Attr1.Name())) R.push_back(E.Attr1.Name());
    if (!E.Attr2.IsEndMarker() && IsLinkAttr(E.Attr2.Name())) R.push_back(E.Attr2.Name());
    if (IsLinkAttr(E.Attr3Name())) R.push_back(E.Attr3Name());
    return R;
}

// The row our scanner reports for an element of this name (-1: none of the table's tags).
int RowOfElement(const std::string& Tag) {
    twtest::PageText T("<" + Tag + " ");
    const int Row = NextTag(T.State, T.At(0));
    return Row >= 0 && Row < kFirstEventRow ? Row : -1;
}

// Our scanners over one page: the set of (attribute, value) pairs they find.
std::set<std::pair<std::string, std::string>> ScanPage(const std::string& Bytes) {
    std::set<std::pair<std::string, std::string>> Found;
    twtest::PageText T(Bytes);
    ParseState& S = T.State;
    auto Take = [&](std::string_view Attr, const char* NameAt) {
        const char* V = NameAt;
        const char* End = SkipToAttrValue(S, V, false);
        if (V == nullptr) return;
        Found.emplace(std::string(Attr),
                      Trim(DecodeRefs(std::string(ToOrigPos(S, V), static_cast<std::size_t>(End - V)))));
    };
    std::map<const char*, std::string> PendingNames;
    const char* P = T.At(0);
    for (int Row = NextTag(S, P); Row >= 0; Row = NextTag(S, P)) {
        const TTagEntry& E = S.TagTable[static_cast<std::size_t>(Row)];
        const char* At = E.Found;
        if (Row == kTagVar && PendingNames.count(At)) {
            Take(PendingNames[At], At);
        } else if (Row < kFirstEventRow) {
            for (std::string_view A : RowAttrs(E)) {
                const int PendingBefore = S.PendingTag;
                const char* N = FindAttributeValue(S, At, A, false, true, true, true);
                if (N) {
                    Take(A, N);
                } else if (PendingBefore < 0 && S.PendingTag == kTagVar) {
                    PendingNames[S.PendingTagPos] = std::string(A);
                    // One pending tag at a time, as in the walk: the others of the tag are
                    // looked for again when the walk meets the pending position.
                    break;
                }
            }
        }
        P = At + 1;
    }
    return Found;
}

struct Miss {
    std::string File, Tag, Attr, Value;
};

// Runs the reference over the files and compares; answers the misses and counts the values.
std::vector<Miss> Compare(const std::vector<std::string>& Files, std::size_t& Checked) {
    std::vector<std::string> Argv = {kPython, std::string(TW_SOURCE_DIR) + "/tests/parse/html_refs.py"};
    Argv.insert(Argv.end(), Files.begin(), Files.end());
    const twtest::RunResult R = twtest::RunProgram(Argv);
    EXPECT_EQ(R.exitCode, 0) << "the reference parser failed (is python3-html5lib installed?)";
    std::vector<Miss> Misses;
    std::string File;
    std::set<std::pair<std::string, std::string>> Ours;
    std::size_t Pos = 0;
    while (Pos < R.out.size()) {
        std::size_t Nl = R.out.find('\n', Pos);
        if (Nl == std::string::npos) Nl = R.out.size();
        const std::string Line = R.out.substr(Pos, Nl - Pos);
        Pos = Nl + 1;
        std::vector<std::string> F;
        for (std::size_t B = 0;;) {
            const std::size_t T = Line.find('\t', B);
            F.push_back(Line.substr(B, T == std::string::npos ? std::string::npos : T - B));
            if (T == std::string::npos) break;
            B = T + 1;
        }
        if (F.size() == 2 && F[0] == "F") {
            File = Unescape(F[1]);
            Ours = ScanPage(twtest::ReadFileBytes(File));
            continue;
        }
        if (F.size() != 4 || F[0] != "R") continue;
        const std::string Tag = Unescape(F[1]), Attr = F[2], Value = Unescape(F[3]);
        const int Row = RowOfElement(Tag);
        if (Row < 0) continue;
        const auto Attrs = RowAttrs(TemplateTagTable()[static_cast<std::size_t>(Row)]);
        if (std::find(Attrs.begin(), Attrs.end(), Attr) == Attrs.end()) continue;
        const std::string Want = Trim(Value);
        if (KnownDifference(Want)) continue;
        ++Checked;
        if (!Ours.count({Attr, Want})) Misses.push_back({File, Tag, Attr, Want});
    }
    return Misses;
}

void Report(const std::vector<Miss>& Misses) {
    for (std::size_t I = 0; I < Misses.size() && I < 30; ++I)
        ADD_FAILURE() << Misses[I].File << ": <" << Misses[I].Tag << " " << Misses[I].Attr << "=\""
                      << Misses[I].Value << "\"> not found by the scanner";
}

TEST(HtmlReference, FixtureWithAwkwardAttributes) {
    std::size_t Checked = 0;
    const auto Misses = Compare({twtest::Fixture("parse/tricky.html").string()}, Checked);
    EXPECT_GE(Checked, 35u);
    EXPECT_TRUE(Misses.empty());
    Report(Misses);
}

TEST(HtmlReference, DocumentationCorpus) {
    std::vector<std::string> Files;
    ASSERT_TRUE(fs::exists(kCorpus)) << kCorpus << " is missing (Debian package cmake-doc)";
    for (const auto& E : fs::recursive_directory_iterator(kCorpus))
        if (E.path().extension() == ".html") Files.push_back(E.path().string());
    std::sort(Files.begin(), Files.end());
    ASSERT_GE(Files.size(), 300u);
    std::vector<std::string> Sample;
    for (std::size_t I = 0; I < Files.size(); I += 3) Sample.push_back(Files[I]);
    std::size_t Checked = 0;
    const auto Misses = Compare(Sample, Checked);
    EXPECT_GE(Checked, 10000u);
    EXPECT_TRUE(Misses.empty()) << Misses.size() << " of " << Checked << " values missed";
    Report(Misses);
}

}  // namespace
}  // namespace tw
