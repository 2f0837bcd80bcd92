/*
 * Flattens bencoded bytes into a token list in one forward pass, then answers questions about that
 * list. BencodeTokens keeps a stack of the open containers, which tells whether a string is a key
 * or a value, and flags that carry the meaning of the last key over to its value. When the info
 * dictionary closes, its raw bytes are hashed. SkipValue and FindKey work on the finished list by
 * index, and TokenInt64 turns integer text, which the reader does not check, into a number.
 */
#include "bittorrent/bencode.h"

#include <charconv>

#include "platform/digest.h"

namespace tw::bt {

namespace {

// The reader's place: one entry per open container.
struct Open {
    bool Dict;
    bool ExpectKey;     // a dictionary waiting for a key (else for a value)
    bool InfoValue;     // this dictionary is the value of the outermost "info" key
    std::size_t Start;  // offset of its first byte
    std::size_t Index;  // its opening token
};

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

// Kind, not this text, tells tokens apart: a string token may hold the very characters that stand
// for an opened dictionary.
std::string TokenText(const Token& T) {
    switch (T.Kind) {
        case TokenKind::DictOpen:
            return "<DICT>";
        case TokenKind::DictClose:
            return "</DICT>";
        case TokenKind::ListOpen:
            return "<LIST>";
        case TokenKind::ListClose:
            return "</LIST>";
        default:
            return T.Text;
    }
}

BencodeResult BencodeTokens(std::string_view Data, const PeerFound& OnPeer) {
    BencodeResult R;
    std::vector<Open> Stack;
    std::size_t Pos = 0;
    const std::size_t End = Data.size();
    // The last token was the key "peers" in a dictionary, or the key "info" of the outermost one.
    bool PeersKey = false, InfoKey = false, InfoSeen = false;

    auto Push = [&](TokenKind Kind, std::string Text, std::size_t B, std::size_t E) {
        R.Tokens.push_back(Token{Kind, std::move(Text), B, E});
    };
    // A value completed inside the current container: a dictionary expects a key next.
    auto ValueDone = [&] {
        // Keys pass through here too: in d3:agei5ee the string flips the dictionary to expect a
        // value and the integer flips it back.
        if (!Stack.empty() && Stack.back().Dict) Stack.back().ExpectKey = !Stack.back().ExpectKey;
    };

    while (Pos < End && R.Tokens.size() < kMaxBencodeTokens) {
        const char C = Data[Pos];
        const bool KeyPlace = !Stack.empty() && Stack.back().Dict && Stack.back().ExpectKey;
        if (IsDigit(C)) {
            // A byte string: its length, ":", its bytes.
            std::size_t P = Pos;
            std::uint64_t Len = 0;
            while (P < End && IsDigit(Data[P])) {
                // Testing before the multiplication keeps Len near ten times 2^40 at most, so a
                // long run of digits cannot overflow 64 bits.
                if (Len > (std::uint64_t(1) << 40)) return R;  // no such length fits
                Len = Len * 10 + std::uint64_t(Data[P] - '0');
                ++P;
            }
            if (P >= End || Data[P] != ':') return R;
            ++P;
            const std::size_t Avail = End - P;
            // Clamping to the bytes that remain keeps the reader inside Data: with 10:abc, N is 3,
            // the token keeps abc and reading stops after it.
            const std::size_t N = Len > Avail ? Avail : std::size_t(Len);
            const std::string_view Bytes = Data.substr(P, N);
            if (!KeyPlace && PeersKey) {
                for (std::size_t G = 0; G + 6 <= Bytes.size(); G += 6) {
                    const auto* U = reinterpret_cast<const unsigned char*>(Bytes.data() + G);
                    const std::string Host = std::to_string(U[0]) + "." + std::to_string(U[1]) +
                                             "." + std::to_string(U[2]) + "." +
                                             std::to_string(U[3]);
                    // The port comes high byte first: 26 and 225 give 26 * 256 + 225 = 6881.
                    const int Port = (int(U[4]) << 8) | U[5];
                    Push(TokenKind::Peer, Host + ":" + std::to_string(Port), P + G, P + G + 6);
                    if (OnPeer) OnPeer(Host, Port);
                    if (R.Tokens.size() >= kMaxBencodeTokens) break;
                }
            } else {
                Push(TokenKind::String, std::string(Bytes), Pos, P + N);
            }
            // Both flags hold for one token only: a string in value place clears them here, and
            // the branches below clear them too. The spelling must match exactly, unlike in
            // FindKey.
            PeersKey = KeyPlace && !Stack.empty() && Bytes == "peers";
            InfoKey = KeyPlace && Stack.size() == 1 && Bytes == "info" && !InfoSeen;
            Pos = P + N;
            ValueDone();
            if (Len > Avail) return R;  // cut at the end of the data
            continue;
        }
        if (KeyPlace && C != 'e') return R;  // a key must be a string
        PeersKey = false;
        if (C == 'i') {
            std::size_t P = Pos + 1;
            while (P < End && Data[P] != 'e') ++P;
            Push(TokenKind::Integer, std::string(Data.substr(Pos + 1, P - Pos - 1)), Pos,
                 P < End ? P + 1 : End);
            InfoKey = false;
            if (P >= End) return R;
            Pos = P + 1;
            ValueDone();
            continue;
        }
        if (C == 'd' || C == 'l') {
            if (Stack.size() >= std::size_t(kMaxBencodeDepth)) return R;
            const bool Info = C == 'd' && InfoKey;
            if (Info) InfoSeen = true;
            InfoKey = false;
            Push(C == 'd' ? TokenKind::DictOpen : TokenKind::ListOpen, {}, Pos, Pos + 1);
            // The opener is remembered by index because the token vector may reallocate as it
            // grows. Lists get ExpectKey as well, but it is read only when Dict is set.
            Stack.push_back(Open{C == 'd', true, Info, Pos, R.Tokens.size() - 1});
            ++Pos;
            continue;
        }
        if (C == 'e') {
            InfoKey = false;
            if (Stack.empty()) {
                ++Pos;  // a stray end is ignored
                continue;
            }
            const Open O = Stack.back();
            Stack.pop_back();
            Push(O.Dict ? TokenKind::DictClose : TokenKind::ListClose, {}, Pos, Pos + 1);
            // The opening token's end becomes the container's end.
            R.Tokens[O.Index].End = Pos + 1;
            // The hash spans the opening d through the closing e, so a dictionary cut off before
            // its end leaves InfoHash empty.
            if (O.InfoValue) {
                R.InfoHash =
                    DigestToHex(Sha1Digest(Data.substr(O.Start, Pos + 1 - O.Start)), true);
            }
            ++Pos;
            // Runs after the pop so that it flips the enclosing dictionary, whose value this
            // container was.
            ValueDone();
            continue;
        }
        return R;  // not bencode: stop here
    }
    return R;
}

std::size_t SkipValue(const std::vector<Token>& Tokens, std::size_t I) {
    if (I >= Tokens.size()) return I;
    const TokenKind K = Tokens[I].Kind;
    if (K != TokenKind::DictOpen && K != TokenKind::ListOpen) {
        // A run of compact peers is one value.
        if (K == TokenKind::Peer) {
            while (I < Tokens.size() && Tokens[I].Kind == TokenKind::Peer) ++I;
            return I;
        }
        return I + 1;
    }
    // Dictionaries and lists share one counter: for a list holding one list it goes 1, 2, 1, 0. A
    // container that never closed runs to the end of the tokens.
    int Depth = 0;
    for (; I < Tokens.size(); ++I) {
        const TokenKind T = Tokens[I].Kind;
        if (T == TokenKind::DictOpen || T == TokenKind::ListOpen) ++Depth;
        if (T == TokenKind::DictClose || T == TokenKind::ListClose) {
            if (--Depth == 0) return I + 1;
        }
    }
    return I;
}

namespace {
bool EqualNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'A' && X <= 'Z') X = char(X + 32);
        if (Y >= 'A' && Y <= 'Z') Y = char(Y + 32);
        if (X != Y) return false;
    }
    return true;
}
}  // namespace

