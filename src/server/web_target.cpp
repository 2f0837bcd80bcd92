#include "server/web_target.h"

#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "store/local_path.h"
#include "store/url_clean.h"

namespace tw::web {

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// The byte two characters give as hexadecimal digits, an invalid digit counting as 0 for the
// whole pair.
char PairByte(char A, char B) {
    const int H = HexValue(A), L = HexValue(B);
    return (H < 0 || L < 0) ? char(0) : char(H * 16 + L);
}

std::size_t FindLower(std::string_view S, std::string_view LowerSub, std::size_t From = 0) {
    const std::ptrdiff_t P = PosLowerFrom(LowerSub, S, std::ptrdiff_t(From) + 1);
    return P > 0 ? std::size_t(P - 1) : std::string_view::npos;
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Removes the image-button coordinate of Axis ('x' or 'y'): "&x=" with its digits, and a field
// whose name ends in ".x" with its digits (from the "&" before it, or from the start of the
// query with the "&" after it).
void RemoveCoordinate(std::string& Body, char Axis) {
    const std::string Plain = std::string("&") + Axis + "=";
    for (std::size_t P = Body.find(Plain); P != std::string::npos; P = Body.find(Plain, P)) {
        std::size_t E = P + Plain.size();
        while (E < Body.size() && IsDigit(Body[E])) ++E;
        if (E > P + Plain.size() && (E == Body.size() || Body[E] == '&'))
            Body.erase(P, E - P);
        else
            P += Plain.size();
    }
    const std::string Named = std::string(".") + Axis + "=";
    for (std::size_t P = Body.find(Named); P != std::string::npos; P = Body.find(Named, P)) {
        std::size_t E = P + Named.size();
        while (E < Body.size() && IsDigit(Body[E])) ++E;
        if (E == P + Named.size() || (E < Body.size() && Body[E] != '&')) {
            P += Named.size();
            continue;
        }
        std::size_t From = Body.find_last_of("&?", P);
        if (From == std::string::npos) {
            From = 0;
            if (E < Body.size()) ++E;  // the "&" of the next field
        } else if (Body[From] == '?') {
            ++From;
            if (E < Body.size()) ++E;
        }
        Body.erase(From, E - From);
        P = From;
    }
}

// Multipart form data as the pairs of a query: each part's name and its first value line.
std::string MultipartAsQuery(std::string_view Body) {
    std::vector<std::string_view> Lines;
    std::size_t From = 0;
    while (From <= Body.size()) {
        std::size_t End = Body.find('\n', From);
        if (End == std::string_view::npos) End = Body.size();
        std::string_view L = Body.substr(From, End - From);
        if (!L.empty() && L.back() == '\r') L.remove_suffix(1);
        Lines.push_back(L);
        From = End + 1;
    }
    std::string Out;
    for (std::size_t I = 0; I + 2 < Lines.size(); ++I) {
        const std::string_view L = Lines[I];
        if (!StartsWithLower(L, "content-disposition: form-data")) continue;
        const std::size_t N = L.find("name=\"");
        if (N == std::string_view::npos) continue;
        const std::size_t Q = L.find('"', N + 6);
        const std::string_view Name =
            L.substr(N + 6, Q == std::string_view::npos ? L.npos : Q - N - 6);
        if (!Out.empty()) Out += '&';
        Out.append(Name).append("=").append(Lines[I + 2]);
    }
    std::string Escaped;
    Escaped.reserve(Out.size());
    static const char* const kHex = "0123456789ABCDEF";
    for (unsigned char C : Out) {
        if (C == ' ')
            Escaped += '+';
        else if (C == '"')
            Escaped += "_2522";
        else if (C == '>')
            Escaped += "_3E";
        else if (C >= 0xE0)
            Escaped.append("_25").append(1, kHex[C >> 4]).append(1, kHex[C & 15]);
        else
            Escaped += char(C);
    }
    return Escaped;
}

// The byte a "%" escape stands for in a file name, or 0 when it stays an escape.
char LastSegmentByte(char A, char B) {
    static constexpr struct {
        char A, B, Byte;
    } kDecoded[] = {{'5', 'B', '['}, {'5', 'E', '^'}, {'5', 'D', ']'}, {'2', '0', ' '},
                    {'2', '6', '&'}, {'2', '1', '!'}, {'2', '7', '\''}, {'2', '8', '('},
                    {'6', '0', '`'}, {'2', '9', ')'}, {'2', 'C', ','}, {'2', 'B', '+'},
                    {'7', 'B', '{'}, {'7', 'D', '}'}};
    for (const auto& D : kDecoded)
        if (D.A == A && D.B == B) return D.Byte;
    return 0;
}

// The character walk: upper-case escapes of bytes 0x80 and above decoded everywhere; in the
// last segment the escapes a file name keeps as "_XX" codes.
// Mark (a position in T, npos for none) is moved along with the text before it.
void RewriteCharacters(std::string& T, std::size_t& Mark) {
    std::size_t Last = T.rfind('/');
    auto InLast = [&](std::size_t I) { return Last == std::string::npos || I > Last; };
    auto Replace = [&](std::size_t I, std::size_t Count, std::string_view With) {
        T.replace(I, Count, With);
        if (Last != std::string::npos && I < Last) Last = Last - Count + With.size();
        if (Mark != std::string::npos && I < Mark) Mark = Mark - Count + With.size();
    };
    for (std::size_t I = 0; I < T.size(); ++I) {
        const char C = T[I];
        if (C == '%' && I + 2 < T.size() &&
            ((T[I + 1] >= '8' && T[I + 1] <= '9') || (T[I + 1] >= 'A' && T[I + 1] <= 'F'))) {
            const char Byte = PairByte(T[I + 1], T[I + 2]);
            Replace(I, 3, std::string_view(&Byte, 1));
            continue;
        }
        if (!InLast(I)) continue;
        if (C == '\x1F') {
            Replace(I, 1, "_1F");
            I += 2;
        } else if (C == '"') {
            Replace(I, 1, "_2522");
            I += 4;
        } else if (C == '%' && I + 6 <= T.size() &&
                   LowerAscii(std::string_view(T).substr(I, 6)) == "%c3%b6") {
            Replace(I, 6, "&ouml;");
            I += 5;
        } else if (C == '%' && I + 6 <= T.size() &&
                   LowerAscii(std::string_view(T).substr(I, 6)) == "%c3%a4") {
            Replace(I, 6, "&auml;");
            I += 5;
        } else if (C == '%' && I + 2 < T.size()) {
            const char A = T[I + 1], B = T[I + 2];
            if (const char Byte = LastSegmentByte(A, B)) {
                Replace(I, 3, std::string_view(&Byte, 1));
            } else if ((A == '3' && B == 'A') || (A == '2' && B == 'F') || (A == '5' && B == 'C')) {
                T[I] = '_';
                I += 2;
            } else {
                Replace(I, 1, "_25");
                I += 4;
            }
        }
    }
}

std::string ReplaceAll(std::string_view S, std::string_view Old, std::string_view New) {
    return FastStringReplace(S, Old, New, rfReplaceAll);
}

}  // namespace

void RewriteTarget(TTargetParts& P, std::string_view PostBody) {
    std::string& T = P.Target;
    // A player's start parameter that the saved page never had.
    if (FindLower(T, "video/serve-video") != std::string::npos)
        if (const std::size_t At = FindLower(T, "?start=0&id=playerid"); At != std::string::npos)
            T.erase(At);
    P.Unmapped = T;
    // A browser using the server as its proxy asks for the absolute URL.
    if (StartsWithLower(T, "http://")) {
        UrlToLocalPath(T, true);
        T.insert(0, "/");
    }
    if (const std::size_t H = T.find("?highlight="); H != std::string::npos) {
        P.Highlight = T.substr(H + 11);
        T.erase(H);
    }
    // The book viewer's page and width parameters belong to its query.
    if (T.find("/books@id=") != std::string::npos || T.find("/books?id=") != std::string::npos) {
        for (const char* Param : {"pg=", "w="}) {
            for (const char Sep : {'@', '?'}) {
                const std::string From = std::string(1, Sep) + Param;
                if (const std::size_t At = T.find(From); At != std::string::npos && At > 0 &&
                                                        T.find("id=") < At)
                    T[At] = '&';
            }
        }
    }
    if (!PostBody.empty()) {
        std::string Body =
            StartsWith(PostBody, "-------") ? MultipartAsQuery(PostBody) : std::string(PostBody);
        RemoveCoordinate(Body, 'x');
        RemoveCoordinate(Body, 'y');
        T += T.find('?') != std::string::npos ? '&' : '?';
        T += Body;
    }
    std::size_t Q = T.find('?');
    if (Q != std::string::npos) {
        T[Q] = '@';
        if (Q + 1 == T.size()) T.pop_back();
    }
    if (Q >= T.size()) Q = std::string::npos;  // the "@" was the last character and went
    const bool FromQuery = Q != std::string::npos;
    RewriteCharacters(T, Q);
    if (!FromQuery) Q = T.find('@');
    // Long names: the same shortening the store applied when it saved the file.
    const std::size_t FirstSlash = T.find('/');
    const std::size_t SecondSlash =
        FirstSlash == std::string::npos ? std::string::npos : T.find('/', FirstSlash + 1);
    if (SecondSlash != std::string::npos && Q != std::string::npos &&
        T.size() > SecondSlash + 1 + 210 && T.size() - (Q + 1) > 115) {
        const std::size_t Cut = Q + 106;
        P.DecodedTail = PartialUrlDecode(std::string_view(T).substr(Cut));
        P.HashSuffix = MakeShortHash(P.DecodedTail);
        P.Unshortened = T;
        T = T.substr(0, Cut) + P.HashSuffix;
    }
    T = ReplaceAll(ReplaceAll(T, "*", "_2A"), ":", "_3A");
    if (EndsWithLower(T, ".flv")) T = FastStringReplace(T, "6_25", "6_5F25", rfReplaceAll | rfIgnoreCase);
    if (StartsWithLower(T, "/default.htmhttp")) T.erase(0, 12);
    if (const std::size_t D = T.find("/default.htmdefault.htmhttps@"); D != std::string::npos) {
        const std::size_t First = T.find('/', 1);
        if (First != std::string::npos && First <= D) {
            const std::size_t End = D + std::string_view("/default.htmdefault.htm").size();
            T.erase(First + 1, End - First - 1);
        }
    }
}

std::string DecodeSegment(std::string_view Text) {
    std::string S(Text);
    // Each pass decodes left to right; a segment escaped more than kMaxPasses times is left
    // with its remaining escapes (no stored folder is named like that).
    constexpr int kMaxPasses = 32;
    for (int Pass = 0; Pass < kMaxPasses; ++Pass) {
        std::string Out;
        Out.reserve(S.size());
        bool Changed = false;
        for (std::size_t I = 0; I < S.size(); ++I) {
            if (S[I] == '%' && I + 2 < S.size()) {
                Out += PairByte(S[I + 1], S[I + 2]);
                I += 2;
                Changed = true;
            } else {
                Out += S[I];
            }
        }
        S.swap(Out);
        if (!Changed) break;
    }
    return S;
}

std::string DecodeStorePath(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '%' && I + 2 < Text.size()) {
            const char A = Text[I + 1], B = Text[I + 2];
            const std::string Code = UpperAscii(std::string_view(&Text[I + 1], 2));
            if (Code == "3C" || Code == "3E" || Code == "A0") {
                Out.append("_25").append(1, A).append(1, B);
                I += 2;
                continue;
            }
            if (HexValue(A) >= 0 && HexValue(B) >= 0) {
                const char Byte = PairByte(A, B);
                if (Byte != 0) {
                    Out += Byte;
                    I += 2;
                    continue;
                }
            }
        }
        Out += Text[I];
    }
    return Out;
}

}  // namespace tw::web
