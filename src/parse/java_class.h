// The classes and resource files a Java class file refers to, read from its constant pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parse/content_extractors.h"

namespace tw {

struct TJavaRefs {
    std::vector<std::string> Classes;  // class names ("/" separated), sorted, no duplicates
    std::vector<std::string> Files;    // path-like texts, sorted, no duplicates
};

// Buf: the whole class file. PageHostDir: the page's host and directory without scheme
// ("host/dir/"); a class of the applet's own package ("dir/Name") is shortened to "Name".
// A file that is not a class file gives nothing; a truncated or malformed pool gives what was
// read before the damage.
TJavaRefs ReadJavaClassRefs(std::string_view Buf, std::string_view PageHostDir);

struct TJavaLink {
    std::string Url;
    TExtractRow Row = TExtractRow::Applet;  // Applet for classes, Param for files
    bool operator==(const TJavaLink&) const = default;
};
// The download addresses of the references: classes under ClassBase (when set, plus the page
// directory for a name without "/"), files under "/" of the host, ClassBase or the page
// directory.
std::vector<TJavaLink> JavaClassLinks(const TJavaRefs& Refs, std::string_view ClassBase,
                                      std::string_view PageHost, std::string_view PageHostDir);

inline constexpr std::size_t kMaxJavaText = 1023;  // longer texts are not names

}  // namespace tw
