// The MHT writer: the file as a mail reader takes it apart, and its edge cases.
#include "tools/mht_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tw {
namespace {

// A full line has 76 characters and carries 57 bytes, since every 3 bytes become 4 characters. The
// cases sit on both sides of that border: 57 bytes fill one line, and the 58th starts a second
// line of 4 characters, padding included.
TEST(MhtWriter, Base64Lines) {
    struct Case {
        std::size_t Bytes;
        std::size_t Lines;
        std::size_t LastLength;
    };
    for (const Case C : {Case{0, 0, 0}, Case{1, 1, 4}, Case{57, 1, 76}, Case{58, 2, 4},
                         Case{114, 2, 76}, Case{115, 3, 4}}) {
        const std::string Text = MhtBase64Lines(std::string(C.Bytes, 'x'));
        // Last is the offset at which the last line starts. For 58 bytes the text is 76 + 2 + 4 =
        // 82 characters, the break is at 76, Last becomes 78, and 82 - 78 = 4.
        std::size_t Lines = Text.empty() ? 0 : 1, Last = 0;
        for (std::size_t P = Text.find("\r\n"); P != std::string::npos; P = Text.find("\r\n", P + 2)) {
            ++Lines;
            Last = P + 2;
        }
        EXPECT_EQ(Lines, C.Lines) << C.Bytes;
        EXPECT_EQ(Text.size() - Last, C.LastLength) << C.Bytes;
        // Breaks stand between lines only, so the caller has to add one after the text. The length
        // test keeps substr in range for the empty text.
        EXPECT_NE(Text.substr(Text.size() < 2 ? 0 : Text.size() - 2), "\r\n") << C.Bytes;
    }
    EXPECT_EQ(MhtBase64Lines("Man"), "TWFu");
    // The explicit length keeps the zero byte, at which a plain C string would end. Two bytes give
    // three characters and one "=".
    EXPECT_EQ(MhtBase64Lines(std::string("\xff\x00", 2)), "/wA=");
}

TEST(MhtWriter, PartNamesAndLocations) {
    EXPECT_EQ(TMHT::PartLocation("www.a.com\\dir\\page.htm"), "http://www.a.com/dir/page.htm");
    EXPECT_EQ(TMHT::PartLocation("https@www.a.com\\x.css"), "https://www.a.com/x.css");
    // The name is what follows the last backslash, cut at the "@" that stands for the "?" of a
    // URL. Percent escapes are left undecoded.
    EXPECT_EQ(TMHT::PartName("www.a.com\\list.php@id=3"), "list.php");
    EXPECT_EQ(TMHT::PartName("www.a.com\\dir\\a%20b.gif"), "a%20b.gif");
}

TEST(MhtWriter, AWriterWithoutPartsOrAbandonedLeavesNoFile) {
    twtest::TempDir Dir;
    { TMHT M(Dir.str(), "none.mht"); }
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "none.mht"));
    {
        TMHT M(Dir.str(), "gone.mht");
        // A part is accepted first, so that Abandon has something to discard.
        ASSERT_TRUE(M.AddPart("<p>x</p>", "a.com\\x.htm", "S", "text/html"));
        M.Abandon();
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "gone.mht"));
    // The folder must be empty, which also rules out temporary files under other names.
    for (const auto& E : std::filesystem::directory_iterator(Dir.path()))
        ADD_FAILURE() << "left behind: " << E.path();
}

TEST(MhtWriter, MailReaderGivesBackEveryPart) {
    twtest::TempDir Dir;
    std::string Binary;
    // Since 7 and 256 share no factor, these 5000 bytes run through every byte value, including
    // zero and the line break characters.
    for (int I = 0; I < 5000; ++I) Binary += char(I * 7);
    twtest::WriteFileBytes(Dir.path() / "img.bin", Binary);
    {
        TMHT M(Dir.str(), "site.mht");
        ASSERT_TRUE(M.AddPart("<html><img src=\"a.gif\"></html>", "www.a.com\\index.htm",
                              "My site", "text/html; charset=utf-8"));
        // This title must not reach the header: the subject is checked against the title of the
        // first part.
        ASSERT_TRUE(M.AddPartFile(Dir.str() + "/img.bin", "www.a.com\\a.gif", "ignored", "image/gif"));
        // Exactly one full base64 line, with a query in its location.
        ASSERT_TRUE(M.AddPart(std::string(57, 'q'), "www.a.com\\q.txt@x=1", "", "text/plain"));
        ASSERT_TRUE(M.Finish());
    }
    const std::string File = twtest::ReadFileBytes(Dir.path() / "site.mht");
    EXPECT_NE(File.find("Subject: My site\r\n"), std::string::npos);
    // The outer header repeats the type of the first part without its charset parameter, and the
    // part's own header drops the parameter too.
    EXPECT_NE(File.find("type=\"text/html\"\r\n"), std::string::npos);
    EXPECT_NE(File.find("Content-Type: text/html;\r\n"), std::string::npos);
    EXPECT_EQ(File.find("charset"), std::string::npos);
    // Python's email package serves as an independent reader. For each part the script prints
    // location, file name, decoded length and content; hex keeps binary data on one line of text.
    // A failed assert ends it with a non-zero exit code.
    const std::string Script =
        "import email, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "assert m.get_content_type() == 'multipart/related', m.get_content_type()\n"
        "for p in m.get_payload():\n"
        "    sys.stdout.buffer.write(p['Content-Location'].encode() + b' ' + p.get_filename().encode() + b' ' + str(len(p.get_payload(decode=True))).encode() + b' ' + p.get_payload(decode=True).hex().encode() + b'\\n')\n";
    twtest::WriteFileBytes(Dir.path() / "read.py", Script);
    const auto R = twtest::RunProgram({"/usr/bin/python3", (Dir.path() / "read.py").string(),
                                       (Dir.path() / "site.mht").string()});
    ASSERT_EQ(R.exitCode, 0) << R.out;
    auto Hex = [](const std::string& S) {
        static const char* D = "0123456789abcdef";
        std::string H;
        // The unsigned type matters: a negative char would give a negative index into the digits.
        for (unsigned char C : S) { H += D[C >> 4]; H += D[C & 15]; }
        return H;
    };
    // Parts come back in the order they were added. The lengths are 30 for the page, 5000 for the
    // binary file and 57 for the text.
    EXPECT_EQ(R.out, "http://www.a.com/index.htm index.htm 30 " + Hex("<html><img src=\"a.gif\"></html>") + "\n" +
                         "http://www.a.com/a.gif a.gif 5000 " + Hex(Binary) + "\n" +
                         "http://www.a.com/q.txt?x=1 q.txt 57 " + Hex(std::string(57, 'q')) + "\n");
}

}  // namespace
}  // namespace tw
