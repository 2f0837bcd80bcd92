// Content classification and image dimensions: the parsable-content rules and their
// exceptions, Flash content, and image sizes read from pictures made by ImageMagick and
// OpenJPEG (compared with what identify reports), truncated data and hostile segment lengths.
#include "engine/content_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/image_dimensions.h"
#include "support/test_support.h"

using namespace tw;

namespace {

TEST(ContentClass, Parsable) {
    struct Case {
        const char* mime;
        const char* name;
        bool parsable;
    };
    const Case Cases[] = {
        {"", "c:\\dl\\host\\page", true},
        {"text/html", "x", true},
        {"application/xhtml+xml", "x", true},
        {"image/svg+xml", "x", true},
        {"application/json", "x", true},
        {"image/png", "x.png", false},
        {"application/octet-stream", "x.bin", false},
        // An FTP download without a type is parsed only when it is a page.
        {"", "c:\\dl\\ftp@host\\file.txt", false},
        {"", "c:\\dl\\ftp@host\\index.htm", true},
        {"", "C:\\DL\\FTP@HOST\\INDEX.HTML", true},
        // Scripts: parsed, except known libraries.
        {"application/javascript", "c:\\dl\\host\\app.js", true},
        {"application/javascript", "c:\\dl\\host\\jquery.js", false},
        {"application/javascript", "c:\\dl\\host\\myjquery.js", true},
        {"application/javascript", "c:\\dl\\host\\js\\jquery-3.1.js", false},
        {"application/x-javascript", "c:\\dl\\host\\JQuery.min.JS", false},
        {"text/javascript", "c:\\dl\\host\\lib\\gtm.js@id=1", false},
        {"text/javascript", "c:\\dl\\host\\GTM.JS", false},
        {"text/html", "c:\\dl\\host\\jquery\\page.js", true},  // not a script type
        // Names and type pairs.
        {"image/x", "x.swf", true},
        {"text/css", "x", true},
        {"text/plain", "x.ssi", true},
        {"text/plain", "x.xsl", true},
        {"text/plain", "x.txt", false},
        {"application/octet-stream", "x.js", true},
        {"application/octet-stream", "x.dtd", true},
        {"text/plain", "feed.xml", true},
        {"text/plain", "x.shtml", true},
        {"video/x-ms-asf", "x", true},
        {"x/y", "x.asx", true},
        {"video/quicktime", "x.mov", true},
        {"x/y", "x.pdf", true},
        {"x/y", "x.torrent", true},
        {"x/y", "x.asx@a=1", true},
        {"audio/x-pn-realaudio", "x", true},
        {"realaudio", "x.smil", true},
        {"text/plain", "x.json", true},
        {"x/y", "list.m3u8", true},
        {"audio/x-mpegurl", "x", true},
        {"text/plain", "x.class", true},
        {"image/gif", "x.class", false},
        {"application/x-dmbproject", "x", true},
        {"model/vrml", "x", true},
        {"x/y", "x.ivr", true},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(IsParsableContent(C.mime, C.name), C.parsable) << C.mime << " " << C.name;
    // Names of every length around the point where the lowered name no longer fits on the
    // stack answer by their ending in any letter case.
    for (std::size_t Length = 240; Length <= 280; ++Length) {
        const auto Named = [&](std::string_view Ending) {
            // The prefix has 6 characters, the ending its own length, and the D's fill the rest.
            // For length 240 and the 10 characters of \LIST.M3U8 that is 224 D's. The ending has
            // to be shorter than Length - 6, as the subtraction is unsigned.
            return "C:\\DL\\" + std::string(Length - 6 - Ending.size(), 'D') + std::string(Ending);
        };
        EXPECT_TRUE(IsParsableContent("x/y", Named("\\LIST.M3U8"))) << Length;
        EXPECT_TRUE(IsParsableContent("x/y", Named("\\Doc.Pdf"))) << Length;
        // Differs from a known ending in its last letter, so a comparison that stops early or
        // reads a cut name would be noticed.
        EXPECT_FALSE(IsParsableContent("x/y", Named("\\DOC.PDX"))) << Length;
        // The library exception must hold for long names as well, although the .JS ending alone
        // would make the file parsable.
        EXPECT_FALSE(IsParsableContent("application/javascript", Named("\\JQUERY.JS"))) << Length;
        EXPECT_TRUE(IsParsableContent("application/javascript", Named("\\APP.JS"))) << Length;
        // Guards the helper itself: if its arithmetic were off, the lengths around the limit would
        // not be the ones tested.
        ASSERT_EQ(Named(".x").size(), Length);
    }
}

// The rules on a name's ending look at the local name in any letter case, or at the URL's path
// when a query gives the local name a tail of its own; the content type decides which endings
// count.
TEST(ContentClass, EndingsOfNamesAndUrlPaths) {
    struct Case {
        const char* mime;
        const char* name;
        const char* url;
        bool parsable;
    };
    const Case Cases[] = {
        {"image/png", "c:\\dl\\h\\x.CSS", "", true},
        {"image/png", "c:\\dl\\h\\x.css", "http://h/x.css", true},
        {"image/png", "c:\\dl\\h\\site.css@v=2", "http://h/site.css?v=2", true},
        {"image/png", "c:\\dl\\h\\get.php@f=a.css", "http://h/get.php?f=a.css", false},
        // With a query the name's ending says nothing.
        {"image/png", "c:\\dl\\h\\x.css", "http://h/x.png?q", false},
        {"image/png", "c:\\dl\\h\\x.png", "http://h/x.PDF#frag", true},
        {"image/png", "c:\\dl\\h\\a", "http://h/a#b?c.css", false},
        {"image/png", "c:\\dl\\h\\a", "http://h/b.css#x?y", true},
        {"image/png", "c:\\dl\\h\\x.png", "http://h/x.png", false},
        // Endings that count for some types only.
        {"text/plain", "x.JSON", "", true},
        {"image/gif", "x.json", "", false},
        {"text/plain", "x.rt", "", true},
        {"image/gif", "x.rt", "", false},
        {"text/plain", "sitemapxml", "", true},
        {"text/plain", "x.wma", "", true},
        {"application/octet-stream", "x.SMIL", "", true},
        {"audio/realaudio", "x.smil", "", true},
        {"text/plain", "x.smil", "", false},
        {"application/octet-stream", "x.toc", "", true},
        {"text/plain", "x.toc", "", false},
        {"application/x-authorware-map", "x.aam", "", true},
        {"application/x-authorware-map", "x.wpa", "", true},
        {"text/plain", "x.Class", "", true},
        {"image/gif", "x.wpa", "", false},
        // Endings that count for every type.
        {"x/y", "x.m3u", "", true},
        {"x/y", "x.RPM", "", true},
        {"x/y", "x.nsc", "", true},
        {"x/y", "x.ram", "", true},
        {"x/y", "x.torrent", "", true},
        {"x/y", "xtorrent", "", false},
        {"x/y", "x.tor", "", false},
        {"x/y", "X.ASX@A=1", "", true},
        {"x/y", "a.asx@b\\c.gif", "", true},
        {"x/y", "a.asx\\c.gif", "", false},
        // Types that count whatever the name.
        {"text/html; charset=utf-8", "x.png", "http://h/x.png?q", true},
        {"", "x", "http://h/?q", true},
        // The exceptions hold with a URL too.
        {"", "C:\\DL\\FTP@HOST\\notes.txt", "ftp://host/notes.txt", false},
        {"text/javascript", "c:\\dl\\h\\jquery.js@v=3", "http://h/jquery.js?v=3", false},
        {"text/javascript", "c:\\dl\\h\\app.js@v=3", "http://h/app.js?v=3", true},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(IsParsableContent(C.mime, C.name, C.url), C.parsable)
            << C.mime << " " << C.name << " " << C.url;
}

// The path of a URL ends at its first "?" or "#", whichever comes first; a piece of every URL
// cut at every place answers as the search for the first of the two.
TEST(ContentClass, UrlPathEndsAtQueryOrFragment) {
    const std::string Urls[] = {"http://h/a/b.css?v=2#x", "http://h/a#b?c", "http://h/p.html",
                                "?", "#", "", "get.php?f=a.css", "http://h/x##?"};
    for (const std::string& U : Urls)
        for (size_t Cut = 0; Cut <= U.size(); ++Cut) {
            // A view into the string without a closing zero at the cut: a search that ran on past
            // the piece would find the "?" or "#" behind it and give a different answer.
            const std::string_view Piece = std::string_view(U).substr(0, Cut);
            // A plain library search serves as the reference. When it finds neither character the
            // whole piece is expected back.
            const size_t End = Piece.find_first_of("?#");
            EXPECT_EQ(tw::UrlPathPart(Piece), End == std::string_view::npos ? Piece : Piece.substr(0, End))
                << Piece;
        }
    // Fixed results in addition to the comparison above, one with "?" first and one with "#"
    // first, so the expectation does not hang on the reference search alone.
    EXPECT_EQ(tw::UrlPathPart("http://h/a/b.css?v=2#x"), "http://h/a/b.css");
    EXPECT_EQ(tw::UrlPathPart("http://h/a#b?c"), "http://h/a");
}

// Either the type or the ending is enough: an empty type with MOVIE.SWF counts, in capitals too.
// The ending must close the name, so x.swf.htm is an ordinary page.
TEST(ContentClass, Flash) {
    EXPECT_TRUE(IsFlashContent("application/x-shockwave-flash", "x"));
    EXPECT_TRUE(IsFlashContent("application/x-director", "x.dcr"));
    EXPECT_TRUE(IsFlashContent("", "MOVIE.SWF"));
    EXPECT_FALSE(IsFlashContent("text/html", "x.swf.htm"));
}

// ---- Image dimensions
// ---------------------------------------------------------------------------------

bool Dims(std::string_view Type, const std::string& Data, std::int32_t& W, std::int32_t& H) {
    // Passes the string's bytes with their exact count, so zero bytes inside the data do not end
    // it. Whether W and H are written is left to the called function.
    return GetImageDimensions(Type, reinterpret_cast<const std::uint8_t*>(Data.data()),
                              Data.size(), W, H);
}

std::string RunTool(const std::vector<std::string>& Argv) {
    const twtest::RunResult R = twtest::RunProgram(Argv);
    // A failed tool is recorded but does not stop the test here; the output is still returned, and
    // the caller's own checks go on with it.
    EXPECT_EQ(R.exitCode, 0) << Argv[0];
    return R.out;
}

// The pictures come from outside programs, so the expected sizes do not depend on the code under
// test. They live in Dir, which each test gets anew.
class ImageDimensions : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* P : {"convert", "identify", "opj_compress"})
            ASSERT_TRUE(twtest::HaveProgram(P)) << P << " is needed (scripts/deps/h16.apt)";
    }
    // Makes a picture of W x H with convert (extra options before the output name).
    std::string Make(const std::string& Name, int W, int H,
                     const std::vector<std::string>& Options = {}) {
        const std::string Out = (Dir.path() / Name).string();
        std::vector<std::string> Argv = {"convert", "-size", std::to_string(W) + "x" +
                                                                  std::to_string(H),
                                         "gradient:red-blue"};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        Argv.push_back(Out);
        RunTool(Argv);
        return Out;
    }
    // Goes through an uncompressed PPM, which opj_compress can read. The ending of the output
    // picks the form: .jp2 wraps the data in boxes, .j2k is the bare code stream.
    std::string MakeJpeg2000(const std::string& Name, int W, int H) {
        const std::string Ppm = Make(Name + ".ppm", W, H);
        const std::string Out = (Dir.path() / Name).string();
        RunTool({"opj_compress", "-i", Ppm, "-o", Out});
        return Out;
    }
    // What identify reports: "W H".
    static std::string Identify(const std::string& File) {
        // The format string gives two numbers with one space and no line end, the same text the
        // tests build from W and H.
        return RunTool({"identify", "-format", "%w %h", File});
    }
    twtest::TempDir Dir;
};

