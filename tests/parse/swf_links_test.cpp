/*
 * Builds small Flash movies byte by byte, then checks how links in them are found, how they are
 * replaced without changing the file size, and how compressed movies are unpacked. The builders
 * nest: GetUrl makes a record, DoAction wraps records in a tag, Movie adds header and end tag, and
 * Compressed packs what follows the first eight bytes. A found link holds offsets into the scanned
 * string, so it can be rewritten only in a string with the same layout. The last part splits Flash
 * parameter values into the pieces that are links.
 */
#include "parse/swf_links.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// An uncompressed movie: header, a 1-byte RECT (n = 0), rate, count, then Body and an end tag.
std::string Movie(const std::string& Body) {
    std::string S = "FWS";
    S += '\x0A';
    // Room for the file length, which is known only after the body and end tag are added. The loop
    // below fills it in, lowest byte first.
    S += std::string(4, '\0');
    // The explicit size is needed because the literal starts with a zero byte and would otherwise
    // be read as empty.
    S += std::string("\x00\x00\x0C\x01\x00", 5);
    S += Body;
    S += std::string(2, '\0');
    const auto L = static_cast<std::uint32_t>(S.size());
    for (int I = 0; I < 4; ++I) S[4 + I] = static_cast<char>(L >> (8 * I));
    return S;
}

std::string GetUrl(const std::string& Url, const std::string& Target) {
    // Counts both strings and their two closing zeros, but not the three bytes before them:
    // "page.htm" with "_blank" gives 8 + 6 + 2 = 16.
    const std::size_t Len = Url.size() + Target.size() + 2;
    std::string S = "\x83";
    S += static_cast<char>(Len & 0xFF);
    S += static_cast<char>(Len >> 8);
    return S + Url + std::string(1, '\0') + Target + std::string(1, '\0');
}

// A DoAction tag (12) with a long header around Actions.
std::string DoAction(const std::string& Actions) {
    // The added zero ends the list of actions and is part of the tag's length.
    const std::string Body = Actions + std::string(1, '\0');
    std::string S;
    // The tag code sits above the low six bits. With all six set, the real length follows in four
    // bytes: 12 * 64 + 63 = 831, stored as 3F 03.
    S += static_cast<char>((12 << 6 | 0x3F) & 0xFF);
    S += static_cast<char>((12 << 6 | 0x3F) >> 8);
    const auto L = static_cast<std::uint32_t>(Body.size());
    for (int I = 0; I < 4; ++I) S += static_cast<char>(L >> (8 * I));
    return S + Body;
}

// The length field comes from the caller rather than from the data, so a test can make the header
// lie about the size.
std::string Compressed(const std::string& Fws, std::uint32_t ClaimedLength) {
    uLongf N = compressBound(static_cast<uLong>(Fws.size() - 8));
    std::string Z(N, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(Z.data()), &N,
                       reinterpret_cast<const Bytef*>(Fws.data() + 8), static_cast<uLong>(Fws.size() - 8)),
              Z_OK);
    // compress() has replaced the upper bound in N with the number of bytes it wrote, and the
    // unused rest must go.
    Z.resize(N);
    std::string S = "CWS" + Fws.substr(3, 1);
    for (int I = 0; I < 4; ++I) S += static_cast<char>(ClaimedLength >> (8 * I));
    return S + Z;
}

std::vector<std::string> Texts(const std::vector<TSwfLink>& L) {
    std::vector<std::string> Out;
    for (const auto& X : L) Out.push_back(X.Text);
    return Out;
}

TEST(FindSwfLinks, Candidates) {
    // The "FSCommand:" record is well formed but must not be reported as a link. The 6 before
    // "intro" equals its five letters plus the closing zero.
    const std::string M = Movie(DoAction(GetUrl("page.htm", "_blank") + GetUrl("FSCommand:quit", "")) +
                                "\n" + std::string("\x06\0\0\0intro", 9) + std::string(1, '\0') +
                                "<a href=\"news.html\" target=\"\">x</a>" + std::string(1, '\0') +
                                "http://h/data.xml" + std::string(1, '\0') + "|../up/a.txt|");
    const auto L = FindSwfLinks(M);
    EXPECT_EQ(Texts(L), (std::vector<std::string>{"page.htm", "intro", "news.html", "http://h/data.xml",
                                                  "../up/a.txt"}));
    // Stops the test before the indexing below can run past the end.
    ASSERT_EQ(L.size(), 5u);
    EXPECT_EQ(L[0].Kind, TSwfLinkKind::GetUrl);
    EXPECT_EQ(L[1].Kind, TSwfLinkKind::MovieName);
    EXPECT_TRUE(L[2].InHref);
    EXPECT_EQ(L[3].Kind, TSwfLinkKind::Absolute);
}

TEST(RewriteSwfLink, GetUrlShorterKeepsLengthsAndTarget) {
    std::string M = Movie(DoAction(GetUrl("folder/page.htm", "_blank")));
    const std::string Before = M;
    const auto L = FindSwfLinks(M);
    ASSERT_EQ(L.size(), 1u);
    ASSERT_TRUE(RewriteSwfLink(M, L[0], "p.htm"));
    EXPECT_EQ(M.size(), Before.size());
    const std::string Expect = GetUrl("p.htm", "_blank");
    // The first three bytes of the expected record are skipped because its length would be 13,
    // while the movie keeps the old 23. The target moves up behind the shorter name, and the ten
    // bytes gained stay inside the record.
    EXPECT_EQ(M.substr(L[0].Begin, Expect.size() - 3), Expect.substr(3));
    EXPECT_EQ(M.substr(0, L[0].Begin - 3), Before.substr(0, L[0].Begin - 3));  // record and tag headers
    // Longer: left alone.
    std::string N = Before;
    // The offsets still fit because N has the bytes that were scanned. The new name has 28
    // characters where 15 fit.
    EXPECT_FALSE(RewriteSwfLink(N, L[0], "a/much/longer/local/name.htm"));
    EXPECT_EQ(N, Before);
}

