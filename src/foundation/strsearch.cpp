#include "foundation/strsearch.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/string_list.h"

namespace tw {

namespace {

using uchar = unsigned char;

inline uchar Fold(uchar C) { return (C >= 'A' && C <= 'Z') ? static_cast<uchar>(C + 32) : C; }

template <bool Lower>
inline uchar Norm(uchar C) {
    if constexpr (Lower) {
        return Fold(C);
    } else {
        return C;
    }
}

// Compares Sub against the NUL-terminated text at T (no end): a NUL of the text ends the
// comparison with a mismatch, so nothing past the NUL is read.
template <bool Lower>
inline bool MatchNul(const uchar* T, std::string_view Sub, std::size_t From = 0) {
    for (std::size_t k = From; k < Sub.size(); ++k) {
        const uchar t = T[k];
        if (t == 0 || Norm<Lower>(t) != static_cast<uchar>(Sub[k])) return false;
    }
    return true;
}

// The same inside a bounded range: the text ends at Limit (exclusive) as well as at a NUL.
template <bool Lower>
inline bool MatchBounded(const uchar* T, const uchar* Limit, std::string_view Sub,
                         std::size_t From = 0) {
    if (static_cast<std::size_t>(Limit - T) < Sub.size()) return false;
    return MatchNul<Lower>(T, Sub, From);
}

// Counted-string comparison of Sub at S[Pos] (the caller checked that it fits).
template <bool Lower>
inline bool MatchCounted(std::string_view S, std::size_t Pos, std::string_view Sub,
                         std::size_t From = 0) {
    for (std::size_t k = From; k < Sub.size(); ++k) {
        if (Norm<Lower>(static_cast<uchar>(S[Pos + k])) != static_cast<uchar>(Sub[k])) {
            return false;
        }
    }
    return true;
}

// ---- The multi-pattern scan ------------------------------------------------------------------
//
// A plain left-to-right scan: at each start position the patterns are tried in order and the
// first that matches wins. To save work the patterns are compiled first: grouped by the text
// bytes their first character can match (keeping their order inside each group), with the set
// of second bytes each group can continue with, so that only positions where some pattern can
// start are examined and only the patterns that can start there are tried. Patterns that can
// never match (empty, holding a NUL, or an upper-case letter in the folding search) are left out.
// The answers are those of trying every pattern at every position. Each thread keeps its last
// few compiled sets, recognised by their contents, so that a caller walking a text match by
// match with the same patterns compiles them once.

class PatternSet {
public:
    // True when this set was compiled from exactly these patterns in this mode.
    template <class GetFn>
    bool Same(bool Lower, std::size_t Count, GetFn Get) const {
        if (!valid_ || lower_ != Lower || pats_.size() != Count) return false;
        for (std::size_t i = 0; i < Count; ++i) {
            if (pats_[i] != Get(i)) return false;
        }
        return true;
    }

    template <bool Lower, class GetFn>
    void Build(std::size_t Count, GetFn Get) {
        valid_ = true;
        lower_ = Lower;
        pats_.resize(Count);
        for (std::size_t i = 0; i < Count; ++i) pats_[i].assign(Get(i));
        std::array<std::uint32_t, 257> counts{};
        auto usable = [](std::string_view p) {
            if (p.empty()) return false;
            for (char ch : p) {
                const uchar c = static_cast<uchar>(ch);
                if (c == 0) return false;                         // a NUL of the text never matches
                if (Lower && c >= 'A' && c <= 'Z') return false;  // a folded byte is never upper
            }
            return true;
        };
        // The text bytes that a pattern byte C matches.
        auto forEachByte = [](uchar C, auto&& Fn) {
            Fn(C);
            if (Lower && C >= 'a' && C <= 'z') Fn(static_cast<uchar>(C - 32));
        };
        for (const std::string& p : pats_) {
            if (!usable(p)) continue;
            forEachByte(static_cast<uchar>(p[0]), [&](uchar b) { ++counts[b]; });
        }
        std::uint32_t total = 0;
        for (int b = 0; b < 256; ++b) {
            offsets_[b] = total;
            total += counts[b];
        }
        offsets_[256] = total;
        entries_.assign(total, 0);
        std::array<std::uint32_t, 256> fill{};
        for (int b = 0; b < 256; ++b) fill[b] = offsets_[b];
        pairs_.fill(0);
        for (std::size_t i = 0; i < pats_.size(); ++i) {
            const std::string& p = pats_[i];
            if (!usable(p)) continue;
            forEachByte(static_cast<uchar>(p[0]), [&](uchar b) {
                entries_[fill[b]++] = static_cast<std::uint32_t>(i);
                if (p.size() == 1) {
                    for (int c = 0; c < 256; ++c) SetPair(b, static_cast<uchar>(c));
                } else {
                    forEachByte(static_cast<uchar>(p[1]), [&](uchar c) { SetPair(b, c); });
                }
            });
        }
    }

