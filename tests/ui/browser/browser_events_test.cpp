// What a tab does with a page's new windows and downloads, its caption, and closed tabs.
#include <gtest/gtest.h>

#include <string>

#include "ui/browser/browser_events.h"

using namespace tw;

namespace {

TEST(BrowserEvents, PopupsFollowTheSettingUnlessThereIsNothingToShow) {
    using A = TPopupAction;
    using W = TNewWindowKind;
    // Setting is the raw stored number; it passes through PopupBehaviorFrom before the decision,
    // so the table covers that mapping as well.
    struct Case {
        const char* Name;
        TPopupRequest Request;
        int Setting;
        A Want;
    };
    // Setting 0 gives an own window, 1 the same tab, 2 a new tab, and an unknown number such as 7
    // counts as 2. The checks have a rank: a blank, blocked or empty address and a save-page tab
    // cancel whatever the setting says, and a background tab stays one even with setting 1.
    const Case kCases[] = {
        {"new tab", {"http://a/", W::Tab, false}, 2, A::NewTab},
        {"same tab", {"http://a/", W::Window, false}, 1, A::SameTab},
        {"own window", {"http://a/", W::Window, false}, 0, A::Window},
        {"unknown setting is new tab", {"http://a/", W::Dialog, false}, 7, A::NewTab},
        {"ctrl-click opens behind", {"http://a/", W::BackgroundTab, false}, 1, A::BackgroundTab},
        {"save-page tab never", {"http://a/", W::Tab, true}, 2, A::Cancel},
        {"save-page tab ctrl-click never", {"http://a/", W::BackgroundTab, true}, 0, A::Cancel},
        {"blocked", {"about:blank#blocked", W::Tab, false}, 2, A::Cancel},
        {"blank", {"about:blank", W::Window, false}, 0, A::Cancel},
        {"blank any case", {"ABOUT:BLANK", W::Tab, false}, 2, A::Cancel},
        {"empty", {"", W::Tab, false}, 2, A::Cancel},
    };
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(DecidePopup(C.Request, PopupBehaviorFrom(C.Setting)), C.Want);
    }
}

TEST(BrowserEvents, DownloadsGoToTheProgramNeverToTheEngine) {
    EXPECT_EQ(DecideDownload("http://a/file.zip", false), TDownloadAction::HandToProgram);
    // Either reason is enough to drop a download: the flag drops a good address, and an empty
    // address is dropped without the flag.
    EXPECT_EQ(DecideDownload("http://a/file.zip", true), TDownloadAction::Drop);
    EXPECT_EQ(DecideDownload("", false), TDownloadAction::Drop);
    // Pins the constant, so that switching it on fails a test.
    EXPECT_FALSE(kAcceptCertificateErrors);
}

TEST(BrowserEvents, CaptionsFromTitles) {
    struct Case {
        const char* Title;
        const char* Want;
    };
    // Qt reads a single "&" in a tab's text as a shortcut mark, so it is doubled. Tabs and line
    // breaks turn into blanks, and a title with nothing else falls back to the given name. Exactly
    // 40 characters fit; the 41st is replaced by an ellipsis.
    const Case kCases[] = {
        {"Home", "Home"},
        {"Tom & Jerry", "Tom && Jerry"},
        {"a\tb\nc", "a b c"},
        {"", "New browser"},
        {" \r\n", "New browser"},
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890123456789"},
        {"0123456789012345678901234567890123456789X", "0123456789012345678901234567890123456789\xE2\x80\xA6"},
    };
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Title);
        EXPECT_EQ(TabCaption(C.Title, "New browser"), C.Want);
    }
    // A cut never splits a UTF-8 character.
    std::string Umlauts;
    for (int I = 0; I < 50; ++I) Umlauts += "\xC3\xBC";
    const std::string Cut = TabCaption(Umlauts, "x");
    // The 50 characters take 100 bytes. The first 80 bytes are 40 whole characters, which shows
    // that the limit counts characters, not bytes.
    EXPECT_EQ(Cut, std::string(Umlauts, 0, 80) + "\xE2\x80\xA6");
}

TEST(BrowserEvents, ClosedTabsReopenNewestFirstAndStayBounded) {
    TClosedTabs Closed;
    // Blank and empty addresses give nothing to reopen, so they must not take up a place.
    Closed.Add("about:blank");
    Closed.Add("");
    EXPECT_EQ(Closed.Size(), 0u);
    // Five more than fit: t0 to t4 fall off the old end and t5 becomes the oldest one kept.
    for (std::size_t I = 0; I < kMaxClosedTabs + 5; ++I) Closed.Add("http://t" + std::to_string(I) + "/");
    EXPECT_EQ(Closed.Size(), kMaxClosedTabs);
    EXPECT_EQ(Closed.TakeLast(), "http://t" + std::to_string(kMaxClosedTabs + 4) + "/");
    while (Closed.Size() > 1) Closed.TakeLast();
    EXPECT_EQ(Closed.TakeLast(), "http://t5/");
    // Taking from an empty list is allowed and answers an empty address.
    EXPECT_EQ(Closed.TakeLast(), "");
}

}  // namespace
