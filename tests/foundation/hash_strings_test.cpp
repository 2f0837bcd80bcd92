#include "foundation/hash_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "support/test_support.h"

namespace {

using tw::THashLoadResult;
using tw::THashStrings;

uint32_t Le32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string Node(uint64_t key) {
    std::string s;
    PutLe32(s, uint32_t(key >> 32));
    PutLe32(s, uint32_t(key));
    PutLe32(s, 0);
    PutLe32(s, 0);
    return s;
}

// A saved set built by hand: header words, then the nodes padded to whole blocks.
std::string SavedSet(uint32_t used, uint32_t count, uint32_t blocks,
                     const std::vector<uint64_t>& keys, int32_t blockSize, size_t paddedBlocks) {
    std::string s;
    PutLe32(s, used);
    PutLe32(s, count);
    PutLe32(s, blocks);
    std::string body;
    for (uint64_t k : keys) body += Node(k);
    body.resize(paddedBlocks * size_t(blockSize), '\0');
    return s + body;
}

std::vector<std::string> RandomStrings(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string s(rng() % 120, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        out.push_back(s);
    }
    return out;
}

TEST(HashStringsTest, KeyOfWorkedExample) {
    EXPECT_EQ(THashStrings::KeyOf("abc"), 0x158F986622CFB364ull);
}

// The key folding agrees with an independent computation by Python's hashlib.
TEST(HashStringsTest, KeyOfAgreesWithPythonHashlib) {
    std::vector<std::string> strings = RandomStrings(500, 7);
    strings.push_back("");
    strings.push_back(std::string(1000, 'x'));
    strings.push_back("http://www.example.com/a b/%20?q=1#frag");
    std::string input;
    for (const std::string& s : strings) {
        static const char* hex = "0123456789abcdef";
        for (unsigned char c : s) {
            input.push_back(hex[c >> 4]);
            input.push_back(hex[c & 15]);
        }
        input.push_back('\n');
    }
    const char* script =
        "import sys, hashlib, struct\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    d = struct.unpack('<4I', hashlib.md5(bytes.fromhex(line)).digest())\n"
        "    print('%08x%08x' % ((d[0] + d[2]) & 0xffffffff, (d[1] + d[3]) & 0xffffffff))\n";
    twtest::RunResult r = twtest::RunProgram({"/usr/bin/python3", "-c", script}, input);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream out(r.out);
    for (const std::string& s : strings) {
        std::string line;
        ASSERT_TRUE(std::getline(out, line));
        char mine[17];
        std::snprintf(mine, sizeof mine, "%016llx",
                      static_cast<unsigned long long>(THashStrings::KeyOf(s)));
        EXPECT_EQ(line, mine) << "string of " << s.size() << " bytes";
    }
}

TEST(HashStringsTest, BlockSizeRule) {
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 65536},     {-16, 65536},         {1000, 65536},     {1024, 1024},        {1025, 1040},
        {17600, 17600}, {10000000, 10000000}, {10000001, 65536}, {9999999, 10000000},
    };
    for (auto [given, expected] : cases) {
        THashStrings set(given);
        EXPECT_EQ(set.BlockSize(), expected) << given;
        EXPECT_EQ(set.Count(), 0);
        EXPECT_EQ(set.Tag, 0u);
        EXPECT_EQ(set.BlockBytes(), expected);
    }
}

TEST(HashStringsTest, AddContainsInvalidate) {
    THashStrings set;
    set.Add("abc");
    set.Add("abc");
    EXPECT_EQ(set.Count(), 1);
    EXPECT_TRUE(set.Contains("abc"));
    EXPECT_FALSE(set.Contains("ABC"));
    set.Add("ABC");
    EXPECT_EQ(set.Count(), 2);

    set.Invalidate("abc");
    EXPECT_FALSE(set.Contains("abc"));
    EXPECT_TRUE(set.Contains("ABC"));
    EXPECT_EQ(set.Count(), 2);
    // The moved key still counts: its string is the key plus one now.
    EXPECT_TRUE(set.HasKey(THashStrings::KeyOf("abc") + 1));
    set.Add("abc");
    EXPECT_TRUE(set.Contains("abc"));
    EXPECT_EQ(set.Count(), 3);

    set.Invalidate("never added");
    EXPECT_EQ(set.Count(), 3);

    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_FALSE(set.Contains("abc"));
    EXPECT_EQ(set.BlockBytes(), set.BlockSize());
    set.Add("abc");
    EXPECT_TRUE(set.Contains("abc"));
}

