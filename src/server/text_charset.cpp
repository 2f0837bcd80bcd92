// Page encodings (see text_charset.h).
#include "server/text_charset.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "foundation/strsearch.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

// The characters of Windows-1252 bytes 0x80 to 0x9F (0 where the code page defines none).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Longest charset name taken from a page.
constexpr std::size_t kMaxCharsetName = 40;

// A name ends at the first character outside this set, so charset=utf-8"> gives utf-8. The slash
// is outside it too, which keeps iconv suffixes such as //TRANSLIT out of the name.
bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
           C == '-' || C == '_' || C == '.' || C == ':';
}

// The value after Key (lower case, ends with "=") in Head, quotes and blanks skipped.
std::string ValueAfter(std::string_view Head, std::string_view Lower, std::string_view Key) {
    // Lower must be the folded copy of Head with the same length, since a position found in one is
    // used in the other. Just the first occurrence of Key counts: if no name follows it, the
    // result is empty and later ones are not tried.
    const std::size_t At = Lower.find(Key);
    if (At == std::string_view::npos) return {};
    std::size_t P = At + Key.size();
    while (P < Head.size() && (Head[P] == ' ' || Head[P] == '"' || Head[P] == '\'')) ++P;
    std::string Name;
    // A longer name is cut at the limit, not rejected.
    while (P < Head.size() && IsNameChar(Head[P]) && Name.size() < kMaxCharsetName)
        Name += Head[P++];
    return LowerAscii(Name);
}

bool MeansUtf8(const std::string& Name) { return Name == "utf-8" || Name == "utf8"; }

bool MeansWindows1252(const std::string& Name) {
    return Name == "windows-1252" || Name == "cp1252" || Name == "iso-8859-1" ||
           Name == "iso8859-1" || Name == "latin1" || Name == "us-ascii" || Name == "ascii";
}

