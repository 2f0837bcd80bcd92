/*
 * Tests two maps of backslash-separated paths: one kept in a file of 1024-byte pages, one held in
 * memory. The file tests measure the map against page images put together by hand, against a
 * reader that follows the links and counts in the raw bytes, and against a small model that
 * predicts the order of enumeration. Changed pages wait in memory, so a test that wants the final
 * bytes first flushes, reopens, closes or destroys the map, which is why many maps live in an
 * inner block. Cache limits and the default document's name are set through free functions and
 * outlive a single map, so they are put back after use. The memory tests need no files and compare
 * with written lists or sorted containers.
 */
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
    // The low byte goes first whatever the machine's own byte order, because the images are
    // compared byte for byte with the file. 70000, for example, is 0x00011170 and is stored as 70
    // 11 01 00.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

uint32_t Get32(const std::string& s, size_t at) {
    // Reading through unsigned char matters where char is signed: a byte of 0xFF would otherwise
    // widen to 0xFFFFFFFF and spoil the upper bits of the result.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One expected 1024-byte page: four header words, then entries from offset 16 on.
struct PageImage {
    // The zero fill does work of its own: after the last entry the next name length and value
    // length both read as 0, which ends the level without a mark.
    std::string bytes = std::string(1024, '\0');
    // Offset within the page where the next entry starts. It begins behind the header and moves
    // forward only, so entries must be added in the order in which they are expected on the page.
    size_t at = 16;
    // In the images below the first word holds the number of paths on page 0, the number of the
    // page being continued on a continuation page, and 0 elsewhere. flags is 1 on continuation
    // pages, and parent is the page that holds the folder's entry.
    PageImage(uint32_t first, uint32_t next, uint32_t flags, uint32_t parent) {
        Put32(bytes, 0, first);
        Put32(bytes, 4, next);
        Put32(bytes, 8, flags);
        Put32(bytes, 12, parent);
    }
    // An entry is two length bytes, the name, the value, the child page and the path count, so it
    // takes 10 bytes more than its texts. Entry("b", "v", 2, 2) at offset 16 puts the name at 18,
    // the value at 19, the child at 20 and the count at 24, and the next entry starts at 28. A
    // leaf has child 0 and count 1. Lengths are not checked here, so the caller must pass texts
    // that fit the page.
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
    // The mark that the level continues on the next page: a name length of 0 together with a value
    // length of 255. It takes two bytes and comes last on its page, so the offset is not moved
    // past it.
    PageImage& GoesOn() {
        bytes[at] = 0;
        bytes[at + 1] = static_cast<char>(255);
        return *this;
    }
};

// A page's number is its position in this list, so the child and next links given to the images
// must match the order in which they are passed.
std::string Pages(const std::vector<PageImage>& pages) {
    std::string s;
    for (const PageImage& p : pages) s += p.bytes;
    return s;
}

// Shows where two page files first differ.
std::string FirstDifference(const std::string& a, const std::string& b) {
    // The word "same" lets a test compare the result directly, so a failure prints a short
    // position and not thousands of raw bytes.
    if (a == b) return "same";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // If one file is merely the beginning of the other, the search stops at the shorter length and
    // the first missing byte is reported: sizes 2048/1024 give page 1 offset 0.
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
    // Shared by all levels of one check. A page is marked when it is first entered, so a loop or a
    // page linked from two places shows at the second visit, and the recursion must end because no
    // page is entered twice.
    std::vector<bool> seen(pages, false);
    // Walks one level from its first page along the next links and calls itself for each folder.
    // sum receives the number of paths found at and below the level, and a non-empty result is the
    // first error met, which is passed up unchanged. The caller must have checked that first lies
    // inside the file, because seen is indexed with it straight away.
    std::function<std::string(uint32_t, uint64_t&)> level = [&](uint32_t first,
                                                                uint64_t& sum) -> std::string {
        uint32_t page = first;
        size_t off = 0;
        sum = 0;
        if (seen[page]) return "page " + std::to_string(page) + " reached twice";
        seen[page] = true;
        for (;;) {
            // Entries start behind the 16 header bytes, so off counts from there and runs up to
            // 1008, the room left on a page.
            const size_t base = size_t(page) * 1024 + 16;
            // Moves on to the following page of the level: 1 means moved, 0 means the level ends,
            // and a negative number means the link leaves the file or meets a page already seen. A
            // page that names itself as next counts as the end of its level.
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
            // With fewer than two bytes left there is no room for a mark, so the next link alone
            // decides whether the level goes on. Nine entries of 110 bytes and one of 17 end at
            // 1007, and reading a length pair there would run past the page.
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
            // The mark has been dealt with above, so a name length of 0 here is the unused tail of
            // the page and the level is complete.
            if (n == 0) return "";
            // 255 as a value length belongs to the mark and is not allowed on a named entry. The
            // sum keeps the whole entry, with its two trailing words, inside the page, so the
            // reads that follow stay in bounds.
            if (v == 255 || off + n + v + 10 > 1008) return "entry overruns its page";
            uint32_t child = Get32(file, base + off + 2 + n + v);
            uint32_t count = Get32(file, base + off + 6 + n + v);
            // Page 0 begins the top level and can never be a child, which leaves 0 free to mean a
            // leaf. A leaf stands for exactly one path.
            if (child == 0) {
                if (count != 1) return "leaf count " + std::to_string(count);
                sum += 1;
            } else {
                if (child >= pages) return "child beyond the file";
                uint64_t below = 0;
                std::string err = level(child, below);
                if (!err.empty()) return err;
                // The folder's own count is compared with what was really found below it. Look-ups
                // by index can skip a whole folder by its count only if the two agree.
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
    // The level's sum covers everything under page 0, so it has to equal the number of paths in
    // the file's first word.
    if (total != Get32(file, 0))
        return "header counts " + std::to_string(Get32(file, 0)) + " of " + std::to_string(total);
    return "";
}

// ---- A model of the enumeration order --------------------------------------------------------

// Levels keep their entries in insertion order; names match with ASCII case folded; a leaf that
// gets paths below it becomes a folder whose first entry is the default document with the
// leaf's value; a former leaf with a value is listed itself in place of that entry.
struct ModelNode {
    // A node without kids is a leaf. Nodes are held by pointer, so the address that Find returns
    // stays good when the vector of its level grows.
    std::string name, value;
    std::vector<std::unique_ptr<ModelNode>> kids;
};

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c += 32;
    return s;
}

// Rebuilds in plain vectors what the file map should hold after the same additions. Add places a
// path, Paths lists what is there, and neither knows anything of pages.
struct Model {
    std::vector<std::unique_ptr<ModelNode>> top;
    // Counts paths, not nodes. Turning a leaf into a folder leaves it alone because the default
    // document takes the leaf's place: "a\b" gives 1, and "a\b\c" after it gives 2 although two
    // nodes were made.
    size_t count = 0;

    // The first match wins and its name is not touched, so a path added later in another case is
    // listed with the spelling that came first.
    static ModelNode* Find(std::vector<std::unique_ptr<ModelNode>>& level, const std::string& n) {
        for (auto& e : level)
            if (Lower(e->name) == Lower(n)) return e.get();
        return nullptr;
    }
    // Splits the text into components and follows them down from the top, making what is missing.
    // An empty text, or one without any component such as a tab and a value alone, changes
    // nothing.
    void Add(std::string s) {
        if (s.empty()) return;
        // Done before the split, since a leading separator would otherwise give an empty component
        // and be lost. "\x\y" becomes the components "%x" and "y", and Paths turns the sign back.
        if (s[0] == '\\') s[0] = '%';
        // The first tab ends the path. Backslashes and further tabs behind it belong to the value:
        // "a\b", tab, "x\y", tab, "z" is the path "a\b" with everything after the first tab as its
        // value.
        size_t tab = s.find('\t');
        std::string value = tab == std::string::npos ? "" : s.substr(tab + 1);
        std::string path = s.substr(0, tab);
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t end = path.find('\\', start);
            std::string c = path.substr(start, end == std::string::npos ? end : end - start);
            // Empty parts from doubled or trailing separators are dropped. The cut at 254 bytes
            // can make two different long names equal, and they then meet in the same node.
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
                // A folder made on the way to a longer path gets neither a value nor a default
                // document; only a node that has been a leaf gets the latter.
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
                // The whole path is there already, as a leaf or as a folder. Its old value stays
                // and the count does not move, so adding "A\B" with value "w" after "a\b" with "v"
                // changes nothing.
                return;
            } else if (e->kids.empty()) {
                // A leaf is being passed through and becomes a folder. Its value is copied to the
                // default document and also stays on the node, and Enum uses the node's copy to
                // recognise a former leaf that had a value.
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
                // The former leaf's default document comes first among its kids, so the first line
                // of sub is the one that self replaces. "a\b" with value "v" and then "a\b\c" list
                // as "a\b" with "v" followed by "a\b\c"; without the value the first line would be
                // "a\b\default.htm". This branch is reached with at least one kid, so begin() + 1
                // is valid.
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
        // Any leading percent sign turns into a backslash, including one that was added as such:
        // "%z" comes back as "\z".
        for (std::string& p : out)
            if (!p.empty() && p[0] == '%') p[0] = '\\';
        return out;
    }
};

// The standard fixes the numbers that mt19937 gives for a seed, and plain remainders are used in
// place of library distributions, whose results may differ between implementations. The few short
// names repeat on purpose, so that paths collide, differ only in case, and pass through names that
// were leaves before.
std::vector<std::string> RandomPaths(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const char* names[] = {"a",         "B",   "c",     "dir",         "Dir",
                           "index.htm", "img", "x.gif", "default.htm", "longer-name-of-a-folder",
                           "q"};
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
        // Get leaves its argument alone for an index it cannot serve. The placeholder makes such a
        // gap visible; otherwise it would look like an empty path.
        std::string s = "<unset>";
        map.Get(i, s);
        out.push_back(s);
    }
    return out;
}

class MapFileTest : public ::testing::Test {
protected:
    // These settings are not tied to one map. Without the reset a test that shrinks the cache to 4
    // pages would change the conditions of the tests that run after it.
    void TearDown() override {
        tw::map_testing::SetIndexedNamesLimit(0);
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
    // Open by itself writes the empty page and calls back once, before anything is added. An index
    // beyond the count must leave the caller's string as it was.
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

// One worked example for the page format: the texts added in order, the pages expected in the file
// in page order, and the paths expected back.
struct ImageCase {
    const char* what;
    std::vector<std::string> adds;
    std::vector<PageImage> pages;
    std::vector<std::string> paths;  // what Get gives, index by index
};

std::vector<ImageCase> ImageCases() {
    // Names of exactly 100 bytes, which make 110-byte entries when there is no value. The last
    // character is a single digit, so i has to stay within 0 to 9.
    auto name100 = [](int i) { return std::string(99, 'n') + char('0' + i); };
    std::vector<ImageCase> cases;
    cases.push_back(
        {"a path with a value",
         {"a\\b\tv"},
         {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1), PageImage(0, 0, 0, 0).Entry("b", "v", 0, 1)},
         {"a\\b\tv"}});
    cases.push_back(
        {"the same path twice, also in other case",
         {"a\\b\tv", "a\\b\tv", "A\\B\tw"},
         {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1), PageImage(0, 0, 0, 0).Entry("b", "v", 0, 1)},
         {"a\\b\tv"}});
    // The new level is appended as page 2 and nothing moves. Entry "b" keeps its value on page 1
    // and gains child 2, while the counts of "b" and "a" and the header all rise to 2.
    cases.push_back(
        {"a leaf with a value becomes a folder",
         {"a\\b\tv", "A\\B\\c"},
         {PageImage(2, 0, 0, 0).Entry("a", "", 1, 2), PageImage(0, 0, 0, 0).Entry("b", "v", 2, 2),
          PageImage(0, 0, 0, 1).Entry("default.htm", "v", 0, 1).Entry("c", "", 0, 1)},
         {"a\\b\tv", "a\\b\\c"}});
    cases.push_back(
        {"a leaf without a value becomes a folder",
         {"a\\b", "A\\B\\c"},
         {PageImage(2, 0, 0, 0).Entry("a", "", 1, 2), PageImage(0, 0, 0, 0).Entry("b", "", 2, 2),
          PageImage(0, 0, 0, 1).Entry("default.htm", "", 0, 1).Entry("c", "", 0, 1)},
         {"a\\b\\default.htm", "a\\b\\c"}});
    // "b" turns into a folder whose only entry is the very path being added. The second addition
    // therefore finds it stored, and all the counts stay at 1.
    cases.push_back(
        {"the default document of a former leaf added again",
         {"a\\b", "a\\b\\default.htm"},
         {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1), PageImage(0, 0, 0, 0).Entry("b", "", 2, 1),
          PageImage(0, 0, 0, 1).Entry("default.htm", "", 0, 1)},
         {"a\\b\\default.htm"}});
    cases.push_back({"a leading backslash is stored as %, a stored % comes back as backslash",
                     {"\\x\\y", "%z"},
                     {PageImage(2, 0, 0, 0).Entry("%x", "", 1, 1).Entry("%z", "", 0, 1),
                      PageImage(0, 0, 0, 0).Entry("y", "", 0, 1)},
                     {"\\x\\y", "\\z"}});
    cases.push_back({"a value holding backslashes stays one value",
                     {"a\\b\tx\\y\tz"},
                     {PageImage(1, 0, 0, 0).Entry("a", "", 1, 1),
                      PageImage(0, 0, 0, 0).Entry("b", "x\\y\tz", 0, 1)},
                     {"a\\b\tx\\y\tz"}});
    cases.push_back({"doubled and trailing separators add no empty names",
                     {"a\\\\b\\", "a\\c\\\\\tv"},
                     {PageImage(2, 0, 0, 0).Entry("a", "", 1, 2),
                      PageImage(0, 0, 0, 0).Entry("b", "", 0, 1).Entry("c", "v", 0, 1)},
                     {"a\\b", "a\\c\tv"}});
    cases.push_back(
        {"components and values are cut to 254 bytes",
         {std::string(300, 'c') + "\t" + std::string(300, 'v')},
         {PageImage(1, 0, 0, 0).Entry(std::string(254, 'c'), std::string(254, 'v'), 0, 1)},
         {std::string(254, 'c') + "\t" + std::string(254, 'v')}});
    {
        // Nine 110-byte entries take 990 bytes; the tenth goes to a continuation page.
        ImageCase c{"a continuation page", {}, {PageImage(10, 1, 0, 0), PageImage(0, 0, 1, 0)}, {}};
        for (int i = 0; i < 10; ++i) {
            c.adds.push_back(name100(i));
            c.paths.push_back(name100(i));
            (i < 9 ? c.pages[0] : c.pages[1]).Entry(name100(i), "", 0, 1);
        }
        // After nine entries the offset is 16 + 990 = 1006, so the mark takes bytes 1006 and 1007
        // of the page.
        c.pages[0].GoesOn();
        cases.push_back(c);
    }
    {
        // An entry that would fill the space left exactly does not fit either.
        ImageCase c{"an entry filling the rest exactly goes on",
                    {},
                    {PageImage(10, 1, 0, 0), PageImage(0, 0, 1, 0)},
                    {}};
        for (int i = 0; i < 9; ++i) {
            c.adds.push_back(name100(i));
            c.paths.push_back(name100(i));
            c.pages[0].Entry(name100(i), "", 0, 1);
        }
        // Eight letters make an 18-byte entry, and 990 + 18 is exactly the 1008 bytes of room. The
        // expected image still has it on page 1, which pins the comparison in the page code as
        // strictly less than.
        c.adds.push_back("eightchr");
        c.paths.push_back("eightchr");
        c.pages[0].GoesOn();
        c.pages[1].Entry("eightchr", "", 0, 1);
        cases.push_back(c);
    }
    {
        // A 17-byte entry ends the page at 1007: one byte is left, no room for the mark.
        ImageCase c{"a page ending one byte short has no mark",
                    {},
                    {PageImage(11, 1, 0, 0), PageImage(0, 0, 1, 0)},
                    {}};
        for (int i = 0; i < 9; ++i) {
            c.adds.push_back(name100(i));
            c.pages[0].Entry(name100(i), "", 0, 1);
        }
        // Seven letters make 17 bytes and end at 1007. No mark is expected on page 0; its next
        // link is the only sign that "next" follows on page 1.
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
        ImageCase c{"a folder level with a continuation",
                    {},
                    {PageImage(10, 0, 0, 0), PageImage(0, 2, 0, 0), PageImage(1, 0, 1, 0)},
                    {}};
        // The folder's entry carries the count for its whole level, 10, although nine of the
        // entries lie on page 1 and one on page 2.
        c.pages[0].Entry("d", "", 1, 10);
        for (int i = 0; i < 10; ++i) {
            c.adds.push_back("d\\" + name100(i));
            c.paths.push_back("d\\" + name100(i));
            (i < 9 ? c.pages[1] : c.pages[2]).Entry(name100(i), "", 0, 1);
        }
        c.pages[1].GoesOn();
        cases.push_back(c);
    }
    return cases;
}

TEST_F(MapFileTest, PageImagesOfTheStatedCases) {
    const std::vector<ImageCase> cases = ImageCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const ImageCase& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string name = Name("img" + std::to_string(i) + ".mpx");
        {
            // The block ends the map's life before the file is read, because pages still in memory
            // are written at that point at the latest.
            TMapStrings map;
            ASSERT_TRUE(map.Open(name));
            for (const std::string& a : c.adds) map.Add(a);
            EXPECT_EQ(AllPaths(map), c.paths);
            EXPECT_FALSE(map.Damaged());
        }
        std::string file = twtest::ReadFileBytes(name);
        std::string expected = Pages(c.pages);
        EXPECT_EQ(file, expected) << FirstDifference(file, expected);
        // The checker runs on hand-made images too, so it is itself tried on known good files
        // before other tests lean on it.
        EXPECT_EQ(CheckPageFile(file), "");
        TMapStrings again;
        ASSERT_TRUE(again.Open(name));
        EXPECT_EQ(AllPaths(again), c.paths);
    }
}