TEST(HashStringsTest, PrimitivesUsedDirectly) {
    THashStrings set(1024);
    uint64_t k = THashStrings::KeyOf("x");
    EXPECT_FALSE(set.HasKey(k));
    EXPECT_EQ(set.FindNode(k), nullptr);
    tw::THashNodeId a = set.NewNode(k);
    EXPECT_EQ(set.Count(), 0);  // stored, not yet linked
    EXPECT_FALSE(set.HasKey(k));
    set.InsertNode(a);
    EXPECT_EQ(set.Count(), 1);
    ASSERT_NE(set.FindNode(k), nullptr);
    EXPECT_EQ(set.FindNode(k)->KeyHigh, uint32_t(k >> 32));
    EXPECT_EQ(set.FindNode(k)->KeyLow, uint32_t(k));
    // A second node with the same key is stored but neither linked nor counted.
    set.InsertNode(set.NewNode(k));
    EXPECT_EQ(set.Count(), 1);
    // Keys compare as unsigned 64-bit numbers.
    for (uint64_t key : {0ull, ~0ull, 0x80000000ull, 0x8000000000000000ull, 1ull}) {
        set.InsertNode(set.NewNode(key));
        EXPECT_TRUE(set.HasKey(key));
    }
    EXPECT_EQ(set.Count(), 6);
}

// A value stays with its own key's node, across blocks, while other nodes are added and the
// tree is rebalanced; Clear, ClearValues and a load forget them all, and the saved form does
// not change.
TEST(HashStringsTest, ValuesFollowTheirNodes) {
    struct Row {
        const char* Name;
        int32_t BlockSize;
        int Keys;
        int Every;  // a value is set on every Every-th key
    };
    const Row rows[] = {
        {"one block", 1024, 40, 1},
        {"many blocks, every key", 1024, 1000, 1},
        {"many blocks, a few keys", 1024, 1000, 97},
        {"blocks of a size that is not a power of two", 1040, 700, 3},
    };
    for (const Row& r : rows) {
        THashStrings set(r.BlockSize);
        std::string before;
        std::vector<tw::THashNodeId> ids;
        for (int i = 0; i < r.Keys; ++i) {
            const uint64_t k = THashStrings::KeyOf("k" + std::to_string(i));
            const tw::THashNodeId id = set.NewNode(k);
            set.InsertNode(id);
            ids.push_back(id);
            if (i % r.Every == 0) set.SetValue(id, i - 5);
        }
        set.SaveToBytes(before);
        for (int i = 0; i < r.Keys; ++i) {
            const uint64_t k = THashStrings::KeyOf("k" + std::to_string(i));
            ASSERT_EQ(set.IdOf(k), ids[size_t(i)]) << r.Name << " " << i;
            EXPECT_EQ(set.ValueOf(set.IdOf(k)), i % r.Every == 0 ? i - 5 : THashStrings::kNoValue)
                << r.Name << " " << i;
        }
        EXPECT_EQ(set.IdOf(THashStrings::KeyOf("absent")), 0u) << r.Name;
        EXPECT_EQ(set.ValueOf(0), THashStrings::kNoValue) << r.Name;
        set.SetValue(ids.back(), INT32_MAX);
        EXPECT_EQ(set.ValueOf(ids.back()), INT32_MAX) << r.Name;
        std::string after;
        set.SaveToBytes(after);
        EXPECT_EQ(after, before) << r.Name << ": values are never saved";

        THashStrings loaded(r.BlockSize);
        ASSERT_EQ(loaded.LoadFromBytes(after), THashLoadResult::Ok) << r.Name;
        for (tw::THashNodeId id : ids) EXPECT_EQ(loaded.ValueOf(id), THashStrings::kNoValue) << r.Name;

        set.ClearValues();
        for (tw::THashNodeId id : ids) EXPECT_EQ(set.ValueOf(id), THashStrings::kNoValue) << r.Name;
        EXPECT_EQ(set.Count(), r.Keys) << r.Name << ": the keys stay";
        set.SetValue(ids.back(), 7);
        set.Clear();
        const tw::THashNodeId again = set.NewNode(THashStrings::KeyOf("new"));
        set.InsertNode(again);
        EXPECT_EQ(set.ValueOf(again), THashStrings::kNoValue) << r.Name << ": a node made after Clear";
        EXPECT_EQ(set.ValueOf(ids.back()), THashStrings::kNoValue) << r.Name;
    }
}

