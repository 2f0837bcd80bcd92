// Drops from other programs: the effect a drag is answered with, and what each mix of formats
// gives (a URL with its caption, a page's links, or nothing).
#include <gtest/gtest.h>

#include <QMimeData>
#include <string>
#include <vector>

#include "ui/shell/drop_parser.h"

using namespace tw;

namespace {

// Gives the bytes of each UTF-16 unit low byte first, whatever the machine's own order. It adds
// neither a byte-order mark nor a closing zero, so the case that wants a mark puts FF FE in front
// itself.
QByteArray Utf16Le(const std::u16string& S) {
    QByteArray B;
    for (char16_t C : S) {
        B.append(char(C & 0xff));
        B.append(char(C >> 8));
    }
    return B;
}

struct Format {
    const char* Mime;
    QByteArray Data;
};

TEST(DropParser, DragsAreAnsweredByWhatTheyOffer) {
    struct Case {
        // HTML is answered with Copy even when plain text comes along, and the URL formats and
        // plain text with Link. When Accept is false the answer is None, although both formats of
        // that case would do by themselves. An image gives None even when accepted.
        std::vector<const char*> Formats;
        bool Accept;
        TDropEffect Effect;
    } Cases[] = {
        {{"text/html"}, true, TDropEffect::Copy},
        {{"text/html", "text/plain"}, true, TDropEffect::Copy},
        {{"text/uri-list"}, true, TDropEffect::Link},
        {{"text/x-moz-url"}, true, TDropEffect::Link},
        {{"text/plain"}, true, TDropEffect::Link},
        {{"application/x-qt-image"}, true, TDropEffect::None},
        {{"text/html", "text/uri-list"}, false, TDropEffect::None},
    };
    for (const auto& C : Cases) {
        QMimeData D;
        // The content is a dummy: the answer depends on which formats are offered, not on what
        // they hold.
        for (const char* F : C.Formats) D.setData(F, "x");
        EXPECT_EQ(DropEffectFor(DropFormatsOf(D), C.Accept), C.Effect) << C.Formats[0];
    }
}

TEST(DropParser, EachMixOfFormatsGivesItsResult) {
    // Five kinds of address meet here. "one.html" is resolved against /dir/ and its line break
    // becomes one blank; its second link is dropped and the first text kept. "/two" starts from
    // the host, and its &amp; becomes "&". The "#top", javascript: and mailto: links are left out.
    // The image counts as a link without text. Three of seven remain.
    const QByteArray Page =
        "Version:0.9\r\nSourceURL: http://example.com/dir/page.html \r\n<html><head><title>A "
        "&amp; B</title></head><body><a href=\"one.html\">First\n  link</a> <a href='/two?a=1&amp;b=2'>"
        "<b>Second</b></a><a href=\"one.html\">again</a><a href=\"#top\">top</a>"
        "<a href=\"javascript:void(0)\">js</a><a href=mailto:x@y>m</a><img src=\"i.png\"></body></html>";
    // The cases fix an order of preference. HTML is used if its address is known, from SourceURL
    // or else from text/x-moz-url-priv. Without an address, even a fragment with a full link gives
    // way to the URL formats, and with none of those the drop gives nothing. A known page without
    // links becomes a plain URL with the page's title.
    struct Case {
        const char* Name;
        std::vector<Format> Formats;
        TDropResult::Kind Kind;
        const char* Url;
        // A URL that comes without a title is its own caption, as the uri-list and plain text
        // cases show.
        const char* Caption;
        std::vector<std::pair<std::string, std::string>> Links;
    } Cases[] = {
        {"moz-url with title", {{"text/x-moz-url", Utf16Le(u"http://a/x\nExample")}},
         TDropResult::Kind::Url, "http://a/x", "Example", {}},
        {"moz-url with byte-order mark", {{"text/x-moz-url", "\xff\xfe" + Utf16Le(u"http://a/\r\nT")}},
         TDropResult::Kind::Url, "http://a/", "T", {}},
        {"uri-list: comments skipped, first URL", {{"text/uri-list", "# c\r\nhttp://b/\r\nhttp://c/\r\n"}},
         TDropResult::Kind::Url, "http://b/", "http://b/", {}},
        {"uri-list of local files only", {{"text/uri-list", "file:///etc/passwd\r\n"}},
         TDropResult::Kind::None, "", "", {}},
        {"plain text", {{"text/plain", "  http://c/ \n"}}, TDropResult::Kind::Url, "http://c/",
         "http://c/", {}},
        {"empty plain text", {{"text/plain", "  "}}, TDropResult::Kind::None, "", "", {}},
        {"page fragment with links",
         {{"text/html", Page}, {"text/plain", "First link"}},
         TDropResult::Kind::Fragment, "http://example.com/dir/page.html", "A & B",
         {{"http://example.com/dir/one.html", "First link"},
          {"http://example.com/two?a=1&b=2", "Second"},
          {"http://example.com/dir/i.png", ""}}},
        {"page fragment without links: the page itself",
         {{"text/html", "SourceURL:http://example.com/p\r\n<title>Title</title><p>text</p>"}},
         TDropResult::Kind::Url, "http://example.com/p", "Title", {}},
        {"fragment whose address comes from moz-url-priv",
         {{"text/html", "<a href=\"x.html\">x</a>"},
          {"text/x-moz-url-priv", Utf16Le(u"http://example.com/a/b.html")}},
         TDropResult::Kind::Fragment, "http://example.com/a/b.html", "",
         {{"http://example.com/a/x.html", "x"}}},
        {"fragment without an address: the URL formats instead",
         {{"text/html", "<a href=\"http://d/\">d</a>"}, {"text/uri-list", "http://d/\r\n"}},
         TDropResult::Kind::Url, "http://d/", "http://d/", {}},
        {"fragment without an address and nothing else", {{"text/html", "<a href=\"http://d/\">d</a>"}},
         TDropResult::Kind::None, "", "", {}},
        {"base href moves relative links",
         {{"text/html", "SourceURL:http://e/a/\r\n<base href=\"http://f/g/\"><a href=\"h\">h</a>"}},
         TDropResult::Kind::Fragment, "http://e/a/", "", {{"http://f/g/h", "h"}}},
        {"a comment hides its links",
         {{"text/html", "SourceURL:http://e/\r\n<!-- <a href=\"x\">x</a> --><a href=y>y</a>"}},
         TDropResult::Kind::Fragment, "http://e/", "", {{"http://e/y", "y"}}},
    };
    for (const auto& C : Cases) {
        QMimeData D;
        for (const auto& F : C.Formats) D.setData(F.Mime, F.Data);
        const TDropResult R = ParseDrop(D);
        EXPECT_EQ(R.kind, C.Kind) << C.Name;
        EXPECT_EQ(R.Url, C.Url) << C.Name;
        EXPECT_EQ(R.Caption, C.Caption) << C.Name;
        // ASSERT, because the loop below indexes R.Links by the expected count. The first case
        // with a wrong number of links ends the whole test.
        ASSERT_EQ(R.Links.size(), C.Links.size()) << C.Name;
        // Compared by position, so links must come in the order they have in the page.
        for (std::size_t I = 0; I < C.Links.size(); ++I) {
            EXPECT_EQ(R.Links[I].Url, C.Links[I].first) << C.Name;
            EXPECT_EQ(R.Links[I].Text, C.Links[I].second) << C.Name;
        }
    }
}

TEST(DropParser, AFragmentGivesAtMostItsLinkLimit) {
    std::string Html = "SourceURL:http://e/\r\n";
    // The first link's text is 100 bytes over the limit. It is made of one-byte letters, so the
    // cut can be checked to the exact byte.
    Html += "<a href=\"/long\">" + std::string(kMaxLinkTextBytes + 100, 't') + "</a>";
    for (std::size_t I = 1; I < kMaxDropLinks + 50; ++I) Html += "<a href=/" + std::to_string(I) + ">t</a>";
    const TDropResult R = ParseHtmlFragment(Html, "");
    ASSERT_EQ(R.Links.size(), kMaxDropLinks);
    EXPECT_EQ(R.Links.back().Url, "http://e/" + std::to_string(kMaxDropLinks - 1));
    EXPECT_EQ(R.Links.front().Text.size(), kMaxLinkTextBytes);
}

}  // namespace
