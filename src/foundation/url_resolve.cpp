#include "foundation/url_resolve.h"

namespace tw {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The reference without surrounding blanks and control bytes, with tabs and line ends
// inside it removed.
std::string CleanReference(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e;) {
        std::size_t run = i;
        while (run < e && s[run] != '\t' && s[run] != '\r' && s[run] != '\n') ++run;
        out.append(s.substr(i, run - i));
        i = run + 1;  // past the tab or line end
    }
    return out;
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

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// RFC 3986 section 5.2.3.
std::string MergePaths(const UrlParts& base, const std::string& refPath) {
    if (base.hasAuthority && base.path.empty()) return "/" + refPath;
    std::size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return refPath;
    return base.path.substr(0, slash + 1) + refPath;
}

}  // namespace

UrlParts SplitUrlReference(std::string_view text) {
    UrlParts p;
    std::string_view s = text;
    if (std::size_t n = SchemeLength(s); n > 0) {
        p.scheme = Lower(s.substr(0, n));
        p.hasScheme = true;
        s.remove_prefix(n + 1);
    }
    if (std::size_t h = s.find('#'); h != std::string_view::npos) {
        p.fragment = std::string(s.substr(h + 1));
        p.hasFragment = true;
        s = s.substr(0, h);
    }
    if (std::size_t q = s.find('?'); q != std::string_view::npos) {
        p.query = std::string(s.substr(q + 1));
        p.hasQuery = true;
        s = s.substr(0, q);
    }
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        std::size_t end = s.find('/');
        if (end == std::string_view::npos) end = s.size();
        p.authority = std::string(s.substr(0, end));
        p.hasAuthority = true;
        s.remove_prefix(end);
    }
    p.path = std::string(s);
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
    // The output is a stack of segments, each kept with its leading "/": ".." pops one, so
    // the whole routine is linear in the length of the path.
    std::string out;
    out.reserve(in.size());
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
            std::size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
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
        cache.parts = SplitUrlReference(CleanReference(baseText));
        cache.text.assign(baseText);
        cache.known = true;
    }
    const UrlParts& base = cache.parts;
    UrlParts r = SplitUrlReference(CleanReference(referenceText));
    UrlParts t;
    if (r.hasScheme || !base.hasScheme) {
        t = std::move(r);
        t.path = RemoveDotSegments(t.path);
    } else {
        t.scheme = base.scheme;
        t.hasScheme = true;
        if (r.hasAuthority) {
            t.authority = std::move(r.authority);
            t.hasAuthority = true;
            t.path = RemoveDotSegments(r.path);
            t.query = std::move(r.query);
            t.hasQuery = r.hasQuery;
        } else {
            t.authority = base.authority;
            t.hasAuthority = base.hasAuthority;
            if (r.path.empty()) {
                t.path = base.path;
                t.query = r.hasQuery ? r.query : base.query;
                t.hasQuery = r.hasQuery || base.hasQuery;
            } else {
                t.path = RemoveDotSegments(r.path[0] == '/' ? r.path : MergePaths(base, r.path));
                t.query = std::move(r.query);
                t.hasQuery = r.hasQuery;
            }
        }
        t.fragment = std::move(r.fragment);
        t.hasFragment = r.hasFragment;
    }
    if (!keepFragment) {
        t.fragment.clear();
        t.hasFragment = false;
    }
    // A URL with an authority has an absolute path ("http://h?q" means "http://h/?q").
    if (t.hasAuthority && t.path.empty() &&
        (t.scheme == "http" || t.scheme == "https" || t.scheme == "ftp")) {
        t.path = "/";
    }
    return JoinUrlParts(t);
}

std::string UrlSchemeOf(std::string_view reference) {
    // Only the head of the cleaned reference can hold a scheme: it is cleaned as far as that.
    std::size_t b = 0;
    while (b < reference.size() && static_cast<unsigned char>(reference[b]) <= 0x20) ++b;
    std::string head;
    for (std::size_t i = b; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c == '\t' || c == '\r' || c == '\n') continue;
        if (c == ':') {
            return !head.empty() && IsAlpha(head[0]) ? Lower(head) : std::string();
        }
        if (!IsSchemeChar(c)) return {};
        head += c;
    }
    return {};
}

}  // namespace tw