// ---- Enumeration, listing and the file's life ----------------------------------------------

// Paths come back depth first, each level in the order its entries were first added; a
// sequential walk and single look-ups agree, before and after the file is reopened, with a
// large cache and with one so small that pages are dropped all the time.
TEST_F(MapFileTest, EnumerationFollowsTheLevelOrder) {
    // The first limit is roomy and the second holds fewer pages than the map needs, so the same
    // expectations are met once mostly from memory and once by reading pages again.
    for (int32_t limit : {1024, 4}) {
        SCOPED_TRACE(limit);
        tw::SetMapCacheLimit(limit);
        std::string name = Name("enum" + std::to_string(limit) + ".mpx");
        std::vector<std::string> adds = RandomPaths(3000, 11);
        Model model;
        for (const std::string& a : adds) model.Add(a);
        std::vector<std::string> expected = model.Paths();
        {
            TMapStrings map;
            ASSERT_TRUE(map.Open(name));
            for (const std::string& a : adds) {
                map.Add(a);
                EXPECT_LT(map.CachedPages(), limit);
            }
            EXPECT_EQ(size_t(map.Count()), model.count);
            EXPECT_EQ(AllPaths(map), expected);
            // Going backwards in steps of seven means that no index follows the one before it, so
            // a place remembered from a forward walk cannot simply be moved on.
            for (int32_t i = map.Count() - 1; i >= 0; i -= 7) {
                std::string s;
                map.Get(i, s);
                EXPECT_EQ(s, expected[i]) << i;
            }
            EXPECT_FALSE(map.Damaged());
        }
        std::string file = twtest::ReadFileBytes(name);
        EXPECT_EQ(CheckPageFile(file), "");
        TMapStrings again;
        ASSERT_TRUE(again.Open(name));
        EXPECT_EQ(AllPaths(again), expected);
    }
}