TEST(HashStringsTest, FullBlockIsFollowedByEmptyBlock) {
    THashStrings set(1024);
    for (int i = 0; i < 63; ++i) set.Add("s" + std::to_string(i));
    EXPECT_EQ(set.BlockBytes(), 1024);
    set.Add("s63");
    EXPECT_EQ(set.Count(), 64);
    EXPECT_EQ(set.BlockBytes(), 2048);
    std::string saved;
    set.SaveToBytes(saved);
    ASSERT_EQ(saved.size(), 12u + 2048u);
    EXPECT_EQ(Le32(saved, 0), 0u);   // used bytes of the last block
    EXPECT_EQ(Le32(saved, 4), 64u);  // count
    EXPECT_EQ(Le32(saved, 8), 2u);   // blocks
}

// Saved nodes carry the keys in add order and zeros wherever no key is: the child links and
// the unused tail of the last block never reach the file.
TEST(HashStringsTest, SavedLayout) {
    THashStrings set(1024);
    const char* words[] = {"one", "two", "three"};
    for (const char* w : words) set.Add(w);
    std::string saved;
    set.SaveToBytes(saved);
    ASSERT_EQ(saved.size(), 12u + 1024u);
    EXPECT_EQ(Le32(saved, 0), 48u);
    EXPECT_EQ(Le32(saved, 4), 3u);
    EXPECT_EQ(Le32(saved, 8), 1u);
    std::string expected;
    for (const char* w : words) expected += Node(THashStrings::KeyOf(w));
    expected.resize(1024, '\0');
    EXPECT_EQ(saved.substr(12), expected);
}

TEST(HashStringsTest, SaveLoadRoundTripKeepsAnswersAndShape) {
    std::vector<std::string> in = RandomStrings(20000, 1), out = RandomStrings(2000, 2);
    THashStrings set;
    for (const std::string& s : in) set.Add(s);
    set.Invalidate(in[5]);
    std::string saved;
    set.SaveToBytes(saved);

    THashStrings back;
    size_t used = 0;
    ASSERT_EQ(back.LoadFromBytes(saved + "tail", &used), THashLoadResult::Ok);
    EXPECT_EQ(used, saved.size());
    EXPECT_EQ(back.Count(), set.Count());
    for (const std::string& s : in) EXPECT_EQ(back.Contains(s), set.Contains(s));
    for (const std::string& s : out) EXPECT_EQ(back.Contains(s), set.Contains(s));
    EXPECT_FALSE(back.Contains(in[5]));
    // Rebuilt in storage order: every node has the same children as before.
    for (const std::string& s : in) {
        uint64_t k = THashStrings::KeyOf(s);
        if (!set.HasKey(k)) continue;
        const tw::THashNode* a = set.FindNode(k);
        const tw::THashNode* b = back.FindNode(k);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->Left, b->Left);
        EXPECT_EQ(a->Right, b->Right);
    }
    // A save of the loaded set is the same file.
    std::string again;
    back.SaveToBytes(again);
    EXPECT_EQ(again, saved);
}

TEST(HashStringsTest, EmptySetRoundTrip) {
    THashStrings set;
    std::string saved;
    set.SaveToBytes(saved);
    EXPECT_EQ(saved.size(), 12u + 65536u);
    THashStrings back;
    back.Add("stale");
    ASSERT_EQ(back.LoadFromBytes(saved), THashLoadResult::Ok);
    EXPECT_EQ(back.Count(), 0);
    EXPECT_FALSE(back.Contains("stale"));
    EXPECT_FALSE(back.Contains(""));
}

TEST(HashStringsTest, OtherBlockSizeDoesNotReadTheSameSet) {
    std::vector<std::string> in = RandomStrings(5000, 3);
    THashStrings set;
    for (const std::string& s : in) set.Add(s);
    std::string saved;
    set.SaveToBytes(saved);
    THashStrings other(1024);
    if (other.LoadFromBytes(saved) == THashLoadResult::Ok) {
        size_t same = 0;
        for (const std::string& s : in) same += other.Contains(s);
        EXPECT_LT(same, in.size());
    }
}

