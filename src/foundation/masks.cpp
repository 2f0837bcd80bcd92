#include "foundation/masks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

// ---------------------------------------------------------------------------------------------
// Full masks.
//
// A mask is read once into its star-separated parts, each a row of elements (a literal byte or
// a class) that may carry a repeat. Each part is then found with a small state-set simulation
// (state j: the first j elements of the part are matched), which tries every way a repeat can
// end, so a repeat never swallows a character that a later element needs. The parts are found
// from left to right, each at the place where it ends first; the last part of a mask ending in
// "$" has to end at the end of the text and may not start before the previous part ended.
// Before any of that, the longest run of plain characters that every match must contain is
// looked for in the text, which settles most non-matching pairs at once.

enum class Repeat : std::uint8_t { Once, OneOrMore, ZeroOrMore };

using ClassSet = std::array<std::uint64_t, 4>;  // 256 bits, negation applied

struct Element {
    std::uint32_t cls = 0;  // index of its class set
    unsigned char ch = 0;   // literal byte
    bool isClass = false;
    Repeat repeat = Repeat::Once;
};

struct Part {
    std::uint32_t first = 0;  // elements[first, first + count)
    std::uint32_t count = 0;
};

inline bool ElementHas(const Element& e, const ClassSet* classes, unsigned char ch) {
    return e.isClass ? ((classes[e.cls][ch >> 6] >> (ch & 63)) & 1U) != 0 : e.ch == ch;
}

inline void SetMember(ClassSet& set, unsigned c) { set[c >> 6] |= std::uint64_t{1} << (c & 63); }

// Class members mask[first, last): literal members (the closing "]" included) and ranges around
// every "-" that is not the first member; a "-" in front of the closing "]" or the end reaches
// up to 255.
void ReadClass(std::string_view m, std::size_t first, std::size_t last, bool negated,
               ClassSet& set) {
    set.fill(0);
    for (std::size_t i = first; i < last; ++i) {
        const auto c = static_cast<unsigned char>(m[i]);
        if (c == '-' && i != first) {
            const auto lo = static_cast<unsigned char>(m[i - 1]);
            unsigned hi = 255;
            if (i + 1 < last && m[i + 1] != ']') hi = static_cast<unsigned char>(m[i + 1]);
            for (unsigned x = lo; x <= hi; ++x) SetMember(set, x);
        } else {
            SetMember(set, c);
        }
    }
    if (negated)
        for (auto& w : set) w = ~w;
}

// Scratch space reused by every call on a thread, so matching a long list of masks does not
// allocate for each mask.
struct Scratch {
    std::vector<Element> elements;
    std::vector<ClassSet> classes;
    std::vector<Part> parts;
    std::vector<std::uint64_t> cur, next;
};

Scratch& ThreadScratch() {
    thread_local Scratch s;
    return s;
}

// Splits the mask body into parts and elements.
void ReadMask(std::string_view m, Scratch& s) {
    s.elements.clear();
    s.classes.clear();
    s.parts.clear();
    const std::size_t n = m.size();
    Part part;
    bool partStart = true;
    std::size_t i = 0;
    while (i < n) {
        const char c = m[i];
        if (c == '*' && !partStart) {
            s.parts.push_back(part);
            part = Part{static_cast<std::uint32_t>(s.elements.size()), 0};
            partStart = true;
            ++i;
            continue;
        }
        if (c == '+' && !partStart) {
            s.elements.back().repeat = Repeat::OneOrMore;  // a second "+" adds nothing
            ++i;
            continue;
        }
        Element& e = s.elements.emplace_back();
        if (c == '[') {
            std::size_t j = i + 1;
            const bool negated = j < n && m[j] == '^';
            if (negated) ++j;
            std::size_t close = j;
            while (close < n && m[close] != ']') ++close;
            const std::size_t last = close < n ? close + 1 : n;
            e.isClass = true;
            e.cls = static_cast<std::uint32_t>(s.classes.size());
            ReadClass(m, j, last, negated, s.classes.emplace_back());
            i = last;
        } else {
            e.ch = static_cast<unsigned char>(c);
            ++i;
        }
        if (partStart) part.first = static_cast<std::uint32_t>(s.elements.size() - 1);
        ++part.count;
        partStart = false;
    }
    if (part.count > 0) s.parts.push_back(part);
}