// Levels read back from the file find their names and take new ones at their ends exactly as
// levels filled in one run: a map built with reopenings (and a tiny page cache) between the
// additions is byte for byte the map built in one go. One wide folder spans many pages.
TEST_F(MapFileTest, LevelsReadBackTakeMoreNames) {
    std::vector<std::string> adds = RandomPaths(2000, 23);
    for (int i = 0; i < 1500; ++i) {
        // 1500 additions use 700 names, so most come at least twice. As 700 is not a multiple of
        // 3, a repeat can differ in case: number 0 is folded to lower case while number 700 is
        // not. The insertion point scatters them among the random paths.
        std::string n = "wide\\Name" + std::to_string(i % 700) + ".htm";
        if (i % 3 == 0) n = Lower(n);  // the same name again, another case
        adds.insert(adds.begin() + (i * 7) % adds.size(), n);
    }
    {
        TMapStrings map;
        ASSERT_TRUE(map.Open(Name("once.mpx")));
        for (const std::string& a : adds) map.Add(a);
    }
    // Set only after the first map is finished, so the reference file is built with the normal
    // cache and the stepwise one with four pages.
    tw::SetMapCacheLimit(4);
    {
        TMapStrings map;
        ASSERT_TRUE(map.Open(Name("steps.mpx")));
        for (size_t i = 0; i < adds.size(); ++i) {
            map.Add(adds[i]);
            // The two intervals differ, so the map goes through Reopen on a file it still holds
            // and through a full close and open at changing points of the sequence.
            if (i % 97 == 0) ASSERT_TRUE(map.Reopen(Name("steps.mpx")));
            if (i % 331 == 0) {
                map.CloseFile();
                ASSERT_TRUE(map.Open(Name("steps.mpx")));
            }
        }
        EXPECT_FALSE(map.Damaged());
        TMapSearchRec rec;
        ASSERT_TRUE(map.FindFirst("WIDE\\", rec));
        int listed = 1;
        while (map.FindNext(rec)) ++listed;
        // Repeats and case variants must have met their first entry: one more name would mean that
        // a level read back from the file failed to find what it already held.
        EXPECT_EQ(listed, 700);
    }
    const std::string once = Bytes("once.mpx");
    // Guards the test itself: with more than 40 pages in the file, a four-page cache really has to
    // drop pages and fetch them back.
    EXPECT_GT(once.size(), 40u * 1024);
    EXPECT_EQ(FirstDifference(Bytes("steps.mpx"), once), "same");
    Model model;
    for (const std::string& a : adds) model.Add(a);
    TMapStrings again;
    ASSERT_TRUE(again.Open(Name("steps.mpx")));
    EXPECT_EQ(AllPaths(again), model.Paths());
}