// Converts through iconv; false when the charset is unknown to it. Undefined input bytes
// become U+FFFD.
bool IconvToUtf8(const std::string& Charset, std::string_view In, std::string& Out) {
    iconv_t Cd = iconv_open("UTF-8", Charset.c_str());
    // Out is still untouched here, so the caller can fall back to another reading.
    if (Cd == reinterpret_cast<iconv_t>(-1)) return false;
    Out.clear();
    Out.reserve(In.size() + In.size() / 2);
    char* InP = const_cast<char*>(In.data());
    std::size_t InLeft = In.size();
    char Chunk[8192];
    while (InLeft > 0) {
        char* OutP = Chunk;
        std::size_t OutLeft = sizeof Chunk;
        // iconv moves both pointers and both counts even when it fails, so what it wrote before an
        // error is appended before the result is looked at.
        const std::size_t Rc = iconv(Cd, &InP, &InLeft, &OutP, &OutLeft);
        Out.append(Chunk, static_cast<std::size_t>(OutP - Chunk));
        if (Rc == static_cast<std::size_t>(-1)) {
            // The chunk is full: InP already stands at the first unconverted byte, and the next
            // turn starts with an empty chunk.
            if (errno == E2BIG) continue;
            // An undefined or cut-off sequence: one replacement character, one byte skipped.
            Out += "\xEF\xBF\xBD";
            ++InP;
            --InLeft;
            // Puts the converter back into its initial shift state, so the bytes after the bad one
            // are not read in a half-finished state.
            iconv(Cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* OutP = Chunk;
    std::size_t OutLeft = sizeof Chunk;
    // A call without input writes out what the converter still holds back; without it the last
    // character could be lost in some charsets.
    iconv(Cd, nullptr, nullptr, &OutP, &OutLeft);
    Out.append(Chunk, static_cast<std::size_t>(OutP - Chunk));
    iconv_close(Cd);
    return true;
}

std::string Utf16ToUtf8(std::string_view Bytes, bool BigEndian) {
    std::u16string W;
    W.reserve(Bytes.size() / 2);
    // An odd last byte has no partner and is dropped.
    for (std::size_t I = 0; I + 1 < Bytes.size(); I += 2) {
        const auto A = static_cast<unsigned char>(Bytes[I]);
        const auto B = static_cast<unsigned char>(Bytes[I + 1]);
        // The bytes 41 00 give 0x0041 in little-endian order, 00 41 the same in big-endian order.
        W += static_cast<char16_t>(BigEndian ? (A << 8 | B) : (B << 8 | A));
    }
    return WideToUtf8(W);
}

}  // namespace

namespace {

// The decision of DetectPageCharset with the byte test's answer given (-1: not made yet).
TPageCharset Detect(std::string_view Page, std::string& Name, int& Kind) {
    Name.clear();
    // A byte-order mark outranks any declaration. These returns leave Kind at -1, so the caller
    // must make the byte test itself if it needs one.
    if (Page.starts_with("\xEF\xBB\xBF")) return TPageCharset::Utf8;
    if (Page.starts_with("\xFF\xFE")) return TPageCharset::Utf16LE;
    if (Page.starts_with("\xFE\xFF")) return TPageCharset::Utf16BE;
    const std::string_view Head = Page.substr(0, kCharsetScanBytes);
    const std::string Lower = LowerAscii(Head);
    std::string Declared = ValueAfter(Head, Lower, "charset=");
    if (Declared.empty() && Lower.starts_with("<?xml"))
        Declared = ValueAfter(Head, Lower, "encoding=");
    // A page in bytes cannot be UTF-16 whatever it says; browsers read such a claim as UTF-8.
    if (!Declared.empty() && !MeansUtf8(Declared) && !MeansWindows1252(Declared) &&
        !Declared.starts_with("utf-16") && !Declared.starts_with("utf-32")) {
        // The name is not checked here; whether iconv knows it shows when the page is converted.
        Name = Declared;
        return TPageCharset::Declared;
    }
    if (MeansWindows1252(Declared)) return TPageCharset::Windows1252;
    // Pages declared as UTF-8, UTF-16 or UTF-32 and pages that name nothing get here. The test
    // covers the whole page, not just Head, and its answer goes back through Kind to spare the
    // caller a second scan.
    Kind = Utf8Kind(Page);
    return Kind == 2 ? TPageCharset::Windows1252 : TPageCharset::Utf8;
}

}  // namespace

TPageCharset DetectPageCharset(std::string_view Page, std::string& Name) {
    int Kind = -1;
    return Detect(Page, Name, Kind);
}

std::string Windows1252ToUtf8(std::string_view Bytes) {
    std::string Out;
    Out.reserve(Bytes.size() + Bytes.size() / 8);
    for (const char C : Bytes) {
        const auto B = static_cast<unsigned char>(C);
        if (B < 0x80) {
            Out += C;
        } else if (B < 0xA0) {
            // Byte 0x80 gives U+20AC, written as E2 82 AC; 0x81 has a 0 in the table and gives
            // U+FFFD.
            const char16_t U = kCp1252High[B - 0x80];
            AppendUtf8(Out, U ? U : 0xFFFD);
        } else {
            // From 0xA0 on the byte equals the code point: 0xE9 is U+00E9, written as C3 A9.
            AppendUtf8(Out, B);
        }
    }
    return Out;
}

std::string PageToUtf8(std::string_view Page) {
    std::string Name;
    int Kind = -1;
    switch (Detect(Page, Name, Kind)) {
        case TPageCharset::Utf16LE: return Utf16ToUtf8(Page.substr(2), false);
        case TPageCharset::Utf16BE: return Utf16ToUtf8(Page.substr(2), true);
        case TPageCharset::Declared: {
            std::string Out;
            // This fails only for a charset iconv cannot open; bad bytes inside the page do not
            // lead to the fallback.
            if (IconvToUtf8(Name, Page, Out)) return Out;
            return Utf8Kind(Page) == 2 ? Windows1252ToUtf8(Page) : std::string(Page);
        }
        case TPageCharset::Windows1252: return Windows1252ToUtf8(Page);
        case TPageCharset::Utf8:
            if (Page.starts_with("\xEF\xBB\xBF")) {
                Page.remove_prefix(3);
                Kind = -1;
            }
            // A declared UTF-8 page with broken bytes is read as Windows-1252 rather than
            // handing malformed text on.
            if (Kind < 0) Kind = Utf8Kind(Page);
            // Without a mark, Detect has already ruled out 2, so the Windows-1252 branch is taken
            // only when malformed bytes follow a mark.
            return Kind == 2 ? Windows1252ToUtf8(Page) : std::string(Page);
    }
    return std::string(Page);
}

void MakePageUtf8(std::string& Page) {
    std::string Name;
    int Kind = -1;
    if (Detect(Page, Name, Kind) != TPageCharset::Utf8) {
        // PageToUtf8 decides the encoding again and builds a separate string, so its view of Page
        // stays valid until the assignment.
        Page = PageToUtf8(Page);
        return;
    }
    std::size_t Bom = 0;
    if (Page.starts_with("\xEF\xBB\xBF")) {
        Bom = 3;
        Kind = -1;
    }
    if (Kind < 0) Kind = Utf8Kind(std::string_view(Page).substr(Bom));
    if (Kind == 2) Page = Windows1252ToUtf8(std::string_view(Page).substr(Bom));
    else Page.erase(0, Bom);
}

}  // namespace tw
