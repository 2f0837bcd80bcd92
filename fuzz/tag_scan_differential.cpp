// The attribute readers against their earlier form (tests/parse/tag_scan_reference.h) on the
// same page bytes: at every "<" of the page, a sequence of look-ups taken from the input (name,
// reader, quote and line modes, with or without the reading carried from name to name) runs
// through both, each with a reading of its own, and every answer and pending position must be
// the same. The page lies in buffers exactly as long as the text plus its NUL, so a block read
// past the end is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "parse/parse_state.h"
#include "parse/tag_scan.h"
#include "parse/tag_scan_reference.h"

namespace {

constexpr std::string_view kNames[] = {
    "href", "src", "style", "url", "background", "srcset", "lowsrc", "data-content", "rel",
    "flashvars", "action", "codebase", "code", "value", "name", "poster", "data", "x", "a-1",
    "on", "onclick", "url=y", "\"", ">", "s", "hr",
};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

struct TLook {
    std::string_view Name;
    bool EitherLines, IgnoreQuotes, WordStart, Retry, MultiLine, Carry;
};

TLook LookOf(std::uint8_t A, std::uint8_t B) {
    return {kNames[A % kNameCount], (B & 1) != 0, (B & 2) != 0, (B & 4) == 0, (B & 8) != 0,
            (B & 16) != 0, (B & 32) == 0};
}

struct TAnswer {
    const char* Result;
    int PendingTag;
    const char* PendingPos;
    bool operator==(const TAnswer&) const = default;
};

template <class EitherFn, class ValueFn>
TAnswer Ask(tw::ParseState& S, const char* Tag, const TLook& L, tw::TTagReading* Reading,
            EitherFn Either, ValueFn Value) {
    S.PendingTag = -1;
    S.PendingTagPos = nullptr;
    tw::TTagReading* R = L.Carry ? Reading : nullptr;
    const char* Got = L.EitherLines ? Either(S, Tag, L.Name, L.IgnoreQuotes, L.WordStart, R)
                                    : Value(S, Tag, L.Name, L.IgnoreQuotes, L.WordStart, L.Retry,
                                            L.MultiLine, R);
    return {Got, S.PendingTag, S.PendingTagPos};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte: how many look-ups follow as byte pairs; then the page.
    if (size < 1) return 0;
    const std::size_t Looks = std::min<std::size_t>(data[0] % 8 + 1, (size - 1) / 2);
    const std::uint8_t* LookBytes = data + 1;
    const std::size_t Skip = 1 + 2 * Looks;
    const std::size_t Len = size - Skip;
    auto Low = std::make_unique<char[]>(Len + 1);
    auto Cased = std::make_unique<char[]>(Len + 1);
    for (std::size_t I = 0; I < Len; ++I) {
        const char C = static_cast<char>(data[Skip + I]);
        Cased[I] = C;
        Low[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
    }
    Low[Len] = Cased[Len] = '\0';
    tw::ParseState S;
    S.SetText(Low.get(), Cased.get(), Len);

    const auto NewEither = [](tw::ParseState& St, const char* T, std::string_view N, bool Q, bool W,
                              tw::TTagReading* R) {
        return tw::FindAttributeOnEitherLines(St, T, N, Q, W, R);
    };
    const auto NewValue = [](tw::ParseState& St, const char* T, std::string_view N, bool Q, bool W,
                             bool Re, bool M, tw::TTagReading* R) {
        return tw::FindAttributeValue(St, T, N, Q, W, Re, M, R);
    };
    const auto OldEither = [](tw::ParseState& St, const char* T, std::string_view N, bool Q, bool W,
                              tw::TTagReading* R) {
        return tw::scan_reference::FindAttributeOnEitherLines(St, T, N, Q, W, R);
    };
    const auto OldValue = [](tw::ParseState& St, const char* T, std::string_view N, bool Q, bool W,
                             bool Re, bool M, tw::TTagReading* R) {
        return tw::scan_reference::FindAttributeValue(St, T, N, Q, W, Re, M, R);
    };

    int Tags = 0;
    for (const char* Tag = S.LowText; Tag < S.TextEnd && Tags < 4096; ++Tag) {
        if (*Tag != '<') continue;
        ++Tags;
        tw::TTagReading NewReading, OldReading;
        for (std::size_t I = 0; I < Looks; ++I) {
            const TLook L = LookOf(LookBytes[2 * I], LookBytes[2 * I + 1]);
            const TAnswer New = Ask(S, Tag, L, &NewReading, NewEither, NewValue);
            const TAnswer Old = Ask(S, Tag, L, &OldReading, OldEither, OldValue);
            if (!(New == Old)) std::abort();
            if (New.Result && (New.Result < S.LowText || New.Result >= S.TextEnd)) std::abort();
            // And the name alone, without the names before it.
            tw::TTagReading Fresh;
            if (!(Ask(S, Tag, L, &Fresh, NewEither, NewValue) == Old)) std::abort();
        }
    }
    return 0;
}