// Sets written into an owner's file one after another, each after a word of the owner's, as the
// queue writes its visited-URL sets.
TEST(HashStringsTest, FileRoundTripAtCurrentPosition) {
    twtest::TempDir dir;
    std::string name = dir.str() + "/sets.bin";
    THashStrings a, b(17600);
    for (int i = 0; i < 5000; ++i) a.Add("a" + std::to_string(i));
    for (int i = 0; i < 300; ++i) b.Add("b" + std::to_string(i));
    {
        tw::FileHandle f = tw::CreateNewFile(name);
        ASSERT_NE(f, tw::InvalidHandle);
        uint32_t id = 17;
        ASSERT_TRUE(tw::WriteExact(f, &id, 4));
        ASSERT_TRUE(a.SaveToFile(f));
        id = 18;
        ASSERT_TRUE(tw::WriteExact(f, &id, 4));
        ASSERT_TRUE(b.SaveToFile(f));
        tw::CloseFile(f);
    }
    tw::FileHandle f = tw::OpenFileRead(name);
    ASSERT_NE(f, tw::InvalidHandle);
    uint32_t id = 0;
    THashStrings ra, rb(17600);
    ASSERT_TRUE(tw::ReadExact(f, &id, 4));
    EXPECT_EQ(id, 17u);
    ASSERT_EQ(ra.LoadFromFile(f), THashLoadResult::Ok);
    ASSERT_TRUE(tw::ReadExact(f, &id, 4));
    EXPECT_EQ(id, 18u);
    ASSERT_EQ(rb.LoadFromFile(f), THashLoadResult::Ok);
    EXPECT_EQ(rb.LoadFromFile(f), THashLoadResult::Damaged);  // nothing left
    tw::CloseFile(f);
    EXPECT_EQ(ra.Count(), 5000);
    EXPECT_EQ(rb.Count(), 0);  // the failed read left it empty
    EXPECT_TRUE(ra.Contains("a4999"));
    EXPECT_FALSE(ra.Contains("b1"));
}

// A block count of 0 from older writers: words up to the one that equals the block count the
// nodes need are skipped.
TEST(HashStringsTest, LegacyZeroBlockCount) {
    std::vector<uint64_t> keys = {THashStrings::KeyOf("p"), THashStrings::KeyOf("q")};
    std::string s;
    PutLe32(s, 32);
    PutLe32(s, 2);
    PutLe32(s, 0);
    PutLe32(s, 77);  // an older writer's word
    PutLe32(s, 1);   // the block count: 2 div 64 + 1
    std::string body;
    for (uint64_t k : keys) body += Node(k);
    body.resize(1024, '\0');
    THashStrings set(1024);
    ASSERT_EQ(set.LoadFromBytes(s + body), THashLoadResult::Ok);
    EXPECT_EQ(set.Count(), 2);
    EXPECT_TRUE(set.Contains("p"));
    EXPECT_TRUE(set.Contains("q"));
}

// Files that are cut short or whose numbers do not hold together are reported as damaged and
// leave the set empty and usable.
TEST(HashStringsTest, DamagedDataIsReported) {
    const int32_t bs = 1024;
    uint64_t k1 = THashStrings::KeyOf("1"), k2 = THashStrings::KeyOf("2");
    std::string good = SavedSet(32, 2, 1, {k1, k2}, bs, 1);
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"header cut", good.substr(0, 10)},
        {"block cut", good.substr(0, good.size() - 1)},
        {"used not a multiple of 16", SavedSet(33, 2, 1, {k1, k2}, bs, 1)},
        {"used beyond the block", SavedSet(1024, 2, 1, {k1, k2}, bs, 1)},
        {"count above the stored nodes", SavedSet(32, 3, 1, {k1, k2}, bs, 1)},
        {"count below the distinct keys", SavedSet(32, 1, 1, {k1, k2}, bs, 1)},
        {"duplicate key counted twice", SavedSet(32, 2, 1, {k1, k1}, bs, 1)},
        {"huge block count", SavedSet(32, 2, 0xFFFFFFFF, {k1, k2}, bs, 3)},
        {"blocks missing", SavedSet(32, 66, 2, {k1, k2}, bs, 1)},
        {"legacy count word never comes", SavedSet(32, 2, 0, {}, bs, 0) + std::string(64, '\x05')},
    };
    ASSERT_EQ(THashStrings(bs).LoadFromBytes(good), THashLoadResult::Ok);
    for (const Case& c : cases) {
        THashStrings set(bs);
        set.Add("before");
        EXPECT_EQ(set.LoadFromBytes(c.data), THashLoadResult::Damaged) << c.what;
        EXPECT_EQ(set.Count(), 0) << c.what;
        EXPECT_FALSE(set.Contains("before")) << c.what;
        EXPECT_FALSE(set.Contains("1")) << c.what;
        EXPECT_EQ(set.BlockBytes(), bs) << c.what;
        set.Add("after");
        EXPECT_TRUE(set.Contains("after")) << c.what;
    }
}