// The longest run of characters that every match must hold as they stand: plain characters
// outside classes, without a star or "+" among them and none carrying a repeat. Found on the
// mask text itself, before it is read into elements, so that most masks that cannot match a
// text are turned away at the cost of one substring search.
std::string_view RequiredText(std::string_view m) {
    const std::size_t n = m.size();
    std::size_t bestPos = 0, bestLen = 0, runPos = 0, runLen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = m[i];
        if (c == '[') {
            std::size_t j = i + 1;
            if (j < n && m[j] == '^') ++j;
            while (j < n && m[j] != ']') ++j;
            i = j;
            runLen = 0;
            continue;
        }
        if (c == '*' || c == '+' || (i + 1 < n && m[i + 1] == '+')) {
            runLen = 0;
            continue;
        }
        if (runLen == 0) runPos = i;
        if (++runLen > bestLen) {
            bestPos = runPos;
            bestLen = runLen;
        }
    }
    return m.substr(bestPos, bestLen);
}

// The next place from t where the first element can match; n when there is none.
inline std::size_t NextStart(const Element& first, const ClassSet* classes, std::string_view text,
                             std::size_t t) {
    const std::size_t n = text.size();
    if (!first.isClass) {
        const void* hit = std::memchr(text.data() + t, first.ch, n - t);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
    }
    while (t < n && !ElementHas(first, classes, static_cast<unsigned char>(text[t]))) ++t;
    return t;
}

// Finds the part in text[from, n). Anchored: it must begin at `from`. AtEnd: it must end at
// the end of the text (the result is then n or -1); otherwise the result is the smallest end
// of any match, or -1. The states fit one machine word here (k < 64).
std::ptrdiff_t FindPartSmall(const Element* el, const ClassSet* classes, std::size_t k,
                             std::string_view text, std::size_t from, bool anchored, bool atEnd) {
    const std::size_t n = text.size();
    std::uint64_t optional = 0;  // bit j: element j may be skipped
    std::uint64_t repeats = 0;   // bit j: state j may stay on another match of element j-1
    for (std::size_t j = 0; j < k; ++j) {
        if (el[j].repeat == Repeat::ZeroOrMore) optional |= std::uint64_t{1} << j;
        if (el[j].repeat != Repeat::Once) repeats |= std::uint64_t{1} << (j + 1);
    }
    const std::uint64_t accept = std::uint64_t{1} << k;
    auto close = [optional](std::uint64_t s) {
        while (optional) {
            const std::uint64_t add = ((s & optional) << 1) & ~s;
            if (!add) break;
            s |= add;
        }
        return s;
    };
    const std::uint64_t start = close(1);
    const bool canSkip = !anchored && el[0].repeat != Repeat::ZeroOrMore;

    std::uint64_t cur = start;
    std::size_t t = from;
    if ((cur & accept) && (!atEnd || t == n)) return static_cast<std::ptrdiff_t>(t);
    if (canSkip) {
        t = NextStart(el[0], classes, text, t);
        if (t == n) return -1;
    }
    while (t < n) {
        const auto ch = static_cast<unsigned char>(text[t]);
        std::uint64_t next = 0;
        for (std::uint64_t bits = cur; bits; bits &= bits - 1) {
            const auto j = static_cast<std::size_t>(__builtin_ctzll(bits));
            if (j < k && ElementHas(el[j], classes, ch)) next |= std::uint64_t{2} << j;
            if (((repeats >> j) & 1U) && ElementHas(el[j - 1], classes, ch))
                next |= std::uint64_t{1} << j;
        }
        cur = close(next);
        ++t;
        if ((cur & accept) && !atEnd) return static_cast<std::ptrdiff_t>(t);
        if (anchored) {
            if (!cur) return -1;
            continue;
        }
        if (!cur && canSkip) {
            t = NextStart(el[0], classes, text, t);
            if (t == n) return -1;
        }
        cur |= start;
    }
    return (cur & accept) ? static_cast<std::ptrdiff_t>(n) : -1;
}

inline void SetBit(std::vector<std::uint64_t>& v, std::size_t i) {
    v[i >> 6] |= std::uint64_t{1} << (i & 63);
}
inline bool TestBit(const std::vector<std::uint64_t>& v, std::size_t i) {
    return (v[i >> 6] >> (i & 63)) & 1U;
}

