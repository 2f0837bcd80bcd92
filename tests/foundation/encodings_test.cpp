#include "foundation/encodings.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "encodings_pyref.h"

namespace {

using pyref::Show;

struct Case {
    std::string in;
    std::string out;
};

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string RandomFrom(std::mt19937& rng, std::string_view alphabet, size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

const std::string kB64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- Base64 ----

TEST(EncodingsBase64, Tables) {
    const std::vector<Case> encode = {
        {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
        {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {Bytes({0xFB, 0xFF}), "+/8="},
    };
    for (const auto& c : encode) EXPECT_EQ(tw::Base64Encode(c.in), c.out) << Show(c.in);

    const std::vector<Case> strict = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"", ""},
        {"YWI", ""},     // length not a multiple of 4
        {"YW*j", ""},    // character outside the alphabet
        {"YWJj\n", ""},  // line breaks are not skipped
        {"YW Jj", ""},
        {"+\\8=", Bytes({0xFB, 0xFF})},       // "\" is read as "/"
        {"YQ=A", Bytes({0x61, 0x00, 0x00})},  // an inner "=" reads as zero bits
        {"Y===", Bytes({0x60})},              // only two "=" shorten the group
        {"YR==", "a"},                        // unused bits are ignored
    };
    for (const auto& c : strict) EXPECT_EQ(tw::Base64Decode(c.in), c.out) << c.in;

    const std::vector<Case> loose = {
        {"YWI", "ab"},  // the missing character counts as 0, the zero byte is dropped
        {"YWJj", "abc"},
        {"YQ==", "a"},
        {"YQ", "a"},
        {"Y", "`"},  // 24 << 18: the byte 0x60
        {"", ""},
        {"AAAA", ""},                         // trailing zero bytes are all removed
        {"YQBh", Bytes({0x61, 0x00, 0x61})},  // inner zero bytes stay
        {"YWJjZA", "abcd"},
    };
    for (const auto& c : loose) EXPECT_EQ(tw::Base64DecodeLoose(c.in), c.out) << c.in;
}

TEST(EncodingsBase64, BlockCoders) {
    char enc[8] = {};
    tw::Base64EncodeBuf("abcd", enc, 4);
    EXPECT_EQ(std::string(enc, 8), "YWJjZA==");
    unsigned char dec[6] = {};
    EXPECT_EQ(tw::Base64DecodeBuf("YWJjZA==", dec, 2), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), 4), "abcd");
    EXPECT_EQ(tw::Base64DecodeBuf("YW!j", dec, 1), -1);
    EXPECT_EQ(tw::Base64DecodeBuf("", dec, 0), 0);
}

// Encoding random data agrees with Python's base64; decoding gives the data back.
TEST(EncodingsBase64, AgreesWithPythonOnGeneratedInputs) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(1);
    std::vector<std::string> data;
    for (int i = 0; i < 300; ++i) data.push_back(RandomBytes(rng, rng() % (i < 100 ? 8 : 400)));
    const auto encoded = pyref::Map("def f(b): return base64.b64encode(b)", data);
    ASSERT_EQ(encoded.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_TRUE(encoded[i]);
        EXPECT_EQ(tw::Base64Encode(data[i]), *encoded[i]) << Show(data[i]);
        EXPECT_EQ(tw::Base64Decode(*encoded[i]), data[i]) << *encoded[i];
        // The tolerant decoder gives the data up to trailing zero bytes.
        std::string trimmed = data[i];
        while (!trimmed.empty() && trimmed.back() == '\0') trimmed.pop_back();
        EXPECT_EQ(tw::Base64DecodeLoose(*encoded[i]), trimmed) << *encoded[i];
    }
}

// Decoding generated texts, valid and damaged, agrees with Python's validating decoder.
// Documented differences, which the generator avoids: Python rejects "\" (read here as "/"),
// an "=" inside the text and a third "=" (read here as zero bits).
TEST(EncodingsBase64, StrictDecoderAgreesWithPython) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(2);
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        std::string s = RandomFrom(rng, kB64Alphabet, 4 * (1 + rng() % 20));
        switch (i % 4) {
            case 1:
                s.back() = '=';
                break;
            case 2:
                s[s.size() - 1] = s[s.size() - 2] = '=';
                break;
            case 3:
                s[rng() % s.size()] = "*-_. \n\x80"[rng() % 7];
                break;  // damaged
            default:
                break;
        }
        texts.push_back(s);
    }
    const auto expected = pyref::Map("def f(b): return base64.b64decode(b, validate=True)", texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(tw::Base64Decode(texts[i]), expected[i].value_or("")) << Show(texts[i]);
}

