// The binary extractors inside the parse step: links handed on and the saved copies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "foundation/encodings.h"
#include "parse/extractor_stages.h"
#include "parse_step_support.h"

namespace h22test {
namespace {

class BinaryStages : public ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        InstallBinaryExtractorStages();
    }
    bool Linked(const std::string& Url) { return std::count(Links.begin(), Links.end(), Url) > 0; }
};

TEST_F(BinaryStages, QuickTimeReferenceMovie) {
    const std::string Movie = std::string("\0\0\0\x40moov\0\0\0\x38rmra", 16) + "rdrf" +
                              std::string(3, '\0') + "\x0e" + "low/small.mov" + std::string(1, '\0');
    auto R = Rec("ref.mov", "video/quicktime", "http://example.com/movies/ref.mov");
    Parse(*R, Movie);
    EXPECT_TRUE(Linked("http://example.com/movies/low/small.mov")) << ::testing::PrintToString(Links);
    EXPECT_EQ(Target(*R), Movie);
}

TEST_F(BinaryStages, JavaClassReferences) {
    auto Utf8 = [](const std::string& T) {
        return std::string(1, '\x01') + static_cast<char>(T.size() >> 8) + static_cast<char>(T.size() & 0xFF) + T;
    };
    const std::string Class = std::string("\xCA\xFE\xBA\xBE\0\0\0\x34\0\x05", 10) + Utf8("applets/Game") +
                              std::string("\x07\0\x01", 3) + Utf8("img/bg.gif") + Utf8("Ljava/lang/Object;");
    auto R = Rec("Main.class", "application/octet-stream", "http://example.com/applets/Main.class");
    R->JavaClass = true;
    Parse(*R, Class);
    EXPECT_TRUE(Linked("http://example.com/applets/Game.class")) << ::testing::PrintToString(Links);
    EXPECT_TRUE(Linked("http://example.com/applets/img/bg.gif")) << ::testing::PrintToString(Links);
    EXPECT_EQ(Target(*R), Class);
}

TEST_F(BinaryStages, StationFileNamesItsStream) {
    std::string Wide;
    for (const char C : std::string("mms://media.example.com/live")) {
        Wide += '\0';
        Wide += C;
    }
    std::string Enc = AltBase64Encode(Wide + std::string(2, '\0'));
    while (!Enc.empty() && Enc.back() == '=') Enc.pop_back();  // station files carry no padding
    ASSERT_EQ(Enc.find_first_of("+/=-_"), std::string::npos) << Enc;
    const std::string File = "[address]\r\nunicast url=" + Enc + "\r\n";
    auto R = Rec("live.nsc", "application/octet-stream", "http://example.com/live.nsc");
    Parse(*R, File);
    EXPECT_TRUE(Linked("mms://media.example.com/live")) << ::testing::PrintToString(Links);
    EXPECT_EQ(Target(*R), File + "\r\nOriginal URL=mms://media.example.com/live\r\n");
}

TEST_F(BinaryStages, CompressedMovieSavedInflated) {
    const std::string Action = std::string("\x83\x0b\x00", 3) + "page.htm" + std::string(1, '\0') + std::string(2, '\0');
    const std::string Rest = std::string("\x00\x00\x0C\x01\x00", 5) + std::string("\x3f\x03", 2) +
                             std::string(1, static_cast<char>(Action.size() + 1)) + std::string(3, '\0') +
                             Action + std::string(3, '\0');
    uLongf N = compressBound(static_cast<uLong>(Rest.size()));
    std::string Z(N, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(Z.data()), &N, reinterpret_cast<const Bytef*>(Rest.data()),
                       static_cast<uLong>(Rest.size())),
              Z_OK);
    Z.resize(N);
    const std::string Cws = std::string("CWS\x0A\xFF\xFF\xFF\xFF", 8) + Z;  // the header claims 4 GB
    auto R = Rec("intro.swf", "application/x-shockwave-flash", "http://example.com/flash/intro.swf");
    R->Referer = "http://example.com/pages/index.html";
    Parse(*R, Cws);
    EXPECT_TRUE(Linked("http://example.com/pages/page.htm")) << ::testing::PrintToString(Links);
    const std::string Saved = Target(*R);
    ASSERT_EQ(Saved.size(), 8 + Rest.size());
    EXPECT_EQ(Saved.substr(0, 4), "FWS\x0A");
    EXPECT_EQ(static_cast<unsigned char>(Saved[4]), Saved.size());
    EXPECT_EQ(Saved.substr(8), Rest);
}

}  // namespace
}  // namespace h22test
