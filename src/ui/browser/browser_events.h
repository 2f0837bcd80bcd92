// What a browser tab does with the requests a page makes: new windows, downloads, certificate
// errors, and what it keeps of closed tabs. Plain decisions, so that the rules hold without a
// browser engine; the tab views (browser_tab_view, browser_tabs_view) only carry them out.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tw {

// The setting "BrowserPopupBehavior": where a page's new window goes.
enum class TPopupBehavior {
    Window = 0,  // a window of its own
    SameTab = 1,  // the requesting tab loads the address
    NewTab = 2,  // a new tab
};
// The stored setting as a behaviour; an unknown value is NewTab (the default).
TPopupBehavior PopupBehaviorFrom(int Setting);

// How the engine asked for the new window.
enum class TNewWindowKind {
    Tab,            // a link with a target, or window.open without features
    BackgroundTab,  // a Ctrl-click or middle click
    Window,         // window.open with window features
    Dialog,         // a dialog window
};

enum class TPopupAction {
    Cancel,     // nothing opens
    SameTab,    // the requesting tab loads the address
    NewTab,     // a new tab opens and is selected
    BackgroundTab,  // a new tab opens behind the current one
    Window,     // a window of its own
};

struct TPopupRequest {
    std::string Url;
    TNewWindowKind Kind = TNewWindowKind::Tab;
    bool FromSaveTab = false;  // requested by the tab that saves pages into projects
};
// Pop-ups of the save-page tab and blocked ones ("about:blank#blocked") are cancelled, and so is
// an empty or "about:blank" target (nothing to show: a script that writes into a blank window
// gets no window). A Ctrl-click or middle click opens a background tab whatever the behaviour;
// otherwise the behaviour decides.
TPopupAction DecidePopup(const TPopupRequest& Request, TPopupBehavior Behavior);

// A download a page asks for. The browser never writes it itself: the download folder has one
// owner, so the request is handed to the program, which fetches it as a download of its own.
// The save-page tab's downloads are dropped.
enum class TDownloadAction { Drop, HandToProgram };
TDownloadAction DecideDownload(std::string_view Url, bool FromSaveTab);

// A page whose certificate does not check out is refused, in every tab.
inline constexpr bool kAcceptCertificateErrors = false;

// A tab's caption from a page title: control characters become blanks, the text is cut to
// kMaxTabCaptionChars characters (an ellipsis marks the cut), "&" is doubled (a single one
// would underline the next letter), and an empty title gives Fallback.
inline constexpr std::size_t kMaxTabCaptionChars = 40;
std::string TabCaption(std::string_view TitleUtf8, std::string_view Fallback);

// The addresses of closed tabs, newest last, for reopening; at most kMaxClosedTabs are kept.
inline constexpr std::size_t kMaxClosedTabs = 50;
class TClosedTabs {
public:
    // Keeps Url (nothing for an empty one or "about:blank"); the oldest goes beyond the bound.
    void Add(std::string_view Url);
    // The newest address, removed; empty when none is left.
    std::string TakeLast();
    std::size_t Size() const { return urls_.size(); }

private:
    std::deque<std::string> urls_;
};

}  // namespace tw
