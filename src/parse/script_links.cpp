// Links in scripts; see script_links.h.
#include "parse/script_links.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "engine/get_rec.h"
#include "js/runner.h"
#include "parse/html_walk.h"
#include "parse/parse_state.h"
#include "store/local_path.h"
#include "store/local_to_url.h"
#include "store/project.h"

namespace tw {
namespace {

// Finds the links of scripts by running them, and rewrites encoded script blocks as plain markup.
// ScriptLinkUrls skips the opening tag, asks the gate, runs the text in the page's finder, sifts
// the results through ScriptCandidates and completes the kept ones with ResolveScriptLink;
// FindLinksInScript passes the URLs on as download records. Separately, UnescapeScriptBlocks
// decodes a block and overwrites it in both the lower-case and the original-case text, keeping the
// length. The finder and the gate in use stay in the link context, while the current gate sits in
// one slot shared by the threads.
char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

bool StartsNoCase(std::string_view S, std::string_view Prefix) {
    if (S.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (Lower(S[I]) != Lower(Prefix[I])) return false;
    return true;
}

// Tries a prefix match at successive positions. An empty needle is found at From itself as long as
// From is not past the end, and npos is the answer for no match.
std::size_t FindNoCase(std::string_view S, std::string_view Needle, std::size_t From = 0) {
    if (Needle.empty()) return From <= S.size() ? From : std::string_view::npos;
    if (Needle.size() > S.size()) return std::string_view::npos;
    for (std::size_t I = From; I + Needle.size() <= S.size(); ++I)
        if (StartsNoCase(S.substr(I), Needle)) return I;
    return std::string_view::npos;
}

// Cuts every byte up to the blank from both ends, control characters included. The unsigned cast
// keeps bytes from 0x80 up, which would be negative where char is signed and be cut as well.
std::string Trim(std::string_view S) {
    std::size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
    return std::string(S.substr(B, E - B));
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

// ---- Markup values ---------------------------------------------------------------------------

bool IsMarkupString(std::string_view Text) {
    // The attribute names count anywhere in the text, but '<' only as its first character, so a
    // comparison such as "a<b" is not taken for markup.
    return FindNoCase(Text, "href=") != std::string_view::npos ||
           FindNoCase(Text, "src=") != std::string_view::npos ||
           FindNoCase(Text, "onclick=") != std::string_view::npos || (!Text.empty() && Text[0] == '<');
}

// Walks the markup from left to right, taking the value of whichever of the three attributes comes
// next and going on behind that value's end. The Script flag marks values that begin with
// "javascript:", which ScriptCandidates runs instead of using as links.
std::vector<TMarkupValue> MarkupValues(std::string_view M) {
    std::vector<TMarkupValue> Out;
    std::size_t Pos = 0;
    while (Pos < M.size()) {
        std::size_t Best = std::string_view::npos;
        for (std::string_view Name : {"href=", "src=", "onclick="}) {
            const std::size_t F = FindNoCase(M, Name, Pos);
            // npos is the largest value, so a name that is not found never replaces one that is,
            // and the earliest match wins whatever the order of the names.
            if (F < Best) Best = F;
        }
        if (Best == std::string_view::npos) break;
        const std::size_t Eq = M.find('=', Best);
        std::size_t V = Eq + 1;
        if (V >= M.size()) break;
        char Quote = 0;
        std::size_t Open = 0;
        if (M[V] == '"' || M[V] == '\'') {
            // Quote is the character that ends the value and Open the number of characters to skip
            // before it. An opening %22 is three characters long and ends at the next '%', so
            // href=%22a.htm%22 gives a.htm.
            Quote = M[V];
            Open = 1;
        } else if (M.substr(V, 3) == "%22") {
            Quote = '%';
            Open = 3;
        }
        std::size_t End;
        if (Quote) {
            End = M.find(Quote, V + 1);
            if (End != std::string_view::npos && End < V + Open) End = M.find(Quote, V + Open);
        } else {
            End = M.find(' ', V);
            if (End == std::string_view::npos) End = M.find('>', V);
        }
        if (End == std::string_view::npos) {
            // A value with no end: the rest, and the markup ends.
            std::string_view Rest = M.substr(V + Open);
            Out.push_back({std::string(Rest), StartsNoCase(Rest, "javascript:")});
            break;
        }
        std::string_view Val = M.substr(V + Open, End - (V + Open));
        Out.push_back({std::string(Val), StartsNoCase(Val, "javascript:")});
        Pos = End + 1;
    }
    return Out;
}

// Turns the finder's raw texts into link candidates. Markup is split into its attribute values,
// and script values among them are run once more in the same finder; other texts are only tidied
// and tested. AddOnce drops repeats and empty strings, but it serves the values from markup only:
// plain texts are appended without a check for repeats.
std::vector<std::string> ScriptCandidates(js::TJSParser& Finder, const std::vector<std::string>& Found,
                                          std::size_t MinLength) {
    std::vector<std::string> Out;
    auto AddOnce = [&](std::string S) {
        if (S.size() < std::max<std::size_t>(MinLength, 1)) return;
        if (std::find(Out.begin(), Out.end(), S) == Out.end()) Out.push_back(std::move(S));
    };
    for (const std::string& Raw : Found) {
        std::string S = Trim(Raw);
        if (IsMarkupString(S)) {
            if (S.size() < MinLength) continue;
            for (TMarkupValue& V : MarkupValues(S)) {
                if (!V.Script) {
                    AddOnce(std::move(V.Text));
                    continue;
                }
                std::vector<std::string> Again;
                std::string Info;
                // The 11 is the length of "javascript:". The Script flag guarantees that the
                // prefix is there, so substr cannot start past the end.
                Finder.Run(V.Text.substr(11), Again, Info);
                for (std::string& A : Again) AddOnce(Trim(A));
            }
            continue;
        }
        if (!S.empty() && (S[0] == '"' || S[0] == '\'')) S.erase(0, 1);
        // The length is tested after the leading quote has gone: with a minimum of 4, a quote
        // followed by abc shrinks to three characters and is dropped.
        if (S.empty() || S == "#" || S.size() < MinLength) continue;
        // A text with a control character inside, such as a line break, is not taken as a link.
        // Those at the ends were already removed by Trim.
        if (std::any_of(S.begin(), S.end(), [](char C) { return C >= 1 && C <= 31; })) continue;
        Out.push_back(std::move(S));
    }
    return Out;
}

// ---- Encoded script blocks -------------------------------------------------------------------

std::optional<std::string> ScriptKeyValue(std::string_view Text) {
    // Takes the first "key =" in whatever case, skips blanks and double quotes behind it, and
    // reads up to the next double quote, so Key = "abc" gives abc. Without a closing quote there
    // is no key.
    std::size_t K = FindNoCase(Text, "key =");
    if (K == std::string_view::npos) return std::nullopt;
    std::size_t P = K + 5;
    while (P < Text.size() && (Text[P] == '\t' || Text[P] == '\n' || Text[P] == '\r' || Text[P] == ' ' ||
                               Text[P] == '"'))
        ++P;
    const std::size_t E = Text.find('"', P);
    if (E == std::string_view::npos) return std::nullopt;
    return std::string(Text.substr(P, E - P));
}

namespace {

enum class TDecoding { Key, Unescape, UnescapeShift };

// Reads the encoded literal starting after its opening quote at Pos; appends "+"-joined literals.
// End receives the position after the last closing quote. Nothing for an unterminated literal.
std::optional<std::string> ReadEncoded(std::string_view S, std::size_t Pos, char Quote, std::size_t& End) {
    std::string Out;
    for (;;) {
        // A quote behind a backslash does not end the literal, and the backslash stays in the
        // result; DecodeScriptBlock removes it after decoding.
        std::size_t P = Pos;
        while (P < S.size() && !(S[P] == Quote && (P == Pos || S[P - 1] != '\\'))) ++P;
        if (P >= S.size()) return std::nullopt;
        Out.append(S.substr(Pos, P - Pos));
        End = P + 1;
        // Literals are joined only if the plus and the same quote follow with no blanks between:
        // "ab"+"cd" gives abcd, whereas "ab" + "cd" stops after ab.
        if (End + 1 < S.size() && S[End] == '+' && S[End + 1] == Quote) {
            Pos = End + 2;
            continue;
        }
        return Out;
    }
}

// Decodes \xHH and %HH to single bytes, for example %41 to 4 * 16 + 1 = 65, the letter A.
// Sequences cut off by the end of the text and those starting with %u are copied unchanged. If the
// two characters are not both hex digits, the whole sequence becomes one zero byte.
std::string Unescape(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (std::size_t I = 0; I < S.size(); ++I) {
        const bool Hex = (S[I] == '\\' && I + 1 < S.size() && S[I + 1] == 'x' && I + 3 < S.size());
        const bool Pct = (S[I] == '%' && I + 2 < S.size() && S[I + 1] != 'u');
        if (Hex || Pct) {
            const std::size_t D = Hex ? I + 2 : I + 1;
            const int H = HexDigit(S[D]), L = HexDigit(S[D + 1]);
            Out.push_back(H >= 0 && L >= 0 ? static_cast<char>(H * 16 + L) : '\0');
            I = D + 1;
            continue;
        }
        Out.push_back(S[I]);
    }
    return Out;
}

}  // namespace

// Recognises a block by the way its code starts, decodes its string literal and builds a
// replacement for everything from CodeStart to the end of S. Nothing is returned for an unknown
// form, a missing part or a result that does not fit, and the caller then leaves the page text as
// it is.
std::optional<TScriptBlockEdit> DecodeScriptBlock(std::string_view S) {
    if (!StartsNoCase(S, "<script")) return std::nullopt;
    const std::size_t Gt = S.find('>');
    if (Gt == std::string_view::npos) return std::nullopt;
    // The skipped characters include those of "<!--", so the code is found behind a comment opener
    // too. strchr also matches the terminating zero, hence the separate test that stops at a zero
    // byte.
    std::size_t Code = Gt + 1;
    while (Code < S.size() && std::strchr("\t\n\r !-<>", S[Code]) && S[Code] != '\0') ++Code;
    if (Code >= S.size()) return std::nullopt;
    std::string_view C = S.substr(Code);

    TDecoding Kind;
    std::size_t LitOpen;  // position of the opening quote in S
    if (StartsNoCase(C, "function decode() { d(\"")) {
        Kind = TDecoding::Key;
        // The offsets lead to the opening quote: 22 characters stand before it in this form, and
        // below 24 for document.write(unescape( and 16 for hp_d00(unescape(.
        LitOpen = Code + 22;
    } else if (StartsNoCase(C, "document.write(unescape(") || StartsNoCase(C, "hp_d00(unescape(")) {
        Kind = TDecoding::Unescape;
        LitOpen = Code + (StartsNoCase(C, "hp_d00") ? 16 : 24);
    } else if (StartsNoCase(C, "eval(unescape(")) {
        Kind = TDecoding::UnescapeShift;
        std::size_t P = Code + 14;
        // The markers must occur in this order, as each search starts behind the previous match.
        // The last one ends with the opening quote of the literal, which is why LitOpen is P - 1.
        for (std::string_view Marker : {"_c=\"", "_c+=\"", "eval(unescape(\"", "_x(\""}) {
            const std::size_t F = FindNoCase(S, Marker, P);
            if (F == std::string_view::npos) return std::nullopt;
            P = F + Marker.size();
        }
        LitOpen = P - 1;
    } else {
        return std::nullopt;
    }
    if (LitOpen >= S.size()) return std::nullopt;
    const char Quote = S[LitOpen];
    if (Quote != '"' && Quote != '\'') return std::nullopt;
    std::size_t LitEnd = 0;
    std::optional<std::string> Encoded = ReadEncoded(S, LitOpen + 1, Quote, LitEnd);
    if (!Encoded) return std::nullopt;

    std::string Decoded;
    if (Kind == TDecoding::Key) {
        std::optional<std::string> Key = ScriptKeyValue(S);
        if (!Key || Key->empty() || Key->size() > kMaxDecodeKey) return std::nullopt;
        // Characters found in the key are swapped by position, others pass through. For a key of
        // 70 characters H is 35, so position 1 maps to 35 + 35 - 1 = 69, and 69 maps back to 1;
        // position 70 would give 0 and ends the decoding.
        const std::size_t L = Key->size(), H = L / 2;
        Decoded.reserve(Encoded->size());
        for (char Ch : *Encoded) {
            const std::size_t F = Key->find(Ch);
            if (F == std::string::npos) {
                Decoded.push_back(Ch);
                continue;
            }
            // 1-based position p maps to h + 35 - p; a position outside the key leaves the
            // script unchanged (a short key cannot decode it).
            const std::ptrdiff_t Target = static_cast<std::ptrdiff_t>(H) + 35 - static_cast<std::ptrdiff_t>(F + 1);
            if (Target < 1 || Target > static_cast<std::ptrdiff_t>(L)) return std::nullopt;
            Decoded.push_back((*Key)[static_cast<std::size_t>(Target - 1)]);
        }
    } else {
        // The shifted form needs a second step after unescaping: bytes at even indexes go up by
        // one and those at odd indexes down by one, so "gu" becomes "ht".
        Decoded = Unescape(*Encoded);
        if (Kind == TDecoding::UnescapeShift)
            for (std::size_t I = 0; I < Decoded.size(); ++I)
                Decoded[I] = static_cast<char>(Decoded[I] + (I % 2 == 0 ? 1 : -1));
    }
    if (Decoded.empty()) return std::nullopt;

    // Escaped quotes lose their backslash; a blank at the end keeps the length.
    std::string Body;
    Body.reserve(Decoded.size());
    std::size_t Removed = 0;
    for (std::size_t I = 0; I < Decoded.size(); ++I) {
        if (Decoded[I] == '\\' && I + 1 < Decoded.size() && Decoded[I + 1] == Quote) {
            ++Removed;
            continue;
        }
        Body.push_back(Decoded[I]);
    }
    Body.append(Removed, ' ');

    // An opened comment has to be closed before the script end tag. The two closing texts are
    // padded to the same 23 characters, so the space needed does not depend on this choice.
    const bool Comment = S.substr(Gt, LitOpen - Gt).find("<!--") != std::string_view::npos;
    const std::string Close = Comment ? std::string("--></script>") + std::string(11, ' ')
                                      : std::string("</script>") + std::string(14, ' ');
    static constexpr std::string_view Reopen = "<script language='javascript'>";
    const std::size_t Room = S.size() - Code;
    // The replacement ends the script at once, puts the decoded text behind it as markup and opens
    // a script again. With 23 characters to close and 30 to reopen, a body of 100 needs 153; this
    // test also keeps the subtraction in the padding below from wrapping around.
    if (Close.size() + Body.size() + Reopen.size() > Room) return std::nullopt;  // does not fit

    TScriptBlockEdit Edit;
    Edit.CodeStart = Code;
    Edit.Cased = Close + Body + std::string(Reopen);
    Edit.Cased.append(Room - Edit.Cased.size(), ' ');
    // Lower changes single ASCII letters only, so both versions have the same length and an offset
    // means the same place in each.
    Edit.Low = Edit.Cased;
    for (char& Ch : Edit.Low) Ch = Lower(Ch);
    return Edit;
}

bool UnescapeScriptBlocks(ParseState& State, const char* P, const char* EndP) {
    // P and EndP have to lie in the lower-case page text, since the offset worked out from P
    // selects the place in both texts.
    if (!P || !EndP || EndP <= P || P < State.LowText || EndP > State.TextEnd) return false;
    const std::size_t Off = State.OffsetOf(P);
    // Decoding needs the original case, because key characters and encoded bytes differ by case.
    // The lower-case text is used only if there is no other.
    const char* Cased = State.CasedText ? State.CasedAt(Off) : P;
    std::optional<TScriptBlockEdit> E = DecodeScriptBlock(std::string_view(Cased, static_cast<std::size_t>(EndP - P)));
    if (!E) return false;
    State.EditBoth(Off + E->CodeStart, E->Low, E->Cased);
    return true;
}

// ---- Running scripts -------------------------------------------------------------------------

TScriptGate ParseScriptGate(std::string_view Text) {
    // Reads name=value lines; blank lines, lines starting with '#' and unknown names are passed
    // over. Names ignore case, a repeated name takes its last value, and prefixes not given stay
    // empty, which matches no page. Trim also removes the carriage return of CR LF line ends.
    TScriptGate G;
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t E = Text.find('\n', Pos);
        if (E == std::string_view::npos) E = Text.size();
        const std::string Line = Trim(Text.substr(Pos, E - Pos));
        Pos = E + 1;
        if (Line.empty() || Line[0] == '#') continue;
        // Only the first '=' separates, so a value may contain more of them: a=b=c has the value
        // b=c.
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string::npos) continue;
        std::string Name = Trim(std::string_view(Line).substr(0, Eq));
        for (char& Ch : Name) Ch = Lower(Ch);
        std::string Value = Trim(std::string_view(Line).substr(Eq + 1));
        if (Value.size() > kMaxGateValue) Value.resize(kMaxGateValue);
        if (Name == "siteprefix1") G.SitePrefix1 = Value;
        else if (Name == "siteprefix2") G.SitePrefix2 = Value;
        else if (Name == "jobpageprefix") G.JobPagePrefix = Value;
        else if (Name == "bookpageprefix") G.BookPagePrefix = Value;
    }
    return G;
}

namespace {
// The slot starts with an empty gate, so readers get an object even before SetScriptGate has run.
// It has to be accessed through the atomic functions alone, as a plain read could collide with a
// store from another thread.
std::shared_ptr<const TScriptGate>& GateSlot() {
    static std::shared_ptr<const TScriptGate> Slot = std::make_shared<const TScriptGate>();
    return Slot;
}
}  // namespace

void SetScriptGate(TScriptGate Gate) {
    // A new gate object replaces the old one as a whole and is never altered afterwards. A page
    // that still holds the old pointer keeps that gate alive and unchanged until it lets go.
    std::atomic_store(&GateSlot(), std::shared_ptr<const TScriptGate>(std::make_shared<const TScriptGate>(std::move(Gate))));
}

std::shared_ptr<const TScriptGate> CurrentScriptGate() { return std::atomic_load(&GateSlot()); }

namespace {

// ScriptRunAllowed for Script; without a script, whether it is true for some script.
bool RunAllowed(const ParseState& State, const std::string_view* Script, const TScriptGate& Gate) {
    if (State.Project && State.Project->ParseComplexScripts) return true;
    if (!State.ParsedRec) return false;
    if (State.ParsedRec->RunScripts) return true;
    const std::string& Url = State.ParsedRec->URL;
    // The test for an empty prefix is needed because every URL starts with the empty string, so an
    // unset prefix would allow scripts on all pages. The comparison respects case.
    auto Pre = [&](const std::string& P) { return !P.empty() && Url.starts_with(P); };
    if (Pre(Gate.SitePrefix1) || Pre(Gate.SitePrefix2)) return true;
    if (Pre(Gate.JobPagePrefix) && (!Script || FindNoCase(*Script, "keys=[") != std::string_view::npos))
        return true;
    if (Pre(Gate.BookPagePrefix) && Url.find("toc.asp?bkid=") != std::string::npos) return true;
    return false;
}

}  // namespace

bool ScriptRunAllowed(const ParseState& State, std::string_view Script, const TScriptGate& Gate) {
    return RunAllowed(State, &Script, Gate);
}

bool ScriptRunPossible(const ParseState& State, const TScriptGate& Gate) {
    return RunAllowed(State, nullptr, Gate);
}

// Creates the finder at the first script and hands out the same one afterwards. PageURL is
// therefore settled once, from the referer if the page resolves its links against it and has one,
// otherwise from the page's own URL.
js::TJSParser& PageScriptFinder(ParseState& State) {
    TLinkContext& C = LinkContext(State);
    if (!C.ScriptFinder) {
        C.ScriptFinder = std::make_shared<js::TJSParser>();
        if (State.ParsedRec) {
            C.ScriptFinder->PageURL = (State.UseRefererBase && !State.ParsedRec->Referer.empty())
                                          ? State.ParsedRec->Referer
                                          : State.ParsedRec->URL;
        }
    }
    return *C.ScriptFinder;
}

// Works through the forms of a link in a fixed order: repair, absolute, protocol-relative,
// root-relative, and finally relative to the first base that applies. The "//" case has to come
// before the single '/' case, which would otherwise catch it and prepend the host.
std::string ResolveScriptLink(ParseState& State, std::string S) {
    TLinkContext& C = LinkContext(State);
    if (!(State.Project && State.Project->LinkTranslation() == TLinkTranslation::NoConversion))
        UnescapeLocalName(S, false, false);
    if (StartsNoCase(S, "http:/") && S.size() > 6 && S[6] != '/') S.insert(6, "/");
    if (StartsNoCase(S, "http%3a//")) S.replace(0, 9, "http://");
    for (std::string_view Abs : {"http://", "https://", "mms://", "mmst://", "rtsp://", "ftp://", "mailto:",
                                 "pnm://", "flex://"})
        if (StartsNoCase(S, Abs)) return S;
    // Protocol-relative: the scheme of the base, else of the page.
    if (S.size() > 2 && S[0] == '/' && S[1] == '/') {
        const std::string& Scheme = C.HasBase ? SplitUrlHost(C.BaseRoot).Scheme : State.Page.Scheme;
        return (Scheme.empty() ? std::string("http://") : Scheme) + S.substr(2);
    }
    if (!S.empty() && S[0] == '/') return (C.HasBase ? C.BaseRoot : State.Page.SchemeAndHost) + S;
    // The referer takes precedence over a base address, that over the code base, and the page's
    // own directory is the last resort.
    if (State.UseRefererBase) return State.Ref.Scheme + State.Ref.DirectoryPart + S;
    if (C.HasBase && !C.BaseHref.empty()) return C.BaseHref + S;
    if (C.CodeBaseActive && !C.CodeBase.empty()) return C.CodeBase + S;
    if (!S.empty() && S[0] == '?' && State.ParsedRec) {
        const std::string& U = State.ParsedRec->URL;
        // A link of only a query replaces the page's query: on list.asp?p=1 the text ?p=2 gives
        // list.asp?p=2. A page URL without '?' is kept whole, since find then answers npos.
        return U.substr(0, U.find('?')) + S;
    }
    return State.Page.Scheme + State.Page.DirectoryPart + S;
}

// Cursor tells the caller how far the text was used up: it stays at Start if the opening tag has
// no end, stands at the first code character if there is no code or the gate refuses, and moves to
// EndP once the script has been run.
std::vector<std::string> ScriptLinkUrls(ParseState& State, const char* Start, const char*& Cursor,
                                        const char* EndP, TScriptPass Pass) {
    std::vector<std::string> Urls;
    Cursor = Start;
    if (!Start || !EndP || EndP <= Start) return Urls;
    const char* P = Start;
    std::string_view Whole(P, static_cast<std::size_t>(EndP - P));
    if (StartsNoCase(Whole, "<script")) {
        const std::size_t Gt = Whole.find('>');
        if (Gt == std::string_view::npos) return Urls;
        P += Gt + 1;
    }
    while (P < EndP && static_cast<unsigned char>(*P) < '!') ++P;
    // The rest of the line behind a comment opener is skipped with it, so code on that same line
    // is not run.
    if (EndP - P >= 4 && std::string_view(P, 4) == "<!--")
        while (P < EndP && *P != '\r' && *P != '\n') ++P;
    Cursor = P;
    if (P >= EndP) return Urls;
    // The finder reads the text in its own case.
    const char* Src = P;
    // Only pointers into the lower-case page text have a counterpart in the original case. Text
    // from elsewhere, such as the buffer of FindLinksInScriptFile, is read as it is.
    if (State.CasedText && State.LowText && P >= State.LowText && P < State.TextEnd)
        Src = State.CasedAt(State.OffsetOf(P));
    const std::string_view Text(Src, static_cast<std::size_t>(EndP - P));
    // The gate is fetched once per page: a page reads many tags as script (each span), and
    // each fetch of the shared gate takes a lock all parser threads share.
    TLinkContext& C = LinkContext(State);
    if (!C.ScriptGate) C.ScriptGate = CurrentScriptGate();
    if (!ScriptRunAllowed(State, Text, *C.ScriptGate)) return Urls;
    const std::string Script(Text);
    js::TJSParser& F = PageScriptFinder(State);
    std::vector<std::string> Found;
    std::string Info;
    F.Run(Script, Found, Info);
    Cursor = EndP;
    const bool Site = Pass == TScriptPass::SiteRules;
    // The site rules pass ignores texts shorter than 4 characters, while the other pass takes
    // every text that is not empty.
    std::vector<std::string> Cands = ScriptCandidates(F, Found, Site ? 4 : 1);
    if (Site) {
        // A collected "document.write(...)" text is run again.
        std::vector<std::string> More;
        // New candidates are gathered in More and added after the loop, because growing Cands here
        // would invalidate the iteration. This goes one round deep: a document.write text that
        // turns up in the second run is dropped below, not run.
        for (const std::string& S : Cands) {
            if (!StartsNoCase(S, "document.write(") || S.back() != ')') continue;
            std::vector<std::string> Again;
            std::string Info2;
            F.Run(S, Again, Info2);
            for (std::string& A : ScriptCandidates(F, Again, 4)) More.push_back(std::move(A));
        }
        for (std::string& M : More)
            if (std::find(Cands.begin(), Cands.end(), M) == Cands.end()) Cands.push_back(std::move(M));
    }
    for (std::string& S : Cands) {
        if (StartsNoCase(S, "mailto:")) continue;  // addresses are not followed
        if (Site && StartsNoCase(S, "document.write(")) continue;
        Urls.push_back(ResolveScriptLink(State, std::move(S)));
    }
    return Urls;
}

void FindLinksInScript(ParseState& State, const char*& Start, const char*& Cursor, const char* EndP,
                       bool FreeUnqueued, TScriptPass Pass) {
    // Each URL becomes a record of its own that takes over the project and the Forced flag of the
    // page's record, and its ownership passes to AddFoundLink. Without a page record both keep
    // their defaults.
    for (std::string& U : ScriptLinkUrls(State, Start, Cursor, EndP, Pass)) {
        TGetRecPtr R(new TGetRec());
        R->URL = std::move(U);
        if (State.ParsedRec) {
            R->Project = State.ParsedRec->Project;
            R->Forced = State.ParsedRec->Forced;
        }
        bool Consulted = false;
        AddFoundLink(State, std::move(R), true, false, Consulted, FreeUnqueued, false, false, false);
    }
}

void FindLinksInScriptFile(ParseState& State, const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    if (!In) return;
    std::string Text;
    // At most kMaxScriptFile bytes are read and the rest of a longer file is ignored. gcount gives
    // the number actually read, and the resize drops the unused zero bytes so that they are not
    // run as script.
    Text.resize(kMaxScriptFile);
    In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
    Text.resize(static_cast<std::size_t>(In.gcount()));
    if (Text.empty()) return;
    const char* S = Text.data();
    const char* Cursor = S;
    FindLinksInScript(State, S, Cursor, S + Text.size());
}

}  // namespace tw
