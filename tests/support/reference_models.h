// Plain, obviously-correct models that tests and fuzz targets compare the real routines with.
// Header-only so that the fuzz targets can use them without the test support library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/url_resolve.h"

namespace twref {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The multi-pattern pointer search as a plain scan: at every start position every pattern in
// order, byte by byte; a match never continues across a NUL of the text.
inline const char* PlainFindAny(const char* P, const std::vector<std::string>& Pats, bool Lower,
                                bool Step, const char* EndP, int& Index, const char*& MatchEnd) {
    Index = -1;
    MatchEnd = nullptr;
    if (!EndP) Step = false;
    for (const char* s = P;; ++s) {
        if (EndP && s > EndP) return nullptr;
        if (*s == '\0') {
            if (Step) continue;
            return nullptr;
        }
        for (std::size_t i = 0; i < Pats.size(); ++i) {
            const std::string& pat = Pats[i];
            if (pat.empty()) continue;
            std::size_t k = 0;
            for (; k < pat.size(); ++k) {
                char c = s[k];
                if (c == '\0') break;
                if (Lower) c = LowerAscii(c);
                if (c != pat[k]) break;
            }
            if (k == pat.size()) {
                Index = static_cast<int>(i);
                MatchEnd = s + pat.size() - 1;
                return s;
            }
        }
    }
}

// The star-mask rules written out as recursive steps (lower-case mask, "*" any run, text
// letters folded), for small inputs only.
inline bool StarStarts(std::string_view t, std::string_view m);

inline std::ptrdiff_t StarPos(std::string_view m, std::string_view t) {
    if (m.empty() || t.empty()) return 0;
    for (std::size_t p = 0; p < t.size(); ++p)
        if (LowerAscii(t[p]) == m[0] && StarStarts(t.substr(p), m))
            return static_cast<std::ptrdiff_t>(p + 1);
    return 0;
}

inline bool StarStarts(std::string_view t, std::string_view m) {
    if (m.empty() || t.size() < m.size()) return false;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '*') {
            if (i == m.size() - 1) return true;
            std::size_t j = i + 1;
            while (j < m.size() && m[j] == '*') ++j;
            if (j == m.size()) continue;
            return StarPos(m.substr(j), t.substr(i)) > 0;
        }
        if (m[i] != LowerAscii(t[i])) return false;
    }
    return true;
}

// "%XX" escapes decoded the way a browser decodes a link before it opens a file.
inline std::string PercentDecode(std::string_view S) {
    auto Hex = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    std::string R;
    for (std::size_t I = 0; I < S.size(); ++I) {
        if (S[I] == '%' && I + 2 < S.size() && Hex(S[I + 1]) >= 0 && Hex(S[I + 2]) >= 0) {
            R += static_cast<char>(Hex(S[I + 1]) * 16 + Hex(S[I + 2]));
            I += 2;
        } else {
            R += S[I];
        }
    }
    return R;
}

// Reference resolution (RFC 3986 section 5.2.2) over whole components: the reference and the
// base cleaned and split, the target's components set one by one, then joined.
inline std::string ResolveByParts(std::string_view Base, std::string_view Ref, bool KeepFragment) {
    const auto Clean = [](std::string_view S) {
        std::size_t B = 0, E = S.size();
        while (B < E && static_cast<unsigned char>(S[B]) <= 0x20) ++B;
        while (E > B && static_cast<unsigned char>(S[E - 1]) <= 0x20) --E;
        std::string Out;
        for (char C : S.substr(B, E - B))
            if (C != '\t' && C != '\r' && C != '\n') Out += C;
        return Out;
    };
    const tw::UrlParts B = tw::SplitUrlReference(Clean(Base));
    tw::UrlParts R = tw::SplitUrlReference(Clean(Ref));
    tw::UrlParts T;
    if (R.hasScheme || !B.hasScheme) {
        T = R;
        T.path = tw::RemoveDotSegments(std::string_view(T.path));
    } else {
        T.scheme = B.scheme;
        T.hasScheme = true;
        if (R.hasAuthority) {
            T.authority = R.authority;
            T.hasAuthority = true;
            T.path = tw::RemoveDotSegments(std::string_view(R.path));
            T.query = R.query;
            T.hasQuery = R.hasQuery;
        } else {
            T.authority = B.authority;
            T.hasAuthority = B.hasAuthority;
            if (R.path.empty()) {
                T.path = B.path;
                T.query = R.hasQuery ? R.query : B.query;
                T.hasQuery = R.hasQuery || B.hasQuery;
            } else if (R.path[0] == '/') {
                T.path = tw::RemoveDotSegments(std::string_view(R.path));
                T.query = R.query;
                T.hasQuery = R.hasQuery;
            } else {
                std::string Merged;
                if (B.hasAuthority && B.path.empty())
                    Merged = "/" + R.path;
                else if (const std::size_t Slash = B.path.rfind('/'); Slash != std::string::npos)
                    Merged = B.path.substr(0, Slash + 1) + R.path;
                else
                    Merged = R.path;
                T.path = tw::RemoveDotSegments(std::string_view(Merged));
                T.query = R.query;
                T.hasQuery = R.hasQuery;
            }
        }
        T.fragment = R.fragment;
        T.hasFragment = R.hasFragment;
    }
    if (!KeepFragment) {
        T.fragment.clear();
        T.hasFragment = false;
    }
    if (T.hasAuthority && T.path.empty() &&
        (T.scheme == "http" || T.scheme == "https" || T.scheme == "ftp"))
        T.path = "/";
    return tw::JoinUrlParts(T);
}

}  // namespace twref