// The same for parts of 64 elements and more, with the states in several words.
std::ptrdiff_t FindPartLarge(const Element* el, const ClassSet* classes, std::size_t k,
                             std::string_view text, std::size_t from, bool anchored, bool atEnd,
                             Scratch& s) {
    const std::size_t n = text.size();
    const std::size_t words = (k + 1 + 63) / 64;
    auto& cur = s.cur;
    auto& next = s.next;
    cur.assign(words, 0);
    next.assign(words, 0);
    auto close = [&](std::vector<std::uint64_t>& set) {
        for (std::size_t j = 0; j < k; ++j)
            if (el[j].repeat == Repeat::ZeroOrMore && TestBit(set, j)) SetBit(set, j + 1);
    };
    auto inject = [&] {
        SetBit(cur, 0);
        close(cur);
    };
    auto empty = [&] {
        return std::all_of(cur.begin(), cur.end(), [](std::uint64_t w) { return w == 0; });
    };

    std::size_t t = from;
    inject();
    if (TestBit(cur, k) && (!atEnd || t == n)) return static_cast<std::ptrdiff_t>(t);
    while (t < n) {
        const auto ch = static_cast<unsigned char>(text[t]);
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t w = 0; w < words; ++w) {
            for (std::uint64_t bits = cur[w]; bits; bits &= bits - 1) {
                const std::size_t j = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                if (j < k && ElementHas(el[j], classes, ch)) SetBit(next, j + 1);
                if (j > 0 && el[j - 1].repeat != Repeat::Once && ElementHas(el[j - 1], classes, ch))
                    SetBit(next, j);
            }
        }
        close(next);
        cur.swap(next);
        ++t;
        if (TestBit(cur, k) && !atEnd) return static_cast<std::ptrdiff_t>(t);
        if (anchored) {
            if (empty()) return -1;
        } else {
            inject();
        }
    }
    return TestBit(cur, k) ? static_cast<std::ptrdiff_t>(n) : -1;
}

}  // namespace

int MaskMatch(std::string_view mask, std::string_view text) {
    if (mask.empty() || text.empty()) return -1;
    bool atStart = false;
    bool atEnd = false;
    if (mask.front() == '^') {
        atStart = true;
        mask.remove_prefix(1);
    }
    if (!mask.empty() && mask.back() == '$') {
        atEnd = true;
        mask.remove_suffix(1);
    }
    if (mask.empty()) return 1;
    while (!mask.empty() && mask.front() == '*') {
        atStart = false;
        mask.remove_prefix(1);
    }
    if (mask.empty()) return 1;
    while (mask.back() == '*') {
        atEnd = false;
        mask.remove_suffix(1);
    }

    const std::string_view needle = RequiredText(mask);
    if (needle.size() > text.size()) return -1;
    if (needle.size() > 1 && text.find(needle) == std::string_view::npos) return -1;

    Scratch& s = ThreadScratch();
    ReadMask(mask, s);
    if (atEnd) {
        const Part& lastPart = s.parts.back();
        for (std::uint32_t j = 0; j < lastPart.count; ++j) {
            Element& e = s.elements[lastPart.first + j];
            if (e.repeat == Repeat::OneOrMore) e.repeat = Repeat::ZeroOrMore;
        }
    }
    const ClassSet* classes = s.classes.data();
    std::size_t pos = 0;
    const std::size_t parts = s.parts.size();
    for (std::size_t i = 0; i < parts; ++i) {
        const Part p = s.parts[i];
        const Element* el = s.elements.data() + p.first;
        const bool anchored = atStart && i == 0, end = atEnd && i + 1 == parts;
        const std::ptrdiff_t found =
            p.count < 64 ? FindPartSmall(el, classes, p.count, text, pos, anchored, end)
                         : FindPartLarge(el, classes, p.count, text, pos, anchored, end, s);
        if (found < 0) return -1;
        pos = static_cast<std::size_t>(found);
    }
    return 1;
}

bool MatchesMask(std::string_view text, std::string_view mask) {
    if (mask == "*") return true;
    return MaskMatch(mask, text) == 1;
}

bool MatchesAnyMask(std::string_view text, std::span<const std::string> masks) {
    for (const std::string& m : masks)
        if (MatchesMask(text, m)) return true;
    return false;
}

bool MatchesAnyMask(std::string_view text, const TStringList* masks) {
    if (!masks) return false;
    for (int i = 0; i < masks->Count(); ++i)
        if (MatchesMask(text, masks->Get(i))) return true;
    return false;
}

namespace {
std::string LowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAsciiChar(c);
    return lower;
}
}  // namespace

bool MatchesAnyMaskLower(std::string_view text, std::span<const std::string> masks) {
    return MatchesAnyMask(LowerText(text), masks);
}

bool MatchesAnyMaskLower(std::string_view text, const TStringList* masks) {
    if (!masks) return false;
    return MatchesAnyMask(LowerText(text), masks);
}

