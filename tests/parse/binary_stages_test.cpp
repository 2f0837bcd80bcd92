// The binary extractors inside the parse step: links handed on and the saved copies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "foundation/encodings.h"
#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse_step_support.h"

namespace h22test {
namespace {

class BinaryStages : public ParseStepFixture {
protected:
    // The override replaces the base SetUp, so it has to call it itself before the extractors are
    // installed.
    void SetUp() override {
        ParseStepFixture::SetUp();
        InstallBinaryExtractorStages();
    }
    bool Linked(const std::string& Url) { return std::count(Links.begin(), Links.end(), Url) > 0; }
};

TEST_F(BinaryStages, QuickTimeReferenceMovie) {
    // The length byte 0x0e is 14: the 13 letters of the name and its closing NUL.
    const std::string Movie = std::string("\0\0\0\x40moov\0\0\0\x38rmra", 16) + "rdrf" +
                              std::string(3, '\0') + "\x0e" + "low/small.mov" + std::string(1, '\0');
    auto R = Rec("ref.mov", "video/quicktime", "http://example.com/movies/ref.mov");
    Parse(*R, Movie);
    // A relative name is resolved against the folder of the movie itself.
    EXPECT_TRUE(Linked("http://example.com/movies/low/small.mov")) << ::testing::PrintToString(Links);
    EXPECT_EQ(Target(*R), Movie);
}

TEST_F(BinaryStages, JavaClassReferences) {
    auto Utf8 = [](const std::string& T) {
        return std::string(1, '\x01') + static_cast<char>(T.size() >> 8) + static_cast<char>(T.size() & 0xFF) + T;
    };
    // The count of 5 covers entries #1 to #4: a text, a class reference to it, a file name and a
    // descriptor.
    const std::string Class = std::string("\xCA\xFE\xBA\xBE\0\0\0\x34\0\x05", 10) + Utf8("applets/Game") +
                              std::string("\x07\0\x01", 3) + Utf8("img/bg.gif") + Utf8("Ljava/lang/Object;");
    auto R = Rec("Main.class", "application/octet-stream", "http://example.com/applets/Main.class");
    // The content type is only a general one here, so the record itself carries the mark that it
    // is a class.
    R->JavaClass = true;
    Parse(*R, Class);
    // The class lies in applets/, so "applets/Game" is cut to "Game" before the folder is put in
    // front again. Without the cut the link would name applets/applets/Game.class.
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
    // 28 characters of two bytes and the two zeros make 58 bytes, which is not a multiple of
    // three, so base64 may end in padding.
    std::string Enc = AltBase64Encode(Wide + std::string(2, '\0'));
    while (!Enc.empty() && Enc.back() == '=') Enc.pop_back();  // station files carry no padding
    ASSERT_EQ(Enc.find_first_of("+/=-_"), std::string::npos) << Enc;
    const std::string File = "[address]\r\nunicast url=" + Enc + "\r\n";
    auto R = Rec("live.nsc", "application/octet-stream", "http://example.com/live.nsc");
    Parse(*R, File);
    EXPECT_TRUE(Linked("mms://media.example.com/live")) << ::testing::PrintToString(Links);
    // Unlike the other copies, this one grows: the original bytes stay as they were and the
    // decoded address is added on a line of its own at the end.
    EXPECT_EQ(Target(*R), File + "\r\nOriginal URL=mms://media.example.com/live\r\n");
}

TEST_F(BinaryStages, CompressedMovieSavedInflated) {
    // The action's length, 0x0b or 11, counts the 8 letters of the name, its NUL and the two zero
    // bytes after it.
    const std::string Action = std::string("\x83\x0b\x00", 3) + "page.htm" + std::string(1, '\0') + std::string(2, '\0');
    // The tag header 3f 03 reads as 0x033F, low byte first: tag code 12 in the upper bits and 0x3F
    // in the lower six, which says that a four-byte length follows. That length is the action's 14
    // bytes plus the zero that ends the action list.
    const std::string Rest = std::string("\x00\x00\x0C\x01\x00", 5) + std::string("\x3f\x03", 2) +
                             std::string(1, static_cast<char>(Action.size() + 1)) + std::string(3, '\0') +
                             Action + std::string(3, '\0');
    // N goes into compress as the room available and comes back as the size used, so Z is cut to
    // it afterwards.
    uLongf N = compressBound(static_cast<uLong>(Rest.size()));
    std::string Z(N, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(Z.data()), &N, reinterpret_cast<const Bytef*>(Rest.data()),
                       static_cast<uLong>(Rest.size())),
              Z_OK);
    Z.resize(N);
    const std::string Cws = std::string("CWS\x0A\xFF\xFF\xFF\xFF", 8) + Z;  // the header claims 4 GB
    auto R = Rec("intro.swf", "application/x-shockwave-flash", "http://example.com/flash/intro.swf");
    // The page and the movie lie in different folders on purpose: the link has to resolve against
    // pages/, where the movie is shown, and not against flash/.
    R->Referer = "http://example.com/pages/index.html";
    Parse(*R, Cws);
    EXPECT_TRUE(Linked("http://example.com/pages/page.htm")) << ::testing::PrintToString(Links);
    const std::string Saved = Target(*R);
    ASSERT_EQ(Saved.size(), 8 + Rest.size());
    EXPECT_EQ(Saved.substr(0, 4), "FWS\x0A");
    // One byte is enough for this check, as the whole file is 8 + 28 = 36 bytes. The length must
    // be the real one and not the claim from the compressed header.
    EXPECT_EQ(static_cast<unsigned char>(Saved[4]), Saved.size());
    EXPECT_EQ(Saved.substr(8), Rest);
}

}  // namespace
}  // namespace h22test

