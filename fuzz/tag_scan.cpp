// The tag scanners over arbitrary page bytes, walked as the HTML walk walks them: every tag
// NextTag reports, each link attribute of its row (with flags taken from the input), the value
// readers and the texts around the tag. The page lies in buffers exactly as long as the text
// plus its NUL, so any read past the end is caught. NextTag must agree with a plain
// byte-by-byte model of its rules, and the script-block rewrite must keep the text's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "parse/parse_state.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"

namespace {

// NextTag's rules one position at a time, without pending tags.
int ModelNextTag(const tw::ParseState& S, const char* P, const char*& Found) {
    const tw::TTagTable& T = tw::TemplateTagTable();
    for (; P < S.TextEnd; ++P) {
        const std::size_t Left = static_cast<std::size_t>(S.TextEnd - P);
        if (*P == '<') {
            for (int I = 0; I < tw::kFirstEventRow; ++I) {
                const std::string_view Tag = T[static_cast<std::size_t>(I)].TagText();
                if (Left < Tag.size() || std::memcmp(P, Tag.data(), Tag.size()) != 0) continue;
                if (Tag.size() == 2 && Left > 2 && P[2] >= 'a' && P[2] <= 'z') continue;
                Found = P;
                return I;
            }
        } else if (*P == 'o' && Left > 1 && P[1] == 'n') {
            for (int I = tw::kTagCount - 1; I >= tw::kFirstEventRow; --I) {
                const std::string_view Tag = T[static_cast<std::size_t>(I)].TagText();
                if (Left >= Tag.size() && std::memcmp(P, Tag.data(), Tag.size()) == 0) {
                    Found = P;
                    return I;
                }
            }
        }
    }
    Found = nullptr;
    return -1;
}

// One pass of the attribute finder, byte by byte: the result, and the pending position it
// made (null when none).
const char* ModelAttributePass(const tw::ParseState& S, const char* TagStart, std::string_view Name,
                               bool IgnoreQuotes, bool WordStart, bool MultiLine, const char*& Pend) {
    const char* End = S.TextEnd;
    auto At = [&](const char* P, std::string_view W) {
        return static_cast<std::size_t>(End - P) >= W.size() && std::memcmp(P, W.data(), W.size()) == 0;
    };
    auto AfterEq = [&](const char* P) {
        while (P > TagStart && (P[-1] == ' ' || P[-1] == '\t')) --P;
        return P > TagStart && P[-1] == '=';
    };
    const bool UrlAttr = Name == "src" || Name == "href" || Name == "action" ||
                         Name == "background" || Name == "style";
    bool InD = false, InS = false, QEq = false, DAlt = false, Event = false;
    Pend = nullptr;
    for (const char* P = TagStart + 1; P < End; ++P) {
        const char C = *P;
        if (C == '\0') return nullptr;
        if (C == '\n' || C == '\r') {
            if (MultiLine && !DAlt) InD = InS = false;
            continue;
        }
        if (C == '"') {
            if (Name == "\"") return P;
            DAlt = P - TagStart >= 4 && std::memcmp(P - 4, "alt=", 4) == 0;
            if (!IgnoreQuotes && !InS && (InD = !InD)) QEq = AfterEq(P);
            continue;
        }
        if (C == '\'') {
            if (!IgnoreQuotes && !InD && (InS = !InS)) QEq = AfterEq(P);
            continue;
        }
        if (C == '>') {
            if ((InD || InS) && QEq) continue;
            return Name == ">" ? P : nullptr;
        }
        if (InD || InS) continue;
        if (C == '<') {
            if (tw::IsClosingTagWord(S, P)) continue;
            return nullptr;
        }
        if (UrlAttr && C == 'o' && (At(P, "onmouse") || At(P, "onclick") || At(P, "onsubmit")))
            Event = true;
        if (Name.empty() || C != Name[0]) continue;
        if (WordStart && P > S.LowText && (P[-1] == '_' || (P[-1] >= 'a' && P[-1] <= 'z'))) continue;
        const char* Q = P + 1;
        std::size_t J = 1;
        for (; J < Name.size(); ++J) {
            if (Name[J - 1] == '=')
                while (Q < End && (*Q == ' ' || *Q == '\t')) ++Q;
            if (Q >= End || *Q != Name[J]) break;
            ++Q;
        }
        if (J < Name.size()) continue;
        if (Event) {
            Pend = P;
            return nullptr;
        }
        return P;
    }
    return nullptr;
}

// FindAttributeValue by its model passes; Pend is the last pending position made.
const char* ModelFindAttribute(const tw::ParseState& S, const char* TagStart, std::string_view Name,
                               bool IgnoreQuotes, bool WordStart, bool Retry, bool MultiLine,
                               const char*& Pend) {
    const char* Made = nullptr;
    const char* R = ModelAttributePass(S, TagStart, Name, IgnoreQuotes, WordStart, MultiLine, Made);
    if (Made) Pend = Made;
    if (R == nullptr && Made == nullptr && !IgnoreQuotes && Retry) {
        R = ModelAttributePass(S, TagStart, Name, true, WordStart, MultiLine, Made);
        if (Made) Pend = Made;
    }
    return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned Flags = data[0];
    const std::size_t Len = size - 1;
    auto Low = std::make_unique<char[]>(Len + 1);
    auto Cased = std::make_unique<char[]>(Len + 1);
    for (std::size_t I = 0; I < Len; ++I) {
        const char C = static_cast<char>(data[I + 1]);
        Cased[I] = C;
        Low[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
    }
    Low[Len] = Cased[Len] = '\0';
    tw::ParseState S;
    S.SetText(Low.get(), Cased.get(), Len);
    const char* End = S.TextEnd;
    auto Inside = [&](const char* P) { return P == nullptr || (P >= S.LowText && P <= End); };

    const bool IgnoreQuotes = Flags & 1, WordStart = Flags & 2, Retry = Flags & 4, MultiLine = Flags & 8;
    const char* P = S.LowText;
    int Steps = 0;
    for (;;) {
        const bool Pending = S.PendingTag >= 0;
        const char* ModelFound = nullptr;
        const int Model = Pending ? -2 : ModelNextTag(S, P, ModelFound);
        const int Row = tw::NextTag(S, P);
        if (Row < -1 || Row >= tw::kTagCount) std::abort();
        if (Row < 0) {
            if (Model != -1 && !Pending) std::abort();
            break;
        }
        const char* At = S.TagTable[static_cast<std::size_t>(Row)].Found;
        if (!Pending && (Row != Model || At != ModelFound)) std::abort();
        if (At == nullptr || At < S.LowText || At >= End) std::abort();
        tw::SelectTag(S, Row);
        const tw::TTagEntry& E = S.TagTable[static_cast<std::size_t>(Row)];
        // What the look-ups learn about the tag, carried from name to name as the walk carries it.
        tw::TTagReading Reading;
        for (std::string_view Name : {E.Attr1.Name(), E.Attr2.Name(), E.Attr3Name(),
                                      std::string_view("style"), std::string_view("srcset"),
                                      std::string_view("x-1")}) {
            if (Name.empty()) continue;
            // The walk's look-up on either lines answers as the model's two calls, pending
            // position included.
            {
                const int SavedTag = S.PendingTag;
                const char* SavedPos = S.PendingTagPos;
                const char* Pend = nullptr;
                const char* Want =
                    ModelFindAttribute(S, At, Name, IgnoreQuotes, WordStart, true, true, Pend);
                if (Want == nullptr)
                    Want = ModelFindAttribute(S, At, Name, IgnoreQuotes, WordStart, true, false, Pend);
                S.PendingTag = -1;
                S.PendingTagPos = nullptr;
                const char* Got = tw::FindAttributeOnEitherLines(S, At, Name, IgnoreQuotes, WordStart);
                if (Got != Want || S.PendingTagPos != Pend ||
                    (Pend != nullptr) != (S.PendingTag == tw::kTagVar))
                    std::abort();
                // And so does it with the reading of the names before it.
                S.PendingTag = -1;
                S.PendingTagPos = nullptr;
                const char* Read =
                    tw::FindAttributeOnEitherLines(S, At, Name, IgnoreQuotes, WordStart, &Reading);
                if (Read != Want || S.PendingTagPos != Pend ||
                    (Pend != nullptr) != (S.PendingTag == tw::kTagVar))
                    std::abort();
                S.PendingTag = -1;
                S.PendingTagPos = nullptr;
                const char* One =
                    tw::FindAttributeValue(S, At, Name, IgnoreQuotes, WordStart, Retry, MultiLine);
                Pend = nullptr;
                if (One != ModelFindAttribute(S, At, Name, IgnoreQuotes, WordStart, Retry, MultiLine, Pend) ||
                    S.PendingTagPos != Pend)
                    std::abort();
                S.PendingTag = -1;
                S.PendingTagPos = nullptr;
                if (tw::FindAttributeValue(S, At, Name, IgnoreQuotes, WordStart, Retry, MultiLine,
                                           &Reading) != One ||
                    S.PendingTagPos != Pend)
                    std::abort();
                S.PendingTag = SavedTag;
                S.PendingTagPos = SavedPos;
            }
            const char* V = tw::FindAttributeValue(S, At, Name, IgnoreQuotes, WordStart, Retry, MultiLine);
            if (!Inside(V)) std::abort();
            if (V == nullptr) continue;
            const char* Q = V;
            const char* VEnd = tw::SkipToAttrValue(S, Q, Flags & 16);
            if (!Inside(Q) || !Inside(VEnd) || (Q && VEnd < Q)) std::abort();
            const char* M = V;
            tw::MatchAttrNameEq(S, M, Name);
            if (!Inside(M)) std::abort();
            M = V;
            tw::SkipAttrName(S, M);
            if (!Inside(M)) std::abort();
            (void)tw::IsPrecededByWord(S, V, Name, Flags & 32);
        }
        // (The walk does not look back from every tag; keep its pending tag as it was.)
        const int SavedTag = S.PendingTag;
        const char* SavedPos = S.PendingTagPos;
        const char* Back = tw::FindAttributeValueBack(S, At, "href", IgnoreQuotes, Retry, MultiLine);
        if (!Inside(Back)) std::abort();
        S.PendingTag = SavedTag;
        S.PendingTagPos = SavedPos;
        if (tw::TagLinkText(S, At).size() > 500) std::abort();
        (void)tw::TagAltText(S, At);
        (void)tw::TagNameText(S, At);
        const char* FvEnd = nullptr;
        const char* Fv = tw::FlashVarsValue(S, At, FvEnd);
        if (!Inside(Fv) || !Inside(FvEnd)) std::abort();
        (void)tw::SplitTagAttributes(S, At);
        const char* R = At;
        (void)tw::ReadToQuote(S, R);
        if (!Inside(R)) std::abort();
        (void)tw::IsClosingTagWord(S, At);
        // Bounded: every step moves on by at least one byte, except for one pending report.
        if (At + 1 > P) P = At + 1;
        if (++Steps > static_cast<int>(2 * Len + 4)) std::abort();
    }

    // Script blocks become comments of the same length in both copies.
    S.TextPos = S.LowText;
    tw::RemoveScriptBlocks(S, S.LowText + (Len ? (Flags * 131u) % Len : 0));
    if (std::strlen(S.LowText) > Len) std::abort();
    for (std::size_t I = 0; I < Len; ++I) {
        const char C = Cased[I];
        const char L = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
        if (L != Low[I]) std::abort();
    }
    return 0;
}