// With room for only a few indexed names, level indexes are dropped and read again from the
// pages all the time; the file comes out the same.
TEST_F(MapFileTest, DroppedLevelIndexesAreReadAgain) {
    std::vector<std::string> adds = RandomPaths(2500, 31);
    // The 300 names are far more than the limit of 40 set below, and each comes twice. The second
    // round must find names whose index may have been dropped since, or the file would grow
    // duplicates.
    for (int i = 0; i < 600; ++i) adds.push_back("wide\\n" + std::to_string(i % 300));
    {
        TMapStrings map;
        ASSERT_TRUE(map.Open(Name("full.mpx")));
        for (const std::string& a : adds) map.Add(a);
    }
    tw::map_testing::SetIndexedNamesLimit(40);
    {
        TMapStrings map;
        ASSERT_TRUE(map.Open(Name("small.mpx")));
        for (const std::string& a : adds) map.Add(a);
        EXPECT_FALSE(map.Damaged());
    }
    tw::map_testing::SetIndexedNamesLimit(0);
    EXPECT_EQ(FirstDifference(Bytes("small.mpx"), Bytes("full.mpx")), "same");
}

// A path that shares folders with the one added before it starts below them; the file comes
// out byte for byte as when every path is looked up from the top (the map reopened after each
// addition, which forgets the folders passed), with a roomy page cache and with a tiny one.
TEST_F(MapFileTest, PathsStartBelowTheFoldersOfThePreviousPath) {
    const std::string longName(300, 'n');  // cut to 254 bytes: both below name the same folder
    std::string deep;
    // Forty nested folders, all called "d", at two characters a level. Cutting the text at 20
    // characters leaves ten of them and at 16 leaves eight, so those cases branch off in the
    // middle of the previous path.
    for (int i = 0; i < 40; ++i) deep += "d\\";
    deep += "leaf";
    struct Case {
        const char* what;
        std::vector<std::string> adds;  // "<clear>" empties the map
    } cases[] = {
        {"same folder", {"site\\dir\\a.htm\ttext/html", "site\\dir\\b.htm", "site\\dir\\c.htm"}},
        {"sibling folders", {"s\\x\\1", "s\\y\\2", "s\\x\\3", "s\\y\\4", "s\\x\\y\\5"}},
        {"deeper then shallower",
         {"s\\a\\b\\c\\d.htm", "s\\a\\e.htm", "s\\a\\b\\f.htm", "s\\g.htm", "s\\a\\b\\c\\h.htm"}},
        {"files at the top between", {"top.htm", "s\\a\\1", "other.htm", "s\\a\\2", "s"}},
        {"names differing in case",
         {"Site\\Dir\\a", "site\\DIR\\b", "SITE\\dir\\A", "site\\dir2\\c", "SITE\\Dir\\d"}},
        {"a folder name that begins another",
         {"a\\b\\y", "a\\bc\\x", "a\\b\\z", "a\\bc\\w", "a\\b\\c\\v", "a\\bc\\c\\u", "ab\\t"}},
        {"a longer name first", {"a\\bc\\x", "a\\b\\y", "a\\bcd\\z", "a\\bc\\w"}},
        {"long names cut alike",
         {"w\\" + longName + "1\\a", "w\\" + longName + "2\\b", "w\\" + longName.substr(0, 254) + "\\c",
          "w\\" + longName.substr(0, 253) + "\\d"}},
        {"deep paths",
         {deep, "d\\d\\d\\x", deep.substr(0, 20) + "y", deep.substr(0, 16) + "z", "d\\d\\w"}},
        {"a leaf becomes a folder",
         {"a\\b\tv", "a\\b\\c", "a\\b\\d", "a\\e", "a\\e\\f", "a\\e\\f\\g", "a\\e\\h"}},
        {"paths already stored", {"a\\b\\c", "a\\b\\c", "A\\B\\C\tnew", "a\\b", "a\\b\\d"}},
        {"a folder added as a path", {"a\\b\\c", "a\\b", "a", "a\\b\\d"}},
        {"empty components and the root mark",
         {"a\\\\b\\c", "a\\b\\\\d\\", "\\lead\\x", "%lead\\y", "\\lead\\z", "a\\b\\e"}},
        {"cleared between", {"a\\b\\c", "a\\b\\d", "<clear>", "a\\b\\e", "a\\f", "a\\b\\g"}},
    };
    for (int32_t limit : {1024, 2}) {
        tw::SetMapCacheLimit(limit);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", cache " + std::to_string(limit));
            // Open goes on with a file that is already there, so what the previous case left
            // behind must be removed first.
            std::filesystem::remove(dir.path() / "next.mpx");
            std::filesystem::remove(dir.path() / "walk.mpx");
            Model model;
            {
                // next keeps its knowledge of the previous path, while walk loses it through the
                // Reopen after each addition. The additions are otherwise the same, so any
                // difference in the files comes from starting below the top.
                TMapStrings next, walk;
                ASSERT_TRUE(next.Open(Name("next.mpx")));
                ASSERT_TRUE(walk.Open(Name("walk.mpx")));
                for (const std::string& a : c.adds) {
                    if (a == "<clear>") {
                        // Folders remembered from before are gone after clearing. The next path
                        // shares its folders with the last one by name only, and it must not be
                        // hung below pages that no longer belong to the file.
                        next.Clear();
                        walk.Clear();
                        model = Model();
                        continue;
                    }
                    next.Add(a);
                    walk.Add(a);
                    model.Add(a);
                    ASSERT_TRUE(walk.Reopen(Name("walk.mpx")));
                }
                EXPECT_EQ(AllPaths(next), model.Paths());
                EXPECT_EQ(size_t(next.Count()), model.count);
                EXPECT_FALSE(next.Damaged());
            }
            const std::string file = Bytes("next.mpx");
            EXPECT_EQ(CheckPageFile(file), "");
            EXPECT_EQ(FirstDifference(file, Bytes("walk.mpx")), "same");
        }
    }
}

// After a former leaf with a value has been returned, the next index is the first path below
// it, not the entry after it.
TEST_F(MapFileTest, SequentialGetAfterFormerLeafWithValue) {
    TMapStrings map;
    ASSERT_TRUE(map.Open(Name()));
    for (const char* a : {"a\\b\tv", "a\\b\\c", "a\\b\\e\tw", "a\\d", "f"}) map.Add(a);
    // Folder "b" counts three paths: its default document, "c" and "e". With "d" folder "a" counts
    // four, so it covers indexes 0 to 3 and "f" is 4.
    const std::vector<std::string> expected = {"a\\b\tv", "a\\b\\c", "a\\b\\e\tw", "a\\d", "f"};
    EXPECT_EQ(AllPaths(map), expected);
    for (int i = 4; i >= 0; --i) {
        std::string s;
        map.Get(i, s);
        EXPECT_EQ(s, expected[i]);
    }
}

