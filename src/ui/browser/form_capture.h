// A captured form: the next navigation of a browser tab (the submission of a search or login
// form) turned into the starting-URL text of a new project, which the Project Properties dialog
// then shows for the user to adjust and accept.
//
// The text is the site's URL, then, one option per line: "POST=" with the submitted pairs and
// "Additional=ConvertPOSTToFileName" when the request had a body, "Referer=" with the page the
// tab showed, "SetCookie=" with the browser's cookies for the URL when there are any.
//
// Every part comes from a page and is outside input: the body is re-encoded as
// application/x-www-form-urlencoded pairs (a multipart body is read part by part; a file part is
// refused), and a URL, referer or cookie text holding a line break or another control byte is
// refused, so that no value can add a line of its own to the project's options. Only http and
// https addresses are taken. The project made from a capture is marked untrusted until the user
// confirms it in the dialog.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

class TDClass;

// Bodies longer than this are not captured.
inline constexpr std::size_t kMaxCapturedBodyBytes = 1024 * 1024;
// Multipart parts read; a body with more is refused.
inline constexpr std::size_t kMaxCapturedParts = 1000;

// What the tab knows of the navigation.
struct TFormNavigation {
    std::string Url;          // the target as the tab reports it
    std::string Referer;      // the address the tab showed before; empty: none
    std::string Body;         // the request body as sent; empty: none (GET)
    std::string ContentType;  // the body's type; empty: told by the body
    std::string Cookies;      // the browser's cookies for the target ("a=1; b=2"); may be empty
};

struct TCapturedForm {
    bool Captured = false;
    std::string Error;    // why not, for the user
    std::string Url;      // the site's URL: the project's caption and first line
    std::string UrlText;  // the project's starting-URL text
    bool HasBody = false;
};

// The capture of Nav. LocalServer is the base address of the program's own web server
// ("http://127.0.0.1:<port>"; empty when it does not run): a page it served is captured as the
// site's URL.
TCapturedForm CaptureFormNavigation(const TFormNavigation& Nav, std::string_view LocalServer);

// Gives Project the capture: its URL text and caption, the log-out links skipped when the form
// posted a body, and its options untrusted until the user confirms them.
void ApplyCapturedForm(TDClass& Project, const TCapturedForm& Capture);

// The pairs of a form body as application/x-www-form-urlencoded text. A multipart body (told by
// ContentType, or by a body that begins with "--" and holds a form-data part) is read part by
// part; any other body is taken as urlencoded pairs and only bytes outside the form encoding's
// own are escaped. False with Error set for a body that cannot be captured.
bool FormBodyPairs(std::string_view Body, std::string_view ContentType, std::string& Pairs,
                   std::string& Error);

// Appends Name=Value to Pairs in the form encoding (blanks as "+", bytes outside the encoding's
// own as "%XX"), after an "&" when Pairs is not empty.
void AppendFormPair(std::string_view Name, std::string_view Value, std::string& Pairs);

// What a navigation of an ordinary tab becomes, given the keys held and the browser's state.
struct TCaptureState {
    bool Armed = false;               // the Auto-Project buttons: the next navigation is captured
    std::string LastNewTabUrl;        // lower case: the last address a Ctrl click opened
    bool BlankTabOpening = false;     // Ctrl+T is opening a blank tab
    bool TypedAddressNavigating = false;  // the address box is opening a typed address
};
enum class TNavigationAction {
    Proceed,       // the tab goes on as asked
    OpenInNewTab,  // a Ctrl click: the address opens in a new tab, this navigation is cancelled
    Cancel,        // a Ctrl click on "about:blank": cancelled, nothing opened
    Capture,       // cancelled, and captured as a new project (CaptureFormNavigation)
};
// Decides, and updates State: a capture disarms it, a Ctrl click remembers its address (the
// same address clicked again proceeds in the tab). The save-page tab always proceeds.
TNavigationAction DecideNavigation(TCaptureState& State, std::string_view Url, bool Ctrl, bool Alt,
                                   bool SavePageTab);

// The text between the first two double quotes of Line; the rest of the line after a lone
// double quote; empty without one.
std::string ExtractQuotedText(std::string_view Line);

}  // namespace tw