std::size_t FindKey(const std::vector<Token>& Tokens, std::size_t Dict, std::string_view Key) {
    if (Dict >= Tokens.size() || Tokens[Dict].Kind != TokenKind::DictOpen) return std::string::npos;
    std::size_t I = Dict + 1;
    while (I < Tokens.size() && Tokens[I].Kind == TokenKind::String) {
        const bool Match = EqualNoCase(Tokens[I].Text, Key);
        const std::size_t V = I + 1;
        if (V >= Tokens.size() || Tokens[V].Kind == TokenKind::DictClose) break;
        if (Match) return V;
        // Stepping over the whole value keeps the keys of nested dictionaries from being matched.
        I = SkipValue(Tokens, V);
    }
    return std::string::npos;
}

bool TokenInt64(const std::vector<Token>& Tokens, std::size_t I, std::int64_t& Value) {
    if (I >= Tokens.size() || Tokens[I].Kind != TokenKind::Integer) return false;
    const std::string& S = Tokens[I].Text;
    if (S.empty()) return false;
    const char* B = S.data();
    const char* E = S.data() + S.size();
    // from_chars takes a minus sign but no plus or leading blanks, and P == E refuses trailing
    // text: 12x fails although Value is already 12, so callers must go by the result.
    auto [P, Ec] = std::from_chars(B, E, Value);
    return Ec == std::errc() && P == E;
}

}  // namespace tw::bt
