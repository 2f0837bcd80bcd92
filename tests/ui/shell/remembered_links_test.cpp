// The remembered-links file and the typed-address history: the written form, a tree read back,
// form text with line breaks and blanks, cut and hostile files, the file written owner-only,
// and the history's 25 values and first gap.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "foundation/settings_store.h"
#include "support/test_support.h"
#include "ui/shell/remembered_links.h"

using namespace tw;

namespace {

// Folder stays at its default, so the entry is written as an <Item> block holding caption, URL and
// description, one line each.
TRememberedLink Page(const std::string& Caption, const std::string& Url, const std::string& Description) {
    TRememberedLink L;
    L.Caption = Caption;
    L.Url = Url;
    L.Description = Description;
    return L;
}

// Of a folder's own texts, the written form holds just the caption, followed by its children up to
// </Folder>, so Url and Description stay empty here.
TRememberedLink Folder(const std::string& Caption, std::vector<TRememberedLink> Children) {
    TRememberedLink F;
    F.Folder = true;
    F.Caption = Caption;
    F.Children = std::move(Children);
    return F;
}

}  // namespace

TEST(RememberedLinks, WrittenFormAndTreeReadBack) {
    const std::vector<TRememberedLink> Links = {
        Folder("News", {Page("Front", "http://a.example/", "q=1")}),
        Page("Top", "http://b.example/a b", "name=John Smith\r\ncity=Oslo\n"),
    };
    const std::string Text = WriteRememberedLinks(Links);
    // In the description CR is written as \x02 and LF as \x01, so it fits on one line: "\r\n"
    // after Smith becomes \x02\x01 and the lone "\n" after Oslo becomes \x01. The literal is split
    // before "city" because a hex escape takes in every hex digit that follows, and "\x01c" would
    // be a single character.
    EXPECT_EQ(Text,
              "<Folder>\r\nNews\r\n<Item>\r\nFront\r\nhttp://a.example/\r\nq=1\r\n</Item>\r\n</Folder>\r\n"
              "<Item>\r\nTop\r\nhttp://b.example/a b\r\nname=John Smith\x02\x01"
              "city=Oslo\x01\r\n</Item>\r\n");
    // Blanks of the form text and the URL come back as blanks, not as line breaks.
    EXPECT_EQ(ReadRememberedLinks(Text), Links);
}

TEST(RememberedLinks, CutAndHostileFilesReadAsFarAsTheyGo) {
    struct Case {
        const char* Name;
        std::string Text;
        std::size_t TopEntries;
    };
    // 12,000 folders, each opened inside the one before and none closed. They count as one top
    // entry, and the loop below also has to write, read and compare the whole nest.
    std::string Deep;
    for (int I = 0; I < 12000; ++I) Deep += "<Folder>\r\nf\r\n";
    std::string Many;
    // Ten entries more than the reader takes, with bare LF line ends, so the result must stop at
    // exactly kMaxLinkEntries.
    for (std::size_t I = 0; I < kMaxLinkEntries + 10; ++I) Many += "<Item>\na\nb\nc\n</Item>\n";
    // Tags must match exactly: "<item>" and "<Item >" open nothing. The noise row gives its length
    // because a string built from the bare literal would end at the leading zero byte; 20 counts
    // the 19 characters and the closing zero. An item still open when the text ends counts as an
    // entry.
    const Case Cases[] = {
        {"cut inside an item", "<Item>\r\nTitle\r\nhttp://a", 1},
        {"closing without opening", "</Folder>\r\n</Folder>\r\n<Item>\r\nA\r\nB\r\nC\r\n</Item>\r\n", 1},
        {"lone LF and CR", "<Item>\nA\rB\nC\n</Item>\n<Item>\nD\nE\nF\n", 2},
        {"noise", std::string("\0\xff<item>\r\n<Item >\r\n", 20), 0},
        {"deep folders", Deep, 1},
        {"too many entries", Many, kMaxLinkEntries},
        {"empty", "", 0},
    };
    for (const Case& C : Cases) {
        const auto Links = ReadRememberedLinks(C.Text);
        EXPECT_EQ(Links.size(), C.TopEntries) << C.Name;
        // Whatever was read writes and reads back the same.
        EXPECT_EQ(ReadRememberedLinks(WriteRememberedLinks(Links)), Links) << C.Name;
    }
    // The text ends in the middle of the URL: the part that arrived is kept and the missing
    // description reads as empty.
    const auto Cut = ReadRememberedLinks("<Item>\r\nTitle\r\nhttp://a");
    EXPECT_EQ(Cut[0].Url, "http://a");
    EXPECT_EQ(Cut[0].Description, "");
    // A caption with a line break cannot start another entry.
    const auto Odd = WriteRememberedLinks({Page("a\r\n<Folder>", "u\nv", "")});
    // Were the line break in the caption written as it is, its "<Folder>" would stand on a line of
    // its own and be read as a tag.
    EXPECT_EQ(ReadRememberedLinks(Odd).size(), 1u);
}

