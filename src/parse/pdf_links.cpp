/*
 * Finds link values inside PDF text and movie names inside QuickTime reference files, and prepares
 * replacements for PDF values. The PDF side works on spans: FindPdfLinks returns offsets into the
 * text it was given, DecodePdfString turns an escaped span into plain bytes, and
 * PdfLinkReplacement builds text that fits a span exactly. The functions share no state, so they
 * can be called in any order.
 */
#include "parse/pdf_links.h"

#include <algorithm>
#include <array>

namespace tw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

struct TPdfForm {
    // Compared byte for byte, so it must be lower case and its blanks and line ends must match
    // exactly.
    std::string_view Text;
    bool ToCloseOnly;  // the value runs to ")" (blanks allowed)
    bool AlwaysTaken;  // taken whatever its content
};
constexpr std::array<TPdfForm, 10> kForms = {{
    {"\r(", false, false},
    {"\r/f (", false, false},
    {"\n(", false, false},
    {"\n/f (", false, false},
    {" obj<</f(", false, false},
    {" obj<</uri(", false, false},
    {"/a << /uri (", false, true},
    {"/filespec /f (", true, false},
    {"\n/uri (", false, false},
    {"/uri/uri(", false, false},
}};

char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

bool IStartsWith(std::string_view S, std::string_view P) {
    if (S.size() < P.size()) return false;
    for (std::size_t I = 0; I < P.size(); ++I)
        if (Lower(S[I]) != P[I]) return false;
    return true;
}

}  // namespace

// Low must already be in lower case, since the forms and the URL tests are.
std::vector<TPdfLink> FindPdfLinks(std::string_view Low) {
    std::vector<TPdfLink> Out;
    // The next occurrence of each form at or after Pos, found again only once passed.
    std::array<std::size_t, kForms.size()> Next{};
    for (std::size_t F = 0; F < kForms.size(); ++F) Next[F] = Low.find(kForms[F].Text);
    std::size_t Pos = 0;
    for (;;) {
        std::size_t Best = npos, Form = 0;
        for (std::size_t F = 0; F < kForms.size(); ++F) {
            // A form that was not found stays at npos and is not searched for again, so each form
            // passes over the text about once.
            if (Next[F] != npos && Next[F] < Pos) Next[F] = Low.find(kForms[F].Text, Pos);
            if (Next[F] < Best) {
                Best = Next[F];
                Form = F;
            }
        }
        if (Best == npos) break;
        const TPdfForm& F = kForms[Form];
        const std::size_t V = Best + F.Text.size();
        std::size_t E = V;
        if (F.ToCloseOnly) {
            E = Low.find(')', V);
            if (E == npos) E = Low.size();
        } else {
            while (E < Low.size() && Low[E] != '\0' && Low[E] != ' ' && Low[E] != ')') ++E;
        }
        const std::string_view RawValue = Low.substr(V, E - V);
        const bool Escaped = RawValue.find('\\') != npos;
        const std::string Decoded = Escaped ? DecodePdfString(RawValue) : std::string();
        const std::string_view Value = Escaped ? std::string_view(Decoded) : RawValue;
        // A value that stopped at a blank, a zero byte or the end of the text is dropped.
        const bool Closed = E < Low.size() && Low[E] == ')';
        const bool Wanted = Value.starts_with("http://") || Value.starts_with("https://") ||
                            Value.ends_with(".pdf") || F.AlwaysTaken;
        if (Closed && Wanted && !Value.empty()) Out.push_back({V, E, Escaped});
        // The search resumes on the stopping byte, not after it, because a blank there may begin
        // the next " obj<<" form.
        Pos = std::max(E, V);
        if (Pos == Best) ++Pos;
    }
    return Out;
}

