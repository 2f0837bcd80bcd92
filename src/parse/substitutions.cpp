// URL substitution rules: splitting, applying, per-page lists and snapshot URLs.
#include "parse/substitutions.h"

#include <atomic>

#include "foundation/datetime.h"
#include "foundation/masks.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/local_path_hooks.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"

namespace tw {

namespace {

// Both strings are read and replaced as whole immutable values, so a reader that has loaded one
// keeps a consistent text while a setter stores another. They start as empty strings, not null
// pointers, so the result of load() can be dereferenced at once; empty means not set.
struct Prefixes {
    std::atomic<std::shared_ptr<const std::string>> Translation{
        std::make_shared<const std::string>()};
    std::atomic<std::shared_ptr<const std::string>> ArchiveHost{
        std::make_shared<const std::string>()};
};

// The object is created on first use and never deleted, so it can still be read while other static
// objects are being destroyed.
Prefixes& Config() {
    static auto* C = new Prefixes();
    return *C;
}

using Pos = std::ptrdiff_t;

// A rule never makes a URL longer than this: every star of a replacement repeats text, so a few
// rules applied one after another could otherwise multiply a URL's length without bound. A rule
// whose result would be longer leaves the URL as it was.
constexpr std::size_t kMaxUrlLength = 1 << 20;

// Dividing first keeps Count * Each from overflowing: with Count = 3, Each may be at most 349525
// before the product is even formed. A Count of 0 passes whatever Base is, as nothing gets
// inserted.
bool WithinLimit(std::size_t Base, std::size_t Count, std::size_t Each) {
    return Count == 0 || (Each <= kMaxUrlLength / Count && Base + Count * Each <= kMaxUrlLength);
}

std::size_t CountChar(std::string_view S, char Ch) {
    std::size_t N = 0;
    for (char C : S) N += C == Ch;
    return N;
}

// The 1-based position of the first run of exactly N stars in S (0 when none).
Pos FindStarRun(std::string_view S, std::size_t N) {
    std::size_t I = 0;
    while (I < S.size()) {
        if (S[I] != '*') {
            ++I;
            continue;
        }
        std::size_t J = I;
        while (J < S.size() && S[J] == '*') ++J;
        // A run is measured whole before it is compared, so a longer run never counts as a shorter
        // one: for N = 2, "a***b**" gives 6, not 2.
        if (J - I == N) return static_cast<Pos>(I + 1);
        I = J;
    }
    return 0;
}

// S with every run of exactly N stars replaced by With.
std::string ReplaceStarRuns(std::string_view S, std::size_t N, std::string_view With) {
    std::string R;
    R.reserve(S.size() + With.size());
    std::size_t I = 0;
    while (I < S.size()) {
        if (S[I] != '*') {
            R.push_back(S[I++]);
            continue;
        }
        std::size_t J = I;
        while (J < S.size() && S[J] == '*') ++J;
        if (J - I == N)
            R.append(With);
        else
            R.append(S.substr(I, J - I));
        I = J;
    }
    return R;
}

// Goes over S once and never rescans what it inserted, so a Ch inside With stays as it is. The
// result is built apart from its inputs, which lets ApplyStarRule pass the URL as With and assign
// the result back to it.
std::string ReplaceChar(std::string_view S, char Ch, std::string_view With) {
    std::string R;
    R.reserve(S.size() + With.size());
    for (char C : S) {
        if (C == Ch)
            R.append(With);
        else
            R.push_back(C);
    }
    return R;
}

// The end (0-based, exclusive) of the first-fit match of the star mask at Url[At]: the text
// before the first star matches at At, every later piece at its first place after the previous
// one, and a trailing star matches nothing. npos when it does not match there.
std::size_t StarPrefixEnd(std::string_view Mask, std::string_view Url, std::size_t At) {
    // Mask must be lower case already, and At must not exceed the length of Url, or the
    // subtraction below would wrap. Example: mask "a**b" on "xaQQb" from 1 moves Cur to 2 after
    // "a", skips the empty piece between the stars, finds "b" at 4 and returns 5.
    std::size_t Cur = At;
    std::size_t I = 0;
    bool First = true;
    while (I <= Mask.size()) {
        std::size_t J = Mask.find('*', I);
        if (J == std::string_view::npos) J = Mask.size();
        const std::string_view Piece = Mask.substr(I, J - I);
        if (First) {
            if (Url.size() - Cur < Piece.size() ||
                LowerAscii(Url.substr(Cur, Piece.size())) != Piece)
                return std::string_view::npos;
            Cur += Piece.size();
            First = false;
        } else if (!Piece.empty()) {
            // The search functions count from 1 and answer 0 for no match, while Cur counts from
            // 0; hence the + 1 here and the - 1 below.
            const Pos F = PosLowerFrom(Piece, Url, static_cast<Pos>(Cur) + 1);
            if (F == 0) return std::string_view::npos;
            Cur = static_cast<std::size_t>(F - 1) + Piece.size();
        }
        I = J + 1;
    }
    return Cur;
}

// The number of runs of exactly N stars in S.
std::size_t CountStarRuns(std::string_view S, std::size_t N) {
    std::size_t Count = 0;
    for (std::size_t I = 0; I < S.size();) {
        if (S[I] != '*') {
            ++I;
            continue;
        }
        std::size_t J = I;
        while (J < S.size() && S[J] == '*') ++J;
        Count += J - I == N;
        I = J;
    }
    return Count;
}

// The capture runs, longest first: each run of the search text whose prefix and rest are
// found in the URL is replaced, in the search text and the replacement, by the URL text it
// covers. False when a replacement would grow past the length limit.
bool ApplyCaptureRuns(std::string_view Url, std::string& Search, std::string& Replacement) {
    for (std::size_t N = 5; N >= 2; --N) {
        const Pos P = FindStarRun(Search, N);
        if (P == 0) continue;
        // Lowered again in each round, because a capture written into Search keeps the letter case
        // of the URL.
        const std::string Lowered = LowerAscii(Search);
        const std::string Prefix = Lowered.substr(0, static_cast<std::size_t>(P - 1));
        Pos PrefixAt = 1;
        if (!Prefix.empty()) {
            PrefixAt = PosStarMask(Prefix, Url);
            if (PrefixAt == 0) continue;
        }
        // Where the prefix's match ends: after its own length, or, when it holds stars of a
        // shorter run still to come, where those stars actually stopped matching.
        Pos RunStart = PrefixAt + static_cast<Pos>(Prefix.size());
        if (Prefix.find('*') != std::string::npos) {
            const std::size_t MatchEnd = StarPrefixEnd(Prefix, Url, static_cast<std::size_t>(PrefixAt - 1));
            if (MatchEnd != std::string_view::npos) RunStart = static_cast<Pos>(MatchEnd) + 1;
        }
        // A closing "$" is the end anchor, not text to look for. If nothing else follows the run,
        // it has no right-hand bound and is left in place, and the next shorter length is tried.
        std::string Rest = Lowered.substr(static_cast<std::size_t>(P - 1) + N);
        if (!Rest.empty() && Rest.back() == '$') Rest.pop_back();
        if (Rest.empty() || RunStart > static_cast<Pos>(Url.size())) continue;
        const Pos RestAt = PosStarMaskFrom(Rest, Url, RunStart);
        // Equal positions are allowed and give an empty capture; a smaller RestAt would make the
        // length below negative.
        if (RestAt == 0 || RestAt < RunStart) continue;
        const std::string Capture(Url.substr(static_cast<std::size_t>(RunStart - 1),
                                             static_cast<std::size_t>(RestAt - RunStart)));
        // Both results are measured before either string changes. Longer runs may have been
        // replaced in earlier rounds, which does no harm on failure because the caller works on
        // its own copies and drops them.
        if (!WithinLimit(Replacement.size(), CountStarRuns(Replacement, N), Capture.size()) ||
            !WithinLimit(Search.size(), CountStarRuns(Search, N), Capture.size()))
            return false;
        // The position came from the first run of N stars, but all runs of that length take the
        // same capture, in the search text as well as in the replacement.
        Replacement = ReplaceStarRuns(Replacement, N, Capture);
        Search = ReplaceStarRuns(Search, N, Capture);
    }
    return true;
}

// The first "*" of S that is not written inside "[...]"; npos when none.
std::size_t WildcardPos(std::string_view S) {
    // A "[" without a closing "]" hides every star after it. Example: "[*]a*" gives 4, the star
    // outside the brackets.
    bool InClass = false;
    for (std::size_t I = 0; I < S.size(); ++I) {
        if (InClass) {
            if (S[I] == ']') InClass = false;
        } else if (S[I] == '[') {
            InClass = true;
        } else if (S[I] == '*') {
            return I;
        }
    }
    return std::string_view::npos;
}

// Search and Replacement are taken by value because the capture step rewrites them. From here on a
// position of 0 means no match, and each early return leaves the URL as it was.
void ApplyStarRule(std::string& Url, std::string Search, std::string Replacement) {
    if (!ApplyCaptureRuns(Url, Search, Replacement)) return;
    if (Search.find('*') == std::string::npos) return;  // only capture runs: no change
    // Counted after the capture step, so only stars still to be filled are weighed against the
    // length limit.
    const std::size_t Stars = CountChar(Replacement, '*');

    // Trailing star: the rest of the URL after the prefix.
    if (EndsWith(Search, "*") || EndsWith(Search, "*$")) {
        // Only the last star is the wildcard. A star written as "\*" before it is turned back into
        // a plain "*" for the search.
        const std::size_t Last = Search.rfind('*');
        const std::string Prefix = FastStringReplace(LowerAscii(Search.substr(0, Last)), "\\*",
                                                     "*", rfReplaceAll);
        if (Prefix.empty()) {
            if (!WithinLimit(Replacement.size(), Stars, Url.size())) return;
            Url = ReplaceChar(Replacement, '*', Url);
            return;
        }
        const Pos E = PosLower(Prefix, Url);
        if (E == 0) return;
        const std::size_t After = static_cast<std::size_t>(E - 1) + Prefix.size();
        if (!WithinLimit(Url.size() + Replacement.size(), Stars, Url.size() - After)) return;
        // Text in front of the matched prefix is kept; the prefix and everything after it give way
        // to the filled replacement.
        std::string R = Url.substr(0, static_cast<std::size_t>(E - 1));
        R += ReplaceChar(Replacement, '*', std::string_view(Url).substr(After));
        Url = std::move(R);
        return;
    }

    // Inner star: the first match only.
    const std::size_t W = WildcardPos(Search);
    // The stars left are all inside brackets, so there is no wildcard to expand.
    if (W == std::string::npos) return;
    const std::string Lowered = LowerAscii(Search);
    const std::string Prefix = Lowered.substr(0, W);
    std::string Suffix = Lowered.substr(W + 1);
    // With an empty prefix the match begins at the first character of the URL.
    Pos A = 1;
    if (!Prefix.empty()) {
        A = PosLower(Prefix, Url);
        if (A == 0) return;
    }
    const Pos WildStart = A + static_cast<Pos>(Prefix.size());
    Pos S = 0;
    // An anchored suffix is placed by counting back from the end of the URL. It may then overlap
    // the prefix: for "ab*ba$" on "aba" the wildcard would start at 3 but the suffix at 2, so the
    // rule does not apply.
    if (!Suffix.empty() && Suffix.back() == '$') {
        Suffix.pop_back();
        if (!Suffix.empty() && !EndsWithLower(Url, Suffix)) return;
        S = static_cast<Pos>(Url.size() - Suffix.size()) + 1;
        if (S < WildStart) return;
    } else {
        if (Suffix.empty()) return;
        // Searching from the wildcard's start finds the nearest suffix, so the star covers as
        // little as possible.
        S = PosLowerFrom(Suffix, Url, WildStart);
        if (S == 0) return;
    }
    const std::string Covered =
        Url.substr(static_cast<std::size_t>(WildStart - 1), static_cast<std::size_t>(S - WildStart));
    const std::size_t From = static_cast<std::size_t>(A - 1);
    const std::size_t To = static_cast<std::size_t>(S - 1) + Suffix.size();
    if (!WithinLimit(Url.size() + Replacement.size(), Stars, Covered.size())) return;
    Url.replace(From, To - From, ReplaceChar(Replacement, '*', Covered));
}

// The form of Search picks the action: empty stands for the whole URL, a lone "$" for its end,
// text closing in "$" for a match at the end only, text with a star goes to ApplyStarRule, and
// other text is replaced wherever it occurs, in either letter case.
void ApplyOneRule(std::string& Url, const std::string& Search, const std::string& Replacement) {
    if (Search.empty()) {
        Url = Replacement;
        return;
    }
    if (Search == "$") {
        if (Url.size() + Replacement.size() > kMaxUrlLength) return;
        Url += Replacement;
        return;
    }
    if (Search.find('*') == std::string::npos) {
        if (Search.back() == '$') {
            const std::string Rest = LowerAscii(std::string_view(Search).substr(0, Search.size() - 1));
            if (Rest == "." && IsExtensionless(Url)) {
                Url += Replacement;
            } else if (EndsWithLower(Url, Rest)) {
                Url.replace(Url.size() - Rest.size(), Rest.size(), Replacement);
            }
            return;
        }
        // Only a longer replacement can make the URL grow. Matches are counted without overlap,
        // and each adds just the difference in length: five matches of a one-character text
        // replaced by three characters add 10.
        if (Replacement.size() > Search.size()) {
            const std::string Lower = LowerAscii(Search);
            std::size_t Count = 0;
            for (Pos P = PosLower(Lower, Url); P > 0;
                 P = PosLowerFrom(Lower, Url, P + static_cast<Pos>(Lower.size())))
                ++Count;
            if (!WithinLimit(Url.size(), Count, Replacement.size() - Search.size())) return;
        }
        Url = FastStringReplace(Url, Search, Replacement, rfReplaceAll | rfIgnoreCase);
        return;
    }
    ApplyStarRule(Url, Search, Replacement);
}

// The fields of a line as the apply pass reads them.
struct LineFields {
    // These are views into the rule line, so the line must outlive them.
    std::string_view Mask, Search, Replacement, Kind;
};

LineFields SplitForApply(std::string_view Line) {
    LineFields F;
    const std::size_t T1 = Line.find('\t');
    if (T1 == std::string_view::npos) {
        F.Mask = TrimBlanks(Line);
        return F;
    }
    F.Mask = TrimBlanks(Line.substr(0, T1));
    const std::string_view R1 = Line.substr(T1 + 1);
    const std::size_t T2 = R1.find('\t');
    if (T2 == std::string_view::npos) {
        F.Search = TrimBlanks(R1);
        return F;
    }
    F.Search = TrimBlanks(R1.substr(0, T2));
    const std::string_view R2 = R1.substr(T2 + 1);
    const std::size_t T3 = R2.find('\t');
    if (T3 == std::string_view::npos) {
        F.Replacement = R2;  // the last field present: untrimmed
        return F;
    }
    // Once a third tab is present the replacement is trimmed, so blanks around it survive only in
    // lines without a kind field. The kind itself is taken as it stands, with any further tabs.
    F.Replacement = TrimBlanks(R2.substr(0, T3));
    F.Kind = R2.substr(T3 + 1);
    return F;
}

// Whether the line is the translation service's own wrapping rule for a URL of that service.
bool TranslationGuard(std::string_view LowerUrl, std::string_view Mask, std::string_view Line) {
    // A URL that already begins with the prefix has been wrapped, and applying the same rule again
    // would wrap it twice. The loaded pointer is held for the whole check, so a new prefix set
    // meanwhile cannot free the text in use.
    const auto Prefix = Config().Translation.load();
    if (Prefix->empty() || !StartsWith(LowerUrl, *Prefix) || Mask != "^http://") return false;
    const std::size_t T1 = Line.find('\t');
    if (T1 == std::string_view::npos) return false;
    const std::string Expected = "http://\t" + *Prefix;
    return StartsWith(Line.substr(T1 + 1), Expected);
}

// Applies Line when its mask matches; answers whether it matched (a skipped line did not).
bool RunLine(std::string& Url, std::string_view Line, bool FileNamePass) {
    const LineFields F = SplitForApply(Line);
    // Computed for each line, since an earlier rule may have changed the URL.
    const std::string LowerUrl = LowerAscii(Url);
    if (TranslationGuard(LowerUrl, F.Mask, Line)) return false;
    if (!MatchesMask(LowerUrl, LowerAscii(F.Mask))) return false;
    // A line whose mask matches but whose kind belongs to another pass leaves the URL alone and
    // still counts as matched, so it ends a pass that stops at the first match.
    const bool Fits = FileNamePass ? F.Kind == "X" : F.Kind.empty();
    if (Fits) ApplyOneRule(Url, std::string(F.Search), std::string(F.Replacement));
    return true;
}

// Runs Body on the URL without its fragment and with "&amp;" written as "&", so rules need not
// allow for either. Body must work on the same Url string, as the lambdas here do by reference.
template <typename Body>
void WithUrlParts(std::string& Url, Body&& Run) {
    std::string Fragment;
    if (const std::size_t H = Url.find('#'); H != std::string::npos) {
        Fragment = Url.substr(H);
        Url.resize(H);
    }
    const bool Amp = Url.find("&amp;") != std::string::npos;
    if (Amp) Url = FastStringReplace(Url, "&amp;", "&", rfReplaceAll | rfIgnoreCase);
    Run();
    // Every "&" is escaped, including those that were bare before or came from a rule:
    // "?a=1&amp;b=2&c=3" comes back with "&amp;" in both places.
    if (Amp) Url = FastStringReplace(Url, "&", "&amp;", rfReplaceAll);
    // The fragment is put back even when a rule has replaced the whole URL.
    Url += Fragment;
}

}  // namespace

// Fields keep their blanks here, unlike in SplitForApply. Fields the line lacks stay empty, so a
// line with fewer than three tabs is of kind Urls.
TSubstitutionRule ParseSubstitutionRule(std::string_view Line) {
    TSubstitutionRule R;
    std::string_view Fields[4];
    int N = 0;
    std::string_view Rest = Line;
    while (N < 3) {
        const std::size_t T = Rest.find('\t');
        if (T == std::string_view::npos) break;
        Fields[N++] = Rest.substr(0, T);
        Rest = Rest.substr(T + 1);
    }
    // N is at most 3 here, so this stays inside the array; the last field takes the whole
    // remainder, further tabs included.
    Fields[N] = Rest;
    R.Mask = Fields[0];
    R.Search = Fields[1];
    R.Replacement = Fields[2];
    const std::string_view Kind = Fields[3];
    if (Kind.empty())
        R.Kind = TSubstKind::Urls;
    else if (Kind == "T")
        R.Kind = TSubstKind::HtmlText;
    else if (Kind == "D")
        R.Kind = TSubstKind::Disabled;
    else
        R.Kind = TSubstKind::FileNames;
    return R;
}

bool IsExtensionless(std::string_view Url) {
    for (std::size_t I = Url.size(); I > 0; --I) {
        const char C = Url[I - 1];
        if (C == '.') return false;
        if (C == '/' || C == '\\') return true;
    }
    return true;
}

// Rules run in list order, and with ApplyAll each one works on the result of those before it.
// Otherwise the first line whose mask matches ends the pass. An empty list returns before the URL
// is split, so its ampersands are not rewritten.
void ApplySubstitutions(std::string& Url, const TStringList& Rules, bool FileNamePass,
                        bool ApplyAll) {
    if (Rules.Empty()) return;
    WithUrlParts(Url, [&] {
        for (int I = 0; I < Rules.Count(); ++I) {
            const bool Matched = RunLine(Url, Rules[I], FileNamePass);
            if (Matched && !ApplyAll) break;
        }
    });
}

bool ApplySubstitutionLine(std::string& Url, std::string_view Line, bool FileNamePass) {
    bool Matched = false;
    WithUrlParts(Url, [&] { Matched = RunLine(Url, Line, FileNamePass); });
    return Matched;
}

std::unique_ptr<TStringList> GetProjectSubstitutions(TDClass& Project,
                                                     std::string_view ReferrerUrl) {
    auto List = std::make_unique<TStringList>();
    std::string Text = Project.Substs;
    if (Text.empty()) return List;
    // The referrer's parts are filled in before the project's own macros are expanded and the text
    // is split into lines. Without a referrer the three parts are empty, so their macros simply
    // vanish; with one, they are inserted in lower case.
    if (PosLower("{:ref", Text) > 0) {
        std::string Host, Dir, File;
        if (!ReferrerUrl.empty()) SplitUrl(LowerAscii(ReferrerUrl), Host, Dir, File);
        Text = FastStringReplace(Text, "{:refserver}", Host, rfReplaceAll | rfIgnoreCase);
        Text = FastStringReplace(Text, "{:refdir}", Dir, rfReplaceAll | rfIgnoreCase);
        Text = FastStringReplace(Text, "{:reffilename}", File, rfReplaceAll | rfIgnoreCase);
    }
    Text = ExpandProjectMacros(Project, Text, Now(), ReferrerUrl);
    List->SetText(Text);
    return List;
}

void UnwrapArchiveUrl(std::string& Url) {
    // A host set through SetArchiveHostForUnwrap takes precedence over WebArchiveHost(); if both
    // are empty, no URL is changed.
    std::string Host = *Config().ArchiveHost.load();
    if (Host.empty()) Host = WebArchiveHost();
    if (Host.empty()) return;
    const std::string Lower = LowerAscii(Url);
    struct Form {
        std::string Text;
        bool Live;
    };
    const Form Forms[] = {
        {"http://" + Host + "/web/", false},  {"https://" + Host + "/web/", false},
        {"https:/" + Host + "/web/", false},  {Host + "/web/", false},
        {"http://" + Host + "/liveweb/", true}, {Host + "/liveweb/", true},
    };
    const Form* Hit = nullptr;
    for (const Form& F : Forms)
        if (StartsWith(Lower, F.Text)) {
            Hit = &F;
            break;
        }
    if (Hit == nullptr) return;
    // Cut from the original URL to keep its letter case; lowering ASCII letters does not change
    // the length, so the matched prefix length fits both strings.
    std::string Taken = Url.substr(Hit->Text.size());
    // A live address may carry an inner "/web/" followed by a digit. Cutting just after that
    // "/web/" leaves the same shape as the other forms, starting at the digits.
    if (Hit->Live) {
        const std::string L = LowerAscii(Taken);
        for (std::size_t P = L.find("/web/"); P != std::string::npos; P = L.find("/web/", P + 1))
            if (P + 5 < L.size() && L[P + 5] >= '0' && L[P + 5] <= '9') {
                Taken.erase(0, P + 5);
                break;
            }
    }
    if (Taken.empty() || Taken[0] < '0' || Taken[0] > '9') return;
    const std::size_t Slash = Taken.find('/');
    if (Slash == std::string::npos) return;
    std::string Rest = Taken.substr(Slash + 1);
    // A scheme that lost one of its slashes on the way through the archive gets it back.
    if (Rest.size() > 6 && Rest.compare(0, 6, "http:/") == 0 && Rest[6] != '/') {
        Rest.insert(6, "/");
    } else if (Rest.size() > 7 && Rest.compare(0, 7, "https:/") == 0 && Rest[7] != '/') {
        Rest.insert(7, "/");
    } else if (!StartsWithLower(Rest, "http://") && !StartsWithLower(Rest, "https://")) {
        Rest.insert(0, "http://");
    }
    if (StartsWithLower(Rest, "http")) Url = std::move(Rest);
    if (Url.find("/web/") != std::string::npos) {
        const std::size_t Nested = Url.find("/http://");
        if (Nested != std::string::npos) Url.erase(0, Nested + 1);
    }
}

// Stored in lower case because TranslationGuard compares it with the lowered URL. An empty prefix
// turns that check off.
void SetTranslationServicePrefix(std::string Prefix) {
    Config().Translation.store(std::make_shared<const std::string>(LowerAscii(Prefix)));
}

// Lowered so that it can match the lowered URL in UnwrapArchiveUrl; an empty host brings back the
// WebArchiveHost() default.
void SetArchiveHostForUnwrap(std::string Host) {
    Config().ArchiveHost.store(std::make_shared<const std::string>(LowerAscii(Host)));
}

// The hook's KindX arrives as FileNamePass, so true selects the lines of kind "X" and false those
// without a kind.
void InstallSubstitutionHook() {
    SetSubstitutionHook([](std::string& Url, const TStringList& Rules, bool KindX, bool ApplyAll) {
        ApplySubstitutions(Url, Rules, KindX, ApplyAll);
    });
    SetArchiveUnwrapHook([](std::string& Url) { UnwrapArchiveUrl(Url); });
}

}  // namespace tw