    // The scan. Starts run from P while S <= EndP (when given) and S < HardEnd (when given);
    // a NUL ends the scan unless StepOverNul with an EndP. Matches end at a NUL or HardEnd.
    template <bool Lower>
    const char* Scan(const char* P, const char* EndP, const char* HardEnd, bool StepOverNul,
                     int& Index, const char*& MatchEnd) const {
        Index = -1;
        MatchEnd = nullptr;
        if (!P) return nullptr;
        const bool step = StepOverNul && EndP != nullptr;
        const uchar* s = reinterpret_cast<const uchar*>(P);
        const uchar* last = nullptr;  // last start allowed (inclusive), nullptr: none
        if (EndP) last = reinterpret_cast<const uchar*>(EndP);
        const uchar* hard = reinterpret_cast<const uchar*>(HardEnd);
        if (hard && (!last || last >= hard)) last = hard - 1;
        if (last && s > last) return nullptr;
        for (;; ++s) {
            // Skip to the next place where the first two bytes can begin a pattern, or a NUL.
            // The byte after a non-NUL byte lies inside the buffer (its NUL at the latest);
            // a bounded text is only read up to its end.
            if (last) {
                for (; s <= last; ++s) {
                    const uchar b0 = s[0];
                    if (b0 == 0 || (hard && s + 1 >= hard) || Pair(b0, s[1])) break;
                }
                if (s > last) return nullptr;
            } else {
                for (;; ++s) {
                    const uchar b0 = s[0];
                    if (b0 == 0 || Pair(b0, s[1])) break;
                }
            }
            const uchar b = *s;
            if (b == 0) {
                if (!step) return nullptr;
                continue;
            }
            for (std::uint32_t e = offsets_[b]; e < offsets_[b + 1]; ++e) {
                const std::string& p = pats_[entries_[e]];
                const bool ok =
                    hard ? MatchBounded<Lower>(s, hard, p, 1) : MatchNul<Lower>(s, p, 1);
                if (ok) {
                    Index = static_cast<int>(entries_[e]);
                    MatchEnd = reinterpret_cast<const char*>(s + p.size() - 1);
                    return reinterpret_cast<const char*>(s);
                }
            }
        }
    }

private:
    void SetPair(uchar B0, uchar B1) {
        const unsigned i = (unsigned(B0) << 8) | B1;
        pairs_[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
    bool Pair(uchar B0, uchar B1) const {
        const unsigned i = (unsigned(B0) << 8) | B1;
        return (pairs_[i >> 6] >> (i & 63)) & 1;
    }

    bool valid_ = false;
    bool lower_ = false;
    std::vector<std::string> pats_;
    std::array<std::uint32_t, 257> offsets_{};
    std::vector<std::uint32_t> entries_;
    std::array<std::uint64_t, 1024> pairs_{};  // one bit per possible first two text bytes
};

// A thread's last few compiled sets of one mode.
struct PatternCache {
    std::array<PatternSet, 4> sets;
    std::size_t next = 0;
};

// The calling thread's cache for the mode, made on its first search and freed when the thread
// ends: a thread that never searches keeps only a pointer.
template <bool Lower>
PatternCache& ThreadPatternCache() {
    thread_local std::unique_ptr<PatternCache> cache;
    if (!cache) cache = std::make_unique<PatternCache>();
    return *cache;
}

// The compiled set for these patterns from the thread's small cache, compiled when missing.
template <bool Lower, class GetFn>
const PatternSet& CompiledSet(std::size_t Count, GetFn Get) {
    PatternCache& cache = ThreadPatternCache<Lower>();
    for (const PatternSet& set : cache.sets) {
        if (set.Same(Lower, Count, Get)) return set;
    }
    PatternSet& set = cache.sets[cache.next];
    cache.next = (cache.next + 1) % cache.sets.size();
    set.Build<Lower>(Count, Get);
    return set;
}

template <bool Lower>
const char* FindAnyArray(const char* P, const TextArray& Patterns, bool StepOverNul,
                         const char* EndP, const char* HardEnd, int& Index, const char*& MatchEnd) {
    const PatternSet& set =
        CompiledSet<Lower>(Patterns.size(), [&](std::size_t i) { return Patterns[i]; });
    return set.Scan<Lower>(P, EndP, HardEnd, StepOverNul, Index, MatchEnd);
}

template <bool Lower>
const char* FindAnyList(const char* P, const TStringList& List, bool StepOverNul, const char* EndP,
                        const char* HardEnd, int& Index, const char*& MatchEnd) {
    const PatternSet& set = CompiledSet<Lower>(
        static_cast<std::size_t>(List.Count()),
        [&](std::size_t i) -> std::string_view { return List.Get(static_cast<int>(i)); });
    return set.Scan<Lower>(P, EndP, HardEnd, StepOverNul, Index, MatchEnd);
}

// ---- Single-pattern buffer searches --------------------------------------------------------

template <bool Lower>
const char* FindOne(const char* P, std::string_view Sub, const char* EndP, bool StepOverNul) {
    if (!P || Sub.empty()) return nullptr;
    const uchar first = static_cast<uchar>(Sub[0]);
    if (first == 0) return nullptr;
    const uchar* s = reinterpret_cast<const uchar*>(P);
    if (EndP) {
        const uchar* end = reinterpret_cast<const uchar*>(EndP);
        if (end <= s) return nullptr;
        // The whole match lies before EndP, so the last start is EndP - length.
        if (static_cast<std::size_t>(end - s) < Sub.size()) {
            // No room for a match; still nothing to find.
            return nullptr;
        }
        const uchar* lastStart = end - Sub.size();
        for (; s <= lastStart; ++s) {
            const uchar c = *s;
            if (c == 0) {
                if (StepOverNul) continue;
                return nullptr;
            }
            if (Norm<Lower>(c) == first && MatchNul<Lower>(s, Sub, 1)) {
                return reinterpret_cast<const char*>(s);
            }
        }
        // Starts past lastStart cannot match; but a NUL before EndP would have ended the scan
        // anyway, so the answer is the same.
        return nullptr;
    }
    for (; *s; ++s) {
        if (Norm<Lower>(*s) == first && MatchNul<Lower>(s, Sub, 1)) {
            return reinterpret_cast<const char*>(s);
        }
    }
    return nullptr;
}

template <bool Lower>
const char* FindBack(const char* Begin, std::string_view Sub, const char* Last) {
    if (!Begin || !Last || Sub.empty() || Begin >= Last) return nullptr;
    const std::size_t span = static_cast<std::size_t>(Last - Begin) + 1;
    if (Sub.size() > span) return nullptr;
    const uchar* b = reinterpret_cast<const uchar*>(Begin);
    const uchar* s = reinterpret_cast<const uchar*>(Last) + 1 - Sub.size();
    for (;; --s) {
        if (MatchNul<Lower>(s, Sub)) return reinterpret_cast<const char*>(s);
        if (s == b) break;
    }
    return nullptr;
}

// Trims bytes up to blank from both ends.
std::string_view Trim(std::string_view S) {
    std::size_t a = 0, e = S.size();
    while (a < e && static_cast<uchar>(S[a]) <= ' ') ++a;
    while (e > a && static_cast<uchar>(S[e - 1]) <= ' ') --e;
    return S.substr(a, e - a);
}

// The PosLower family: the first character matches its own byte exactly or the folded text
// byte; the rest matches the folded text.
std::ptrdiff_t PosLowerRange(std::string_view Sub, std::string_view S, std::size_t FirstIdx,
                             std::size_t LastIdx) {
    // FirstIdx/LastIdx: 0-based start positions, inclusive; matches must fit in S.
    const std::size_t n = S.size(), m = Sub.size();
    if (m == 0 || m > n) return 0;
    if (LastIdx > n - m) LastIdx = n - m;
    const uchar f = static_cast<uchar>(Sub[0]);
    // The places where the first byte stands (as itself or, for a lower-case letter, in upper
    // case too) are found with memchr; each case's next place is kept until the search passes
    // it, so no byte is read twice.
    const int Cases = (f >= 'a' && f <= 'z') ? 2 : 1;
    const uchar Bytes[2] = {f, static_cast<uchar>(f - 32)};
    const char* Next[2] = {nullptr, nullptr};
    bool None[2] = {false, Cases < 2};
    const char* const Base = S.data();
    for (std::size_t i = FirstIdx; i <= LastIdx;) {
        const char* At = nullptr;
        for (int c = 0; c < 2; ++c) {
            if (None[c]) continue;
            if (Next[c] == nullptr || Next[c] < Base + i) {
                Next[c] = static_cast<const char*>(std::memchr(Base + i, Bytes[c], LastIdx - i + 1));
                if (Next[c] == nullptr) {
                    None[c] = true;
                    continue;
                }
            }
            if (At == nullptr || Next[c] < At) At = Next[c];
        }
        if (At == nullptr) return 0;
        i = static_cast<std::size_t>(At - Base);
        if (MatchCounted<true>(S, i, Sub, 1)) return static_cast<std::ptrdiff_t>(i) + 1;
        ++i;
    }
    return 0;
}

}  // namespace

// ---- Prefix and suffix tests on buffers ----------------------------------------------------

bool PStrStartsWith(const char* P, const char* Prefix) {
    if (!P || !Prefix) return false;
    return PStrStartsWith(P, std::string_view(Prefix));
}

bool PStrStartsWith(const char* P, std::string_view Prefix) {
    if (!P) return false;
    return MatchNul<false>(reinterpret_cast<const uchar*>(P), Prefix);
}

bool PStrStartsWithLower(const char* P, const char* LowerPrefix) {
    if (!P || !LowerPrefix) return false;
    return PStrStartsWithLower(P, std::string_view(LowerPrefix));
}

bool PStrStartsWithLower(const char* P, std::string_view LowerPrefix) {
    if (!P) return false;
    return MatchNul<true>(reinterpret_cast<const uchar*>(P), LowerPrefix);
}

bool PStrStartsWithAny(const char* P, const TextArray& Prefixes) {
    if (!P) return false;
    for (std::size_t i = 0; i < Prefixes.size(); ++i) {
        const std::string_view p = Prefixes[i];
        if (!p.empty() && MatchNul<false>(reinterpret_cast<const uchar*>(P), p)) return true;
    }
    return false;
}

bool PStrStartsWithAnyLower(const char* P, const TextArray& LowerPrefixes) {
    if (!P) return false;
    for (std::size_t i = 0; i < LowerPrefixes.size(); ++i) {
        const std::string_view p = LowerPrefixes[i];
        if (!p.empty() && MatchNul<true>(reinterpret_cast<const uchar*>(P), p)) return true;
    }
    return false;
}

bool PSameBytes(const char* P1, const char* P2, std::ptrdiff_t Count) {
    if (!P1 || !P2) return false;
    if (Count <= 0) return true;
    return std::memcmp(P1, P2, static_cast<std::size_t>(Count)) == 0;
}

// ---- Prefix and suffix tests on counted strings ------------------------------------------------

namespace {

template <bool Lower>
bool StartsWithImpl(std::string_view S, std::string_view Prefix) {
    if (Prefix.empty() || Prefix.size() > S.size()) return false;
    for (std::size_t i = 0; i < Prefix.size() && Prefix[i] != '\0'; ++i) {
        if (Norm<Lower>(static_cast<uchar>(S[i])) != static_cast<uchar>(Prefix[i])) return false;
    }
    return true;
}

template <bool Lower>
bool EndsWithImpl(std::string_view S, std::string_view Suffix) {
    if (S.empty() || Suffix.empty() || Suffix.size() > S.size()) return false;
    return MatchCounted<Lower>(S, S.size() - Suffix.size(), Suffix);
}

}  // namespace

bool StartsWith(std::string_view S, std::string_view Prefix) {
    return StartsWithImpl<false>(S, Prefix);
}

bool StartsWithLower(std::string_view S, std::string_view LowerPrefix) {
    return StartsWithImpl<true>(S, LowerPrefix);
}

bool HasPrefix(std::string_view S, std::string_view Prefix) {
    return Prefix.size() <= S.size() && S.compare(0, Prefix.size(), Prefix) == 0;
}

bool EndsWith(std::string_view S, std::string_view Suffix) {
    return EndsWithImpl<false>(S, Suffix);
}

bool EndsWithLower(std::string_view S, std::string_view LowerSuffix) {
    return EndsWithImpl<true>(S, LowerSuffix);
}

bool EndsWithAny(std::string_view S, const TextArray& Suffixes) {
    for (std::size_t i = 0; i < Suffixes.size(); ++i) {
        if (EndsWithImpl<false>(S, Suffixes[i])) return true;
    }
    return false;
}

bool EndsWithAnyLower(std::string_view S, const TextArray& LowerSuffixes) {
    for (std::size_t i = 0; i < LowerSuffixes.size(); ++i) {
        if (EndsWithImpl<true>(S, LowerSuffixes[i])) return true;
    }
    return false;
}

bool MatchesAtAny(std::string_view S, std::ptrdiff_t Index, const TextArray& Patterns) {
    if (Index < 1 || static_cast<std::size_t>(Index) > S.size()) return false;
    const std::size_t pos = static_cast<std::size_t>(Index - 1);
    for (std::size_t i = 0; i < Patterns.size(); ++i) {
        const std::string_view p = Patterns[i];
        if (!p.empty() && p.size() <= S.size() - pos && S.compare(pos, p.size(), p) == 0) {
            return true;
        }
    }
    return false;
}

bool MatchesAtAnyLower(std::string_view S, std::ptrdiff_t Index, const TextArray& LowerPatterns) {
    if (Index < 1 || static_cast<std::size_t>(Index) > S.size()) return false;
    const std::size_t pos = static_cast<std::size_t>(Index - 1);
    const auto* base = reinterpret_cast<const uchar*>(S.data());
    const auto* limit = base + S.size();
    for (std::size_t i = 0; i < LowerPatterns.size(); ++i) {
        const std::string_view p = LowerPatterns[i];
        if (!p.empty() && MatchBounded<true>(base + pos, limit, p)) return true;
    }
    return false;
}

// ---- Searches in counted strings ----------------------------------------------------------------

bool ContainsAny(std::string_view S, const TextArray& Patterns) {
    if (S.empty()) return false;
    for (std::size_t i = 0; i < Patterns.size(); ++i) {
        const std::string_view p = Patterns[i];
        if (!p.empty() && S.find(p) != std::string_view::npos) return true;
    }
    return false;
}

bool ContainsAnyLower(std::string_view S, const TextArray& LowerPatterns) {
    if (S.empty()) return false;
    for (std::size_t i = 0; i < LowerPatterns.size(); ++i) {
        if (PosLower(LowerPatterns[i], S) > 0) return true;
    }
    return false;
}

std::ptrdiff_t PosLower(std::string_view SubLower, std::string_view S) {
    return PosLowerRange(SubLower, S, 0, S.size());
}

std::ptrdiff_t PosLowerFrom(std::string_view SubLower, std::string_view S, std::ptrdiff_t From) {
    if (From < 1) From = 1;
    if (static_cast<std::size_t>(From) > S.size()) return 0;
    return PosLowerRange(SubLower, S, static_cast<std::size_t>(From - 1), S.size());
}

std::ptrdiff_t PosLowerFromTo(std::string_view SubLower, std::string_view S, std::ptrdiff_t From,
                              std::ptrdiff_t To) {
    if (From < 1) From = 1;
    const auto n = static_cast<std::ptrdiff_t>(S.size());
    if (From > n) return 0;
    std::ptrdiff_t lastStart = n;  // 1-based
    if (From < To && To <= n) lastStart = To;
    return PosLowerRange(SubLower, S, static_cast<std::size_t>(From - 1),
                         static_cast<std::size_t>(lastStart - 1));
}

std::ptrdiff_t LastPosLowerUpTo(std::string_view SubLower, std::string_view S,
                                std::ptrdiff_t From) {
    const auto n = static_cast<std::ptrdiff_t>(S.size());
    const auto m = static_cast<std::ptrdiff_t>(SubLower.size());
    if (m == 0 || From < 1 || From > n) return 0;
    for (std::ptrdiff_t i = From; i >= 1; --i) {
        if (i - 1 + m <= n && MatchCounted<true>(S, static_cast<std::size_t>(i - 1), SubLower)) {
            return i;
        }
    }
    return 0;
}

std::ptrdiff_t PosFromExactFirst(std::string_view Sub, std::string_view S, std::ptrdiff_t From) {
    if (Sub.empty()) return 0;
    if (From < 1) From = 1;
    const std::size_t n = S.size(), m = Sub.size();
    if (m > n) return 0;
    for (std::size_t i = static_cast<std::size_t>(From - 1); i + m <= n; ++i) {
        if (S[i] == Sub[0] && MatchCounted<true>(S, i, Sub, 1)) {
            return static_cast<std::ptrdiff_t>(i) + 1;
        }
    }
    return 0;
}

std::ptrdiff_t PosAnyLower(std::string_view S, const TextArray& LowerPatterns) {
    if (S.empty()) return 0;
    int index;
    const char* end;
    const char* p = FindAnyArray<true>(S.data(), LowerPatterns, false, nullptr, S.data() + S.size(),
                                       index, end);
    return p ? (p - S.data()) + 1 : 0;
}

std::ptrdiff_t PosAnyInList(std::string_view S, const TStringList& List) {
    if (S.empty()) return 0;
    int index;
    const char* end;
    const char* p =
        FindAnyList<false>(S.data(), List, false, nullptr, S.data() + S.size(), index, end);
    return p ? (p - S.data()) + 1 : 0;
}

std::ptrdiff_t PosOfAnyChar(std::string_view S, std::string_view Chars) {
    std::array<bool, 256> set{};
    for (char c : Chars) set[static_cast<uchar>(c)] = true;
    for (std::size_t i = 0; i < S.size(); ++i) {
        if (set[static_cast<uchar>(S[i])]) return static_cast<std::ptrdiff_t>(i) + 1;
    }
    return 0;
}

std::ptrdiff_t CharPosFrom(std::string_view S, std::ptrdiff_t From, char Ch) {
    if (From < 1 || static_cast<std::size_t>(From) > S.size()) return -1;
    const std::size_t p = S.find(Ch, static_cast<std::size_t>(From - 1));
    return p == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(p) + 1;
}

std::ptrdiff_t LastCharPos(char Ch, std::string_view S) {
    const std::size_t p = S.rfind(Ch);
    return p == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(p) + 1;
}

// ---- Searches in buffers ------------------------------------------------------------------------

const char* PStrFind(const char* P, std::string_view Sub, const char* EndP, bool StepOverNul) {
    return FindOne<false>(P, Sub, EndP, StepOverNul);
}

const char* PStrFindLower(const char* P, std::string_view SubLower, const char* EndP,
                          bool StepOverNul) {
    return FindOne<true>(P, SubLower, EndP, StepOverNul);
}

const char* PStrFindAny(const char* P, const TextArray& Patterns, bool StepOverNul,
                        const char* EndP, int& Index, const char*& MatchEnd) {
    return FindAnyArray<false>(P, Patterns, StepOverNul, EndP, nullptr, Index, MatchEnd);
}

const char* PStrFindAnyLower(const char* P, const TextArray& LowerPatterns, bool StepOverNul,
                             const char* EndP, int& Index, const char*& MatchEnd) {
    return FindAnyArray<true>(P, LowerPatterns, StepOverNul, EndP, nullptr, Index, MatchEnd);
}

const char* PStrFindAnyInList(const char* P, const TStringList& List, const char*& MatchEnd,
                              bool StepOverNul, const char* EndP, int& Index) {
    return FindAnyList<false>(P, List, StepOverNul, EndP, nullptr, Index, MatchEnd);
}

const char* PStrFindAnyInListLower(const char* P, const TStringList& List, const char*& MatchEnd,
                                   bool StepOverNul, const char* EndP, int& Index) {
    return FindAnyList<true>(P, List, StepOverNul, EndP, nullptr, Index, MatchEnd);
}

const char* PStrFindBack(const char* Begin, std::string_view Sub, const char* Last) {
    return FindBack<false>(Begin, Sub, Last);
}

const char* PStrFindBackLower(const char* Begin, std::string_view SubLower, const char* Last) {
    return FindBack<true>(Begin, SubLower, Last);
}

const char* PStrFindBackBeforeStop(const char* P, const char* Begin, std::string_view Sub,
                                   std::string_view StopChars) {
    if (!P || !Begin || Sub.empty() || P < Begin) return nullptr;
    std::array<bool, 256> stop{};
    for (char c : StopChars) stop[static_cast<uchar>(c)] = true;
    for (const char* s = P;; --s) {
        if (MatchNul<false>(reinterpret_cast<const uchar*>(s), Sub)) return s;
        if (stop[static_cast<uchar>(*s)]) return nullptr;
        if (s == Begin) break;
    }
    return nullptr;
}

// ---- Other small routines ---------------------------------------------------------------------

std::string TrimOneQuote(std::string_view S) {
    std::string_view t = Trim(S);
    if (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
    if (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
    return std::string(t);
}

void SetStrFromBuf(const char* P, std::ptrdiff_t Len, std::string& S) {
    if (!P || Len <= 0) {
        S.clear();
    } else {
        S.assign(P, static_cast<std::size_t>(Len));
    }
}

std::string SetStrFromBuf(const char* P, std::ptrdiff_t Len) {
    std::string s;
    SetStrFromBuf(P, Len, s);
    return s;
}

std::string FastStringReplace(std::string_view S, std::string_view Old, std::string_view New,
                              unsigned Flags) {
    if (Old.empty()) return std::string(S);
    const bool all = (Flags & rfReplaceAll) != 0;
    const bool icase = (Flags & rfIgnoreCase) != 0;
    std::string oldLower;
    if (icase) oldLower = LowerAscii(Old);
    auto find = [&](std::size_t from) -> std::size_t {
        if (!icase) return S.find(Old, from);
        const std::size_t m = oldLower.size();
        if (S.size() < m) return std::string_view::npos;
        const uchar f = static_cast<uchar>(oldLower[0]);
        for (std::size_t i = from; i + m <= S.size(); ++i) {
            if (Fold(static_cast<uchar>(S[i])) == f && MatchCounted<true>(S, i, oldLower, 1)) {
                return i;
            }
        }
        return std::string_view::npos;
    };
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = find(pos);
        if (hit == std::string_view::npos) break;
        out.append(S.substr(pos, hit - pos));
        out.append(New);
        pos = hit + Old.size();
        if (!all) break;
    }
    out.append(S.substr(pos));
    return out;
}

std::string_view TrimBlanks(std::string_view S) { return Trim(S); }

std::string LowerAscii(std::string_view S) {
    std::string out(S);
    for (char& c : out) c = LowerAsciiChar(c);
    return out;
}

std::string UpperAscii(std::string_view S) {
    std::string out(S);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

}  // namespace tw