// The tolerant decoder agrees with Python's decoder on texts of any length over the alphabet,
// a short last group completed with zero bits ("A") and trailing zero bytes removed.
TEST(EncodingsBase64, LooseDecoderAgreesWithPython) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(RandomFrom(rng, kB64Alphabet, 1 + rng() % 60));
    const auto expected = pyref::Map(
        "def f(b): return base64.b64decode(b + b'A' * (-len(b) % 4)).rstrip(b'\\0')", texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(tw::Base64DecodeLoose(texts[i]), expected[i].value_or("?")) << texts[i];
}

// ---- Private Base64 and nibble letters ----

TEST(EncodingsAltBase64, TableAndRoundTrip) {
    const std::string_view table = tw::AltBase64Table();
    ASSERT_EQ(table.size(), 64u);
    EXPECT_EQ(std::set<char>(table.begin(), table.end()).size(), 64u);
    EXPECT_EQ(table.find('='), std::string_view::npos);

    EXPECT_EQ(tw::AltBase64Encode(""), "");
    EXPECT_EQ(tw::AltBase64Encode("a").size(), 4u);
    EXPECT_EQ(tw::AltBase64Encode("a").substr(2), "==");
    EXPECT_EQ(tw::AltBase64Encode("ab").substr(3), "=");
    EXPECT_EQ(tw::AltBase64Encode("abc").find('='), std::string::npos);

    // The layout is Base64's: the same bits as the standard form, another table.
    std::mt19937 rng(4);
    for (int i = 0; i < 200; ++i) {
        const std::string data = RandomBytes(rng, rng() % 40);
        const std::string alt = tw::AltBase64Encode(data);
        const std::string std64 = tw::Base64Encode(data);
        ASSERT_EQ(alt.size(), std64.size());
        for (size_t k = 0; k < alt.size(); ++k) {
            if (std64[k] == '=')
                EXPECT_EQ(alt[k], '=');
            else
                EXPECT_EQ(alt[k], table[kB64Alphabet.find(std64[k])]);
        }
        EXPECT_EQ(tw::AltBase64Decode(alt), data) << Show(data);
    }
}

TEST(EncodingsAltBase64, PaddedGroupsDropZeroBytes) {
    const std::string_view t = tw::AltBase64Table();
    // Four table characters holding the bytes 0x61 0x00 0x62 (values 24, 16, 1, 34).
    const std::string full{t[24], t[16], t[1], t[34]};
    EXPECT_EQ(tw::AltBase64Decode(full), Bytes({0x61, 0x00, 0x62}));
    // One padding place: B1 and B2 always, B3 only when not 0.
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], t[16], t[0], '='}), Bytes({0x61, 0x00}));
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], t[16], t[1], '='}), Bytes({0x61, 0x00, 0x40}));
    // Two padding places (or missing characters): B2 and B3 each only when not 0.
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], t[16]}), Bytes({0x61}));
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], t[17], '=', '='}), Bytes({0x61, 0x10}));
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], t[16], '=', t[1]}), Bytes({0x61, 0x00, 0x01}));
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], t[16], '=', '='}), Bytes({0x61}));
    EXPECT_EQ(tw::AltBase64Decode(std::string{t[24], '=', '=', t[1]}), Bytes({0x60, 0x01}));
}

