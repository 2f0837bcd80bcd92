/*
 * Converts texts between numbered code pages, UTF-8 and UTF-16, and holds small helpers for header
 * values, digits and one-line storage forms. Code page conversions meet in code points: Decode
 * makes them from bytes, Encode writes them back, and the public routines differ in what they do
 * with characters that do not fit. GetInfo probes a code page through iconv once per process;
 * single-byte pages then work from tables, other pages use iconv descriptors kept per thread. The
 * ANSI code page and the thousand separator are process-wide atomics.
 */
#include "foundation/textconv.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/strsearch.h"

namespace tw {

namespace {

using uchar = unsigned char;

// Works on unsigned bytes and touches ASCII letters alone, so bytes from 0x80 up pass through
// unchanged whatever the locale is.
inline uchar Fold(uchar C) { return (C >= 'A' && C <= 'Z') ? static_cast<uchar>(C + 32) : C; }

std::string_view Trim(std::string_view S) { return TrimBlanks(S); }

// Reads a decimal 32-bit integer: leading blanks, an optional sign, at least one digit and
// nothing after them. False when S is not such a number or does not fit.
bool ParseInt32(std::string_view S, std::int32_t& Out) {
    // Out is written only on success, so a caller's preset value survives a failed parse.
    std::size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    bool neg = false;
    if (i < S.size() && (S[i] == '-' || S[i] == '+')) {
        neg = S[i] == '-';
        ++i;
    }
    // A text that is empty, all blanks or just a sign ends here.
    if (i >= S.size()) return false;
    std::int64_t v = 0;
    for (; i < S.size(); ++i) {
        const char c = S[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // Stopping at the first value past 2^31 keeps v far from 64-bit overflow however many
        // digits follow. 2147483648 itself must pass here because "-2147483648" is valid; the
        // range check after the sign is applied refuses it when positive.
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    Out = static_cast<std::int32_t>(v);
    return true;
}

// Splits at Sep; an empty S gives no parts.
std::vector<std::string_view> SplitAt(std::string_view S, char Sep) {
    // The parts are views into S. Neighbouring separators give empty parts and a trailing one
    // gives a last empty part: "a,,b" has three parts and "a," has two.
    std::vector<std::string_view> parts;
    if (S.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = S.find(Sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(S.substr(start));
            break;
        }
        parts.push_back(S.substr(start, p - start));
        start = p + 1;
    }
    return parts;
}

}  // namespace

// ---- Hexadecimal ------------------------------------------------------------------------------

int HexDigitValue(char Ch) {
    // Lower-case digits only: HexPairToByte folds its characters before calling, and an upper-case
    // "A" passed directly gives -1.
    if (Ch >= '0' && Ch <= '9') return Ch - '0';
    if (Ch >= 'a' && Ch <= 'f') return Ch - 'a' + 10;
    return -1;
}

// Reads the first two characters in either case and ignores the rest, so callers may pass a longer
// tail. A short text or a bad digit gives 0, which cannot be told apart from "00".
std::uint8_t HexPairToByte(std::string_view S) {
    if (S.size() < 2) return 0;
    const int hi = HexDigitValue(static_cast<char>(Fold(static_cast<uchar>(S[0]))));
    const int lo = HexDigitValue(static_cast<char>(Fold(static_cast<uchar>(S[1]))));
    if (hi < 0 || lo < 0) return 0;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

// Fills up to eight digits with zeros on the left and reads them as four bytes, highest first:
// "1A" becomes "0000001A" and gives 26, "FFFFFFFF" gives -1. Default is answered for an empty text
// alone; a pair that is not hexadecimal counts as 0.
std::int32_t HexToIntDef(std::string_view S, std::int32_t Default) {
    if (S.empty()) return Default;
    std::string padded;
    if (S.size() < 8) padded.assign(8 - S.size(), '0');
    // With fewer than eight characters this appends all of S behind the zeros; with eight or more,
    // padded is still empty and the first eight characters are taken.
    padded.append(S.substr(0, 8 - std::min<std::size_t>(padded.size(), 8)));
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) |
            HexPairToByte(std::string_view(padded).substr(static_cast<std::size_t>(i) * 2));
    }
    return static_cast<std::int32_t>(v);
}

// ---- Header values -----------------------------------------------------------------------------

bool GetHeaderValueAt(std::string_view Header, std::string_view NameLower, std::ptrdiff_t& Pos,
                      std::string& Value) {
    // Value is emptied before any test, so it is empty after a failure, while Pos keeps its old
    // value until a name is found.
    Value.clear();
    if (Header.empty() || NameLower.empty()) return false;
    // Pos is a 1-based place to search from; 0 or less means the start of Header.
    std::ptrdiff_t base = Pos > 0 ? Pos : 0;
    std::string_view h = Header;
    if (base > 0) {
        if (base >= static_cast<std::ptrdiff_t>(Header.size())) return false;
        h = Header.substr(static_cast<std::size_t>(base - 1));
    }
    // First place of the name in the lower-cased text.
    const std::size_t m = NameLower.size();
    std::ptrdiff_t found = 0;  // 1-based in h
    // No lowered byte is an upper-case letter: a name that begins with one is never found.
    const uchar first = static_cast<uchar>(NameLower[0]);
    // The test on the first letter is needed because PosLower also matches that letter exactly as
    // given, so a name such as "To:" could otherwise be found in the text.
    if (Fold(first) == first) found = PosLower(NameLower, h);
    if (found == 0) return false;
    // A hit inside a longer name ending in "-" is skipped once.
    if (found > 1 && h[static_cast<std::size_t>(found - 2)] == '-') {
        // With the name "to:" and the header "Reply-To: a\r\nTo: b", the first hit is at 7, right
        // after a "-". The search goes on from 8 and finds 14, so the value is "b" and not "a".
        found = PosLowerFrom(NameLower, h, found + 1);
        if (found == 0) return false;
    }
    // When Pos was 0 at entry, "to: x" with the name "to:" gives 0 + 3 + 1 = 4, the 1-based place
    // just after the name.
    Pos = base + static_cast<std::ptrdiff_t>(m) + found;
    std::size_t v = static_cast<std::size_t>(found - 1) + m;
    std::size_t e = v;
    while (e < h.size() && h[e] != '\r' && h[e] != '\n') ++e;
    // The value ends at the first CR or LF and loses blanks and control characters at both ends; a
    // name with nothing behind it still counts as found, with an empty value.
    Value.assign(Trim(h.substr(v, e - v)));
    return true;
}

std::string GetHeaderValueAt(std::string_view Header, std::string_view NameLower,
                             std::ptrdiff_t& Pos) {
    std::string value;
    GetHeaderValueAt(Header, NameLower, Pos, value);
    return value;
}

// Searches from the start of Header and drops the position, for callers that need a single value.
bool GetHeaderValue(std::string_view Header, std::string_view NameLower, std::string& Value) {
    std::ptrdiff_t pos = 0;
    return GetHeaderValueAt(Header, NameLower, pos, Value);
}

// A missing header and a header with an empty value both give an empty text here; use the bool
// form to tell them apart.
std::string GetHeaderValue(std::string_view Header, std::string_view NameLower) {
    std::string value;
    GetHeaderValue(Header, NameLower, value);
    return value;
}

// ---- Small text forms
// -----------------------------------------------------------------------------

void TrimQuotes(std::string& S) {
    // Removes whole runs of either quote character, unlike TrimOneQuote. Blanks are trimmed before
    // the quotes and not again after, so blanks inside the quotes stay.
    std::string_view t = Trim(S);
    while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
    // t still refers to S's own bytes, so a new string is built first and then moved into S.
    S = std::string(t);
}

std::string BoolToText(bool B) { return B ? "True" : "False"; }

std::string IntToStrSep(std::int32_t N) { return InsertThousandSeparators(std::to_string(N)); }

std::string Int64ToStrSep(std::int64_t N) { return InsertThousandSeparators(std::to_string(N)); }

// Builds the text backwards from the last digit so that groups of three are counted from the
// right: "1234567" gives "1,234,567" when the separator is a comma. The input is not checked for
// being digits.
std::string InsertThousandSeparators(std::string_view Digits) {
    if (Digits.size() <= 3) return std::string(Digits);
    const char sep = ThousandSeparator();
    std::string rev;
    rev.reserve(Digits.size() + Digits.size() / 3);
    std::size_t count = 0;
    for (std::size_t i = Digits.size(); i-- > 0;) {
        if (count > 0 && count % 3 == 0) rev.push_back(sep);
        rev.push_back(Digits[i]);
        ++count;
    }
    std::string out(rev.rbegin(), rev.rend());
    // A minus sign is counted like a digit, so "-123456" comes out as "-,123,456" first; the
    // separator behind the sign is removed here to give "-123,456".
    if (out.size() >= 2 && out[0] == '-' && out[1] == sep) out.erase(1, 1);
    return out;
}

namespace {

// -1 means not yet determined. Stored separators are unsigned byte values, so they cannot be
// mistaken for it.
std::atomic<int> g_thousandSeparator{-1};

// Asks the locale of the environment for its separator and reduces it to one byte of the ANSI code
// page. Where that is not possible the answer is a blank, so callers can rely on getting one
// printable byte or a blank rather than NUL or a control character.
char LocaleThousandSeparator() {
    std::string sep;
    std::string codeset;
    // A locale object of its own leaves the process-wide locale untouched, so nothing here depends
    // on an earlier setlocale call.
    locale_t loc = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc) {
        // Both texts are copied because the pointers from nl_langinfo_l may not be used after
        // freelocale.
        if (const char* s = nl_langinfo_l(THOUSEP, loc)) sep = s;
        if (const char* c = nl_langinfo_l(CODESET, loc)) codeset = c;
        freelocale(loc);
    }
    if (sep.size() == 1) {
        const char c = sep[0];
        if (static_cast<uchar>(c) < 0x80) return static_cast<uchar>(c) < ' ' ? ' ' : c;
    }
    if (sep.empty()) return ' ';
    // A separator outside ASCII: its single-byte form in the ANSI code page, when it has one.
    std::string utf8 = sep;
    // The separator comes in the locale's own character set, so it is brought to UTF-8 first
    // unless that set is UTF-8 already.
    if (codeset != "UTF-8" && codeset != "utf8") {
        std::string converted;
        iconv_t cd = iconv_open("UTF-8", codeset.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return ' ';
        std::string in = sep;
        char* ip = in.data();
        std::size_t il = in.size();
        char buf[32];
        char* op = buf;
        std::size_t ol = sizeof buf;
        const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        if (r == static_cast<std::size_t>(-1)) return ' ';
        utf8.assign(buf, static_cast<std::size_t>(op - buf));
    }
    bool usedDefault = false;
    const std::string ansi = WideToAnsi(Utf8ToWide(utf8), '?', &usedDefault);
    // A separator without a single byte of its own becomes a blank: U+202F, for example, has no
    // form in code page 1252.
    if (usedDefault || ansi.size() != 1 || static_cast<uchar>(ansi[0]) < ' ') return ' ';
    return ansi[0];
}

}  // namespace

// Determines the separator on first use and keeps it. A separator outside ASCII is worked out with
// the ANSI code page in force at that moment, and a later SetAnsiCodePage does not change it.
char ThousandSeparator() {
    int v = g_thousandSeparator.load(std::memory_order_relaxed);
    if (v < 0) {
        v = static_cast<uchar>(LocaleThousandSeparator());
        int expected = -1;
        // If another thread stored a value in the meantime, the exchange fails and expected then
        // holds that value. An explicit SetThousandSeparator is thus not overwritten by the
        // locale's choice.
        if (!g_thousandSeparator.compare_exchange_strong(expected, v)) v = expected;
    }
    return static_cast<char>(static_cast<uchar>(v));
}

// Control characters, NUL included, are stored as a blank, the same rule LocaleThousandSeparator
// follows.
void SetThousandSeparator(char Separator) {
    uchar c = static_cast<uchar>(Separator);
    if (c < ' ') c = ' ';
    g_thousandSeparator.store(c);
}

std::string FirstLine(std::string_view S) {
    const std::size_t p = S.find_first_of("\r\n");
    return std::string(p == std::string_view::npos ? S : S.substr(0, p));
}

// The test for a point protects whole numbers: "100" stays as it is, while "1.500" gives "1.5" and
// "2.00" gives "2".
std::string TrimTrailingZeros(std::string_view S) {
    if (S.find('.') == std::string_view::npos) return std::string(S);
    while (!S.empty() && S.back() == '0') S.remove_suffix(1);
    if (!S.empty() && S.back() == '.') S.remove_suffix(1);
    return std::string(S);
}

std::string PadLeft(std::string_view S, char FillChar, std::ptrdiff_t Width) {
    // Comparing as signed numbers lets a negative Width return S unchanged; as unsigned it would
    // count as a huge width. A longer S is not cut.
    if (Width <= static_cast<std::ptrdiff_t>(S.size())) return std::string(S);
    std::string out(static_cast<std::size_t>(Width) - S.size(), FillChar);
    out.append(S);
    return out;
}

// ---- Single-value storage forms -----------------------------------------------------------------

std::string EncodeLineBreaks(std::string_view S) {
    std::string out(S);
    for (char& c : out) {
        if (c == '\n') {
            c = '\x01';
        } else if (c == '\r') {
            c = '\x02';
        }
    }
    return out;
}

// Reads several written forms of a line break in one pass: the bytes 0x01 and 0x02 of
// EncodeLineBreaks, the text "[1]", and 0x0F followed by a mark. With SpacesAreBreaks, blanks are
// turned into breaks as well.
std::string DecodeLineBreaks(std::string_view S, bool SpacesAreBreaks) {
    std::string out;
    out.reserve(S.size() + 8);
    std::size_t i = 0;
    const std::size_t n = S.size();
    while (i < n) {
        const char c = S[i];
        if (c == '[' && i + 2 < n && S[i + 1] == '1' && S[i + 2] == ']') {
            out.append("\r\n");
            i += 3;
        } else if (c == '\x01') {
            out.push_back('\n');
            ++i;
        } else if (c == '\x02') {
            out.push_back('\r');
            ++i;
        } else if (c == '\x0F' && i + 1 < n) {
            // "!" after 0x0F gives LF and a double quote gives CR. With neither, 0x0F itself is
            // kept and the byte after it is read as usual in the next round.
            char r = c;
            ++i;
            if (i < n && S[i] == '!') {
                r = '\n';
                ++i;
            }
            if (i < n && S[i] == '"') {
                r = '\r';
                ++i;
            }
            out.push_back(r);
        } else if (SpacesAreBreaks && c == ' ' && i + 1 < n && S[i + 1] == ' ') {
            // A pair of blanks is one break, so it has to be taken here, before the second pass
            // turns each blank left over into a break of its own: "a  b c" gives a, b and c on
            // three lines.
            out.append("\r\n");
            i += 2;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    // The first pass wrote its breaks as CR LF, which holds no blank, so this pass cannot double
    // them.
    if (SpacesAreBreaks && out.find(' ') != std::string::npos) {
        std::string spaced;
        spaced.reserve(out.size() + 16);
        for (char c : out) {
            if (c == ' ') {
                spaced.append("\r\n");
            } else {
                spaced.push_back(c);
            }
        }
        out.swap(spaced);
    }
    return out;
}

std::string BoolsToXO(std::initializer_list<bool> Values) {
    std::string out;
    for (bool b : Values) out.push_back(b ? 'x' : 'o');
    return out;
}

std::string BoolsToXO(const std::vector<bool>& Values) {
    std::string out;
    for (bool b : Values) out.push_back(b ? 'x' : 'o');
    return out;
}

// Sets each target that is not nullptr, also when S is too short: missing characters, and any
// other than a lower-case "x", give false. A nullptr target skips its character, which keeps the
// later ones in place.
void XOToBools(std::string_view S, std::span<bool* const> Targets) {
    for (std::size_t i = 0; i < Targets.size(); ++i) {
        if (Targets[i]) *Targets[i] = i < S.size() && S[i] == 'x';
    }
}

void XOToBools(std::string_view S, std::initializer_list<bool*> Targets) {
    XOToBools(S, std::span<bool* const>(Targets.begin(), Targets.size()));
}

std::string IntsToCommaText(std::span<const std::int32_t> Values) {
    std::string out;
    for (std::size_t i = 0; i < Values.size(); ++i) {
        if (i) out.push_back(',');
        out.append(std::to_string(Values[i]));
    }
    return out;
}

std::string IntsToCommaText(std::initializer_list<std::int32_t> Values) {
    return IntsToCommaText(std::span<const std::int32_t>(Values.begin(), Values.size()));
}

// Fills all of Values: a missing, empty or malformed part gives 0 and surplus parts are ignored.
// "5,,x" read into four values gives 5, 0, 0, 0.
void CommaTextToInts(std::string_view S, std::span<std::int32_t> Values) {
    const auto parts = SplitAt(S, ',');
    for (std::size_t i = 0; i < Values.size(); ++i) {
        std::int32_t v = 0;
        if (i >= parts.size() || !ParseInt32(parts[i], v)) v = 0;
        Values[i] = v;
    }
}

// Same rules as CommaTextToInts; a nullptr target skips its part without shifting the ones after
// it.
void CommaTextToIntPtrs(std::string_view S, std::span<std::int32_t* const> Targets) {
    const auto parts = SplitAt(S, ',');
    for (std::size_t i = 0; i < Targets.size(); ++i) {
        std::int32_t v = 0;
        if (i >= parts.size() || !ParseInt32(parts[i], v)) v = 0;
        if (Targets[i]) *Targets[i] = v;
    }
}

void CommaTextToIntPtrs(std::string_view S, std::initializer_list<std::int32_t*> Targets) {
    CommaTextToIntPtrs(S, std::span<std::int32_t* const>(Targets.begin(), Targets.size()));
}

// Writes the eight bytes of the bit pattern as decimal numbers, lowest first, each followed by
// ":". 1.0 has the bits 0x3FF0000000000000 and gives "0:0:0:0:0:0:240:63:". Working on the bits
// keeps the value exact, without rounding and without a locale's decimal point.
std::string DoubleToByteText(double X) {
    const auto bits = std::bit_cast<std::uint64_t>(X);
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.append(std::to_string((bits >> (8 * i)) & 0xFF));
        out.push_back(':');
    }
    return out;
}

double ByteTextToDouble(std::string_view S) {
    const auto parts = SplitAt(S, ':');
    std::uint64_t bits = 0;
    // The ":" at the end of DoubleToByteText's form makes a ninth, empty part, which the limit of
    // 8 leaves out. Missing or malformed parts count as byte 0.
    for (std::size_t i = 0; i < 8 && i < parts.size(); ++i) {
        std::int32_t v = 0;
        if (!ParseInt32(parts[i], v)) v = 0;
        bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(v) & 0xFF) << (8 * i);
    }
    return std::bit_cast<double>(bits);
}

// ---- Code pages
// -------------------------------------------------------------------------------------

namespace {

// Read afresh by each conversion that uses the ANSI code page, so a change takes effect from the
// next call on.
std::atomic<int> g_ansiCodePage{1252};

// Lies above U+10FFFF, so it cannot collide with a real character in the tables.
constexpr char32_t kUndefined = 0xFFFFFFFF;

// What is known about one code page: whether iconv knows it and, for single-byte code pages,
// the byte table in both directions.
struct CodePageInfo {
    std::string name;
    // True once iconv has opened the page in both directions; the tables below are filled
    // completely just for single-byte pages.
    bool known = false;
    bool singleByte = false;
    std::array<char32_t, 256> decode{};
    std::unordered_map<char32_t, uchar> encode;
};

// Converts In with an open descriptor; answers the iconv error (0 when none) and how much input
// was consumed. The descriptor is reset first.
int RunIconv(iconv_t Cd, const char* In, std::size_t InLen, std::string& Out, std::size_t& Used) {
    // Descriptors are reused, so a shift state left by an earlier text, perhaps one that ended in
    // an error, has to be cleared first.
    iconv(Cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(In);
    std::size_t il = InLen;
    Out.clear();
    char buf[4096];
    int err = 0;
    while (il > 0) {
        char* op = buf;
        std::size_t ol = sizeof buf;
        const std::size_t r = iconv(Cd, &ip, &il, &op, &ol);
        Out.append(buf, static_cast<std::size_t>(op - buf));
        if (r == static_cast<std::size_t>(-1)) {
            // A full output buffer is no error: what was converted has been saved, and the loop
            // goes on from where ip now stands.
            if (errno == E2BIG) continue;
            err = errno;
            break;
        }
    }
    if (err == 0) {
        char* op = buf;
        std::size_t ol = sizeof buf;
        iconv(Cd, nullptr, nullptr, &op, &ol);  // flush a shift state
        Out.append(buf, static_cast<std::size_t>(op - buf));
    }
    // After an error iconv leaves its input at the start of the sequence it refused, so Used tells
    // the caller exactly where that sequence begins.
    Used = InLen - il;
    return err;
}

// Leaves Info.known false when the page has no name or iconv cannot open both directions. UTF-8
// and UTF-16 are not probed byte by byte because they are known to use sequences.
void BuildInfo(int CodePage, CodePageInfo& Info) {
    Info.name = CodePageIconvName(CodePage);
    if (Info.name.empty()) return;
    iconv_t dec = iconv_open("UTF-32LE", Info.name.c_str());
    if (dec == reinterpret_cast<iconv_t>(-1)) return;
    // Opened just to see that encoding works too; the descriptors used for conversions come from
    // ThreadIconv. Naming the byte order in "UTF-32LE" keeps iconv from writing a byte order mark.
    iconv_t enc = iconv_open(Info.name.c_str(), "UTF-32LE");
    if (enc == reinterpret_cast<iconv_t>(-1)) {
        iconv_close(dec);
        return;
    }
    iconv_close(enc);
    Info.known = true;
    if (CodePage == CP_UTF8 || CodePage == CP_UTF16LE || CodePage == CP_UTF16BE) {
        iconv_close(dec);
        return;
    }
    // Single-byte when every byte alone converts to one character or is refused outright.
    bool single = true;
    std::string out;
    for (int b = 0; b < 256 && single; ++b) {
        const char in = static_cast<char>(b);
        std::size_t used = 0;
        const int err = RunIconv(dec, &in, 1, out, used);
        if (err == 0 && out.size() == 4) {
            char32_t cp;
            // The four bytes are taken as a char32_t directly, which relies on a little-endian
            // machine; Decode and Encode rely on the same.
            std::memcpy(&cp, out.data(), 4);
            Info.decode[static_cast<std::size_t>(b)] = cp;
        } else if (err == EILSEQ) {
            Info.decode[static_cast<std::size_t>(b)] = kUndefined;
        } else {
            // The lead byte of a double-byte page gives EINVAL, an unfinished sequence, and ends
            // up here: the page needs iconv for whole texts.
            single = false;
        }
    }
    iconv_close(dec);
    if (!single) return;
    Info.singleByte = true;
    // Undefined bytes 0x80-0x9F stand for the C1 control of the same value.
    for (int b = 0x80; b <= 0x9F; ++b) {
        if (Info.decode[static_cast<std::size_t>(b)] == kUndefined) {
            Info.decode[static_cast<std::size_t>(b)] = static_cast<char32_t>(b);
        }
    }
    // Runs after the C1 controls are filled in, so those bytes can be encoded back as well. Going
    // downwards lets a lower byte overwrite a higher one that decodes to the same character.
    for (int b = 255; b >= 0; --b) {
        const char32_t cp = Info.decode[static_cast<std::size_t>(b)];
        if (cp != kUndefined) Info.encode[cp] = static_cast<uchar>(b);  // lowest byte wins
    }
}

// The returned reference stays valid without the lock, because entries are neither removed nor
// changed once they are in the cache. Pages iconv does not know are cached too, so they are not
// probed again. BuildInfo runs under the lock and must not call GetInfo, since the mutex is not
// recursive.
const CodePageInfo& GetInfo(int CodePage) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<CodePageInfo>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(CodePage);
    if (it != cache.end()) return *it->second;
    auto info = std::make_unique<CodePageInfo>();
    BuildInfo(CodePage, *info);
    const CodePageInfo& ref = *info;
    cache.emplace(CodePage, std::move(info));
    return ref;
}

// Per-thread open iconv descriptors, keyed by code page and direction.
class IconvCache {
public:
    ~IconvCache() {
        for (auto& [key, cd] : open_) iconv_close(cd);
    }
    iconv_t Get(const std::string& Name, bool Decode) {
        // The prefix keeps the two directions of one page apart, as each needs its own descriptor.
        const std::string key = (Decode ? "d:" : "e:") + Name;
        auto it = open_.find(key);
        if (it != open_.end()) return it->second;
        iconv_t cd =
            Decode ? iconv_open("UTF-32LE", Name.c_str()) : iconv_open(Name.c_str(), "UTF-32LE");
        // A failed open is not stored, so the destructor closes real descriptors only.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        open_.emplace(key, cd);
        return cd;
    }

private:
    std::map<std::string, iconv_t> open_;
};

iconv_t ThreadIconv(const std::string& Name, bool Decode) {
    // An iconv descriptor carries conversion state and must not be used by two threads at once, so
    // each thread has its own set, closed when the thread ends.
    thread_local IconvCache cache;
    return cache.Get(Name, Decode);
}

// Decodes S from CodePage into code points. Strict: false at the first undefined sequence.
// Lenient: an undefined sequence becomes U+FFFD.
bool Decode(int CodePage, std::string_view S, bool Strict, std::u32string& Out) {
    Out.clear();
    if (CodePage == CP_UTF8) {
        Out.reserve(S.size());
        std::size_t i = 0;
        while (i < S.size()) {
            std::size_t len = 0;
            const char32_t c = DecodeUtf8At(S, i, len);
            // Lenient decoding keeps whatever character DecodeUtf8At answered and moves on by its
            // length.
            if (Utf8SequenceLength(S, i) == 0 && Strict) {
                Out.clear();
                return false;
            }
            Out.push_back(c);
            i += len;
        }
        return true;
    }
    const CodePageInfo& info = GetInfo(CodePage);
    // An unknown page fails in lenient mode too and leaves Out empty.
    if (!info.known) return false;
    if (info.singleByte) {
        Out.reserve(S.size());
        for (char ch : S) {
            const char32_t c = info.decode[static_cast<uchar>(ch)];
            if (c == kUndefined) {
                if (Strict) {
                    Out.clear();
                    return false;
                }
                Out.push_back(0xFFFD);
            } else {
                Out.push_back(c);
            }
        }
        return true;
    }
    iconv_t cd = ThreadIconv(info.name, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::size_t pos = 0;
    std::string bytes;
    // Each round converts up to the next refused sequence. The <= lets an empty S run once and
    // return true through err == 0.
    while (pos <= S.size()) {
        std::size_t used = 0;
        const int err = RunIconv(cd, S.data() + pos, S.size() - pos, bytes, used);
        for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
            char32_t c;
            std::memcpy(&c, bytes.data() + k, 4);
            Out.push_back(c);
        }
        pos += used;
        if (err == 0) return true;
        if (Strict) {
            // Good characters before the error are already in Out, so they are dropped to keep a
            // strict failure empty.
            Out.clear();
            return false;
        }
        Out.push_back(0xFFFD);
        // EINVAL means the text stops in the middle of a sequence; one U+FFFD stands for the whole
        // remainder.
        if (err == EINVAL) return true;  // cut short at the end
        ++pos;                           // step over the undefined byte
        if (pos >= S.size()) return true;
    }
    return true;
}

// Encodes code points into CodePage; a character it cannot hold becomes DefaultChar.
std::string Encode(int CodePage, std::u32string_view Cps, char DefaultChar, bool& UsedDefault) {
    // UsedDefault is set here but not reset, so the caller has to start it at false.
    std::string out;
    if (CodePage == CP_UTF8) {
        out.reserve(Cps.size());
        for (char32_t c : Cps) AppendUtf8(out, c);
        return out;
    }
    const CodePageInfo& info = GetInfo(CodePage);
    if (!info.known) {
        // Nothing can be written for an unknown page; the flag tells the caller that text was
        // lost, unless there was none.
        UsedDefault = UsedDefault || !Cps.empty();
        return out;
    }
    if (info.singleByte) {
        out.reserve(Cps.size());
        for (char32_t c : Cps) {
            auto it = info.encode.find(c);
            if (it == info.encode.end()) {
                out.push_back(DefaultChar);
                UsedDefault = true;
            } else {
                out.push_back(static_cast<char>(it->second));
            }
        }
        return out;
    }
    iconv_t cd = ThreadIconv(info.name, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        UsedDefault = UsedDefault || !Cps.empty();
        return out;
    }
    // The code points are handed to iconv as raw UTF-32LE bytes, so pos and total count bytes,
    // four to a character.
    const char* in = reinterpret_cast<const char*>(Cps.data());
    const std::size_t total = Cps.size() * 4;
    std::size_t pos = 0;
    std::string part;
    while (pos < total) {
        std::size_t used = 0;
        const int err = RunIconv(cd, in + pos, total - pos, part, used);
        out.append(part);
        pos += used;
        if (err == 0) break;
        out.push_back(DefaultChar);
        UsedDefault = true;
        // Moves to the next character boundary: a refusal at byte 8, the third character,
        // continues at byte 12.
        pos = (pos / 4 + 1) * 4;  // the character that has no form
    }
    return out;
}

// Characters above U+FFFF become a surrogate pair: U+1F600 gives 0xD800 + 0x3D = 0xD83D and 0xDC00
// + 0x200 = 0xDE00. Values past U+10FFFF, kUndefined among them, become U+FFFD, and a lone
// surrogate is passed on as it is.
std::u16string CodePointsToWide(std::u32string_view Cps) {
    std::u16string w;
    w.reserve(Cps.size());
    for (char32_t c : Cps) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            w.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            w.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else if (c > 0x10FFFF) {
            w.push_back(0xFFFD);
        } else {
            w.push_back(static_cast<char16_t>(c));
        }
    }
    return w;
}

// Code points of a UTF-16 text; an unpaired surrogate becomes kUndefined (never encodable).
std::u32string WideToCodePoints(std::u16string_view W) {
    std::u32string cps;
    cps.reserve(W.size());
    for (std::size_t i = 0; i < W.size(); ++i) {
        const char32_t c = W[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < W.size() && W[i + 1] >= 0xDC00 &&
            W[i + 1] <= 0xDFFF) {
            // Undoes the split of CodePointsToWide: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600. The second unit is used up by the extra step of i.
            cps.push_back(0x10000 + ((c - 0xD800) << 10) + (char32_t(W[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            cps.push_back(kUndefined);
        } else {
            cps.push_back(c);
        }
    }
    return cps;
}

std::string EncodeWide(int CodePage, std::u16string_view W, char DefaultChar, bool& UsedDefault) {
    std::u32string cps = WideToCodePoints(W);
    // UTF-8 is handled here because Encode's UTF-8 branch has no step that replaces kUndefined by
    // DefaultChar.
    if (CodePage == CP_UTF8) {
        std::string out;
        for (char32_t c : cps) {
            if (c == kUndefined) {
                out.push_back(DefaultChar);
                UsedDefault = true;
            } else {
                AppendUtf8(out, c);
            }
        }
        return out;
    }
    // kUndefined is never in a table and iconv refuses it: it becomes DefaultChar.
    return Encode(CodePage, cps, DefaultChar, UsedDefault);
}

}  // namespace

int AnsiCodePage() { return g_ansiCodePage.load(std::memory_order_relaxed); }

// An unsupported page is refused and the current one stays in force, so AnsiCodePage keeps naming
// a page that can be converted.
bool SetAnsiCodePage(int CodePage) {
    if (!CodePageSupported(CodePage)) return false;
    g_ansiCodePage.store(CodePage);
    return true;
}

// Gives the name to try, not a promise that iconv knows it; BuildInfo finds that out by opening
// it. An empty name, for 0 and negative numbers, marks the page as unsupported.
std::string CodePageIconvName(int CodePage) {
    switch (CodePage) {
        case 65001:
            return "UTF-8";
        case 65000:
            return "UTF-7";
        case 1200:
            return "UTF-16LE";
        case 1201:
            return "UTF-16BE";
        case 12000:
            return "UTF-32LE";
        case 12001:
            return "UTF-32BE";
        case 874:
            return "WINDOWS-874";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 1361:
            return "JOHAB";
        case 10000:
            return "MACINTOSH";
        case 10007:
            return "MAC-CYRILLIC";
        case 20127:
            return "ASCII";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 20932:
        case 51932:
            return "EUC-JP";
        case 50220:
        case 50221:
        case 50222:
            return "ISO-2022-JP";
        case 51936:
            return "EUC-CN";
        case 51949:
            return "EUC-KR";
        case 52936:
            return "HZ-GB-2312";
        case 54936:
            return "GB18030";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        default:
            break;
    }
    // 28592, for example, gives "ISO-8859-2". The two listed pages above this range have cases of
    // their own.
    if (CodePage >= 28591 && CodePage <= 28599)
        return "ISO-8859-" + std::to_string(CodePage - 28590);
    // Other positive numbers follow iconv's usual naming, so 1251 becomes "CP1251".
    if (CodePage > 0) return "CP" + std::to_string(CodePage);
    return {};
}

bool CodePageSupported(int CodePage) {
    if (CodePage == CP_UTF8) return true;
    return GetInfo(CodePage).known;
}

// The strict form: one undefined sequence fails the whole text and empties Out, so a caller can
// try another code page.
bool CodePageToWide(int CodePage, std::string_view S, std::u16string& Out) {
    std::u32string cps;
    if (!Decode(CodePage, S, true, cps)) {
        Out.clear();
        return false;
    }
    Out = CodePointsToWide(cps);
    return true;
}

std::u16string CodePageToWide(int CodePage, std::string_view S) {
    std::u32string cps;
    // The result is ignored on purpose of the lenient form: undefined sequences show as U+FFFD,
    // and an unknown page gives an empty text.
    Decode(CodePage, S, false, cps);
    return CodePointsToWide(cps);
}

std::string WideToCodePage(int CodePage, std::u16string_view W, char DefaultChar,
                           bool* UsedDefault) {
    // Starts at false because EncodeWide only raises the flag; this also gives the caller a fresh
    // answer on each call.
    bool used = false;
    std::string out = EncodeWide(CodePage, W, DefaultChar, used);
    if (UsedDefault) *UsedDefault = used;
    return out;
}

// All or nothing: true means every character of S was decoded and has a form in the target page.
// In each failing case Out is empty.
bool ConvertCodePage(int FromCodePage, int ToCodePage, std::string_view S, std::string& Out) {
    std::u32string cps;
    if (!Decode(FromCodePage, S, true, cps)) {
        Out.clear();
        return false;
    }
    if (ToCodePage == CP_UTF8) {
        Out.clear();
        for (char32_t c : cps) {
            if (c >= 0xD800 && c <= 0xDFFF) {  // a surrogate has no character of its own
                Out.clear();
                return false;
            }
            AppendUtf8(Out, c);
        }
        return true;
    }
    if (!CodePageSupported(ToCodePage)) {
        Out.clear();
        return false;
    }
    bool used = false;
    // The "?" is a mere placeholder here: as soon as one was needed, the result is thrown away
    // below.
    Out = Encode(ToCodePage, cps, '?', used);
    if (used) {
        Out.clear();
        return false;
    }
    return true;
}

std::string AnsiToUtf8(std::string_view S) {
    std::u32string cps;
    // Lenient, so an undefined byte becomes U+FFFD in the result and the rest of the text is kept.
    Decode(AnsiCodePage(), S, false, cps);
    std::string out;
    out.reserve(S.size() + S.size() / 4);
    for (char32_t c : cps) AppendUtf8(out, c);
    return out;
}

std::string Utf8ToAnsi(std::string_view S) {
    std::u32string cps;
    cps.reserve(S.size());
    std::size_t i = 0;
    while (i < S.size()) {
        std::size_t len = 0;
        char32_t c = DecodeUtf8At(S, i, len);
        // kUndefined is in no encode table, so for a single-byte ANSI page the surrogate comes out
        // as "?".
        if (c >= 0xD800 && c <= 0xDFFF) c = kUndefined;  // no character to write
        cps.push_back(c);
        i += len;
    }
    bool used = false;
    return Encode(AnsiCodePage(), cps, '?', used);
}

std::u16string AnsiToWide(std::string_view S) { return CodePageToWide(AnsiCodePage(), S); }

std::string WideToAnsi(std::u16string_view W, char DefaultChar, bool* UsedDefault) {
    return WideToCodePage(AnsiCodePage(), W, DefaultChar, UsedDefault);
}

std::string Utf8ToAnsiSafe(std::string_view S) {
    if (Utf8Kind(S) == 2) return std::string(S);
    std::string result = Utf8ToAnsi(S);
    // A conversion that leaves nothing but blanks from a text that had more is given up in favour
    // of the original bytes.
    if (Trim(result).empty() && !Trim(S).empty()) return std::string(S);
    return result;
}

// Returns S unchanged instead of reporting failure, so the caller cannot tell from the result
// alone whether it was converted.
std::string CodePageToUtf8(int CodePage, std::string_view S) {
    std::u32string cps;
    if (!Decode(CodePage, S, true, cps)) return std::string(S);
    bool blanksOnly = true;
    for (char32_t c : cps) {
        // Any control character, including tab, CR and LF, makes the whole text come back as it
        // was: "a\tb" is not converted.
        if (c < 32) return std::string(S);
        if (c != ' ') blanksOnly = false;
    }
    // An empty text also ends here, as blanksOnly was not cleared.
    if (blanksOnly) return std::string(S);
    std::string out;
    out.reserve(S.size() + S.size() / 2);
    for (char32_t c : cps) AppendUtf8(out, c);
    return out;
}

// Guesses a code page from UTF-16 text, low byte first, by counting letters per script. The first
// script to reach its eleventh character decides and the rest is not read: ten Cyrillic letters
// still give the ANSI code page, eleven give 1251.
int ScriptCodePage(const char* W, std::ptrdiff_t ByteCount) {
    if (!W || ByteCount < 2) return AnsiCodePage();
    int greek = 0, cyrillic = 0, hebrew = 0, arabic = 0, thai = 0;
    const std::ptrdiff_t n = ByteCount / 2;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // Putting each unit together from two bytes avoids any need for W to be aligned. An odd
        // last byte is left out, as n is rounded down.
        const unsigned c =
            static_cast<uchar>(W[2 * i]) | (unsigned(static_cast<uchar>(W[2 * i + 1])) << 8);
        if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) {
            if (++greek > 10) return 1253;
        } else if (c >= 0x0400 && c <= 0x04FF) {
            if (++cyrillic > 10) return 1251;
        } else if (c >= 0x0590 && c <= 0x05FF) {
            if (++hebrew > 10) return 1255;
        } else if (c >= 0x0600 && c <= 0x06FF) {
            if (++arabic > 10) return 1256;
        } else if (c >= 0x0E00 && c <= 0x0E7F) {
            if (++thai > 10) return 874;
        }
    }
    return AnsiCodePage();
}

// False for a nullptr or a negative count alone. True does not mean a lossless result: characters
// the chosen page lacks become "?".
bool WideToAnsiByScript(const char* W, std::ptrdiff_t ByteCount, std::string& Out) {
    Out.clear();
    if (!W || ByteCount < 0) return false;
    const int cp = ScriptCodePage(W, ByteCount);
    const std::ptrdiff_t n = ByteCount / 2;
    std::u16string w;
    w.reserve(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        w.push_back(static_cast<char16_t>(static_cast<uchar>(W[2 * i]) |
                                          (unsigned(static_cast<uchar>(W[2 * i + 1])) << 8)));
    }
    Out = WideToCodePage(cp, w, '?');
    return true;
}

}  // namespace tw
