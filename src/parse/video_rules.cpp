// Video-site rule files; see video_rules.h.
#include "parse/video_rules.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace tw {
namespace {

// Only the ASCII letters A to Z change, whatever the locale; bytes of a multi-byte character pass
// through untouched.
std::string Lowered(std::string_view S) {
    std::string R(S);
    for (char& C : R)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    return R;
}

// key (lower-cased) -> value; the first line with a key wins.
std::map<std::string, std::string> ReadLines(std::string_view Text) {
    std::map<std::string, std::string> M;
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t E = Text.find('\n', Pos);
        if (E == std::string_view::npos) E = Text.size();
        std::string_view Line = Text.substr(Pos, E - Pos);
        // When the last line has no line feed, E is the text size, so Pos lands one past it and
        // the loop ends.
        Pos = E + 1;
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        // The split is at the first equals sign, so a value may hold more of them, as a URL with a
        // query does. Neither side is trimmed: a blank before the sign becomes part of the key,
        // and lookups of the plain key then miss it.
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string_view::npos) continue;
        M.emplace(Lowered(Line.substr(0, Eq)), std::string(Line.substr(Eq + 1)));
    }
    return M;
}

// A missing key, text that does not start with a number, a negative number and one too big for int
// all give 0. Digits followed by other text still count ("3x" gives 3), and larger numbers are cut
// to Max, which bounds the loops in ReadFromStrings.
int Count(const std::map<std::string, std::string>& M, const std::string& Key, int Max) {
    auto It = M.find(Key);
    if (It == M.end()) return 0;
    int N = 0;
    const std::string& V = It->second;
    auto [P, Ec] = std::from_chars(V.data(), V.data() + V.size(), N);
    (void)P;
    if (Ec != std::errc() || N < 0) return 0;
    return std::min(N, Max);
}

// A missing key and a key with an empty value look the same to the caller.
std::string Value(const std::map<std::string, std::string>& M, const std::string& Key) {
    auto It = M.find(Key);
    return It == M.end() ? std::string() : It->second;
}

}  // namespace

// Splits at commas and blanks, except inside double quotes: a, "b c",d gives the three items a, b
// c and d. Empty items, quoted ones included, are dropped, and an unclosed quote takes the rest of
// the text.
std::vector<std::string> CommaTextItems(std::string_view T) {
    std::vector<std::string> Out;
    std::size_t P = 0;
    while (P < T.size()) {
        while (P < T.size() && (T[P] == ',' || T[P] == ' ')) ++P;
        if (P >= T.size()) break;
        std::string Item;
        if (T[P] == '"') {
            const std::size_t E = T.find('"', P + 1);
            Item = std::string(T.substr(P + 1, (E == std::string_view::npos ? T.size() : E) - P - 1));
            P = E == std::string_view::npos ? T.size() : E + 1;
        } else {
            // npos is the largest value of its type, so the minimum is the nearer separator, or
            // npos only when neither follows.
            const std::size_t E = std::min(T.find(',', P), T.find(' ', P));
            Item = std::string(T.substr(P, (E == std::string_view::npos ? T.size() : E) - P));
            P = E == std::string_view::npos ? T.size() : E;
        }
        if (!Item.empty()) Out.push_back(std::move(Item));
    }
    return Out;
}

// Fails only when the step count is missing, unreadable or zero; other missing entries leave their
// fields empty. Text beyond kMaxRuleFileSize is ignored.
std::optional<TVHRule> TVHRule::ReadFromStrings(std::string_view Text) {
    const auto M = ReadLines(Text.substr(0, kMaxRuleFileSize));
    TVHRule R;
    R.Name = Value(M, "name");
    R.KeySubstrings = CommaTextItems(Value(M, "keysubstrings"));
    R.TestURL = Value(M, "testurl");
    const int Steps = Count(M, "stepcount", kMaxRuleSteps);
    if (Steps == 0) return std::nullopt;
    for (int I = 0; I < Steps; ++I) {
        // Keys are built from zero-based numbers, in lower case to match ReadLines: source 2 of
        // parameter 1 in step 0 is read from "0.1.2.parsingsource".
        const std::string Si = std::to_string(I) + ".";
        TStep S;
        const int Params = Count(M, Si + "paramparsingcount", kMaxRuleParams);
        for (int J = 0; J < Params; ++J) {
            const std::string Sj = Si + std::to_string(J) + ".";
            TParamParsing P;
            const int Sources = Count(M, Sj + "parsingsourcecount", kMaxRuleEntries);
            for (int K = 0; K < Sources; ++K) {
                std::string V = Value(M, Sj + std::to_string(K) + ".parsingsource");
                // Empty entries are left out, so a position in Sources or Operations can be lower
                // than the number in the file.
                if (!V.empty()) P.Sources.push_back(std::move(V));
            }
            const int Ops = Count(M, Sj + "parsingrulescount", kMaxRuleEntries);
            for (int K = 0; K < Ops; ++K) {
                std::string V = Value(M, Sj + std::to_string(K) + ".parsingrule");
                if (!V.empty()) P.Operations.push_back(std::move(V));
            }
            // Added even when it has no sources or operations, so a parameter's index stays equal
            // to its number in the file.
            S.Params.push_back(std::move(P));
        }
        S.DomainNames = CommaTextItems(Value(M, Si + "domainnames"));
        S.PlayerDomainNames = CommaTextItems(Value(M, Si + "playerdomainnames"));
        S.TemplateRequestURL = Value(M, Si + "templaterequesturl");
        S.TemplateDirectDownloadURL = Value(M, Si + "templatedirectdownloadurl");
        S.TemplateVideoTitleExtract = Value(M, Si + "templatevideotitleextract");
        R.Steps.push_back(std::move(S));
    }
    return R;
}