TEST_F(ImageDimensions, PicturesAgreeWithIdentify) {
    struct Case {
        std::string file;
        const char* type;
    };
    // Covers several type names for one format: image/jpeg, image/jpg and image/pjpeg. The Plane
    // option makes progressive JPEGs, which use another frame marker. The width 3000 is 0x0BB8 and
    // so needs both bytes of its field.
    const std::vector<Case> Cases = {
        {Make("a.gif", 400, 300), "image/gif"},
        {Make("a.png", 123, 45), "image/png"},
        {Make("a.bmp", 70, 20), "image/bmp"},
        {Make("a.jpg", 640, 480), "image/jpeg"},
        {Make("p.jpg", 333, 222, {"-interlace", "Plane"}), "image/jpg"},
        {Make("big.jpg", 3000, 17, {"-interlace", "Plane"}), "image/pjpeg"},
        {MakeJpeg2000("a.jp2", 77, 33), "image/jp2"},
        {MakeJpeg2000("a.j2k", 90, 40), "image/j2k"},
    };
    for (const Case& C : Cases) {
        const std::string Data = twtest::ReadFileBytes(C.file);
        // Minus one cannot be a real size, so a call that returned true without setting the values
        // would not match identify.
        std::int32_t W = -1, H = -1;
        ASSERT_TRUE(Dims(C.type, Data, W, H)) << C.file;
        EXPECT_EQ(std::to_string(W) + " " + std::to_string(H), Identify(C.file)) << C.file;
    }
    // A GIF's size is in its first ten bytes.
    const std::string Gif = twtest::ReadFileBytes(Cases[0].file).substr(0, 10);
    std::int32_t W = 0, H = 0;
    ASSERT_TRUE(Dims("image/gif", Gif, W, H));
    EXPECT_EQ(W, 400);
    EXPECT_EQ(H, 300);
}

