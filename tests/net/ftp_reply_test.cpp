#include "net/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FtpReplyCodes, Table) {
    struct Case {
        const char* block;
        bool awaiting;
        int first;
        int second;
    } cases[] = {
        {"150 Opening\r\n226 Done\r\n", false, 1, 2},
        {"220-Welcome\r\n220 Ready\r\n", false, 2, 0},
        {"230 Logged in\r\n", false, 2, 0},
        {"331 Password\r\n", false, 3, 0},
        {"550 No such file\r\n", false, 5, 0},
        {"", false, 0, 0},
        {"abc", false, 0, 0},
        {"22", false, 0, 0},
        {"220", false, 0, 0},
        {"150-Opening\r\n", true, 1, 0},
        {"150-Opening\r\n", false, 0, 0},
        {"200 A\r\n200 B\r\n200 C\r\n", false, 2, 2},
        {"no code\r\n331 x\r\n", false, 3, 0},
        {"0xx bad\r\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        int second = -1;
        EXPECT_EQ(tw::ParseFtpReplyCodes(c.block, second, c.awaiting), c.first) << c.block;
        EXPECT_EQ(second, c.second) << c.block;
    }
}

std::vector<tw::FtpReply> FeedInPieces(const std::string& bytes, std::size_t split) {
    tw::FtpReplyReader reader;
    std::vector<tw::FtpReply> out;
    reader.Feed(std::string_view(bytes).substr(0, split), out);
    reader.Feed(std::string_view(bytes).substr(split), out);
    return out;
}

// A reply split at any byte gives the same replies as the whole.
TEST(FtpReplyReader, EverySplitPoint) {
    const std::string bytes =
        "220-Welcome\r\n220-second line\r\n220 Ready\r\n331 Password please\r\n"
        "150 Opening (12 bytes)\r\n226 Done\n";
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        auto out = FeedInPieces(bytes, split);
        ASSERT_EQ(out.size(), 4u) << split;
        EXPECT_EQ(out[0].code, 2);
        EXPECT_EQ(out[0].text, "220-Welcome\r\n220-second line\r\n220 Ready\r\n");
        EXPECT_EQ(out[1].code, 3);
        EXPECT_EQ(out[2].code, 1);
        EXPECT_EQ(out[3].code, 2);
        EXPECT_EQ(out[3].text, "226 Done\r\n");
    }
}

