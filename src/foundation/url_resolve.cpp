#include "foundation/url_resolve.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The reference without surrounding blanks and control bytes, with tabs and line ends
// inside it removed: a piece of the text when nothing inside goes, else built in Buf.
std::string_view CleanReference(std::string_view s, std::string& buf) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    s = s.substr(b, e - b);
    // Nearly no reference holds a tab or a line break: it is looked for 16 bytes at a time, then
    // byte by byte (find_first_of asks memchr once per byte).
    bool inside = false;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= s.size() && !inside; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                                                      _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
        inside = _mm_movemask_epi8(hit) != 0;
    }
#endif
    for (; i < s.size() && !inside; ++i) inside = s[i] == '\t' || s[i] == '\r' || s[i] == '\n';
    if (!inside) return s;
    buf.clear();
    buf.reserve(s.size());
    for (const char c : s)
        if (c != '\t' && c != '\r' && c != '\n') buf += c;
    return buf;
}

// Length of the scheme (before its ":"), or 0 when the text has none.
std::size_t SchemeLength(std::string_view s) {
    if (s.empty() || !IsAlpha(s[0])) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == ':') return i;
        if (!IsSchemeChar(s[i])) return 0;
    }
    return 0;
}

void AppendLower(std::string& out, std::string_view s) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendLower(out, s);
    return out;
}

// The components of a reference as pieces of its text (the scheme as written).
struct PartViews {
    std::string_view scheme, authority, path, query, fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// RFC 3986 appendix B.
PartViews SplitViews(std::string_view s) {
    PartViews p;
    if (std::size_t n = SchemeLength(s); n > 0) {
        p.scheme = s.substr(0, n);
        p.hasScheme = true;
        s.remove_prefix(n + 1);
    }
    if (std::size_t h = s.find('#'); h != std::string_view::npos) {
        p.fragment = s.substr(h + 1);
        p.hasFragment = true;
        s = s.substr(0, h);
    }
    if (std::size_t q = s.find('?'); q != std::string_view::npos) {
        p.query = s.substr(q + 1);
        p.hasQuery = true;
        s = s.substr(0, q);
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        std::size_t end = s.find('/');
        if (end == std::string_view::npos) end = s.size();
        p.authority = s.substr(0, end);
        p.hasAuthority = true;
        s.remove_prefix(end);
    }
    p.path = s;
    return p;
}

// RFC 3986 section 5.2.4, the result appended to out. The output is a stack of segments, each
// kept with its leading "/": ".." pops one, so the whole routine is linear in the length of the
// path; it never pops what out held before.
void AppendWithoutDotSegments(std::string& out, std::string_view in) {
    const std::size_t start = out.size();
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const std::size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos || cut < start ? start : cut);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
}

}  // namespace

UrlParts SplitUrlReference(std::string_view text) {
    const PartViews v = SplitViews(text);
    UrlParts p;
    p.scheme = Lower(v.scheme);
    p.authority.assign(v.authority);
    p.path.assign(v.path);
    p.query.assign(v.query);
    p.fragment.assign(v.fragment);
    p.hasScheme = v.hasScheme;
    p.hasAuthority = v.hasAuthority;
    p.hasQuery = v.hasQuery;
    p.hasFragment = v.hasFragment;
    return p;
}

std::string JoinUrlParts(const UrlParts& p) {
    std::string out;
    out.reserve(p.scheme.size() + p.authority.size() + p.path.size() + p.query.size() +
                p.fragment.size() + 5);
    if (p.hasScheme) out.append(p.scheme).append(1, ':');
    if (p.hasAuthority) out.append("//").append(p.authority);
    out += p.path;
    if (p.hasQuery) out.append(1, '?').append(p.query);
    if (p.hasFragment) out.append(1, '#').append(p.fragment);
    return out;
}

std::string RemoveDotSegments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    AppendWithoutDotSegments(out, in);
    return out;
}