TEST_F(ImageDimensions, BitmapStoredTopDown) {
    const std::string File = Make("down.bmp", 31, 7);
    std::string Data = twtest::ReadFileBytes(File);
    // The height field takes bytes 22 to 25, so the data must reach beyond them before they are
    // overwritten.
    ASSERT_GT(Data.size(), 26u);
    // Height -7: the rows stored top-down (identify reads the same picture size).
    const std::int32_t Neg = -7;
    // Stores the height low byte first: -7 is 0xFFFFFFF9 and becomes F9 FF FF FF. The conversion
    // to unsigned makes the shift work on plain bits.
    for (int I = 0; I < 4; ++I) Data[22 + I] = char((std::uint32_t(Neg) >> (8 * I)) & 0xFF);
    // The changed bytes go to a second file so that identify judges the same data as the function
    // under test.
    twtest::WriteFileBytes(Dir.path() / "down2.bmp", Data);
    std::int32_t W = 0, H = 0;
    ASSERT_TRUE(Dims("image/bmp", Data, W, H));
    EXPECT_EQ(std::to_string(W) + " " + std::to_string(H),
              Identify((Dir.path() / "down2.bmp").string()));
}

TEST_F(ImageDimensions, TruncatedDataNeverReadsPastItsEnd) {
    // Every prefix of every picture: either no answer or the right one.
    const std::vector<std::pair<std::string, const char*>> Files = {
        {Make("t.gif", 40, 30), "image/gif"},
        {Make("t.png", 41, 31), "image/png"},
        {Make("t.bmp", 42, 32), "image/bmp"},
        {Make("t.jpg", 43, 33), "image/jpeg"},
        {Make("tp.jpg", 44, 34, {"-interlace", "Plane"}), "image/jpeg"},
        {MakeJpeg2000("t.jp2", 45, 35), "image/jp2"},
        {MakeJpeg2000("t.j2k", 46, 36), "image/j2k"},
    };
    for (const auto& [File, Type] : Files) {
        const std::string All = twtest::ReadFileBytes(File);
        std::int32_t FW = 0, FH = 0;
        // The whole file must give an answer first; its size is then the one right answer for the
        // shorter pieces.
        ASSERT_TRUE(Dims(Type, All, FW, FH)) << File;
        // Longer files are tried up to their first 4096 bytes. Each step copies the piece anew, so
        // the work grows with the square of this limit.
        const std::size_t Limit = std::min<std::size_t>(All.size(), 4096);
        for (std::size_t N = 0; N < Limit; ++N) {
            // An exact-size copy, so that the sanitizer sees any read beyond it.
            std::vector<std::uint8_t> Buf(All.begin(), All.begin() + std::ptrdiff_t(N));
            std::int32_t W = -1, H = -1;
            if (GetImageDimensions(Type, Buf.data(), Buf.size(), W, H)) {
                EXPECT_EQ(W, FW) << File << " at " << N;
                EXPECT_EQ(H, FH) << File << " at " << N;
            } else {
                // A refusal must leave both values alone: they still hold the -1 from before the
                // call, not a half-read size.
                EXPECT_EQ(W, -1);
                EXPECT_EQ(H, -1);
            }
        }
    }
}

