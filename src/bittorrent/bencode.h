// The bencode reader. It builds no tree: it flattens bencoded data (a ".torrent" file or a
// tracker's reply) into typed tokens in document order, takes the SHA-1 of the metainfo's info
// dictionary on the way, and decodes a compact peer list when it meets one.
//
// Every byte comes from outside. The reader never reads past Length, nests at most
// kMaxBencodeDepth containers, makes at most kMaxBencodeTokens tokens, and stops quietly at the
// first byte that is not bencode: what was read until then stays in the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::bt {

inline constexpr int kMaxBencodeDepth = 64;
inline constexpr std::size_t kMaxBencodeTokens = 4u << 20;

enum class TokenKind : std::uint8_t {
    DictOpen,   // "<DICT>"
    DictClose,  // "</DICT>"
    ListOpen,   // "<LIST>"
    ListClose,  // "</LIST>"
    String,     // the bytes as they stand (keys are strings too)
    Integer,    // the text between "i" and "e", unchanged
    Peer,       // one compact peer of a "peers" value: "a.b.c.d:port"
};

struct Token {
    TokenKind Kind;
    std::string Text;
    // Where the element starts and ends (one past its last byte) in the data.
    std::size_t Begin = 0, End = 0;
};

// Called for every compact peer met (dotted IPv4 address and port).
using PeerFound = std::function<void(const std::string& Host, int Port)>;

struct BencodeResult {
    std::vector<Token> Tokens;
    // 40 upper-case hex digits: the SHA-1 of the bytes of the value of the key "info" of the
    // outermost dictionary, exactly as they stand; empty when there is none or it did not close.
    std::string InfoHash;
};

// Reads Data. A string value of the key "peers" (in any dictionary) is read as compact peers:
// 6-byte groups (a shorter rest is skipped), one Peer token each, every one also handed to
// OnPeer when given.
BencodeResult BencodeTokens(std::string_view Data, const PeerFound& OnPeer = {});

// The display text of a token: "<DICT>", "</DICT>", "<LIST>", "</LIST>" or its text.
std::string TokenText(const Token& T);

// Index of the token after the value that starts at I (I past the end: I).
std::size_t SkipValue(const std::vector<Token>& Tokens, std::size_t I);

// In the dictionary that opens at Dict, the index of the value of Key (keys compared without
// regard to ASCII case; the first match wins); npos when Dict is no dictionary or has no Key.
std::size_t FindKey(const std::vector<Token>& Tokens, std::size_t Dict, std::string_view Key);

// The integer token at I as a 64-bit number; false when it is no integer token or not a
// well-formed decimal number in range.
bool TokenInt64(const std::vector<Token>& Tokens, std::size_t I, std::int64_t& Value);

}  // namespace tw::bt
