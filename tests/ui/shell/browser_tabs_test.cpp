// The "BrowserTabs" setting: tabs written and read back, source tabs, the start page alone.
#include <gtest/gtest.h>

#include "ui/shell/browser_tabs.h"

using namespace tw;

namespace {

TEST(BrowserTabs, WrittenAndReadBack) {
    const std::vector<TBrowserTab> Tabs = {{false, "http://example.com/a b"}, {true, "/home/u/page.html"},
                                           {false, "file:///tmp/x.html"}};
    const std::string Text = EncodeBrowserTabs(Tabs);
    EXPECT_EQ(Text, "http://example.com/a b\t /home/u/page.html\tfile:///tmp/x.html\t");
    EXPECT_EQ(DecodeBrowserTabs(Text), Tabs);
}

TEST(BrowserTabs, Entries) {
    struct Row {
        const char* Text;
        std::vector<TBrowserTab> Tabs;
    } Rows[] = {
        {"", {}},
        {"\t\t  \t", {}},
        {" \t", {}},
        {"  x.html\t", {{true, " x.html"}}},
        {"  http://a/  \t", {{true, " http://a/  "}}},
        {"http://a/", {{false, "http://a/"}}},
        {"http://a/\r\nrest\t", {{false, "http://a/"}}},
    };
    for (const auto& R : Rows) EXPECT_EQ(DecodeBrowserTabs(R.Text), R.Tabs) << R.Text;
}

TEST(BrowserTabs, TheStartPageAloneIsNotKept) {
    EXPECT_EQ(EncodeBrowserTabs({{false, std::string(kStartPageAddress)}}), "");
    EXPECT_NE(EncodeBrowserTabs({{false, std::string(kStartPageAddress)}, {false, "http://a/"}}), "");
    // A location beginning with a blank is still an address when read back.
    EXPECT_EQ(DecodeBrowserTabs(EncodeBrowserTabs({{false, "  http://a/"}})), (std::vector<TBrowserTab>{{false, "http://a/"}}));
}

}  // namespace