TEST_F(MapFileTest, FolderListing) {
    TMapStrings map;
    ASSERT_TRUE(map.Open(Name()));
    for (const char* a : {"site\\index.htm\ttext/html", "site\\img\\a.gif", "site\\img\\b.gif",
                          "Site\\about.htm", "\\root\\x"})
        map.Add(a);
    // These entries take 71 to 73 bytes, so a page holds 13 or 14 of them and the level runs over
    // several pages.
    for (int i = 0; i < 120; ++i) map.Add("big\\" + std::string(60, 'f') + std::to_string(i));

    // A listing takes the folder in any case and with a trailing backslash or slash. A leaf, a
    // missing name, an empty text and a lone backslash list nothing. Names come with tab and value
    // attached, and folders are told apart by Attr 16.
    struct Case {
        const char* path;
        std::vector<std::pair<std::string, int>> entries;  // name, Attr
    } cases[] = {
        {"site", {{"index.htm\ttext/html", 0}, {"img", 16}, {"about.htm", 0}}},
        {"SITE\\", {{"index.htm\ttext/html", 0}, {"img", 16}, {"about.htm", 0}}},
        {"site/", {{"index.htm\ttext/html", 0}, {"img", 16}, {"about.htm", 0}}},
        {"site\\img", {{"a.gif", 0}, {"b.gif", 0}}},
        {"\\root", {{"x", 0}}},
        {"site\\index.htm", {}},
        {"site\\missing", {}},
        {"", {}},
        {"\\", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TMapSearchRec rec;
        std::vector<std::pair<std::string, int>> got;
        for (bool ok = map.FindFirst(c.path, rec); ok; ok = map.FindNext(rec))
            got.emplace_back(rec.Name, rec.Attr);
        EXPECT_EQ(got, c.entries);
        // Asking once more after the end must keep answering no, and so must asking after a
        // FindFirst that found nothing.
        EXPECT_FALSE(map.FindNext(rec));
    }
    // A level spread over several pages lists whole.
    TMapSearchRec rec;
    int n = 0;
    for (bool ok = map.FindFirst("big", rec); ok; ok = map.FindNext(rec)) {
        EXPECT_EQ(rec.Name, std::string(60, 'f') + std::to_string(n));
        ++n;
    }
    EXPECT_EQ(n, 120);
    EXPECT_FALSE(map.Damaged());
}

TEST_F(MapFileTest, CannotDeleteOrTellIndexes) {
    TMapStrings map;
    ASSERT_TRUE(map.Open(Name()));
    map.Add("a\\b");
    std::string before = Bytes();
    map.Delete("a\\b");
    map.DeleteAt(0);
    // The file map takes additions only. Both ways of deleting leave the path in place, and
    // IndexOf answers -1 even for a path that is stored.
    EXPECT_FALSE(map.CanDelete());
    EXPECT_EQ(map.IndexOf("a\\b"), -1);
    EXPECT_EQ(map.Count(), 1);
    map.FlushPages();
    map.Delete("a\\b");
    map.FlushPages();
    // Page 0 with "a" and page 1 with "b". The deletions in between neither shrink the file nor
    // add pages to it.
    EXPECT_EQ(Bytes().size(), 2048u);
}

TEST_F(MapFileTest, ChangeCallback) {
    TMapStrings map;
    std::vector<int> counts;
    map.OnChange = [&](tw::TMapStringsBase& m) { counts.push_back(m.Count()); };
    ASSERT_TRUE(map.Open(Name()));
    map.Add("a\\b");
    map.Add("A\\b");      // already there
    map.Add("a\\b\\c");   // a new path below a former leaf
    map.Add("");          // nothing
    map.Add("\t value");  // no path
    map.Clear();
    // Open reports 0, and the two new paths report 1 and 2. The last 2 comes from Clear, which
    // calls back while the old count still stands. The repeated, empty and pathless additions are
    // silent.
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 2}));
}

// Clear cuts the file back to the empty page 0; new pages follow it.
TEST_F(MapFileTest, ClearCutsTheFile) {
    TMapStrings map;
    ASSERT_TRUE(map.Open(Name()));
    for (int i = 0; i < 50; ++i) map.Add("d" + std::to_string(i % 5) + "\\f" + std::to_string(i));
    map.FlushPages();
    // Five folders need a page each besides page 0, which makes 6144 bytes.
    EXPECT_GT(Bytes().size(), 5000u);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    // No flush stands between Clear and this look at the file: cutting it and emptying page 0
    // happen at once.
    EXPECT_EQ(Bytes(), std::string(1024, '\0'));
    map.Add("x\\y");
    map.CloseFile();
    // The first level made after clearing is page 1 again, as in a new file, so no page numbers
    // from before are carried on.
    EXPECT_EQ(Bytes(), Pages({PageImage(1, 0, 0, 0).Entry("x", "", 1, 1),
                              PageImage(0, 0, 0, 0).Entry("y", "", 0, 1)}));
}

