// Fuzz target for the pointer searches over NUL-terminated buffers.
//
// Input layout: one flag byte, then up to eight patterns each ended by the byte 0x01, then the
// text. The text is copied into an exact-size heap buffer with its NUL, so that AddressSanitizer
// reports any read past it. The multi-pattern searches are also compared with a plain scan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "support/reference_models.h"

namespace {

using twref::PlainFindAny;

void Check(bool Ok) {
    if (!Ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    const std::uint8_t flags = Data[0];
    std::size_t pos = 1;
    std::vector<std::string> pats;
    while (pats.size() < 8 && pos < Size) {
        const void* sep = std::memchr(Data + pos, 0x01, Size - pos);
        if (!sep) break;
        const std::size_t end = static_cast<const std::uint8_t*>(sep) - Data;
        pats.emplace_back(reinterpret_cast<const char*>(Data + pos), end - pos);
        pos = end + 1;
    }
    const std::size_t n = Size - pos;
    std::unique_ptr<char[]> buf(new char[n + 1]);
    if (n) std::memcpy(buf.get(), Data + pos, n);
    buf[n] = '\0';
    const char* b = buf.get();
    const char* bufEnd = b + n;

    const bool step = flags & 1;
    const bool useEnd = flags & 2;
    const std::size_t start = n ? (flags >> 2) % (n + 1) : 0;
    const std::size_t endOff =
        n ? start + (static_cast<std::size_t>(flags) * 7) % (n - start + 1) : 0;
    const char* p = b + start;
    const char* endp = useEnd ? b + endOff : nullptr;

    tw::TStringList list;
    for (const auto& s : pats) list.Add(s);

    for (bool lower : {false, true}) {
        int i1, i2;
        const char *m1, *m2;
        const char* want = PlainFindAny(p, pats, lower, step, endp, i1, m1);
        const char* got = lower ? tw::PStrFindAnyLower(p, pats, step, endp, i2, m2)
                                : tw::PStrFindAny(p, pats, step, endp, i2, m2);
        Check(got == want && i1 == i2 && m1 == m2);
        got = lower ? tw::PStrFindAnyInListLower(p, list, m2, step, endp, i2)
                    : tw::PStrFindAnyInList(p, list, m2, step, endp, i2);
        Check(got == want && i1 == i2 && m1 == m2);
        if (got) Check(got >= p && m2 < bufEnd && (!endp || got <= endp));
    }

    for (const auto& pat : pats) {
        for (bool lower : {false, true}) {
            const char* f =
                lower ? tw::PStrFindLower(p, pat, endp, step) : tw::PStrFind(p, pat, endp, step);
            if (f) {
                Check(f >= p && f + pat.size() <= (endp ? endp : bufEnd));
            }
        }
        if (n > 0) {
            const char* last = useEnd && endp > p ? endp - 1 : bufEnd - 1;
            const char* f = tw::PStrFindBack(p, pat, last);
            if (f) Check(f >= p && f + pat.size() - 1 <= last);
            f = tw::PStrFindBackLower(p, pat, last);
            if (f) Check(f >= p && f + pat.size() - 1 <= last);
            f = tw::PStrFindBackBeforeStop(last, p, pat, pats.empty() ? "" : pats[0]);
            if (f) Check(f >= p && f <= last);
        }
        tw::PStrStartsWith(p, pat);
        tw::PStrStartsWithLower(p, pat);
    }
    tw::PStrStartsWithAny(p, pats);
    tw::PStrStartsWithAnyLower(p, pats);

    // The counted-string forms over the same bytes, in an exact-size copy without a NUL after
    // it, so that a read past the end of the text is reported.
    std::unique_ptr<char[]> counted(new char[n ? n : 1]);
    if (n) std::memcpy(counted.get(), b, n);
    const std::string_view text(counted.get(), n);
    for (const auto& pat : pats) {
        tw::PosLower(pat, text);
        tw::PosLowerFromTo(pat, text, static_cast<std::ptrdiff_t>(start),
                           static_cast<std::ptrdiff_t>(endOff));
        tw::LastPosLowerUpTo(pat, text, static_cast<std::ptrdiff_t>(endOff));
        tw::PosFromExactFirst(pat, text, static_cast<std::ptrdiff_t>(start));
    }
    const std::ptrdiff_t a = tw::PosAnyLower(text, pats);
    Check(a >= 0 && a <= static_cast<std::ptrdiff_t>(n));
    tw::PosAnyInList(text, list);
    tw::MatchesAtAnyLower(text, static_cast<std::ptrdiff_t>(start), pats);
    tw::MatchesAtAny(text, static_cast<std::ptrdiff_t>(start), pats);
    return 0;
}