TEST(EncodingsNibbleLetters, Tables) {
    EXPECT_EQ(tw::NibbleLetterEncode("\x41"), "BE");
    EXPECT_EQ(tw::NibbleLetterEncode(""), "");
    EXPECT_EQ(tw::NibbleLetterEncode(Bytes({0x00, 0xFF})), "AAPP");
    EXPECT_EQ(tw::NibbleLetterDecode("\x01"
                                     "BE"),
              "\x41");                                         // the marker byte falls away
    EXPECT_EQ(tw::NibbleLetterDecode("BEB"), "\x41");          // a lone last character is ignored
    EXPECT_EQ(tw::NibbleLetterDecode("@B E"), Bytes({0xF1}));  // "@" skipped; pair "B " mod 256
    EXPECT_EQ(tw::NibbleLetterDecode("z!"), Bytes({(('z' - 65) + 16 * ('!' - 65)) & 0xFF}));
    std::mt19937 rng(5);
    for (int i = 0; i < 100; ++i) {
        const std::string data = RandomBytes(rng, rng() % 30);
        const std::string enc = tw::NibbleLetterEncode(data);
        EXPECT_EQ(enc.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
        EXPECT_EQ(tw::NibbleLetterDecode("\x01" + enc), data);
    }
}

// ---- Percent and form forms ----

TEST(EncodingsPercent, Tables) {
    EXPECT_EQ(tw::PercentEscapeSpecials("a/b?c"), "a%2Fb%3Fc");
    EXPECT_EQ(tw::PercentEscapeSpecials("x<y"), "x&lt;y");
    EXPECT_EQ(tw::PercentEscapeSpecials("\n\r &.:>"), "%0A%0D%20%26%2E%3A&gt;");
    EXPECT_EQ(tw::PercentEscapeSpecials("a%b=\xE9"), "a%b=\xE9");

    EXPECT_EQ(tw::PercentEncodeHighBytes(Bytes({0x61, 0xE9})), "a%E9");
    EXPECT_EQ(tw::PercentEncodeHighBytes(Bytes({0x80, 0x7F, 0xFF})), "%80\x7F%FF");

    EXPECT_EQ(tw::PercentDecodeHighBytes("a%E9%20"), Bytes({0x61, 0xE9}) + "%20");
    EXPECT_EQ(tw::PercentDecodeHighBytes("%e9%8a%7F%G0%9"), Bytes({0xE9, 0x8A}) + "%7F%G0%9");
    EXPECT_EQ(tw::PercentDecodeHighBytes("%"), "%");

    EXPECT_EQ(tw::FormEncodeSpecials("a b=c"), "a+b%3Dc");
    EXPECT_EQ(tw::FormEncodeSpecials("'(),<=>[]"), "%27%28%29%2C%3C%3D%3E%5B%5D");
    EXPECT_EQ(tw::FormEncodeSpecials("a+b%&\xE9"), "a+b%&\xE9");

    for (char c = 0; c >= 0; ++c) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(tw::IsAsciiAlnum(c), alnum) << int(c);
    }
    EXPECT_FALSE(tw::IsAsciiAlnum('\xE9'));
}

std::string AllAsciiExcept(std::string_view excluded) {
    std::string safe;
    for (int c = 0; c < 128; ++c)
        if (excluded.find(static_cast<char>(c)) == std::string_view::npos)
            safe += static_cast<char>(c);
    return safe;
}

// Python literal of a byte string.
std::string PyBytes(const std::string& s) { return "bytes.fromhex('" + tw::DigestToHex(s) + "')"; }

// The percent and form encoders against urllib.parse. Documented differences, kept out of the
// generated inputs: quote() never escapes "." (so the reference's "." become "%2E"), and
// quote_plus() escapes control characters and bytes 0x80 and above, which FormEncodeSpecials
// leaves as they are ("<" and ">" of PercentEscapeSpecials become entities, tested above).
TEST(EncodingsPercent, EncodersAgreeWithUrllib) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(6);
    std::string printable;
    for (int c = 0x20; c < 0x7F; ++c) printable += static_cast<char>(c);

    std::vector<std::string> high, specials, form;
    for (int i = 0; i < 200; ++i) {
        high.push_back(RandomBytes(rng, rng() % 50));
        std::string s = RandomFrom(rng, printable + "\n\r\n\r", rng() % 50);
        std::erase_if(s, [](char c) { return c == '<' || c == '>'; });
        specials.push_back(s);
        form.push_back(RandomFrom(rng, printable, rng() % 50));
    }
    const auto qHigh = pyref::Map(
        "def f(b): return urllib.parse.quote_from_bytes(b, safe=bytes(range(128))).encode()", high);
    const auto qSpecials =
        pyref::Map("def f(b): return urllib.parse.quote_from_bytes(b, safe=" +
                       PyBytes(AllAsciiExcept("\n\r &./:?")) + ").replace('.', '%2E').encode()",
                   specials);
    const auto qForm = pyref::Map("def f(b): return urllib.parse.quote_plus(b, safe=" +
                                      PyBytes(AllAsciiExcept(" '(),<=>[]")) + ").encode()",
                                  form);
    ASSERT_EQ(qHigh.size(), high.size());
    ASSERT_EQ(qSpecials.size(), specials.size());
    ASSERT_EQ(qForm.size(), form.size());
    for (size_t i = 0; i < high.size(); ++i) {
        EXPECT_EQ(tw::PercentEncodeHighBytes(high[i]), qHigh[i].value_or("?")) << Show(high[i]);
        EXPECT_EQ(tw::PercentEscapeSpecials(specials[i]), qSpecials[i].value_or("?"))
            << Show(specials[i]);
        EXPECT_EQ(tw::FormEncodeSpecials(form[i]), qForm[i].value_or("?")) << Show(form[i]);
    }
}

