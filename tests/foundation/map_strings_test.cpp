#include "foundation/map_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tw::TMapSearchRec;
using tw::TMapStrings;
using tw::TMapStringsA;

// ---- Page images written by hand -----------------------------------------------------------

void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

uint32_t Get32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One expected 1024-byte page: four header words, then entries from offset 16 on.
struct PageImage {
    std::string bytes = std::string(1024, '\0');
    size_t at = 16;
    PageImage(uint32_t first, uint32_t next, uint32_t flags, uint32_t parent) {
        Put32(bytes, 0, first);
        Put32(bytes, 4, next);
        Put32(bytes, 8, flags);
        Put32(bytes, 12, parent);
    }
    PageImage& Entry(const std::string& name, const std::string& value, uint32_t child,
                     uint32_t count) {
        bytes[at] = static_cast<char>(name.size());
        bytes[at + 1] = static_cast<char>(value.size());
        bytes.replace(at + 2, name.size(), name);
        bytes.replace(at + 2 + name.size(), value.size(), value);
        Put32(bytes, at + 2 + name.size() + value.size(), child);
        Put32(bytes, at + 6 + name.size() + value.size(), count);
        at += name.size() + value.size() + 10;
        return *this;
    }
    PageImage& GoesOn() {
        bytes[at] = 0;
        bytes[at + 1] = static_cast<char>(255);
        return *this;
    }
};

std::string Pages(const std::vector<PageImage>& pages) {
    std::string s;
    for (const PageImage& p : pages) s += p.bytes;
    return s;
}

// Shows where two page files first differ.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "same";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
           ", first difference at page " + std::to_string(i / 1024) + " offset " +
           std::to_string(i % 1024);
}

// ---- An independent reader of page files -----------------------------------------------------

// Checks that every link of a page file stays inside the file, that no page is reached twice,
// and that every folder entry counts exactly the paths of its level (page 0: the header count).
// Returns an empty text when the file holds together.
std::string CheckPageFile(const std::string& file) {
    if (file.size() < 1024 || file.size() % 1024) return "size " + std::to_string(file.size());
    const uint32_t pages = uint32_t(file.size() / 1024);
    std::vector<bool> seen(pages, false);
    std::function<std::string(uint32_t, uint64_t&)> level = [&](uint32_t first,
                                                                 uint64_t& sum) -> std::string {
        uint32_t page = first;
        size_t off = 0;
        sum = 0;
        if (seen[page]) return "page " + std::to_string(page) + " reached twice";
        seen[page] = true;
        for (;;) {
            const size_t base = size_t(page) * 1024 + 16;
            auto next = [&]() -> int {
                uint32_t n = Get32(file, size_t(page) * 1024 + 4);
                if (n == page) n = 0;
                if (n == 0) return 0;
                if (n >= pages) return -1;
                if (seen[n]) return -2;
                seen[n] = true;
                page = n;
                off = 0;
                return 1;
            };
            if (off > 1006) {
                int r = next();
                if (r == 0) return "";
                if (r < 0) return "bad next link";
                continue;
            }
            unsigned char n = file[base + off], v = file[base + off + 1];
            if (n == 0 && v == 255) {
                int r = next();
                if (r == 0) return "";
                if (r < 0) return "bad next link";
                continue;
            }
            if (n == 0) return "";
            if (v == 255 || off + n + v + 10 > 1008) return "entry overruns its page";
            uint32_t child = Get32(file, base + off + 2 + n + v);
            uint32_t count = Get32(file, base + off + 6 + n + v);
            if (child == 0) {
                if (count != 1) return "leaf count " + std::to_string(count);
                sum += 1;
            } else {
                if (child >= pages) return "child beyond the file";
                uint64_t below = 0;
                std::string err = level(child, below);
                if (!err.empty()) return err;
                if (below != count)
                    return "folder " + file.substr(base + off + 2, n) + " counts " +
                           std::to_string(count) + " of " + std::to_string(below);
                sum += count;
            }
            off += n + v + 10;
        }
    };
    uint64_t total = 0;
    std::string err = level(0, total);
    if (!err.empty()) return err;
    if (total != Get32(file, 0))
        return "header counts " + std::to_string(Get32(file, 0)) + " of " + std::to_string(total);
    return "";
}

// ---- A model of the enumeration order --------------------------------------------------------

// Levels keep their entries in insertion order; names match with ASCII case folded; a leaf that
// gets paths below it becomes a folder whose first entry is the default document with the
// leaf's value; a former leaf with a value is listed itself in place of that entry.
struct ModelNode {
    std::string name, value;
    std::vector<std::unique_ptr<ModelNode>> kids;
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c += 32;
    return s;
}

struct Model {
    std::vector<std::unique_ptr<ModelNode>> top;
    size_t count = 0;

