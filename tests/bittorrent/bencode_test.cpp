// The bencode reader: tokens in document order, the info hash over the info dictionary's raw
// bytes, compact peers, and bytes that are not bencode.
#include "bittorrent/bencode.h"

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "torrent_fixtures.h"

using namespace tw;
using namespace tw::bt;
using bttest::Int;
using bttest::Str;

namespace {

// Flattens the tokens to text, so that one vector comparison checks both their order and their
// content.
std::vector<std::string> Texts(const BencodeResult& R) {
    std::vector<std::string> Out;
    for (const auto& T : R.Tokens) Out.push_back(TokenText(T));
    return Out;
}

std::string HexSha1(const std::string& S) { return DigestToHex(Sha1Digest(S), true); }

// The hash must cover the info value from its "d" to the matching "e". NestedInfo holds lists and
// a dictionary of its own, so stopping at the first "e" would give another digest. The rows
// without a hash put "info" where it is no key of the outer dictionary, or leave its dictionary
// open.
TEST(Bencode, InfoHashIsTheDigestOfTheInfoDictionaryAsItStands) {
    const std::string NestedInfo =
        "d" + Str("a") + "ll" + Str("x") + "ee" + Str("zz") + "d" + Str("k") + Int(-3) + "ee";
    struct Case {
        const char* name;
        std::string data;
        std::string info;  // the info dictionary's bytes; empty: no info hash
    };
    const Case Cases[] = {
        {"info first", "d" + Str("info") + NestedInfo + Str("announce") + Str("u") + "e",
         NestedInfo},
        {"info last, keys out of order",
         "d" + Str("zeta") + Int(1) + Str("announce") + Str("u") + Str("info") + NestedInfo + "e",
         NestedInfo},
        {"a longer key ending in info", "d" + Str("xinfo") + NestedInfo + "e", ""},
        {"a string value ending in 4:info before a dictionary",
         "d" + Str("comment") + Str("abc4:info") + Str("b") + NestedInfo + "e", ""},
        {"an info key inside another dictionary", "d" + Str("x") + "d" + Str("info") +
                                                      NestedInfo + "ee",
         ""},
        {"an info dictionary that never closes", "d" + Str("info") + "d" + Str("a") + Int(1), ""},
    };
    for (const auto& C : Cases) {
        const BencodeResult R = BencodeTokens(C.data);
        // An empty info expects an empty InfoHash, not the digest of an empty text.
        EXPECT_EQ(R.InfoHash, C.info.empty() ? std::string() : HexSha1(C.info)) << C.name;
    }
}

// Containers give an opening and a closing token, keys and values one each. The empty string still
// gets its token, so the values after it keep their places.
TEST(Bencode, TokensInDocumentOrder) {
    const std::string Data = "d" + Str("k") + "l" + Int(-3) + Str("") + "e" + Str("n") +
                             Int(1048576) + "e";
    EXPECT_EQ(Texts(BencodeTokens(Data)),
              (std::vector<std::string>{"<DICT>", "k", "<LIST>", "-3", "", "</LIST>", "n",
                                        "1048576", "</DICT>"}));
}

TEST(Bencode, CompactPeersBecomeOneTokenEach) {
    // Each peer takes six bytes: four of address, then the port with its high byte first, so 1a e1
    // is 6881 and 00 50 is 80. The length 12 is given because the text holds zero bytes, at which
    // a plain C string would end.
    const std::string Peers("\x7f\x00\x00\x01\x1a\xe1\x0a\x01\x02\x03\x00\x50", 12);
    std::vector<std::pair<std::string, int>> Found;
    const BencodeResult R = BencodeTokens(
        "d" + Str("peers") + Str(Peers) + "e",
        [&](const std::string& H, int P) { Found.emplace_back(H, P); });
    EXPECT_EQ(Texts(R), (std::vector<std::string>{"<DICT>", "peers", "127.0.0.1:6881",
                                                  "10.1.2.3:80", "</DICT>"}));
    // The callback gets the same peers in the same order, with host and port apart.
    EXPECT_EQ(Found, (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 6881},
                                                                {"10.1.2.3", 80}}));
    // A rest shorter than a peer is skipped; a value "peers" is no key.
    const BencodeResult Odd = BencodeTokens("d" + Str("peers") + Str(Peers.substr(0, 8)) +
                                            Str("x") + Str("peers") + "e");
    EXPECT_EQ(Texts(Odd),
              (std::vector<std::string>{"<DICT>", "peers", "127.0.0.1:6881", "x", "peers",
                                        "</DICT>"}));
}

// Tokens read before the bad byte are kept, and containers still open get no closing token. A
// stray "e" at the outer level does not stop the reading, so the 7 after it appears. The huge
// length has twenty digits, more than 64 bits hold, and yields no string token.
TEST(Bencode, BytesThatAreNotBencodeEndTheReadingQuietly) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> tokens;
    };
    const Case Cases[] = {
        {"a string longer than the data is cut", "l5:ab", {"<LIST>", "ab"}},
        {"a stray byte stops", "li1ex" + Int(2) + "e", {"<LIST>", "1"}},
        {"a stray end is ignored", "e" + Int(7), {"7"}},
        {"a key that is no string stops", "di1ei2ee", {"<DICT>"}},
        {"a length without colon stops", "l12", {"<LIST>"}},
        {"an unterminated integer", "li12", {"<LIST>", "12"}},
        {"a huge length", "l99999999999999999999:x", {"<LIST>"}},
        {"empty", "", {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(Texts(BencodeTokens(C.data)), C.tokens) << C.name;
}

// Each "l" opens a list inside the one before, 100000 deep. The reader must stop at exactly
// kMaxBencodeDepth opening tokens and add no closing ones, so the length of the input cannot set
// the depth.
TEST(Bencode, NestingIsBounded) {
    const std::string Deep(100000, 'l');
    const BencodeResult R = BencodeTokens(Deep);
    EXPECT_EQ(R.Tokens.size(), std::size_t(kMaxBencodeDepth));
}

TEST(Bencode, KeyLookupSkipsNestedValues) {
    const std::string Data = "d" + Str("a") + "d" + Str("target") + Int(1) + "e" + Str("Target") +
                             Int(2) + "e";
    const BencodeResult R = BencodeTokens(Data);
    std::int64_t V = 0;
    // FindKey starts from the dictionary token at index 0 and ignores letter case: "TARGET"
    // matches "Target" with 2, while the nested "target" with 1 is passed over. ASSERT stops the
    // test here, since V means nothing without a found number.
    ASSERT_TRUE(TokenInt64(R.Tokens, FindKey(R.Tokens, 0, "TARGET"), V));
    EXPECT_EQ(V, 2);  // the nested key of the same name is not the outer one
    EXPECT_EQ(FindKey(R.Tokens, 0, "missing"), std::string::npos);
    // "12x" is no whole number, so the leading 12 must not be answered as the value.
    const BencodeResult Bad = BencodeTokens("d" + Str("n") + "i12xe" + "e");
    EXPECT_FALSE(TokenInt64(Bad.Tokens, FindKey(Bad.Tokens, 0, "n"), V));
}

}  // namespace
