#include "foundation/masks.h"

#include <algorithm>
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

enum class Repeat : std::uint8_t { Once, OneOrMore, ZeroOrMore };

struct Element {
    bool isClass = false;
    bool negated = false;
    Repeat repeat = Repeat::Once;
    unsigned char ch = 0;     // literal byte
    std::uint32_t first = 0;  // class members: mask[first, last), the closing "]" included
    std::uint32_t last = 0;
};

struct Part {
    std::uint32_t first = 0;  // elements[first, first + count)
    std::uint32_t count = 0;
};

// Class membership: literal members (the closing "]" included), ranges "a-z" around every "-"
// that is not the first member; a "-" in front of the closing "]" or the end reaches to 255.
bool ClassHas(std::string_view mask, const Element& e, unsigned char ch) {
    bool hit = false;
    for (std::uint32_t i = e.first; i < e.last && !hit; ++i) {
        auto c = static_cast<unsigned char>(mask[i]);
        if (c == '-' && i != e.first) {
            auto lo = static_cast<unsigned char>(mask[i - 1]);
            unsigned hi = 255;
            if (i + 1 < e.last && mask[i + 1] != ']') hi = static_cast<unsigned char>(mask[i + 1]);
            hit = ch >= lo && ch <= hi;
        } else {
            hit = c == ch;
        }
    }
    return hit != e.negated;
}

inline bool ElementHas(std::string_view mask, const Element& e, unsigned char ch) {
    return e.isClass ? ClassHas(mask, e, ch) : e.ch == ch;
}

// Scratch space reused by every call on a thread, so matching a long list of masks does not
// allocate for each mask.
struct Scratch {
    std::vector<Element> elements;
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
    s.parts.clear();
    const auto n = static_cast<std::uint32_t>(m.size());
    Part part;
    bool partStart = true;
    std::uint32_t i = 0;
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
            Element& prev = s.elements.back();
            prev.repeat = Repeat::OneOrMore;  // a second "+" adds nothing
            ++i;
            continue;
        }
        Element e;
        if (c == '[') {
            e.isClass = true;
            std::uint32_t j = i + 1;
            if (j < n && m[j] == '^') {
                e.negated = true;
                ++j;
            }
            e.first = j;
            std::uint32_t close = j;
            while (close < n && m[close] != ']') ++close;
            e.last = close < n ? close + 1 : n;
            i = e.last;
        } else {
            e.ch = static_cast<unsigned char>(c);
            ++i;
        }
        if (partStart) part.first = static_cast<std::uint32_t>(s.elements.size());
        s.elements.push_back(e);
        ++part.count;
        partStart = false;
    }
    if (part.count > 0) s.parts.push_back(part);
}

inline void SetBit(std::vector<std::uint64_t>& v, std::size_t i) {
    v[i >> 6] |= std::uint64_t{1} << (i & 63);
}
inline bool TestBit(const std::vector<std::uint64_t>& v, std::size_t i) {
    return (v[i >> 6] >> (i & 63)) & 1U;
}

// Adds the states reachable by skipping elements that may occur zero times.
void Close(const Element* el, std::size_t k, std::vector<std::uint64_t>& set) {
    for (std::size_t j = 0; j < k; ++j)
        if (el[j].repeat == Repeat::ZeroOrMore && TestBit(set, j)) SetBit(set, j + 1);
}

bool Empty(const std::vector<std::uint64_t>& set) {
    for (auto w : set)
        if (w) return false;
    return true;
}

// Finds the part in text[from, n). Anchored: it must begin at `from`. AtEnd: it must end at
// the end of the text (the result is then n or -1); otherwise the result is the smallest end
// of any match, or -1.
std::ptrdiff_t FindPart(std::string_view mask, const Element* el, std::size_t k,
                        std::string_view text, std::size_t from, bool anchored, bool atEnd,
                        Scratch& s) {
    const std::size_t n = text.size();
    const std::size_t words = (k + 1 + 63) / 64;
    auto& cur = s.cur;
    auto& next = s.next;
    cur.assign(words, 0);
    next.assign(words, 0);

    auto inject = [&] {
        SetBit(cur, 0);
        Close(el, k, cur);
    };
    // A first element that must be present lets an idle search jump straight to its byte.
    const bool canSkip = !anchored && !el[0].isClass && el[0].repeat != Repeat::ZeroOrMore;

    std::size_t t = from;
    inject();
    if (TestBit(cur, k) && (!atEnd || t == n)) return static_cast<std::ptrdiff_t>(t);
    while (t < n) {
        const auto ch = static_cast<unsigned char>(text[t]);
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t bits = cur[w];
            while (bits) {
                const std::size_t j = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                bits &= bits - 1;
                if (j < k && ElementHas(mask, el[j], ch)) SetBit(next, j + 1);
                if (j > 0 && el[j - 1].repeat != Repeat::Once && ElementHas(mask, el[j - 1], ch))
                    SetBit(next, j);
            }
        }
        Close(el, k, next);
        cur.swap(next);
        ++t;
        const bool accepted = TestBit(cur, k);
        if (accepted && !atEnd) return static_cast<std::ptrdiff_t>(t);
        if (anchored) {
            if (Empty(cur)) return -1;
        } else {
            if (canSkip && t < n && Empty(cur)) {
                const void* hit = std::memchr(text.data() + t, el[0].ch, n - t);
                if (!hit) return -1;
                t = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            }
            inject();
            if (TestBit(cur, k) && !atEnd) return static_cast<std::ptrdiff_t>(t);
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

    Scratch& s = ThreadScratch();
    ReadMask(mask, s);
    if (atEnd) {
        Part& lastPart = s.parts.back();
        for (std::uint32_t j = 0; j < lastPart.count; ++j) {
            Element& e = s.elements[lastPart.first + j];
            if (e.repeat == Repeat::OneOrMore) e.repeat = Repeat::ZeroOrMore;
        }
    }
    std::size_t pos = 0;
    const std::size_t parts = s.parts.size();
    for (std::size_t i = 0; i < parts; ++i) {
        const Part p = s.parts[i];
        const bool last = i + 1 == parts;
        std::ptrdiff_t end = FindPart(mask, s.elements.data() + p.first, p.count, text, pos,
                                      atStart && i == 0, atEnd && last, s);
        if (end < 0) return -1;
        pos = static_cast<std::size_t>(end);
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