    static ModelNode* Find(std::vector<std::unique_ptr<ModelNode>>& level, const std::string& n) {
        for (auto& e : level)
            if (Lower(e->name) == Lower(n)) return e.get();
        return nullptr;
    }
    void Add(std::string s) {
        if (s.empty()) return;
        if (s[0] == '\\') s[0] = '%';
        size_t tab = s.find('\t');
        std::string value = tab == std::string::npos ? "" : s.substr(tab + 1);
        std::string path = s.substr(0, tab);
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t end = path.find('\\', start);
            std::string c = path.substr(start, end == std::string::npos ? end : end - start);
            if (!c.empty()) parts.push_back(c.substr(0, 254));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (parts.empty()) return;
        auto* level = &top;
        for (size_t i = 0; i < parts.size(); ++i) {
            bool last = i + 1 == parts.size();
            ModelNode* e = Find(*level, parts[i]);
            if (!e) {
                auto n = std::make_unique<ModelNode>();
                n->name = parts[i];
                if (last) n->value = value.substr(0, 254);
                e = n.get();
                level->push_back(std::move(n));
                if (last) {
                    ++count;
                    return;
                }
            } else if (last) {
                return;
            } else if (e->kids.empty()) {
                auto doc = std::make_unique<ModelNode>();
                doc->name = "default.htm";
                doc->value = e->value;
                e->kids.push_back(std::move(doc));
            }
            level = &e->kids;
        }
    }
    static void Enum(const std::vector<std::unique_ptr<ModelNode>>& level,
                     const std::string& prefix, std::vector<std::string>& out) {
        for (auto& e : level) {
            std::string self = prefix + e->name + (e->value.empty() ? "" : "\t" + e->value);
            if (e->kids.empty()) {
                out.push_back(self);
            } else if (!e->value.empty()) {
                std::vector<std::string> sub;
                Enum(e->kids, prefix + e->name + "\\", sub);
                out.push_back(self);
                out.insert(out.end(), sub.begin() + 1, sub.end());
            } else {
                Enum(e->kids, prefix + e->name + "\\", out);
            }
        }
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        Enum(top, "", out);
        for (std::string& p : out)
            if (!p.empty() && p[0] == '%') p[0] = '\\';
        return out;
    }
};

std::vector<std::string> RandomPaths(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const char* names[] = {"a", "B", "c", "dir", "Dir", "index.htm", "img", "x.gif",
                           "default.htm", "longer-name-of-a-folder", "q"};
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string s;
        int depth = 1 + rng() % 4;
        for (int d = 0; d < depth; ++d) {
            if (d) s += '\\';
            s += names[rng() % 11];
            if (rng() % 3 == 0) s += std::to_string(rng() % 40);
        }
        if (rng() % 2) s += "\ttext/html\tA=" + std::to_string(rng() % 5);
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> AllPaths(tw::TMapStringsBase& map) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < map.Count(); ++i) {
        std::string s = "<unset>";
        map.Get(i, s);
        out.push_back(s);
    }
    return out;
}

class MapFileTest : public ::testing::Test {
protected:
    void TearDown() override {
        tw::SetMapCacheLimit(1024);
        tw::SetMapDefaultDocument("default.htm");
    }
    std::string Name(const std::string& n = "1.mpx") const { return dir.str() + "/" + n; }
    std::string Bytes(const std::string& n = "1.mpx") const {
        return twtest::ReadFileBytes(dir.path() / n);
    }
    twtest::TempDir dir;
};

// ---- The page images -------------------------------------------------------------------------