std::string ResolveUrlReference(std::string_view baseText, std::string_view referenceText,
                                bool keepFragment) {
    // The links of a page are all resolved against its one base: each thread keeps the base
    // it took apart last.
    struct BaseCache {
        bool known = false;
        std::string text;
        UrlParts parts;
    };
    thread_local BaseCache cache;
    if (!cache.known || cache.text != baseText) {
        std::string buf;
        cache.parts = SplitUrlReference(CleanReference(baseText, buf));
        cache.text.assign(baseText);
        cache.known = true;
    }
    const UrlParts& base = cache.parts;
    // The target is written as it is worked out (RFC 3986 sections 5.2.2 and 5.3), from pieces
    // of the reference and of the base.
    std::string refBuf;
    const PartViews r = SplitViews(CleanReference(referenceText, refBuf));
    std::string out;
    out.reserve(base.scheme.size() + base.authority.size() + base.path.size() +
                base.query.size() + referenceText.size() + 8);
    std::string_view authority, query;
    bool hasAuthority = false, hasQuery = false;
    // What the path is made of: a path whose dot segments go, or the base's path as it is.
    std::string_view dotted;
    bool keepBasePath = false;
    thread_local std::string merged;
    const bool own = r.hasScheme || !base.hasScheme;
    if (own) {
        if (r.hasScheme) AppendLower(out, r.scheme);
    } else {
        out.append(base.scheme);
    }
    const std::size_t schemeEnd = out.size();
    if (!own || r.hasScheme) out += ':';
    if (own || r.hasAuthority) {
        authority = r.authority;
        hasAuthority = r.hasAuthority;
        dotted = r.path;
        query = r.query;
        hasQuery = r.hasQuery;
    } else {
        authority = base.authority;
        hasAuthority = base.hasAuthority;
        if (r.path.empty()) {
            keepBasePath = true;
            query = r.hasQuery ? r.query : std::string_view(base.query);
            hasQuery = r.hasQuery || base.hasQuery;
        } else {
            query = r.query;
            hasQuery = r.hasQuery;
            if (r.path[0] == '/') {
                dotted = r.path;
            } else {
                // RFC 3986 section 5.2.3.
                merged.clear();
                if (base.hasAuthority && base.path.empty()) {
                    merged += '/';
                } else if (const std::size_t slash = base.path.rfind('/');
                           slash != std::string::npos) {
                    merged.append(base.path, 0, slash + 1);
                }
                merged.append(r.path);
                dotted = merged;
            }
        }
    }
    const std::string_view scheme = std::string_view(out).substr(0, schemeEnd);
    // A URL with an authority has an absolute path ("http://h?q" means "http://h/?q").
    const bool rootPath = hasAuthority && (scheme == "http" || scheme == "https" || scheme == "ftp");
    if (hasAuthority) out.append("//").append(authority);
    const std::size_t pathStart = out.size();
    if (keepBasePath)
        out.append(base.path);
    else
        AppendWithoutDotSegments(out, dotted);
    if (rootPath && out.size() == pathStart) out += '/';
    if (hasQuery) out.append(1, '?').append(query);
    if (keepFragment && r.hasFragment) out.append(1, '#').append(r.fragment);
    return out;
}

std::string UrlSchemeOf(std::string_view reference) {
    // Only the head of the cleaned reference can hold a scheme: it is cleaned as far as that.
    // Nearly every reference has none, so the head is read in place and copied only at its ":".
    std::size_t b = 0;
    while (b < reference.size() && static_cast<unsigned char>(reference[b]) <= 0x20) ++b;
    const auto skipped = [](char c) { return c == '\t' || c == '\r' || c == '\n'; };
    char first = '\0';
    for (std::size_t i = b; i < reference.size(); ++i) {
        const char c = reference[i];
        if (skipped(c)) continue;
        if (c == ':') {
            if (first == '\0' || !IsAlpha(first)) return {};
            std::string head;
            head.reserve(i - b);
            for (std::size_t j = b; j < i; ++j) {
                const char h = reference[j];
                if (!skipped(h)) head += (h >= 'A' && h <= 'Z') ? static_cast<char>(h - 'A' + 'a') : h;
            }
            return head;
        }
        if (!IsSchemeChar(c)) return {};
        if (first == '\0') first = c;
    }
    return {};
}

}  // namespace tw