// Digest keys can be computed by anyone, so links can arrive in key order (or in reverse, or
// zig-zagging): the tree stays balanced, and a set saved that way loads again.
TEST(HashStringsTest, KeysInAnyOrderKeepTheTreeShallowAndLoadAgain) {
    constexpr uint64_t kKeys = 100000;
    struct Order {
        const char* what;
        std::function<uint64_t(uint64_t)> key;
    } orders[] = {
        {"ascending", [](uint64_t i) { return i * 1000; }},
        {"descending", [](uint64_t i) { return (kKeys - i) * 1000; }},
        {"zig-zag", [](uint64_t i) { return i % 2 ? i * 1000 : (2 * kKeys - i) * 1000; }},
        {"high words only", [](uint64_t i) { return i << 32; }},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.what);
        THashStrings set;
        for (uint64_t i = 0; i < kKeys; ++i) set.InsertNode(set.NewNode(o.key(i)));
        EXPECT_EQ(set.Count(), int32_t(kKeys));
        // An AVL tree of n nodes has fewer than 1.45 log2(n) + 2 levels.
        EXPECT_LE(set.Height(), 26);
        for (uint64_t i = 0; i < kKeys; i += 97) EXPECT_TRUE(set.HasKey(o.key(i)));
        EXPECT_FALSE(set.HasKey(o.key(kKeys / 2) + 1));
        std::string saved;
        set.SaveToBytes(saved);
        THashStrings back;
        ASSERT_EQ(back.LoadFromBytes(saved), THashLoadResult::Ok);
        EXPECT_EQ(back.Count(), set.Count());
        EXPECT_LE(back.Height(), 26);
        for (uint64_t i = 0; i < kKeys; i += 89) EXPECT_TRUE(back.HasKey(o.key(i)));
    }
    // Invalidated keys keep their place and every other key stays found.
    THashStrings set;
    std::vector<std::string> in;
    for (std::string& s : RandomStrings(5000, 3))
        if (std::find(in.begin(), in.end(), s) == in.end()) in.push_back(std::move(s));
    for (const std::string& s : in) set.Add(s);
    for (size_t i = 0; i < in.size(); i += 3) set.Invalidate(in[i]);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(set.Contains(in[i]), i % 3 != 0) << i;
    for (size_t i = 0; i < in.size(); i += 3) set.Add(in[i]);
    for (const std::string& s : in) EXPECT_TRUE(set.Contains(s));
    EXPECT_EQ(set.Count(), int32_t(in.size() + (in.size() + 2) / 3));
}

// Parser threads and the main thread share one set.
TEST(HashStringsTest, ConcurrentAddContainsInvalidate) {
    THashStrings set(4096);
    const int threads = 4, per = 5000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&set, t] {
            for (int i = 0; i < per; ++i) {
                std::string s = std::to_string(t) + ":" + std::to_string(i);
                set.Add(s);
                set.Add("shared" + std::to_string(i));
                EXPECT_TRUE(set.Contains(s));
                if (i % 10 == 0) set.Invalidate(s);
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(set.Count(), threads * per + per);
    EXPECT_FALSE(set.Contains("0:0"));
    EXPECT_TRUE(set.Contains("0:1"));
    EXPECT_TRUE(set.Contains("shared4999"));
}

}  // namespace

namespace {

// The thread's remembered hash answers only for the very text it was made of: a text asked for
// after another of the same length, after one too long to be kept, or on another thread gets
// its own hash.
TEST(RecentTextHash, EachTextGetsItsOwnHash) {
    const std::string Long = "http://host/" + std::string(600, 'a');
    const std::string Sequences[][3] = {
        {"http://host/a.html", "http://host/b.html", "http://host/a.html"},
        {"http://host/a.html", "http://host/a.htmx", "http://host/a.htm"},
        {"", "x", ""},
        {Long, Long.substr(0, Long.size() - 1) + "b", Long},
        {"http://host/", Long, "http://host/"},
        {std::string("a\0b", 3), std::string("a\0c", 3), "a"},
    };
    for (const auto& Seq : Sequences)
        for (const std::string& Text : Seq) {
            EXPECT_EQ(tw::RecentTextHash(Text), std::hash<std::string_view>{}(Text)) << Text;
            EXPECT_EQ(tw::RecentTextHash(Text), std::hash<std::string_view>{}(Text)) << Text;
        }
    tw::RecentTextHash("http://host/one");
    std::size_t Other = 0;
    std::thread T([&] { Other = tw::RecentTextHash("http://host/two"); });
    T.join();
    EXPECT_EQ(Other, std::hash<std::string_view>{}("http://host/two"));
    EXPECT_EQ(tw::RecentTextHash("http://host/two"), std::hash<std::string_view>{}("http://host/two"));
}

}  // namespace