std::string DecodePdfString(std::string_view Raw) {
    std::string R;
    R.reserve(Raw.size());
    for (std::size_t I = 0; I < Raw.size(); ++I) {
        // A lone backslash at the very end is kept as it is.
        if (Raw[I] != '\\' || I + 1 >= Raw.size()) {
            R += Raw[I];
            continue;
        }
        const char C = Raw[++I];
        if (C >= '0' && C <= '7') {
            int V = 0;
            std::size_t K = 0;
            for (; K < 3 && I + K < Raw.size() && Raw[I + K] >= '0' && Raw[I + K] <= '7'; ++K)
                V = V * 8 + (Raw[I + K] - '0');
            I += K - 1;
            R += static_cast<char>(V & 0xFF);
            continue;
        }
        switch (C) {
        case 'n': R += '\n'; break;
        case 'r': R += '\r'; break;
        case 't': R += '\t'; break;
        case 'b': R += '\b'; break;
        case 'f': R += '\f'; break;
        default: R += C; break;  // "(", ")", "\\" and any other byte stand for themselves
        }
    }
    return R;
}

// The result has exactly OldLen bytes, so later offsets in the PDF do not move: "a.pdf" for 8
// bytes gets three zero bytes. A longer name is refused, as is one whose brackets or backslash
// would need escaping.
std::optional<std::string> PdfLinkReplacement(std::string_view Local, std::size_t OldLen) {
    if (Local.empty() || Local.size() > OldLen) return std::nullopt;
    if (Local.find_first_of("()\\") != npos) return std::nullopt;
    std::string R(Local);
    R.resize(OldLen, '\0');
    return R;
}

bool HasStreamScheme(std::string_view Url) {
    // IStartsWith folds only the URL's case, so these must stay in lower case.
    for (const std::string_view S : {"http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://",
                                     "pnm://", "flex://"})
        if (IStartsWith(Url, S)) return true;
    return false;
}

std::vector<std::string> FindQuickTimeRefs(std::string_view Raw) {
    std::vector<std::string> Out;
    // The first atom must be "moov" with "rmra" as its first child; each type follows a four-byte
    // size.
    if (Raw.size() < 16 || Raw.substr(4, 4) != "moov" || Raw.substr(12, 4) != "rmra") return Out;
    std::size_t Pos = 0;
    while ((Pos = Raw.find(".mov", Pos)) != npos) {
        const std::size_t Dot = Pos;
        // Moved on before any test, so that each continue still makes progress.
        Pos += 4;
        if (Dot + 4 >= Raw.size() || Raw[Dot + 4] != '\0') continue;
        const std::size_t After = Dot + 4;  // one past the "v"
        std::size_t Start = npos;
        const std::size_t Floor = Dot > kMaxQuickTimeUrl ? Dot - kMaxQuickTimeUrl : 0;
        // Walks back from the dot towards the length byte. The test comes before the decrement, so
        // the unsigned index can reach 0 without wrapping.
        for (std::size_t I = Dot; I-- > Floor;) {
            const auto B = static_cast<unsigned char>(Raw[I]);
            if (B == ':') {
                const bool RtspColon = I >= 4 && Raw.substr(I - 4, 4) == "rtsp" &&
                                       Raw.substr(I + 1, 2) == "//";
                if (!RtspColon) break;
            }
            // A length byte: the count of the bytes after it through the "v", or that count
            // with the terminating zero byte.
            const std::size_t Count = After - (I + 1);
            // For "a.mov" the byte before the "a" may be 5, or 6 with the zero byte counted.
            if (Count <= 255 && (B == Count || B == Count + 1)) {
                Start = I + 1;
                break;
            }
            if (B == 0 && I + 1 < Dot && static_cast<unsigned char>(Raw[I + 1]) == Count - 1) {
                Start = I + 2;
                break;
            }
            if (B == 0) break;  // the name cannot hold a zero byte
        }
        if (Start == npos || Start >= After) continue;
        const std::string_view Url = Raw.substr(Start, After - Start);
        // The cast keeps bytes from 128 up from looking negative and being taken for control
        // characters.
        if (std::any_of(Url.begin(), Url.end(), [](char C) { return static_cast<unsigned char>(C) < 32; }))
            continue;
        Out.emplace_back(Url);
    }
    return Out;
}

}  // namespace tw
