#include "foundation/encodings.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The private table: 64 distinct characters, none of them "=".
constexpr char kAltAlphabet[] = "qazwsxedcrfvtgbyhnujmikolpQAZWSXEDCRFVTGBYHNUJMIKOLP0918273645-_";

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Reverse tables: the value of each character, -1 outside the alphabet.
struct ReverseTable {
    std::array<std::int8_t, 256> value{};
    constexpr explicit ReverseTable(const char* alphabet) {
        for (auto& v : value) v = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    int operator[](char c) const { return value[static_cast<unsigned char>(c)]; }
};

constexpr ReverseTable kBase64Reverse(kBase64Alphabet);
constexpr ReverseTable kAltReverse(kAltAlphabet);

// Strict decoding value: "\" stands for "/", "=" reads as zero bits, -1 outside.
int StrictValue(char c) {
    if (c == '\\') return 63;
    if (c == '=') return 0;
    return kBase64Reverse[c];
}

// Tolerant value: anything outside the alphabet reads as zero bits.
unsigned LooseValue(char c) {
    const int v = kBase64Reverse[c];
    return v < 0 ? 0u : static_cast<unsigned>(v);
}

void AppendPercentHex(std::string& out, unsigned char b) {
    out += '%';
    out += kUpperHex[b >> 4];
    out += kUpperHex[b & 15];
}

// A numeric character reference: values up to 255 are the byte itself (the text is
// single-byte), larger code points their UTF-8 form; surrogates and values past U+10FFFF are
// not characters and give U+FFFD.
void AppendCharRef(std::string& out, std::uint64_t value) {
    if (value <= 255)
        out += static_cast<char>(value);
    else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        AppendUtf8(out, 0xFFFD);
    else
        AppendUtf8(out, static_cast<char32_t>(value));
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f'); }
bool IsHexDigit(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool PairIs(std::string_view s, size_t at, char a, char b) {
    return LowerAscii(s[at]) == LowerAscii(a) && LowerAscii(s[at + 1]) == LowerAscii(b);
}

}  // namespace

bool IsAsciiAlnum(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// ---- Standard Base64 ----

void Base64EncodeBuf(const void* src, char* dst, size_t count) {
    const auto* in = static_cast<const unsigned char*>(src);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *dst++ = kBase64Alphabet[v >> 18];
        *dst++ = kBase64Alphabet[(v >> 12) & 63];
        *dst++ = kBase64Alphabet[(v >> 6) & 63];
        *dst++ = kBase64Alphabet[v & 63];
    }
    const size_t rest = count - i;
    if (rest == 0) return;
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    *dst++ = kBase64Alphabet[v >> 18];
    *dst++ = kBase64Alphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
}

std::string Base64Encode(std::string_view s) {
    std::string out(4 * ((s.size() + 2) / 3), '\0');
    Base64EncodeBuf(s.data(), out.data(), s.size());
    return out;
}

std::ptrdiff_t Base64DecodeBuf(const char* src, void* dst, size_t groups) {
    auto* out = static_cast<unsigned char*>(dst);
    for (size_t g = 0; g < groups; ++g, src += 4) {
        const int a = StrictValue(src[0]), b = StrictValue(src[1]), c = StrictValue(src[2]),
                  d = StrictValue(src[3]);
        if ((a | b | c | d) < 0) return -1;
        const std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<unsigned char>(v >> 16);
        *out++ = static_cast<unsigned char>(v >> 8);
        *out++ = static_cast<unsigned char>(v);
    }
    if (groups == 0) return 0;
    // Up to two "=" at the end of the last group shorten the result.
    std::ptrdiff_t padding = 0;
    if (src[-1] == '=') {
        padding = 1;
        if (src[-2] == '=') padding = 2;
    }
    return static_cast<std::ptrdiff_t>(3 * groups) - padding;
}

std::string Base64Decode(std::string_view s) {
    if (s.empty() || s.size() % 4 != 0) return {};
    std::string out(s.size() / 4 * 3, '\0');
    const std::ptrdiff_t n = Base64DecodeBuf(s.data(), out.data(), s.size() / 4);
    if (n < 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Base64DecodeLoose(std::string_view s) {
    std::string out((s.size() + 3) / 4 * 3, '\0');
    char* o = out.data();
    const size_t whole = s.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        const std::uint32_t v = (LooseValue(s[i]) << 18) | (LooseValue(s[i + 1]) << 12) |
                                (LooseValue(s[i + 2]) << 6) | LooseValue(s[i + 3]);
        *o++ = static_cast<char>(v >> 16);
        *o++ = static_cast<char>((v >> 8) & 0xFF);
        *o++ = static_cast<char>(v & 0xFF);
    }
    if (whole < s.size()) {
        // A short last group: the first character is always looked up, missing ones are 0.
        std::uint32_t v = LooseValue(s[whole]) << 18;
        if (whole + 1 < s.size()) v |= LooseValue(s[whole + 1]) << 12;
        if (whole + 2 < s.size()) v |= LooseValue(s[whole + 2]) << 6;
        *o++ = static_cast<char>(v >> 16);
        *o++ = static_cast<char>((v >> 8) & 0xFF);
        *o++ = static_cast<char>(v & 0xFF);
    }
    size_t n = static_cast<size_t>(o - out.data());
    while (n > 0 && out[n - 1] == '\0') --n;
    out.resize(n);
    return out;
}

// ---- Private Base64 ----

std::string_view AltBase64Table() { return std::string_view(kAltAlphabet, 64); }

std::string AltBase64Encode(std::string_view s) {
    std::string out;
    out.reserve(4 * ((s.size() + 2) / 3));
    for (size_t i = 0; i < s.size(); i += 3) {
        const size_t n = std::min<size_t>(3, s.size() - i);
        std::uint32_t v = static_cast<unsigned char>(s[i]) << 16;
        if (n > 1) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (n > 2) v |= static_cast<unsigned char>(s[i + 2]);
        out += kAltAlphabet[v >> 18];
        out += kAltAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAltAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAltAlphabet[v & 63] : '=';
    }
    return out;
}

std::string AltBase64Decode(std::string_view s) {
    std::string out;
    out.reserve((s.size() + 3) / 4 * 3);
    for (size_t i = 0; i < s.size(); i += 4) {
        std::uint32_t v = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const bool present = i + k < s.size();
            if (k > 0 && (!present || s[i + k] == '=')) {
                ++padding;
                continue;
            }
            const int value = kAltReverse[s[i + k]];
            v |= static_cast<std::uint32_t>(value < 0 ? 0 : value) << (18 - 6 * k);
        }
        const auto b1 = static_cast<char>(v >> 16);
        const auto b2 = static_cast<char>((v >> 8) & 0xFF);
        const auto b3 = static_cast<char>(v & 0xFF);
        out += b1;
        if (padding == 0) {
            out += b2;
            out += b3;
        } else if (padding == 1) {
            out += b2;
            if (b3 != '\0') out += b3;
        } else {
            if (b2 != '\0') out += b2;
            if (b3 != '\0') out += b3;
        }
    }
    return out;
}

// ---- Nibble letters ----

std::string NibbleLetterEncode(std::string_view s) {
    std::string out;
    out.reserve(2 * s.size());
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out += static_cast<char>('A' + (b & 15));
        out += static_cast<char>('A' + (b >> 4));
    }
    return out;
}

std::string NibbleLetterDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 2);
    size_t i = 0;
    while (i + 1 < s.size()) {
        const auto first = static_cast<unsigned char>(s[i]);
        if (first > 64) {
            const auto second = static_cast<unsigned char>(s[i + 1]);
            out += static_cast<char>(((first - 65u) + 16u * (second - 65u)) & 0xFF);
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

// ---- Percent, form and character-reference forms ----

std::string PercentEscapeSpecials(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\n':
            case '\r':
            case ' ':
            case '&':
            case '.':
            case '/':
            case ':':
            case '?':
                AppendPercentHex(out, static_cast<unsigned char>(c));
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string PercentEncodeHighBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            AppendPercentHex(out, static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

std::string PercentDecodeHighBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            const char hi = LowerAscii(s[i + 1]);
            if ((hi == '8' || hi == '9' || (hi >= 'a' && hi <= 'f')) && IsHexDigit(s[i + 2])) {
                out += static_cast<char>(HexPairToByte(s.substr(i + 1, 2)));
                i += 3;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string DecodeUrlEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    bool uMode = false;
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        // "%uXXXX" and "\uXXXX".
        if ((c == '%' || c == '\\') && i + 5 < n && (s[i + 1] == 'u') && IsAsciiAlnum(s[i + 2]) &&
            IsAsciiAlnum(s[i + 3]) && IsAsciiAlnum(s[i + 4]) && IsAsciiAlnum(s[i + 5])) {
            const auto value = static_cast<std::uint32_t>(HexToIntDef(s.substr(i + 2, 4), 0));
            if (value != 0) {
                AppendUtf8(out, value);
                uMode = true;
                i += 6;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        // "%XX".
        if (c == '%' && i + 2 < n && IsAsciiAlnum(s[i + 1]) && IsAsciiAlnum(s[i + 2])) {
            if (uMode && PairIs(s, i + 1, 'A', 'B')) {
                AppendUtf8(out, 0x201C);
            } else if (uMode && PairIs(s, i + 1, 'B', 'B')) {
                AppendUtf8(out, 0x201D);
            } else if (uMode && PairIs(s, i + 1, 'A', '0') && i + 5 < n && s[i + 3] == '%' &&
                       s[i + 4] == '2' && s[i + 5] == '5') {
                // A no-break space followed by an escaped "%": both are written, the space as
                // a plain blank.
                out += " %";
                i += 6;
                continue;
            } else {
                out += static_cast<char>(HexPairToByte(s.substr(i + 1, 2)));
            }
            i += 3;
            continue;
        }
        if (c == '&' && i + 1 < n && s[i + 1] == '#') {
            // "&#NNN;" (at least four characters after the "&").
            if (i + 4 < n && IsDecimal(s[i + 2])) {
                size_t j = i + 2;
                std::uint64_t value = 0;
                bool readable = true;
                while (j < n && IsDecimal(s[j])) {
                    value = value * 10 + static_cast<unsigned>(s[j] - '0');
                    if (value > 0x7FFFFFFF) {
                        readable = false;
                        value = 0x7FFFFFFF;
                    }
                    ++j;
                }
                if (j < n && s[j] == ';') {
                    AppendCharRef(out, readable ? value : 32);
                    i = j + 1;
                    continue;
                }
            }
            // "&#xhh;" (at least five characters after the "&").
            if (i + 5 < n && s[i + 2] == 'x' && IsLowerHex(s[i + 3])) {
                size_t j = i + 3;
                std::uint64_t value = 0;
                while (j < n && IsLowerHex(s[j])) {
                    const char d = s[j];
                    value =
                        value * 16 + static_cast<unsigned>(IsDecimal(d) ? d - '0' : d - 'a' + 10);
                    if (value > 0x10FFFF) value = 0x110000;  // past every code point
                    ++j;
                }
                if (j < n && s[j] == ';') {
                    AppendCharRef(out, value);
                    i = j + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string FormEncodeSpecials(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case ' ':
                out += '+';
                break;
            case '\'':
            case '(':
            case ')':
            case ',':
            case '<':
            case '=':
            case '>':
            case '[':
            case ']':
                AppendPercentHex(out, static_cast<unsigned char>(c));
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tw