namespace h22test {
namespace {

// A movie with one GetURL action in a DoAction tag (long header), as a movie maker writes it.
std::string GetUrlMovie(const std::string& Url) {
    // Counts the address, the 6 letters of "_blank" and the NUL after each of the two strings.
    const std::size_t Len = Url.size() + 2 + 6;
    std::string Action = "\x83";
    Action += static_cast<char>(Len & 0xFF);
    Action += static_cast<char>(Len >> 8);
    Action += Url + std::string(1, '\0') + "_blank" + std::string(1, '\0');
    const std::string Body = Action + std::string(1, '\0');
    std::string Tag;
    Tag += static_cast<char>((12 << 6 | 0x3F) & 0xFF);
    Tag += static_cast<char>((12 << 6 | 0x3F) >> 8);
    for (int I = 0; I < 4; ++I) Tag += static_cast<char>(static_cast<std::uint32_t>(Body.size()) >> (8 * I));
    std::string S = std::string("FWS\x0A", 4) + std::string(4, '\0') + std::string("\x00\x00\x0C\x01\x00", 5) + Tag +
                    Body + std::string(2, '\0');
    // Done last because the length at offsets 4 to 7 covers the entire file, its own header
    // included.
    for (int I = 0; I < 4; ++I) S[4 + I] = static_cast<char>(static_cast<std::uint32_t>(S.size()) >> (8 * I));
    return S;
}

// Puts a wrapper around the movie stage that makes it record the links it accepts, so the tests
// can look at the records as well as at the saved copy.
class SwfRewrite : public ParseStepFixture {
protected:
    void SetUp() override {
        ParseStepFixture::SetUp();
        // Starting from the defaults keeps a wrapper set by an earlier test, which holds a pointer
        // to that test's fixture, out of the chain.
        tw::SetParseStages(tw::DefaultParseStages());
        InstallBinaryExtractorStages();
        tw::TParseStages S = *tw::CurrentParseStages();
        // Inner must be copied before the member is replaced; otherwise the wrapper would end up
        // calling itself.
        auto Inner = S.ExtractSwfLinks;
        S.ExtractSwfLinks = [this, Inner](tw::ParseState& St) {
            // Has to be set before Inner runs, because links are collected while the stage is
            // working.
            tw::LinkContext(St).Collect = &Accepted;
            Inner(St);
        };
        tw::SetParseStages(std::move(S));
        Project->Lev = 5;
        Project->URL = "http://example.com/";
    }
    std::vector<tw::TGetRecPtr> Accepted;
};

TEST_F(SwfRewrite, AbsoluteGetUrlPointsAtTheSavedCopyWhenItFits) {
    const std::string Long = "http://example.com/pages/archive/2004/november/long-story.htm";
    const std::string Movie = GetUrlMovie(Long);
    auto R = Rec("intro.swf", "application/x-shockwave-flash", "http://example.com/pages/intro.swf");
    R->Referer = "http://example.com/pages/index.html";
    R->Lev = 2;
    Parse(*R, Movie);
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0]->URL, Long);
    const std::string Saved = Target(*R);
    ASSERT_EQ(Saved.size(), Movie.size());  // no tag, action or file length changes
    // The local link takes 36 of the 61 bytes. No remainder of the old address may keep the full
    // text alive in the spare space.
    EXPECT_EQ(Saved.find(Long), std::string::npos);
    const std::string Local = "archive/2004/november/long-story.htm";
    const std::size_t At = Saved.find(Local);
    ASSERT_NE(At, std::string::npos) << ::testing::PrintToString(Saved);
    // The target must follow the first NUL directly, since a player reads it from there. Filling
    // the 25 spare bytes in at that point would turn "_blank" into an empty target.
    EXPECT_EQ(Saved.substr(At + Local.size(), 8), std::string(1, '\0') + "_blank" + std::string(1, '\0'));
}

TEST_F(SwfRewrite, LongerLocalLinkLeavesTheMovieAlone) {
    const std::string Short = "/a?b=%3C%3C%3C";  // its local name spells each escape longer
    const std::string Movie = GetUrlMovie(Short);
    auto R = Rec("intro.swf", "application/x-shockwave-flash", "http://example.com/x/y/z/intro.swf");
    R->Lev = 2;
    Parse(*R, Movie);
    // The link is still accepted and followed even though the movie cannot be changed to point at
    // its copy.
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0]->URL, "http://example.com/a?b=%3C%3C%3C");
    EXPECT_EQ(Target(*R), Movie);
}

}  // namespace
}  // namespace h22test