// Changed pages reach the file when it is flushed, reopened, closed or the map goes away.
TEST_F(MapFileTest, ChangesReachTheFile) {
    const std::string one = Pages({PageImage(1, 0, 0, 0).Entry("a", "", 0, 1)});
    const std::string two =
        Pages({PageImage(2, 0, 0, 0).Entry("a", "", 0, 1).Entry("b", "", 0, 1)});
    struct Case {
        const char* what;
        std::function<void(TMapStrings&)> step;
    } cases[] = {
        {"FlushPages", [](TMapStrings& m) { m.FlushPages(); }},
        {"Reopen", [this](TMapStrings& m) { EXPECT_TRUE(m.Reopen(Name())); }},
        {"Reopen in other case",
         [this](TMapStrings& m) {
             // The last five characters are the file name, "1.mpx". The expectation after this
             // step looks at the file in its first spelling, so a name that differs only in case
             // must count as the same file.
             std::string n = Name();
             n.replace(n.size() - 5, 5, "1.MPX");
             EXPECT_TRUE(m.Reopen(n));
         }},
        {"CloseFile", [](TMapStrings& m) { m.CloseFile(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.path() / "1.mpx");
        TMapStrings map;
        ASSERT_TRUE(map.Open(Name()));
        map.Add("a");
        EXPECT_EQ(Bytes(), std::string(1024, '\0'));  // page 0 waits in memory
        c.step(map);
        EXPECT_EQ(Bytes(), one);
        EXPECT_EQ(map.CachedPages(), 0);
        // After CloseFile there is nothing to add to. The other steps must leave the map usable,
        // with the count going on from 1 to 2 even though no page is cached any more.
        if (map.IsOpen()) {
            map.Add("b");
            EXPECT_EQ(map.Count(), 2);
        }
    }
    {
        // No flush or close here: the destructor alone has to bring both paths to the file.
        std::filesystem::remove(dir.path() / "1.mpx");
        TMapStrings map;
        ASSERT_TRUE(map.Open(Name()));
        map.Add("a");
        map.Add("b");
    }
    EXPECT_EQ(Bytes(), two);
}

TEST_F(MapFileTest, ReopenUnderAnotherName) {
    TMapStrings map;
    ASSERT_TRUE(map.Open(Name("1.mpx")));
    map.Add("one");
    {
        // The second file is completed and closed before map turns to it; otherwise its paths
        // might still be waiting in the other map's memory.
        TMapStrings other;
        ASSERT_TRUE(other.Open(Name("2.mpx")));
        other.Add("two\\x");
        other.Add("three");
    }
    ASSERT_TRUE(map.Reopen(Name("2.mpx")));
    EXPECT_EQ(AllPaths(map), (std::vector<std::string>{"two\\x", "three"}));
    EXPECT_EQ(map.FileName(), Name("2.mpx"));
    // "one" had not been flushed when the map changed files, so finding it here shows that Reopen
    // wrote the old file out before leaving it.
    TMapStrings first;
    ASSERT_TRUE(first.Open(Name("1.mpx")));
    EXPECT_EQ(AllPaths(first), (std::vector<std::string>{"one"}));
}

TEST_F(MapFileTest, WithoutAFileNothingIsKept) {
    TMapStrings map;
    // The folder does not exist, so no file can be made there. What follows shows that the calls
    // on a map without a file do nothing and return normally.
    EXPECT_FALSE(map.Open(dir.str() + "/missing/folder/1.mpx"));
    EXPECT_FALSE(map.IsOpen());
    map.Add("a\\b");
    EXPECT_EQ(map.Count(), 0);
    TMapSearchRec rec;
    EXPECT_FALSE(map.FindFirst("a", rec));
    map.Clear();
    EXPECT_FALSE(map.FlushPages());
}

// Whatever moment a run is cut off at, the file on disk holds a whole earlier state: pages
// that the cache drops between operations go out together with every other changed page and
// page 0, and pages made by an addition are not linked from the file until then.
TEST_F(MapFileTest, FileOnDiskAlwaysHoldsTogether) {
    // The small limit makes the cache drop pages during the additions, and those are the moments
    // at which the file changes without a flush.
    tw::SetMapCacheLimit(6);
    TMapStrings map;
    ASSERT_TRUE(map.Open(Name()));
    std::vector<std::string> adds = RandomPaths(1500, 5);
    int checked = 0;
    for (size_t i = 0; i < adds.size(); ++i) {
        map.Add(adds[i]);
        if (i % 25 == 0) {
            // Read while the map is still open and holds changed pages, which is what another
            // program would find on disk if the run ended here.
            std::string file = Bytes();
            // The checker accepts whole pages only, so a last page that is there in part is cut
            // off before the check.
            file.resize(file.size() / 1024 * 1024);
            ASSERT_EQ(CheckPageFile(file), "") << "after " << i + 1 << " additions";
            ++checked;
        }
    }
    // i takes the values 0, 25 and so on up to 1475, which makes 60 checks. The count proves that
    // the loop really looked.
    EXPECT_EQ(checked, 60);
}

// Page writes handed to the map's own writer leave the file as written directly, whatever
// mix of additions, dropped pages, flushes, reopenings and clearing led there; pages read back
// while their write is still on its way come from memory.
TEST_F(MapFileTest, ConcurrentWritesBehindLeaveTheFileAsDirectWrites) {
    using Step = std::function<void(TMapStrings&, const std::string&)>;
    // Makes a step that adds n paths from its own seed. Both numbers are captured by value because
    // the step runs long after this call has returned.
    auto add = [](size_t n, unsigned seed) {
        return Step([n, seed](TMapStrings& m, const std::string&) {
            for (const std::string& p : RandomPaths(n, seed)) m.Add(p);
        });
    };
    const Step flush = [](TMapStrings& m, const std::string&) { EXPECT_TRUE(m.FlushPages()); };
    const Step reopen = [](TMapStrings& m, const std::string& n) { EXPECT_TRUE(m.Reopen(n)); };
    const Step clear = [](TMapStrings& m, const std::string&) { m.Clear(); };
    // Only the reading matters here: with a small cache it fetches pages whose writes may not have
    // reached the file yet.
    const Step listAll = [](TMapStrings& m, const std::string&) { (void)AllPaths(m); };
    struct Case {
        const char* what;
        int32_t cacheLimit;
        std::vector<Step> steps;
    } cases[] = {
        {"one addition", 1024, {add(1, 1)}},
        {"many additions in a large cache", 1024, {add(2000, 2)}},
        {"pages dropped and read back between additions", 4, {add(1500, 3), listAll, add(300, 4)}},
        {"flushes between additions", 8, {add(400, 5), flush, add(400, 6), flush, add(50, 7)}},
        {"reopened between additions", 8, {add(400, 8), reopen, add(400, 9), reopen}},
        {"cleared after additions", 6, {add(600, 10), clear, add(200, 11)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tw::SetMapCacheLimit(c.cacheLimit);
        // Index 0 is the run with direct writes, which serves as the reference, and index 1 the
        // run with writes behind.
        std::string files[2];
        std::vector<std::string> paths[2];
        for (int behind = 0; behind < 2; ++behind) {
            const std::string n = Name(behind ? "behind.mpx" : "direct.mpx");
            std::filesystem::remove(n);
            TMapStrings map;
            map.WriteBehind(behind == 1);
            ASSERT_TRUE(map.Open(n));
            for (const Step& s : c.steps) s(map, n);
            paths[behind] = AllPaths(map);
            // The file is read right after this, so CloseFile has to wait for the writes still on
            // their way. Asking WriteFailed afterwards covers them as well.
            map.CloseFile();
            EXPECT_FALSE(map.WriteFailed());
            files[behind] = twtest::ReadFileBytes(n);
        }
        EXPECT_EQ(paths[1], paths[0]);
        // Compared as a plain truth value, so that a failure prints the two sizes and not the
        // whole contents.
        EXPECT_TRUE(files[1] == files[0]) << files[1].size() << " against " << files[0].size();
        EXPECT_EQ(CheckPageFile(files[1]), "");
    }
}

// A page write that fails is told to the map's owner, written directly or behind.
TEST_F(MapFileTest, FailedWritesAreReported) {
    // On Linux this device can be opened, but every write to it fails with "no space left", which
    // gives a dependable write error. Where it is missing the test is skipped.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* what;
        bool behind;
        std::function<bool(TMapStrings&)> end;  // answers what the owner is told
    } cases[] = {
        {"FlushPages, direct", false, [](TMapStrings& m) { return m.FlushPages(); }},
        {"FlushPages, behind", true,
         [](TMapStrings& m) {
             // The result of this call is not used: with writes behind, the failure may come only
             // later. CloseFile brings the remaining writes to an end, and WriteFailed then gives
             // the answer.
             m.FlushPages();
             m.CloseFile();
             return !m.WriteFailed();
         }},
        {"Reopen, direct", false, [](TMapStrings& m) { return m.Reopen("/dev/full"); }},
        {"Reopen, behind", true, [](TMapStrings& m) { return m.Reopen("/dev/full"); }},
        {"CloseFile, behind", true,
         [](TMapStrings& m) {
             m.CloseFile();
             return !m.WriteFailed();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With four pages of cache, the 300 additions already push pages out, so failures can also
        // happen before the closing step is reached.
        tw::SetMapCacheLimit(4);
        TMapStrings map;
        map.WriteBehind(c.behind);
        ASSERT_TRUE(map.Open("/dev/full"));
        for (const std::string& p : RandomPaths(300, 12)) map.Add(p);
        EXPECT_FALSE(c.end(map));
        EXPECT_TRUE(map.WriteFailed());
    }
}

// ---- Damaged files -------------------------------------------------------------------------

// Files whose links, lengths or counts do not hold together: every operation ends, reads
// nothing outside the file and reports the damage.
TEST_F(MapFileTest, DamagedFilesAreReportedNotFollowed) {
    auto name100 = [](int i) { return std::string(99, 'n') + char('0' + i); };
    // A good file: top level "d" (a folder over two pages: 1 and 2) and "e\f".
    auto good = [&] {
        std::vector<PageImage> p = {PageImage(11, 0, 0, 0), PageImage(0, 2, 0, 0),
                                    PageImage(1, 0, 1, 0), PageImage(0, 0, 0, 0)};
        // Ten paths below "d" and one below "e" give the 11 in the header. Each case starts from a
        // fresh copy of this file, so damage does not add up.
        p[0].Entry("d", "", 1, 10).Entry("e", "", 3, 1);
        for (int i = 0; i < 10; ++i) (i < 9 ? p[1] : p[2]).Entry(name100(i), "", 0, 1);
        p[1].GoesOn();
        p[3].Entry("f", "", 0, 1);
        return Pages(p);
    };
    ASSERT_EQ(CheckPageFile(good()), "");
    const size_t e0 = 16;           // entry "d" on page 0
    // Entry "d" takes one name byte and 10 more, so "e" starts at offset 27. Within such an entry
    // the child word lies 3 bytes in and the count word 7 bytes in, which explains the offsets
    // used below.
    const size_t e1 = e0 + 1 + 10;  // entry "e" on page 0
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    } cases[] = {
        {"a level chain that loops", [](std::string& f) { Put32(f, 2 * 1024 + 4, 1); }},
        {"a next link beyond the file", [](std::string& f) { Put32(f, 1024 + 4, 70000); }},
        {"a child link beyond the file", [&](std::string& f) { Put32(f, e1 + 3, 9); }},
        {"a child link back to its own level",
         [&](std::string& f) { Put32(f, 3 * 1024 + 16 + 3, 3); }},
        {"a child link up the tree", [&](std::string& f) { Put32(f, 3 * 1024 + 16 + 3, 1); }},
        {"an entry running past its page",
         [](std::string& f) {
             // 880 is eight entries of 110 bytes, so this is the ninth entry. With lengths 200 and
             // 100 it would end at 880 + 310 = 1190, beyond the 1008 bytes of room.
             f[1024 + 16 + 880] = char(200);
             f[1024 + 16 + 881] = char(100);
         }},
        {"a value length of 255 on an entry", [](std::string& f) { f[1024 + 16 + 1] = char(255); }},
        {"the last page cut short", [](std::string& f) { f.resize(3 * 1024 + 100); }},
        {"a header count above the paths", [](std::string& f) { Put32(f, 0, 40); }},
        {"a folder count above its paths",
         [&](std::string& f) {
             // The header is raised along with the folder, 30 + 1 = 31, so the top level agrees
             // with itself and the damage shows only when the paths below "d" are looked for.
             Put32(f, e0 + 7, 30);
             Put32(f, 0, 31);
         }},
        {"a folder count below its paths",
         [&](std::string& f) {
             // Again header and folder agree, 3 + 1 = 4, while ten paths really lie below "d".
             Put32(f, e0 + 7, 3);
             Put32(f, 0, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = good();
        c.spoil(file);
        twtest::WriteFileBytes(dir.path() / "bad.mpx", file);
        TMapStrings map;
        // Opening a damaged file succeeds; the damage is to be noticed by the operations that run
        // into it.
        ASSERT_TRUE(map.Open(Name("bad.mpx")));
        int32_t n = map.Count();
        // 40 is the largest number any case writes into the header, so a higher count could only
        // come from misread data.
        EXPECT_LE(n, 40);
        for (int32_t i = 0; i < n; ++i) {
            std::string s;
            map.Get(i, s);
        }
        // The same indexes once more from the end, where no look-up can go on from the place of
        // the one before. The texts are not checked, only that each call returns.
        for (int32_t i = n - 1; i >= 0; --i) {
            std::string s;
            map.Get(i, s);
        }
        for (const char* folder : {"d", "e", "e\\f"}) {
            TMapSearchRec rec;
            // The bound keeps the test from hanging on a chain that loops: none of these folders
            // has anywhere near 1000 entries.
            int steps = 0;
            for (bool ok = map.FindFirst(folder, rec); ok && steps < 1000; ok = map.FindNext(rec))
                ++steps;
            EXPECT_LT(steps, 1000);
        }
        // These additions reach the level of two pages, a leaf that has to become a folder, and an
        // existing small level, so writing meets the damage as well as reading.
        map.Add("d\\new");
        map.Add("e\\f\\g");
        map.Add("e\\new");
        EXPECT_TRUE(map.Damaged());
    }
}

// ---- The memory map ---------------------------------------------------------------------------

TEST(MemoryMapTest, SortedPathsWithSharedValues) {
    TMapStringsA map;
    int calls = 0;
    map.OnChange = [&](tw::TMapStringsBase&) { ++calls; };
    // "a\y" is the path "A\y" again, so five additions make four paths and four calls. The folder
    // keeps its first spelling "A", and the value "V1" is listed as "v1" because that spelling
    // came first.
    for (const char* a : {"b\\x\tv1", "A\\y", "a\\Z\tV1", "c", "a\\y"}) map.Add(a);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(map.Count(), 4);
    // One element per value, whatever its case: the first spelling is kept.
    EXPECT_EQ(AllPaths(map), (std::vector<std::string>{"A\\y", "A\\Z\tv1", "b\\x\tv1", "c"}));
    // Here the memory map differs from the file map, which keeps the old value. The new value is
    // taken without a callback, because the number of paths is the same.
    map.Add("C\tnew");  // already stored: takes the new value
    map.Add("A\\y");    // already stored, no value: keeps none
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(map.Count(), 4);
    EXPECT_EQ(AllPaths(map), (std::vector<std::string>{"A\\y", "A\\Z\tv1", "b\\x\tv1", "c\tnew"}));
    map.Add("");
    map.Add("\tonly a value");
    EXPECT_EQ(map.Count(), 4);
    EXPECT_TRUE(map.CanDelete());
}

// Leaves with and without values are found; folders and missing paths are not.
TEST(MemoryMapTest, IndexOf) {
    TMapStringsA map;
    for (const char* a : {"site\\b.htm\ttext/html", "site\\a.htm", "site\\img\\x.gif", "top"})
        map.Add(a);
    // The indexes follow the sorted order, not the order of adding: a.htm, b.htm, img\x.gif, top.
    // A tab and what follows it in the question are ignored.
    const std::pair<const char*, int32_t> cases[] = {
        {"site\\a.htm", 0},
        {"SITE\\A.HTM", 0},
        {"site\\b.htm", 1},
        {"site\\b.htm\tignored", 1},
        {"site\\img\\x.gif", 2},
        {"top", 3},
        {"site", -1},
        {"site\\img", -1},
        {"site\\c.htm", -1},
        {"top\\below", -1},
        {"", -1},
    };
    for (auto [path, index] : cases) EXPECT_EQ(map.IndexOf(path), index) << path;
}

TEST(MemoryMapTest, DeleteRemovesEmptyLevels) {
    TMapStringsA map;
    for (const char* a : {"a\\b\\c", "a\\b\\d\tv", "a\\e", "f"}) map.Add(a);
    int calls = 0;
    // Set after the additions so that only removals are counted. The four calls expected at the
    // end are the two deletions by path and the two of index 0; the folder, the missing path and
    // index 5 do nothing.
    map.OnChange = [&](tw::TMapStringsBase&) { ++calls; };
    map.Delete("a\\b\\c");
    EXPECT_EQ(AllPaths(map), (std::vector<std::string>{"a\\b\\d\tv", "a\\e", "f"}));
    map.Delete("A\\B\\D");
    EXPECT_EQ(AllPaths(map), (std::vector<std::string>{"a\\e", "f"}));
    TMapSearchRec rec;
    // "b" lost its last path and must be gone from the listing, which leaves "e" as the only entry
    // of "a".
    EXPECT_TRUE(map.FindFirst("a", rec));
    EXPECT_EQ(rec.Name, "e");
    EXPECT_FALSE(map.FindNext(rec));
    map.Delete("a");  // a folder: nothing
    map.Delete("missing");
    map.DeleteAt(5);
    EXPECT_EQ(map.Count(), 2);
    map.DeleteAt(0);
    map.DeleteAt(0);
    EXPECT_EQ(map.Count(), 0);
    // Deleting the last path must also remove the emptied folder "a", so nothing is left at the
    // root.
    EXPECT_EQ(map.Root().Count(), 0);
    EXPECT_EQ(calls, 4);
}

// A leaf that gets paths below it stays in the map as the folder's default document, so the
// counts hold and every index gives a path.
TEST(MemoryMapTest, LeafBecomesFolder) {
    // The name is read when a leaf turns into a folder, so it has to be in place before the
    // additions. This test has no fixture to restore it, so that is done by hand below.
    tw::SetMapDefaultDocument("index.html");
    TMapStringsA map;
    map.Add("a\tv");
    map.Add("a\\b");
    map.Add("x");
    map.Add("x\\y\\z");
    map.Add("x\\index.html");  // already there
    tw::SetMapDefaultDocument("default.htm");
    EXPECT_EQ(map.Count(), 4);
    // The default document is sorted in among its neighbours and listed under its own name, unlike
    // in the file map. It takes the leaf's value along, and "x\index.html" added afterwards finds
    // itself already there.
    EXPECT_EQ(AllPaths(map),
              (std::vector<std::string>{"a\\b", "a\\index.html\tv", "x\\index.html", "x\\y\\z"}));
    EXPECT_EQ(map.IndexOf("x\\index.html"), 2);
}

TEST(MemoryMapTest, Clear) {
    TMapStringsA map;
    map.Add("a\\b\tv");
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    int calls = 0;
    map.OnChange = [&](tw::TMapStringsBase&) { ++calls; };
    map.Clear();
    EXPECT_EQ(calls, 0);  // nothing was stored
    map.Add("a\\b\tv");
    map.Clear();
    // One call for the addition and one for clearing a map that held something.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(map.Count(), 0);
    std::string s = "unchanged";
    map.Get(0, s);
    EXPECT_EQ(s, "unchanged");
    // Adding after Clear with the value used before shows that the values were emptied in a
    // consistent state together with the paths.
    map.Add("c\tv");
    EXPECT_EQ(AllPaths(map), (std::vector<std::string>{"c\tv"}));
}

TEST(MemoryMapTest, FolderListing) {
    TMapStringsA map;
    for (const char* a : {"site\\z.htm\ttext/html", "site\\img\\a.gif", "site\\b.htm"}) map.Add(a);
    struct Case {
        const char* path;
        std::vector<std::pair<std::string, int>> entries;
    } cases[] = {
        {"site", {{"b.htm", 0}, {"img", 16}, {"z.htm\ttext/html", 0}}},
        {"Site\\", {{"b.htm", 0}, {"img", 16}, {"z.htm\ttext/html", 0}}},
        {"site\\img/", {{"a.gif", 0}}},
        {"site\\b.htm", {}},
        {"nothing", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TMapSearchRec rec;
        std::vector<std::pair<std::string, int>> got;
        for (bool ok = map.FindFirst(c.path, rec); ok; ok = map.FindNext(rec))
            got.emplace_back(rec.Name, rec.Attr);
        EXPECT_EQ(got, c.entries);
    }
}

// Paths come back sorted component by component without regard to ASCII case; a walk and
// single look-ups agree.
TEST(MemoryMapTest, OrderAndLookups) {
    std::mt19937 rng(3);
    TMapStringsA map;
    // The key is a list of components, so std::map sorts folder by folder. Comparing joined texts
    // would let the separator's own character code take part in the order.
    std::map<std::vector<std::string>, std::string> expected;  // folded components -> path
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> parts;
        std::string path;
        int depth = 1 + rng() % 3;
        for (int d = 0; d < depth; ++d) {
            std::string c = d + 1 < depth ? "Dir" + std::to_string(rng() % 6)
                                          : "f" + std::to_string(rng() % 50) + ".htm";
            if (rng() % 2) c = Lower(c);
            path += (d ? "\\" : "") + c;
            parts.push_back(Lower(c));
        }
        // emplace does nothing when the key is there already, so the reference counts a path that
        // comes again in another case once, as the map must.
        expected.emplace(parts, path);
        map.Add(path);
    }
    ASSERT_EQ(size_t(map.Count()), expected.size());
    std::vector<std::string> got = AllPaths(map);
    size_t i = 0;
    // Both sides are folded because a path can come back with a folder spelled as in some earlier
    // path, which the reference does not keep track of.
    for (auto& [parts, path] : expected) EXPECT_EQ(Lower(got[i++]), Lower(path));
    for (int32_t k = map.Count() - 1; k >= 0; k -= 5) {
        std::string s;
        map.Get(k, s);
        EXPECT_EQ(s, got[k]);
        EXPECT_EQ(map.IndexOf(s), k);
    }
}

}  // namespace

namespace {

// Single look-ups right after additions and removals in the same levels see the new counts.
TEST(MemoryMapTest, LookupsBetweenChanges) {
    std::mt19937 rng(9);
    TMapStringsA map;
    std::vector<std::string> sorted;  // what a full walk gives
    for (int step = 0; step < 1500; ++step) {
        const std::string path = "d" + std::to_string(rng() % 4) + "\\" +
                                 (rng() % 2 ? "s" + std::to_string(rng() % 5) + "\\" : "") +
                                 "f" + std::to_string(rng() % 60);
        // About one step in four removes a path picked by its index, so the victim is known to
        // exist. On an empty map the step adds instead, which also avoids a remainder by zero.
        if (rng() % 4 == 0 && map.Count() > 0) {
            std::string victim;
            map.Get(int32_t(rng() % uint32_t(map.Count())), victim);
            map.Delete(victim);
        } else {
            map.Add(path);
        }
        if (step % 50 != 0) {
            // One look-up only: it must find its way down without a walk from the start.
            if (map.Count() == 0) continue;
            const int32_t k = int32_t(rng() % uint32_t(map.Count()));
            std::string s;
            map.Get(k, s);
            // Get turns an index into a path by way of the counts, and IndexOf goes the opposite
            // way. A count left stale by the change just made would show as a mismatch between
            // them.
            EXPECT_EQ(map.IndexOf(s), k) << s;
            continue;
        }
        std::vector<std::string> all = AllPaths(map);
        // Strictly less, so a duplicate fails as well. Comparing whole texts is enough here: the
        // folder names have one digit each, so no folder name is the beginning of another.
        for (size_t i = 1; i < all.size(); ++i) ASSERT_LT(Lower(all[i - 1]), Lower(all[i]));
        for (int32_t k = map.Count() - 1; k >= 0; k -= 3) {
            std::string s;
            map.Get(k, s);
            ASSERT_EQ(s, all[size_t(k)]);
        }
    }
}

}  // namespace