// PercentDecodeHighBytes against unquote_to_bytes on texts whose escapes are all of high
// bytes (in either case); escapes of bytes below 0x80, which unquote decodes, stay as they
// are here.
TEST(EncodingsPercent, HighByteDecoderAgreesWithUrllib) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    const std::string hex = "0123456789ABCDEFabcdef";
    for (int i = 0; i < 300; ++i) {
        std::string s;
        const int parts = static_cast<int>(rng() % 12);
        for (int k = 0; k < parts; ++k) {
            if (rng() % 2) {
                s += '%';
                s += "89ABCDEFabcdef"[rng() % 14];
                s += hex[rng() % hex.size()];
            } else {
                s += RandomFrom(rng, "abc/?=&+ .xyz019", 1 + rng() % 4);
            }
        }
        texts.push_back(s);
    }
    const auto expected = pyref::Map("def f(b): return urllib.parse.unquote_to_bytes(b)", texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(tw::PercentDecodeHighBytes(texts[i]), expected[i].value_or("?")) << texts[i];
    // Round trip through the encoder.
    for (int i = 0; i < 100; ++i) {
        std::string data = RandomBytes(rng, rng() % 40);
        std::erase(data, '%');
        EXPECT_EQ(tw::PercentDecodeHighBytes(tw::PercentEncodeHighBytes(data)), data);
    }
}

// ---- DecodeUrlEscapes ----