TEST(RememberedLinks, TheFileIsWrittenWholeAndOwnerOnly) {
    twtest::TempDir Dir;
    const std::string Data = Dir.str() + "/";
    // No file yet is an ordinary state and reads as an empty list.
    EXPECT_TRUE(LoadRememberedLinks(Data).empty());
    const std::vector<TRememberedLink> Links = {Page("A", "http://a/", "x")};
    std::string Error;
    ASSERT_TRUE(SaveRememberedLinks(Data, Links, Error)) << Error;
    struct stat St {};
    ASSERT_EQ(::stat((Dir.path() / "links.dat").c_str(), &St), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "links.dat.tmp"));
    EXPECT_EQ(LoadRememberedLinks(Data), Links);
    // A folder that cannot take the file: an error, the old file untouched.
    EXPECT_FALSE(SaveRememberedLinks(Data + "missing/", Links, Error));
    EXPECT_FALSE(Error.empty());
}

TEST(TypedUrls, TwentyFiveAreWrittenAndReadingStopsAtTheFirstGap) {
    std::vector<std::string> Thirty;
    for (int I = 1; I <= 30; ++I) Thirty.push_back("http://site" + std::to_string(I) + ".example/");
    SaveTypedUrls(Thirty);
    const auto Read = LoadTypedUrls();
    // Values are numbered from url1 in list order, so the cut drops the end of the list: site26 to
    // site30 are not stored.
    ASSERT_EQ(Read.size(), 25u);
    EXPECT_EQ(Read.front(), "http://site1.example/");
    EXPECT_EQ(Read.back(), "http://site25.example/");
    {
        TRegistryE Store;
        ASSERT_TRUE(Store.OpenKey(kTypedUrlsKey, false));
        EXPECT_FALSE(Store.ValueExists("url26"));
        // With url3 gone, reading ends after url1 and url2 although url4 to url25 are still there,
        // hence the 2 below.
        Store.DeleteValue("url3");
    }
    EXPECT_EQ(LoadTypedUrls().size(), 2u);
}

TEST(TypedUrls, AStoreWithThousandsOfValuesGivesOnlyTheFirstTwentyFive) {
    {
        TRegistryE Store;
        // Values from an earlier test may still be under this key, or the key may not exist,
        // depending on which tests ran before.
        if (Store.KeyExists(kTypedUrlsKey)) ASSERT_TRUE(Store.Reg().DeleteKey(kTypedUrlsKey));
        ASSERT_TRUE(Store.OpenKey(kTypedUrlsKey, true));
        for (int I = 1; I <= 2000; ++I)
            Store.WriteString("url" + std::to_string(I),
                              "http://many" + std::to_string(I) + ".example/");
    }
    const auto Read = LoadTypedUrls();
    // The 2000 values have no gap, so it is the limit, and not a missing number, that ends the
    // reading here.
    ASSERT_EQ(Read.size(), std::size_t(kMaxTypedUrls));
    EXPECT_EQ(Read.back(), "http://many25.example/");
    TRegistryE Store;
    // Removes the 2000 values so that later tests don't find them; a missing key then reads as an
    // empty history.
    EXPECT_TRUE(Store.Reg().DeleteKey(kTypedUrlsKey));
    EXPECT_TRUE(LoadTypedUrls().empty());
}