TEST_F(ImageDimensions, ProgressiveJpegBeforeItsFrameHeaderArrived) {
    const std::string All =
        twtest::ReadFileBytes(Make("late.jpg", 50, 40, {"-interlace", "Plane"}));
    // FF C2 opens the frame header of a progressive JPEG, which holds the picture size.
    const std::size_t Sof = All.find("\xFF\xC2");
    ASSERT_NE(Sof, std::string::npos);
    std::int32_t W = 0, H = 0;
    EXPECT_FALSE(Dims("image/jpeg", All.substr(0, Sof), W, H));
    // Nine bytes reach just to the end of the width: marker 2, length 2, precision 1, height 2,
    // width 2. The answer must not wait for the rest of the header.
    EXPECT_TRUE(Dims("image/jpeg", All.substr(0, Sof + 9), W, H));
    EXPECT_EQ(W, 50);
    EXPECT_EQ(H, 40);
}

TEST(ImageDimensionsBytes, HandMadeHeadersAndHostileLengths) {
    // Builds the data from numbers, so that zero bytes can stand inside it; a literal turned into
    // a string would end at the first one.
    auto B = [](std::initializer_list<int> Bytes) {
        std::string S;
        for (int X : Bytes) S += char(X);
        return S;
    };
    struct Case {
        const char* name;
        const char* type;
        std::string data;
        bool ok;
        std::int32_t w, h;
    };
    // A bitmap with the old 12-byte header: 14 bytes of file header, the header size 12, then
    // width and height in 2 bytes each, low byte first. 20 01 is 0x120 and 40 00 is 0x40. The 16
    // zeros bring it to 38 bytes; cut to 32, it is refused although the size fields are still
    // present.
    std::string Core = "BM" + std::string(12, '\0') + B({12, 0, 0, 0, 0x20, 0x01, 0x40, 0x00}) +
                       std::string(16, '\0');
    // The length of a JPEG or JPEG 2000 segment includes its own two bytes, so 0 and 1 are
    // impossible and must end the search instead of making it stand still or step back. Length 2
    // is an empty segment, and the frame behind it is found: height 00 20, then width 00 30. The
    // second JP2 box claims 4 bytes, fewer than its own 8-byte header, and is refused in the same
    // way.
    const std::vector<Case> Cases = {
        {"too short", "image/gif", "GIF89a\x01\x00\x01", false, 0, 0},
        {"gif type, other data", "image/gif", std::string(20, 'x'), false, 0, 0},
        {"png type, not a png", "image/png", "GIF89a" + std::string(30, '\0'), false, 0, 0},
        {"bmp core header", "image/bmp", Core, true, 0x120, 0x40},
        {"bmp too short for its header", "image/bmp", Core.substr(0, 32), false, 0, 0},
        {"jpeg length 0", "image/jpeg",
         B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00}) + std::string(20, '\0'), false, 0, 0},
        {"jpeg length 1", "image/jpeg",
         B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}) + std::string(20, '\0'), false, 0, 0},
        {"jpeg length 2 then frame", "image/jpeg",
         B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00,
            0x30}),
         true, 0x30, 0x20},
        {"jpeg no marker", "image/jpeg", std::string(20, 'A'), false, 0, 0},
        {"j2k length 0", "image/j2k",
         B({0xFF, 0x4F, 0xFF, 0x52, 0x00, 0x00}) + std::string(20, '\0'), false, 0, 0},
        {"j2k length 1", "image/j2k",
         B({0xFF, 0x4F, 0xFF, 0x52, 0x00, 0x01}) + std::string(20, '\0'), false, 0, 0},
        {"j2k size marker", "image/j2k",
         B({0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
            0x00, 0x80}),
         true, 0x100, 0x80},
        {"jp2 box of length 0 size", "image/jp2",
         B({0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 4, 'j', 'p', '2',
            'h'}),
         false, 0, 0},
        {"unknown type", "text/html", std::string(40, '\0'), false, 0, 0},
    };
    for (const Case& C : Cases) {
        std::int32_t W = -1, H = -1;
        EXPECT_EQ(Dims(C.type, C.data, W, H), C.ok) << C.name;
        // The sizes in refused rows are placeholders and are not compared.
        if (C.ok) {
            EXPECT_EQ(W, C.w) << C.name;
            EXPECT_EQ(H, C.h) << C.name;
        }
    }
}

}  // namespace