std::shared_ptr<const TVideoRuleSet> BuildVideoRuleSet(std::vector<TVHRule> Rules) {
    auto Set = std::make_shared<TVideoRuleSet>();
    Set->Rules = std::move(Rules);
    // The index stored with each domain and key is the rule's position in Set->Rules, so that
    // vector must not be reordered afterwards. Domains keep rule order, which decides the winner
    // in FindRuleIndexByHost.
    for (int R = 0; R < static_cast<int>(Set->Rules.size()); ++R) {
        const TVHRule& Rule = Set->Rules[static_cast<std::size_t>(R)];
        for (const TStep& S : Rule.Steps) {
            for (const std::string& D : S.DomainNames) Set->Domains.emplace_back(Lowered(D), R);
            for (const std::string& D : S.PlayerDomainNames) Set->PlayerDomains.emplace_back(Lowered(D), R);
        }
        // Keys keep their case, unlike domains, because FindVideoRule compares them with the URL
        // as it stands.
        for (const std::string& K : Rule.KeySubstrings) Set->Keys.emplace_back(K, R);
    }
    std::sort(Set->Keys.begin(), Set->Keys.end());
    return Set;
}

std::vector<TVHRule> LoadVideoRulesFromFolder(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> Files;
    std::error_code Ec;
    // With the error-code overloads a missing or unreadable folder ends the loop instead of
    // throwing, and the result is then an empty list.
    for (fs::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
        if (It->path().extension() == ".fmc" && It->is_regular_file(Ec)) Files.push_back(It->path());
    }
    // Directory order is unspecified; sorting by path keeps rule indexes, and so the precedence
    // between rules, the same from run to run.
    std::sort(Files.begin(), Files.end());
    std::vector<TVHRule> Out;
    for (const fs::path& F : Files) {
        std::ifstream In(F, std::ios::binary);
        if (!In) continue;
        std::string Text(kMaxRuleFileSize, '\0');
        In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
        // A file shorter than the buffer makes the read stop early, so gcount gives the real
        // length and the zero padding is cut off.
        Text.resize(static_cast<std::size_t>(In.gcount()));
        if (auto R = TVHRule::ReadFromStrings(Text)) {
            R->FileName = F.string();
            Out.push_back(std::move(*R));
        }
    }
    return Out;
}