TEST(EncodingsDecodeUrlEscapes, Tables) {
    const std::string ldquo = "\xE2\x80\x9C", rdquo = "\xE2\x80\x9D";
    const std::vector<Case> cases = {
        {"%u00e9", "\xC3\xA9"},
        {"%41", "A"},
        {"&#65;", "A"},
        {"&#x41;", "A"},
        {"&#65", "&#65"},  // no ";"
        {"plain text", "plain text"},
        {"", ""},
        // %u and \u escapes: the UTF-8 form of the code unit.
        {"\\u0041b", "Ab"},
        {"%u20AC", "\xE2\x82\xAC"},
        {"%u0000x", "%u0000x"},  // value 0: the "%" is copied, decoding goes on after it
        {"\\u0000", "\\u0000"},
        {"%uzz41", "A"},                         // a pair that is not hex reads as 0
        {"%uD83D", "\xED\xA0\xBD"},              // a code unit, not a code point
        {"%u00e", std::string(1, '\0') + "0e"},  // incomplete: "%u0" is read as a non-hex pair
        // Two-digit escapes; in "%u" mode the quotation marks and the blank-percent pair.
        {"%AB", "\xAB"},
        {"%u0041%AB%BB", "A" + ldquo + rdquo},
        {"%u0041%ab", "A" + ldquo},
        {"\\u0041%AB", "A" + ldquo},
        {"%u0041%A0%25", "A %"},  // both consumed characters are written
        {"%u0041%A0x", "A\xA0x"},
        {"%A0%25", "\xA0%"},
        {"%zz", std::string(1, '\0')},  // letters that are not hex give the byte 0
        {"%4", "%4"},
        {"%", "%"},
        {"100%", "100%"},
        // Decimal references: bytes up to 255, UTF-8 above.
        {"&#233;x", "\xE9x"},
        {"&#8364;", "\xE2\x82\xAC"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#256;", "\xC4\x80"},
        {"&#55296;", "\xEF\xBF\xBD"},    // a surrogate is no character
        {"&#1114112;", "\xEF\xBF\xBD"},  // past U+10FFFF
        {"&#99999999999;", " "},         // cannot be read: a blank
        {"&#5;", "&#5;"},                // fewer than four characters after the "&"
        {"&#5;x", "\x05x"},
        {"&#;", "&#;"},
        {"&#12a;", "&#12a;"},
        // Hexadecimal references (lower-case digits only).
        {"&#x20ac;", "\xE2\x82\xAC"},
        {"&#xe9;", "\xE9"},
        {"&#x9;y", "\ty"},
        {"&#x9;", "&#x9;"},  // fewer than five characters after the "&"
        {"&#x41", "&#x41"},
        {"&#X41;", "&#X41;"},
        {"&#x4A;", "&#x4A;"},
        {"&#xd800;", "\xEF\xBF\xBD"},
        {"&#xffffffffff;", "\xEF\xBF\xBD"},
        {"a&b&#c", "a&b&#c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(tw::DecodeUrlEscapes(c.in)), Show(c.out)) << "input " << c.in;
}

// Two-digit escapes agree with unquote_to_bytes on texts whose every "%" starts a complete
// hex escape; character references above 255 agree with html.unescape in UTF-8, and those of
// printable Latin-1 characters with html.unescape in Latin-1. (html.unescape maps 0x80-0x9F
// to Windows-1252 characters, so those stay out of the inputs.)
TEST(EncodingsDecodeUrlEscapes, AgreesWithPython) {
    if (!pyref::Available()) GTEST_FAIL() << "python3 missing (scripts/install-deps.sh installs it)";
    std::mt19937 rng(8);
    const std::string hex = "0123456789ABCDEFabcdef";
    std::vector<std::string> percent, refs;
    std::vector<bool> wide;
    for (int i = 0; i < 300; ++i) {
        std::string p;
        for (int k = static_cast<int>(rng() % 10); k > 0; --k) {
            if (rng() % 2)
                p += std::string("%") + hex[rng() % hex.size()] + hex[rng() % hex.size()];
            else
                p += RandomFrom(rng, "abc/?=+ .xyz", 1 + rng() % 3);
        }
        percent.push_back(p);

        std::string r;
        const bool big = i % 2 == 0;
        for (int k = static_cast<int>(1 + rng() % 6); k > 0; --k) {
            unsigned v;
            do {
                v = big ? 256 + rng() % 0x10FF00 : 32 + rng() % 224;
            } while ((v >= 0x7F && v <= 0xA0) || (v >= 0xD800 && v <= 0xDFFF) ||
                     (v >= 0xFDD0 && v <= 0xFDEF) || (v & 0xFFFE) == 0xFFFE);
            char buf[32];
            std::snprintf(buf, sizeof buf, rng() % 2 ? "&#%u;" : "&#x%x;", v);
            r += buf;
            r += "z";
        }
        refs.push_back(r);
        wide.push_back(big);
    }
    const auto unq = pyref::Map("def f(b): return urllib.parse.unquote_to_bytes(b)", percent);
    const auto utf8 =
        pyref::Map("def f(b): return html.unescape(b.decode()).encode('utf-8')", refs);
    const auto latin =
        pyref::Map("def f(b): return html.unescape(b.decode()).encode('latin-1')", refs);
    ASSERT_EQ(unq.size(), percent.size());
    ASSERT_EQ(utf8.size(), refs.size());
    ASSERT_EQ(latin.size(), refs.size());
    for (size_t i = 0; i < percent.size(); ++i) {
        EXPECT_EQ(Show(tw::DecodeUrlEscapes(percent[i])), Show(unq[i].value_or("?"))) << percent[i];
        const auto& expected = wide[i] ? utf8[i] : latin[i];
        EXPECT_EQ(Show(tw::DecodeUrlEscapes(refs[i])), Show(expected.value_or("?"))) << refs[i];
    }
}

}  // namespace