TEST_F(MapFileTest, NewFileIsOneEmptyPage) {
    TMapStrings map;
    int calls = 0;
    map.OnChange = [&](tw::TMapStringsBase&) { ++calls; };
    ASSERT_TRUE(map.Open(Name()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(Bytes(), std::string(1024, '\0'));
    std::string s = "unchanged";
    map.Get(0, s);
    EXPECT_EQ(s, "unchanged");
}

struct ImageCase {
    const char* what;
    std::vector<std::string> adds;
    std::vector<PageImage> pages;
    std::vector<std::string> paths;  // what Get gives, index by index
};

std::vector<ImageCase> ImageCases() {
    const std::string n100a(100, 'a');
    auto name100 = [](int i) { return std::string(99, 'n') + char('0' + i); };
    std::vector<ImageCase> cases;
    cases.push_back({"a path with a value",
                     {"a\\b\tv"},
                     {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1),
                      PageImage(0, 0, 0, 0).Entry("b", "v", 0, 1)},
                     {"a\\b\tv"}});
    cases.push_back({"the same path twice, also in other case",
                     {"a\\b\tv", "a\\b\tv", "A\\B\tw"},
                     {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1),
                      PageImage(0, 0, 0, 0).Entry("b", "v", 0, 1)},
                     {"a\\b\tv"}});
    cases.push_back({"a leaf with a value becomes a folder",
                     {"a\\b\tv", "A\\B\\c"},
                     {PageImage(2, 0, 0, 0).Entry("a", "", 1, 2),
                      PageImage(0, 0, 0, 0).Entry("b", "v", 2, 2),
                      PageImage(0, 0, 0, 1).Entry("default.htm", "v", 0, 1).Entry("c", "", 0, 1)},
                     {"a\\b\tv", "a\\b\\c"}});
    cases.push_back({"a leaf without a value becomes a folder",
                     {"a\\b", "A\\B\\c"},
                     {PageImage(2, 0, 0, 0).Entry("a", "", 1, 2),
                      PageImage(0, 0, 0, 0).Entry("b", "", 2, 2),
                      PageImage(0, 0, 0, 1).Entry("default.htm", "", 0, 1).Entry("c", "", 0, 1)},
                     {"a\\b\\default.htm", "a\\b\\c"}});
    cases.push_back({"the default document of a former leaf added again",
                     {"a\\b", "a\\b\\default.htm"},
                     {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1),
                      PageImage(0, 0, 0, 0).Entry("b", "", 2, 1),
                      PageImage(0, 0, 0, 1).Entry("default.htm", "", 0, 1)},
                     {"a\\b\\default.htm"}});
    cases.push_back({"a leading backslash is stored as %, a stored % comes back as backslash",
                     {"\\x\\y", "%z"},
                     {PageImage(2, 0, 0, 0).Entry("%x", "", 1, 1).Entry("%z", "", 0, 1),
                      PageImage(0, 0, 0, 0).Entry("y", "", 0, 1)},
                     {"\\x\\y", "\\z"}});
    cases.push_back({"components and values are cut to 254 bytes",
                     {std::string(300, 'c') + "\t" + std::string(300, 'v')},
                     {PageImage(1, 0, 0, 0).Entry(std::string(254, 'c'), std::string(254, 'v'), 0,
                                                  1)},
                     {std::string(254, 'c') + "\t" + std::string(254, 'v')}});
    {
        // Nine 110-byte entries take 990 bytes; the tenth goes to a continuation page.
        ImageCase c{"a continuation page", {}, {PageImage(10, 1, 0, 0), PageImage(0, 0, 1, 0)},
                    {}};
        for (int i = 0; i < 10; ++i) {
            c.adds.push_back(name100(i));
            c.paths.push_back(name100(i));
            (i < 9 ? c.pages[0] : c.pages[1]).Entry(name100(i), "", 0, 1);
        }
        c.pages[0].GoesOn();
        cases.push_back(c);
    }
    {
        // An entry that would fill the space left exactly does not fit either.
        ImageCase c{"an entry filling the rest exactly goes on", {}, {PageImage(10, 1, 0, 0),
                    PageImage(0, 0, 1, 0)}, {}};
        for (int i = 0; i < 9; ++i) {
            c.adds.push_back(name100(i));
            c.paths.push_back(name100(i));
            c.pages[0].Entry(name100(i), "", 0, 1);
        }
        c.adds.push_back("eightchr");
        c.paths.push_back("eightchr");
        c.pages[0].GoesOn();
        c.pages[1].Entry("eightchr", "", 0, 1);
        cases.push_back(c);
    }
    {
        // A 17-byte entry ends the page at 1007: one byte is left, no room for the mark.
        ImageCase c{"a page ending one byte short has no mark", {}, {PageImage(11, 1, 0, 0),
                    PageImage(0, 0, 1, 0)}, {}};
        for (int i = 0; i < 9; ++i) {
            c.adds.push_back(name100(i));
            c.pages[0].Entry(name100(i), "", 0, 1);
        }
        c.adds.push_back("sevench");
        c.pages[0].Entry("sevench", "", 0, 1);
        c.adds.push_back("next");
        c.pages[1].Entry("next", "", 0, 1);
        c.paths = c.adds;
        cases.push_back(c);
    }
    {
        // Entries of a folder level spill over too; the continuation names the page it
        // continues, and the folder's entry points at the first page of its level.
        ImageCase c{"a folder level with a continuation", {}, {PageImage(10, 0, 0, 0),
                    PageImage(0, 2, 0, 0), PageImage(1, 0, 1, 0)}, {}};
        c.pages[0].Entry("d", "", 1, 10);
        for (int i = 0; i < 10; ++i) {
            c.adds.push_back("d\\" + name100(i));
            c.paths.push_back("d\\" + name100(i));
            (i < 9 ? c.pages[1] : c.pages[2]).Entry(name100(i), "", 0, 1);
        }
        c.pages[1].GoesOn();
        cases.push_back(c);
    }
    (void)n100a;
    return cases;
}

TEST_F(MapFileTest, PageImagesOfTheStatedCases) {
    const std::vector<ImageCase> cases = ImageCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const ImageCase& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string name = Name("img" + std::to_string(i) + ".mpx");
        {
            TMapStrings map;
            ASSERT_TRUE(map.Open(name));
            for (const std::string& a : c.adds) map.Add(a);
            EXPECT_EQ(AllPaths(map), c.paths);
            EXPECT_FALSE(map.Damaged());
        }
        std::string file = twtest::ReadFileBytes(name);
        std::string expected = Pages(c.pages);
        EXPECT_EQ(file, expected) << FirstDifference(file, expected);
        EXPECT_EQ(CheckPageFile(file), "");
        TMapStrings again;
        ASSERT_TRUE(again.Open(name));
        EXPECT_EQ(AllPaths(again), c.paths);
    }
}

}  // namespace