// ---------------------------------------------------------------------------------------------
// Star masks.
//
// A star mask is literal pieces between runs of stars. The text begins with the mask when each
// piece can be placed, in order and without overlap, the first at the very start, and when from
// each placed piece on the text still holds at least as many characters as the mask from that
// piece on (every star counting one). Placing each piece as early as possible is never worse
// than a later place, so one left-to-right pass decides; and since the pieces after the first
// only get harder to place when the first one moves right, a search along the text only needs
// to check the rest once, at its first candidate.

namespace {

inline bool PieceAt(std::string_view text, std::size_t at, std::string_view piece) {
    if (at + piece.size() > text.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (LowerAsciiChar(text[at + i]) != piece[i]) return false;
    return true;
}

inline std::size_t PieceLength(std::string_view mask, std::size_t from) {
    std::size_t e = from;
    while (e < mask.size() && mask[e] != '*') ++e;
    return e - from;
}

// The rest of a star mask after its first piece: mask[m..] begins with a star (or is empty);
// the pieces may be placed from text position t on.
bool RestFits(std::string_view mask, std::size_t m, std::string_view text, std::size_t t) {
    const std::size_t n = text.size();
    while (true) {
        if (m >= mask.size()) return true;  // no more stars: a prefix match
        while (m < mask.size() && mask[m] == '*') ++m;
        if (m >= mask.size()) return true;              // only stars remain
        const std::size_t remaining = mask.size() - m;  // the mask from this piece on
        if (n < remaining) return false;
        const std::size_t latest = n - remaining;  // the last place that leaves room
        const std::size_t len = PieceLength(mask, m);
        const std::string_view piece = mask.substr(m, len);
        std::size_t p = t;
        while (p <= latest && !PieceAt(text, p, piece)) ++p;
        if (p > latest) return false;
        t = p + len;
        m += len;
    }
}

// StartsWithStarMask of text[at..]: the first piece at `at`, the room for the whole mask, then
// the rest.
bool FitsAt(std::string_view mask, std::string_view text, std::size_t at) {
    if (mask.empty() || text.size() - at < mask.size()) return false;
    const std::size_t len = PieceLength(mask, 0);
    if (!PieceAt(text, at, mask.substr(0, len))) return false;
    return RestFits(mask, len, text, at + len);
}

// Whether the first piece alone fits at `at` (with room for the whole mask), so that FitsAt
// there depends only on the rest.
bool HeadAt(std::string_view mask, std::string_view text, std::size_t at) {
    if (mask.empty() || text.size() - at < mask.size()) return false;
    return PieceAt(text, at, mask.substr(0, PieceLength(mask, 0)));
}

}  // namespace

bool StartsWithStarMask(std::string_view text, std::string_view mask) {
    return FitsAt(mask, text, 0);
}

std::ptrdiff_t PosStarMask(std::string_view mask, std::string_view text) {
    if (mask.empty() || text.empty()) return 0;
    const char first = mask[0];
    for (std::size_t p = 0; p < text.size(); ++p) {
        if (LowerAsciiChar(text[p]) != first) continue;
        if (!HeadAt(mask, text, p)) continue;
        // The rest fails for every later place when it fails here.
        const std::size_t len = PieceLength(mask, 0);
        return RestFits(mask, len, text, p + len) ? static_cast<std::ptrdiff_t>(p + 1) : 0;
    }
    return 0;
}

std::ptrdiff_t PosStarMaskFrom(std::string_view mask, std::string_view text, std::ptrdiff_t from) {
    if (text.empty() || mask.empty()) return 0;
    if (from < 1) from = 1;
    if (static_cast<std::size_t>(from) > text.size()) return 0;
    const bool escapedStar = mask.size() >= 2 && mask[0] == '\\' && mask[1] == '*';
    const std::string_view afterStar = escapedStar ? mask.substr(2) : std::string_view{};
    const char first = mask[0];
    bool starDone = !escapedStar || afterStar.empty();
    bool plainDone = false;
    for (std::size_t p = static_cast<std::size_t>(from - 1); p < text.size(); ++p) {
        if (starDone && plainDone) break;
        if (!starDone && text[p] == '*' && HeadAt(afterStar, text, p + 1)) {
            const std::size_t len = PieceLength(afterStar, 0);
            if (RestFits(afterStar, len, text, p + 1 + len))
                return static_cast<std::ptrdiff_t>(p + 1);
            starDone = true;
        }
        if (!plainDone && LowerAsciiChar(text[p]) == first && HeadAt(mask, text, p)) {
            const std::size_t len = PieceLength(mask, 0);
            if (RestFits(mask, len, text, p + len)) return static_cast<std::ptrdiff_t>(p + 1);
            plainDone = true;
        }
    }
    return 0;
}

}  // namespace tw
