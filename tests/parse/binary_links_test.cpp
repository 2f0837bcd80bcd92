/*
 * Checks the link finders for PDF files, QuickTime reference movies, station files and Java
 * classes, mostly on small inputs built in memory. The PDF and station finders get a lowercased
 * copy of the data, and the expected values keep the case of the original, so the copy must match
 * it byte for byte in length. The fixture builders put binary headers, length fields and text
 * together, passing explicit sizes where a literal holds NUL bytes. One test instead compiles Java
 * sources with javac and uses javap's listing of the constant pool as the reference for the class
 * reader.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "parse/java_class.h"
#include "parse/nsc_links.h"
#include "parse/pdf_links.h"
#include "support/test_support.h"

namespace tw {
namespace {

using V = std::vector<std::string>;

std::string Lowered(std::string S) {
    // Only the ASCII letters A to Z change, each in place, so an offset found in the result is
    // also valid in the input.
    for (auto& C : S)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    return S;
}

// Searches the lowered copy but cuts each value out of Raw at the same Begin and End, so the
// expected links keep their original case.
V PdfValues(const std::string& Raw) {
    const std::string Low = Lowered(Raw);
    V Out;
    for (const auto& L : FindPdfLinks(Low)) Out.push_back(Raw.substr(L.Begin, L.End - L.Begin));
    return Out;
}

TEST(FindPdfLinks, LinkForms) {
    const struct {
        std::string Raw;
        V Links;
    } Cases[] = {
        {"%PDF-1.4\n1 0 obj\r<</S/URI/URI(http://h/a.html)>>", {"http://h/a.html"}},
        {"%PDF-1.4\n(Hello) Tj\n(other.pdf) x", {"other.pdf"}},
        {"x /A << /URI (rel/page.htm) >>", {"rel/page.htm"}},
        {"x /Filespec /F (my file.pdf) >>", {"my file.pdf"}},
        {"x /FileSpec /F (unclosed.pdf", {}},
        {"x\n/URI (https://h/q?a=1) /URI/URI(http://h/b)", {"https://h/q?a=1", "http://h/b"}},
        {"x\n(http://h/ space) y", {}},  // a blank ends the value before ")"
        {"\n(\n(\n(((", {}},
        {"", {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(PdfValues(C.Raw), C.Links) << C.Raw;
}

// Opens 2000 values and closes none. A value needs its ")" to count, so the result is empty
// however many start.
TEST(FindPdfLinks, UnbalancedParenthesesEndCleanly) {
    std::string Raw = "%PDF-1.4\n";
    for (int I = 0; I < 2000; ++I) Raw += "\n(http://h/x";
    EXPECT_TRUE(PdfValues(Raw).empty());
}

// An octal escape takes at most three digits: "\1234" is octal 123, the letter S, followed by a
// plain 4. A single backslash at the end of the string has nothing to escape and stays as it is.
TEST(DecodePdfString, Escapes) {
    const std::pair<std::string, std::string> Cases[] = {
        {"http\\072\\057\\057h\\056com", "http://h.com"}, {"a\\(b\\)", "a(b)"},
        {"x\\\\y", "x\\y"}, {"t\\n", "t\n"}, {"\\0", std::string(1, '\0')}, {"end\\", "end\\"},
        {"\\1234", "S4"},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(DecodePdfString(In), Out) << In;
    // The finder returns the value with its escapes still in place; decoding is a separate step
    // that the caller makes with DecodePdfString.
    EXPECT_EQ(PdfValues("x\n/URI (http\\072\\057\\057h/a)"), (V{"http\\072\\057\\057h/a"}));
}

// The second argument is the room in bytes that the old value took. A shorter link is filled up
// with NULs to exactly that size, so the offsets of the bytes after it stay put.
TEST(PdfLinkReplacement, NeverLongerThanTheValue) {
    EXPECT_EQ(PdfLinkReplacement("a.htm", 8), std::string("a.htm\0\0\0", 8));
    EXPECT_EQ(PdfLinkReplacement("abcdefgh", 8), "abcdefgh");
    EXPECT_EQ(PdfLinkReplacement("abcdefghi", 8), std::nullopt);
    EXPECT_EQ(PdfLinkReplacement("", 8), std::nullopt);
    // Parentheses and backslashes are refused even though these links fit in 20 bytes, as such
    // characters have a meaning of their own inside a PDF string.
    EXPECT_EQ(PdfLinkReplacement("a(1).htm", 20), std::nullopt);
    EXPECT_EQ(PdfLinkReplacement("a\\b", 20), std::nullopt);
}

// The explicit size of 16 is needed because the literal starts with a NUL, which would otherwise
// end it at once. "rmra" lies at offsets 12 to 15.
std::string QtHeader() { return std::string("\0\0\0\x40moov\0\0\0\x38rmra", 16); }

// The name's length comes just before it, as four bytes with the highest first. Ref's Extra says
// whether that length counts the closing NUL: "low/small.mov" is stored as 13 with Extra 0 and
// would be 14 with Extra 1. Both ways of counting must be accepted.
TEST(FindQuickTimeRefs, LengthPrefixedMovNames) {
    auto Ref = [](const std::string& Url, int Extra) {
        std::string S = "rdrf\0\0\0\0url ";
        S += std::string(3, '\0');
        S += static_cast<char>(Url.size() + Extra);
        return S + Url + std::string(1, '\0');
    };
    const std::string A = QtHeader() + Ref("http://h/big.mov", 1) + Ref("low/small.mov", 0) +
                          Ref("rtsp://h/s.mov", 1) + Ref("rtsp://h:554/p.mov", 1) + Ref("file:///c/x.mov", 1);
    // Only names without a scheme and rtsp:// addresses (a colon other than rtsp's ends the walk).
    EXPECT_EQ(FindQuickTimeRefs(A), (V{"low/small.mov", "rtsp://h/s.mov"}));
    // Lengths that lie, and no "rmra" atom.
    const std::string Liar = QtHeader() + std::string(3, '\0') + "\xF0" + "x.mov" + std::string(1, '\0');
    // The length byte 0xF0 claims 240 bytes for a name of five, so the name is dropped.
    EXPECT_TRUE(FindQuickTimeRefs(Liar).empty());
    std::string NoRmra = A;
    // Offset 12 is the first letter of "rmra". The references are untouched, but without that atom
    // none of them is reported.
    NoRmra[12] = 'x';
    EXPECT_TRUE(FindQuickTimeRefs(NoRmra).empty());
    EXPECT_TRUE(FindQuickTimeRefs(".mov").empty());
    // Here the four bytes in front of ".mov" are the letters "rmra" and not a length that fits.
    EXPECT_TRUE(FindQuickTimeRefs(QtHeader() + ".mov").empty());
}

TEST(HasStreamScheme, Schemes) {
    for (const char* U : {"HTTP://x", "mmst://x", "flex://x", "pnm://x", "ftp://x"})
        EXPECT_TRUE(HasStreamScheme(U)) << U;
    for (const char* U : {"file:///x", "x.mov", "http:/x", ""}) EXPECT_FALSE(HasStreamScheme(U)) << U;
}

// Right for ASCII input only: each character becomes a zero byte and the character itself, so "h"
// gives 00 68.
std::string Utf16Be(std::string_view S) {
    std::string R;
    for (const char C : S) {
        R += '\0';
        R += C;
    }
    return R;
}

TEST(FindNscAddresses, EncodedAddresses) {
    // The blanks around the address and the two zero bytes at its end must be gone from the
    // result. The input is 17 characters of two bytes plus 2, or 36 bytes; as a multiple of three
    // it needs no base64 padding.
    const std::string Enc = AltBase64Encode(Utf16Be(" http://h/stream ") + std::string(2, '\0'));
    // Two marker bytes, 01 00, stand before the text here and must not show up in the address.
    const std::string Marked = AltBase64Encode(std::string("\x01\0", 2) + Utf16Be("mms://h/s"));
    const std::string Text = "[Address]\r\nUnicast URL=" + Enc + "\r\nunicast url=" + Marked +
                             "\r\nunicast url=abc{}\r\n";
    ASSERT_EQ(Enc.find_first_not_of(
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ{}"),
              std::string::npos)
        << "the fixture must stay within the station-file alphabet";
    // The key is matched in the lowered text, but the value has to come from the original: upper
    // and lower case letters are different digits in this encoding. The third line, "abc{}", stays
    // within the alphabet yet gives no address.
    EXPECT_EQ(FindNscAddresses(Lowered(Text), Text), (V{"http://h/stream", "mms://h/s"}));
}

// ---- Java class files ----------------------------------------------------------------------

std::string RunOut(const std::string& Cmd) {
    std::string Out;
    // Only standard output is captured, so callers add 2>&1 to see error messages too. A failed
    // popen looks the same as a command that printed nothing.
    FILE* P = popen(Cmd.c_str(), "r");
    if (!P) return Out;
    std::array<char, 4096> Buf{};
    std::size_t N;
    while ((N = fread(Buf.data(), 1, Buf.size(), P)) > 0) Out.append(Buf.data(), N);
    // The exit status is dropped here; a caller that needs it has the shell print it, as the javac
    // call does with "echo rc=$?".
    pclose(P);
    return Out;
}

TEST(ReadJavaClassRefs, MatchesJavapOnCompiledFixtures) {
    twtest::TempDir Dir;
    const std::string D = Dir.str();
    std::filesystem::create_directories(D + "/src/app");
    std::filesystem::create_directories(D + "/src/other");
    twtest::WriteFileBytes(D + "/src/other/Helper.java",
                           "package other; public class Helper { public static int twice(int x) { return 2 * x; } }\n");
    // The source is picked for its constant pool: a long and a double, which take two index
    // numbers each, a lambda, which brings in method handle and dynamic call entries, a class of
    // another package, an array type, and strings that do and do not look like files.
    twtest::WriteFileBytes(D + "/src/app/Main.java",
                           "package app;\n"
                           "import java.util.function.IntSupplier;\n"
                           "public class Main {\n"
                           "  static final long BIG = 123456789012345L;\n"
                           "  static final double D = 3.25;\n"
                           "  long l = System.nanoTime(); double d = Math.random();\n"
                           "  Widget w = new Widget();\n"
                           "  String img = \"images/logo.gif\"; String ver = \"1.5\"; String u = \"x:y.gif\";\n"
                           "  int go() { IntSupplier s = () -> other.Helper.twice((int) (l + d));\n"
                           "    return s.getAsInt(); }\n"
                           "}\n"
                           "class Widget { other.Helper[] hs; }\n");
    const std::string Javac = RunOut("javac -d '" + D + "/out' '" + D + "/src/app/Main.java' '" + D +
                                     "/src/other/Helper.java' 2>&1; echo rc=$?");
    ASSERT_NE(Javac.find("rc=0"), std::string::npos) << "javac is needed: " << Javac;
    const std::string Class = twtest::ReadFileBytes(D + "/out/app/Main.class");
    ASSERT_GT(Class.size(), 10u);
    // The class names javap lists in the constant pool.
    const std::string Javap = RunOut("javap -v '" + D + "/out/app/Main.class' 2>&1");
    ASSERT_NE(Javap.find("Constant pool"), std::string::npos) << Javap;
    std::set<std::string> Expected;
    // Reads lines of the form "#7 = Class #8 // app/Widget" and keeps the text after "// ".
    for (std::size_t P = 0; (P = Javap.find("= Class", P)) != std::string::npos;) {
        const std::size_t E = Javap.find('\n', P);
        const std::size_t Slash = Javap.find("// ", P);
        std::string Name = Javap.substr(Slash + 3, E - Slash - 3);
        while (!Name.empty() && (Name.back() == ' ' || Name.back() == '\r')) Name.pop_back();
        // javap puts quotes around names that are not plain identifiers, such as array types.
        if (!Name.empty() && Name.front() == '"') Name = Name.substr(1, Name.size() - 2);
        if (!Name.starts_with("java") && Name.find('[') == std::string::npos) Expected.insert(Name);
        P = E;
    }
    // Without these two checks an empty Expected, say after a change in javap's layout, would let
    // the loop below pass without comparing anything.
    ASSERT_TRUE(Expected.count("app/Widget")) << Javap;
    ASSERT_TRUE(Expected.count("other/Helper")) << Javap;
    // A page in another folder: no name is shortened.
    const TJavaRefs R = ReadJavaClassRefs(Class, "host/site/");
    const std::set<std::string> Got(R.Classes.begin(), R.Classes.end());
    // The comparison goes one way, since the reader also takes names from descriptors and plain
    // texts that javap does not list as classes.
    for (const auto& E : Expected) EXPECT_TRUE(Got.count(E)) << E;
    for (const auto& G : Got) EXPECT_FALSE(G.starts_with("java")) << G;
    EXPECT_TRUE(std::count(R.Files.begin(), R.Files.end(), "images/logo.gif"));
    EXPECT_FALSE(std::count(R.Files.begin(), R.Files.end(), "1.5"));
    EXPECT_FALSE(std::count(R.Files.begin(), R.Files.end(), "x:y.gif"));
    // The page's folder is the package's: its classes come from that folder.
    const TJavaRefs Own = ReadJavaClassRefs(Class, "host/app/");
    EXPECT_TRUE(std::count(Own.Classes.begin(), Own.Classes.end(), "Widget"));
    const auto Links = JavaClassLinks(Own, "", "host", "host/app/");
    EXPECT_TRUE(std::count(Links.begin(), Links.end(),
                           TJavaLink{"http://host/app/Widget.class", TExtractRow::Applet}));
    EXPECT_TRUE(std::count(Links.begin(), Links.end(),
                           TJavaLink{"http://host/app/images/logo.gif", TExtractRow::Param}));
    // Every prefix of the file reads without fault and finds no more than the whole file.
    for (std::size_t N = 0; N <= Class.size(); ++N) {
        // N runs from the empty input up to and including the full size, so the cut falls once at
        // each byte of each entry.
        const TJavaRefs Part = ReadJavaClassRefs(std::string_view(Class).substr(0, N), "host/site/");
        EXPECT_LE(Part.Classes.size(), R.Classes.size());
    }
}

// Count is written high byte first and is one more than the last index in use: a pool with a
// single text has a count of 2.
std::string Pool(std::uint16_t Count, const std::string& Entries) {
    std::string S("\xCA\xFE\xBA\xBE\0\0\0\x34", 8);
    S += static_cast<char>(Count >> 8);
    S += static_cast<char>(Count & 0xFF);
    return S + Entries;
}
// Builds a text entry: tag 1, a two-byte length with the high byte first, then the bytes. "q/R"
// becomes 01 00 03 and its three letters.
std::string Utf8(const std::string& T) {
    return std::string(1, '\x01') + static_cast<char>(T.size() >> 8) + static_cast<char>(T.size() & 0xFF) + T;
}

TEST(ReadJavaClassRefs, PoolWalk) {
    // A long before the texts takes two index numbers: the class reference #4 names "a/B".
    const std::string LongFirst =
        Pool(6, std::string("\x05\0\0\0\0\0\0\0\x07", 9) + Utf8("x") + std::string("\x07\0\x04", 3) + Utf8("a/Bx"));
    const auto R = ReadJavaClassRefs(LongFirst, "h/d/");
    EXPECT_TRUE(std::count(R.Classes.begin(), R.Classes.end(), "a/Bx"));
    // Modern tags (method handle, dynamic, module) walk with their real sizes.
    const std::string Modern = Pool(5, std::string("\x0F\x06\0\x01", 4) + std::string("\x12\0\0\0\0", 5) +
                                           std::string("\x13\0\x01", 3) + Utf8("Lpkg/Thing;"));
    // The three entries in front take 4, 5 and 3 bytes. With any of these sizes wrong the walk
    // would miss the start of the text and lose the name.
    EXPECT_EQ(ReadJavaClassRefs(Modern, "h/d/").Classes, (V{"pkg/Thing"}));
    // Not a class file; a pool count of 65535 over a short file; an unknown tag.
    EXPECT_TRUE(ReadJavaClassRefs("\xCA\xFE\xBA\xBF......", "h/").Classes.empty());
    // The walk ends where the bytes do and keeps what it has read so far.
    EXPECT_EQ(ReadJavaClassRefs(Pool(65535, Utf8("q/R")), "h/").Classes, (V{"q/R"}));
    // The size of an entry with an unknown tag cannot be told, so the walk stops there and the
    // text after it is not reported.
    EXPECT_TRUE(ReadJavaClassRefs(Pool(3, std::string("\x02\0\0", 3) + Utf8("q/R")), "h/").Classes.empty());
    // A descriptor of a platform class gives nothing; one of another package gives it.
    EXPECT_EQ(ReadJavaClassRefs(Pool(2, Utf8("(Ljava/lang/String;Lnet/x/Y;)V")), "h/").Classes, (V{"net/x/Y"}));
}

// The same text is read in two ways. As a class reference "dir/S" loses the page's folder and
// gives "S"; as plain text it stays whole, hence two names. When both ways agree, as for
// "other/S", the name is listed once.
TEST(ReadJavaClassRefs, NamesInThePagesFolderLoseOnlyThatFolder) {
    struct Row {
        const char* Text;
        V Classes;
    };
    // Texts read on a page in host/dir/: a class reference (#2 names #1) and a plain text.
    const Row Rows[] = {
        {"dir/S", {"S", "dir/S"}},
        {"dir/", {"dir/"}},  // nothing after the folder: no empty class name
        {"other/S", {"other/S"}},
        {"dir/a/S", {"dir/a/S"}},
    };
    for (const Row& R : Rows) {
        const std::string Class = Pool(3, Utf8(R.Text) + std::string("\x07\0\x01", 3));
        EXPECT_EQ(ReadJavaClassRefs(Class, "host/dir/").Classes, R.Classes) << R.Text;
        for (const auto& C : ReadJavaClassRefs(Class, "host/dir/").Classes) EXPECT_FALSE(C.empty());
    }
}

}  // namespace
}  // namespace tw