TEST(RewriteSwfLink, HrefGetsItsQuoteBack) {
    std::string M = Movie("<a href=\"news.html\" target=\"\">x</a>");
    const auto L = FindSwfLinks(M);
    ASSERT_EQ(L.size(), 1u);
    ASSERT_TRUE(RewriteSwfLink(M, L[0], "n.htm"));
    // The closing quote moves up behind the new name and four spaces fill the gap, as "n.htm" is
    // four characters shorter than "news.html". With the space already there that makes five.
    EXPECT_NE(M.find("<a href=\"n.htm\"     target=\"\">x</a>"), std::string::npos);
}

TEST(InflateSwf, HeaderLengthIsNotTrusted) {
    const std::string Fws = Movie(DoAction(GetUrl("page.htm", "")));
    std::string C = Compressed(Fws, 0xFFFFFFFFu);  // claims 4 GB
    ASSERT_TRUE(InflateSwf(C));
    // Equality covers the header too: the signature is "FWS" again and the length is the real one,
    // not the claimed one.
    EXPECT_EQ(C, Fws);
    // Truncated: unchanged.
    std::string T = Compressed(Fws, 100);
    T.resize(T.size() - 6);
    const std::string Keep = T;
    EXPECT_FALSE(InflateSwf(T));
    EXPECT_EQ(T, Keep);
    std::string Plain = Fws;
    // False also means that there was nothing to unpack, so it is not by itself a sign of damage.
    EXPECT_FALSE(InflateSwf(Plain));
}

TEST(InflateSwf, BombIsRefused) {
    // The data after the header is 16 bytes over the limit. Zeros pack very small and the header
    // claims 100 bytes, so only the amount actually unpacked can reveal the size.
    const std::string Big = "FWS\x0A" + std::string(4, '\0') + std::string(kMaxSwfInflated + 16, '\0');
    std::string C = Compressed(Big, 100);
    const std::string Keep = C;
    EXPECT_FALSE(InflateSwf(C));
    EXPECT_EQ(C, Keep);
}

}  // namespace
}  // namespace tw

namespace {

using namespace tw;

std::vector<std::string> PieceTexts(std::string_view V, TFlashValueKind K) {
    std::vector<std::string> Out;
    // Begin and End are offsets into V, with End one past the last character.
    for (const auto& P : SplitFlashValue(V, K)) Out.emplace_back(V.substr(P.Begin, P.End - P.Begin));
    return Out;
}

TEST(SplitFlashValue, Table) {
    const TFlashValueKind Vars{true, true, false}, Param{false, true, false}, Embed{true, false, false};
    struct Case {
        const char* value;
        TFlashValueKind kind;
        std::vector<std::string> links;
    };
    // Where a value ends depends on its name: after "file=" it stops at "&", while after
    // "videourl=" it keeps "&x=1". The kind matters as well, since "content=movie.swf" is cut to
    // the file name for Embed and stays whole for Param. Numbers, "true" and a bare host name give
    // no piece.
    const Case Cases[] = {
        {"file=http://h/v.flv&autostart=true", Vars, {"http://h/v.flv"}},
        {"intro.swf?son=track.mp3", Param, {"intro.swf", "track.mp3"}},
        {"width=400,height=300", Param, {}},
        {"12.5e3", Param, {}},
        {"videourl=http://h/a.flv&x=1", Vars, {"http://h/a.flv&x=1"}},
        {"videopath=http://h/b.flv", Vars, {"http://h/b.flv"}},
        {"image=http://h/i.jpg&file=http://h/v.flv&link=http://h/p.htm", Vars,
         {"http://h/i.jpg", "http://h/v.flv"}},
        {"a=http://h/1.xml&b=https://h/2.xml&c=3", Vars, {"http://h/1.xml", "https://h/2.xml"}},
        {"config=http://h/cfg.xml&skin=skins/dark.swf", Embed, {"http://h/cfg.xml"}},
        {"www.example.com", Param, {}},
        {"/media/", Param, {"/media/"}},
        {"play?id=3&q=4", Param, {"play?id=3&q=4"}},
        {"page.htm<br>", Param, {"page.htm"}},
        {"content=movie.swf", Embed, {"movie.swf"}},
        {"content=movie.swf", Param, {"content=movie.swf"}},
        {"true", Param, {}},
    };
    for (const auto& C : Cases) EXPECT_EQ(PieceTexts(C.value, C.kind), C.links) << C.value;
    const auto P = SplitFlashValue("file=http://h/v.flv", Vars);
    ASSERT_EQ(P.size(), 1u);
    EXPECT_TRUE(P[0].Player);
    const auto H = SplitFlashValue("next.html", Param);
    ASSERT_EQ(H.size(), 1u);
    EXPECT_TRUE(H[0].LevelStep);
}

}  // namespace