TEST(FtpReplyReader, BadInputIsBounded) {
    tw::FtpReplyReader reader;
    std::vector<tw::FtpReply> out;
    // A reply without CRLF is not complete.
    reader.Feed("220 Ready", out);
    EXPECT_TRUE(out.empty());
    // An overlong line is cut, never grown without bound.
    reader.Feed(std::string(100000, 'x'), out);
    reader.Feed("\r\n", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, 2);
    EXPECT_LE(out[0].text.size(), tw::kMaxFtpReplyLine + 2);
    // A multi-line reply that never ends keeps a bounded text.
    out.clear();
    reader.Feed("220-start\r\n", out);
    for (int i = 0; i < 10000; ++i) reader.Feed("more text of a long greeting\r\n", out);
    reader.Feed("220 end\r\n", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_LE(out[0].text.size(), tw::kMaxFtpReplyText);
    // A stray line is passed with code 0.
    out.clear();
    reader.Feed("hello\r\n", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, 0);
}

TEST(FtpPhrases, Lists) {
    EXPECT_TRUE(tw::HasLoginPhrase("530 Login incorrect."));
    EXPECT_TRUE(tw::HasLoginPhrase("530 NOT LOGGED IN"));
    EXPECT_TRUE(tw::HasLoginPhrase("530 This FTP server is anonymous only: Only anonymous logins are allowed"));
    EXPECT_FALSE(tw::HasLoginPhrase("530 Go away"));
    EXPECT_TRUE(tw::HasOneSessionPhrase("530 Not logged in: only one session allowed"));
    EXPECT_TRUE(tw::HasNotFoundPhrase("550 No such file or directory."));
    EXPECT_TRUE(tw::HasNotFoundPhrase("550 Can only retrieve regular files"));
    EXPECT_TRUE(tw::HasNotFoundPhrase("550 Prohibited file name"));
    EXPECT_TRUE(tw::HasNotFoundPhrase("550 Directory not found"));
    EXPECT_FALSE(tw::HasNotFoundPhrase("550 Permission denied"));
    EXPECT_TRUE(tw::HasDirectoryPhrase("550 f: not a plain file."));
}

TEST(FtpArgument, Decoding) {
    struct Case {
        const char* path;
        bool ok;
        const char* arg;
    } cases[] = {
        {"", true, ""},
        {"a/b.txt", true, "a/b.txt"},
        {"a%20b", true, "a b"},
        {"%20lead", true, "/ lead"},
        {" lead", true, "/ lead"},
        {"%41%42", true, "AB"},
        {"100%", true, "100%"},
        {"%zz", true, "%zz"},
        {"x%0d%0aDELE y", false, ""},
        {"x%0ay", false, ""},
        {"x%0Dy", false, ""},
        {"x%00y", false, ""},
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(tw::DecodeFtpArgument(c.path, out), c.ok) << c.path;
        EXPECT_EQ(out, c.arg) << c.path;
    }
}

TEST(FtpSizes, FromReplies) {
    EXPECT_EQ(tw::ParseFtpSizeReply("213 1234\r\n"), 1234);
    EXPECT_EQ(tw::ParseFtpSizeReply("213  1234\r\n"), -1);
    EXPECT_EQ(tw::ParseFtpSizeReply("213 12345678901234567890\r\n"), -1);
    EXPECT_EQ(tw::ParseFtpSizeReply("213 999999999999999999\r\n"), 999999999999999999);
    EXPECT_EQ(tw::ParseFtpSizeReply("213"), -1);
    EXPECT_EQ(tw::ParseFtpBytesReply("150 Opening BINARY mode data connection for f (1234 bytes)\r\n"),
              1234);
    EXPECT_EQ(tw::ParseFtpBytesReply("150 Opening ( bytes)"), -1);
    EXPECT_EQ(tw::ParseFtpBytesReply("150 Opening (99999999999999999999 bytes)"), -1);
    EXPECT_EQ(tw::ParseFtpBytesReply("150 Opening"), -1);
}

TEST(FtpPasv, Replies) {
    struct Case {
        const char* reply;
        bool ok;
        int port;
    } cases[] = {
        {"227 Entering Passive Mode (192,168,1,5,19,137)\r\n", true, 5001},
        {"227 Entering Passive Mode (127,0,0,1,4,0).\r\n", true, 1024},
        {"227 =127,0,0,1,0,21\r\n", true, 21},
        {"227 ( 127, 0, 0, 1, 0, 22 )\r\n", true, 22},
        {"227 Entering Passive Mode\r\n", false, 0},
        {"227 (1,2,3,4,5)\r\n", false, 0},
        {"227 (1,2,3,4,5,6,7)\r\n", false, 0},
        {"227 (256,0,0,1,1,1)\r\n", false, 0},
        {"227 (1,2,3,4,99999,1)\r\n", false, 0},
        {"227 (-1,2,3,4,5,6)\r\n", false, 0},
        {"227 (1,2,3,4,0,0)\r\n", false, 0},
        {"227 (", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t address = 0;
        int port = -1;
        EXPECT_EQ(tw::ParsePasvReply(c.reply, address, port), c.ok) << c.reply;
        if (c.ok) EXPECT_EQ(port, c.port) << c.reply;
    }
    std::uint32_t address = 0;
    int port = 0;
    ASSERT_TRUE(tw::ParsePasvReply("227 (10,1,2,3,0,1)", address, port));
    EXPECT_EQ(tw::FormatPortArgument(address, 5001), "10,1,2,3,19,137");
}

TEST(FtpUser, Argument) {
    EXPECT_EQ(tw::FtpUserArgument("", false, "h", 21), "anonymous");
    EXPECT_EQ(tw::FtpUserArgument("\x01", false, "h", 21), "anonymous");
    EXPECT_EQ(tw::FtpUserArgument("bob", true, "ftp.test", 21), "bob@ftp.test");
    EXPECT_EQ(tw::FtpUserArgument("bob", true, "ftp.test", 2121), "bob@ftp.test:2121");
}

// RFC 2289 test vectors for MD5.
TEST(FtpOtp, Rfc2289Vectors) {
    EXPECT_EQ(tw::OtpMd5Response("331 Response to otp-md5 0 TeSt required", "This is a test."),
              "9e876134d90499dd");
    EXPECT_EQ(tw::OtpMd5Response("331 Response to otp-md5 1 TeSt required", "This is a test."),
              "7965e05436f5029f");
    EXPECT_EQ(tw::OtpMd5Response("331 Response to otp-md5 99 TeSt required", "This is a test."),
              "50fe1962c4965880");
    EXPECT_EQ(tw::OtpMd5Response("331 Password required", "x"), "");
    EXPECT_EQ(tw::OtpMd5Response("331 otp-md5 99999999 seed", "x"), "");
}

TEST(FtpLog, PasswordMasked) {
    EXPECT_EQ(tw::FtpCommandForLog("PASS secret\r\n"), "PASS ****\r\n");
    EXPECT_EQ(tw::FtpCommandForLog("pass secret\r\n"), "PASS ****\r\n");
    EXPECT_EQ(tw::FtpCommandForLog("USER bob\r\n"), "USER bob\r\n");
}

}  // namespace