std::string FillUrlTemplate(std::string_view T, const std::vector<std::string>* Values) {
    std::string Out;
    std::size_t Pos = 0;
    for (;;) {
        const std::size_t Open = T.find("{:", Pos);
        if (Open == std::string_view::npos) break;
        const std::size_t Close = T.find('}', Open + 2);
        // An unclosed placeholder ends the scan before anything is copied, so the final append
        // keeps it and the text before it literally.
        if (Close == std::string_view::npos) break;
        Out.append(T.substr(Pos, Open - Pos));
        const std::string_view Name = T.substr(Open + 2, Close - Open - 2);
        // This form carries its own bytes and works without Values. Pairs of hex digits become one
        // byte each and other characters are skipped: "41 4a" gives the bytes 0x41 and 0x4A, "AJ".
        // An odd last digit is dropped.
        if (Lowered(Name.substr(0, 8)) == "hex-bin=") {
            int High = -1;
            for (char C : Name.substr(8)) {
                int D = (C >= '0' && C <= '9') ? C - '0'
                        : (C >= 'a' && C <= 'f') ? C - 'a' + 10
                        : (C >= 'A' && C <= 'F') ? C - 'A' + 10
                                                 : -1;
                if (D < 0) continue;
                if (High < 0) {
                    High = D;
                } else {
                    Out.push_back(static_cast<char>(High * 16 + D));
                    High = -1;
                }
            }
        } else if (Values) {
            // A value is named by the bare name or by the whole placeholder ("{:EMBED.SRC}=").
            const std::string_view Whole = T.substr(Open, Close + 1 - Open);
            bool Done = false;
            // The bare name is tried against the whole list before the full placeholder is, and
            // within one pass the first entry wins. Names compare case-sensitively.
            for (std::string_view Key : {Name, Whole}) {
                for (const std::string& L : *Values) {
                    if (L.size() > Key.size() && L.compare(0, Key.size(), Key) == 0 && L[Key.size()] == '=') {
                        Out.append(L, Key.size() + 1, std::string::npos);
                        Done = true;
                        break;
                    }
                }
                if (Done) break;
            }
        }
        Pos = Close + 1;
    }
    Out.append(T.substr(Pos));
    return Out;
}

// The folder of the first completed call counts for the whole process; later calls get the same
// set and their Folder is ignored. Concurrent first callers wait until loading is done.
std::shared_ptr<const TVideoRuleSet> VideoRulesOnce(const std::string& Folder) {
    static std::once_flag Once;
    static std::shared_ptr<const TVideoRuleSet> Set;
    std::call_once(Once, [&] { Set = BuildVideoRuleSet(LoadVideoRulesFromFolder(Folder)); });
    return Set;
}

std::string VideoUrlHost(std::string_view U) {
    if ((U.size() >= 3 && U[1] == ':' && U[2] == '\\') || U.starts_with("\\\\")) return {};
    if (U.starts_with("mhtml:") && U.find("://") != std::string_view::npos) U.remove_prefix(6);
    const std::size_t Colon = U.find(':');
    // A colon after a slash belongs to a path, as in "/a/b:c", and does not end a scheme.
    if (Colon == std::string_view::npos || U.substr(0, Colon).find('/') != std::string_view::npos) return {};
    U.remove_prefix(Colon + 1);
    while (!U.empty() && U[0] == '/') U.remove_prefix(1);
    std::string_view Host = U.substr(0, U.find('/'));
    // The user part goes before the port is cut, since it may hold a colon itself: in
    // "me:pw@host:80" cutting first would leave "me".
    if (const std::size_t At = Host.rfind('@'); At != std::string_view::npos) Host.remove_prefix(At + 1);
    Host = Host.substr(0, Host.find(':'));
    return Lowered(Host);
}

int FindRuleIndexByHost(const TVideoRuleSet& Set, std::string_view Url) {
    const std::string Host = VideoUrlHost(Url);
    if (Host.empty()) return -1;
    // The first matching entry wins, not the longest. An entry "example.com" covers that host and
    // its subdomains, while ".example.com" covers the subdomains only.
    for (const auto& [D, R] : Set.Domains) {
        if (D.empty()) continue;
        // The whole host, or a "." + entry ending: "notexample.com" does not match "example.com".
        if (Host == D || (Host.size() > D.size() && Host.ends_with(D) && (D[0] == '.' || Host[Host.size() - D.size() - 1] == '.')))
            return R;
    }
    return -1;
}

// The player's host takes precedence; the page's host decides when there is no player URL or no
// rule covers it. The result is an index into Set.Rules, or -1.
int FindVideoRuleForPage(const TVideoRuleSet& Set, std::string_view PageUrl, std::string_view PlayerUrl) {
    const int R = PlayerUrl.empty() ? -1 : FindRuleIndexByHost(Set, PlayerUrl);
    return R >= 0 ? R : FindRuleIndexByHost(Set, PageUrl);
}

// Tells only whether some key occurs anywhere in either URL, path and query included, not which
// rule it belongs to.
bool FindVideoRule(const TVideoRuleSet& Set, std::string_view PageUrl, std::string_view OtherUrl) {
    for (const auto& [K, R] : Set.Keys)
        if (!K.empty() && PageUrl.find(K) != std::string_view::npos) return true;
    if (OtherUrl.empty()) return false;
    for (const auto& [K, R] : Set.Keys)
        if (!K.empty() && OtherUrl.find(K) != std::string_view::npos) return true;
    return false;
}

}  // namespace tw
