/*
 * Keeps one replaceable text of tips, which starts as a copy of the built-in one, and converts
 * between such a text and a list of its lines. The getter and the setter share a single string
 * without a lock, so a replacement shows in every later read, while the built-in text stays
 * unchanged. Splitting a joined list gives the same list back as long as no entry is empty or
 * holds a line break.
 */
#include "ui/shell/tips_text.h"

namespace tw {

namespace {

// Adjacent literals form one text, so a tip added without its CR LF would run into the next one;
// only the last tip goes without. The number of tips has to agree with kBuiltInTipCount.
constexpr std::string_view kTips =
    "Right-click a project or folder in the project tree, or a file on the Map page, for the commands that apply to it.\r\n"
    "To abort one file, select its row in the connections list of the Download Monitor and choose Abort from its menu.\r\n"
    "Paste an address onto the project tree to make a project of it; its depth in the project's properties decides how far the download goes.\r\n"
    "The internal browser opens the saved copy through the local web server, so its pages link to each other as they did online.\r\n"
    "Select several projects and start them together: the queue takes their files in turn.\r\n"
    "URL filters of a project decide which servers and folders are followed.\r\n"
    "File-type filters of a project decide which pictures, archives and media are saved.\r\n"
    "Start the program with --help to see the command-line switches that start, stop and export projects.\r\n"
    "To keep an exact copy of a site, choose to keep all links as they are in the project's link options: nothing is translated.\r\n"
    "News of the program and its new versions are on its web site; Help > Check for New Version looks for a newer version.\r\n"
    "The saved files of a project can be handed to an outside tool from the Tools menu.\r\n"
    "The download log shows every request and its answer; its filters in the Monitor menu choose what it lists.\r\n"
    "The bookmarks of your other browsers are in the Favorites menu: a bookmark becomes a project with one click.\r\n"
    "New projects take their settings from the default template; choose it in Tools > Manage Templates.\r\n"
    "Suspend a download to a file to continue it later, even on another computer.||Load the file again to go on where it stopped.\r\n"
    "Pause stops requesting new files while the transfers under way finish.\r\n"
    "Projects can start by themselves: daily, weekly, monthly, yearly or every few hours.\r\n"
    "The Schedule Manager shows every scheduled project on a time line; drag projects onto it from the tree.\r\n"
    "For password-protected sites, give the user name and password in the project's properties.\r\n"
    "Print the page of the internal browser to a PDF file from the Browser menu.\r\n"
    "The statistics of a project count its saved files and their sizes by type.\r\n"
    "Any project can become a template: its settings are then offered for new projects.\r\n"
    "Sort the projects of a folder by name, date or size from the tree's menu.\r\n"
    "With single-click browsing of the site map, one click on a file opens it in the internal browser.\r\n"
    "To save a Web page in the Internal browser, press Ctrl-S.\r\n"
    "Ctrl-Plus and Ctrl-Minus change the size of the page in the Internal browser; Ctrl-0 brings it back.\r\n"
    "In the lists of file types and keywords, one command checks or unchecks all the entries at once.\r\n"
    "The View menu lists the files downloaded last; choose one to open it again.\r\n"
    "Keywords can be moved between the lists of a filter without typing them again.\r\n"
    "You can use Roman numbers in URL macros.\r\n"
    "One project can be suspended to a file while the others keep downloading.\r\n"
    "Other computers can browse your downloaded projects through the local web server when its options let them in.\r\n"
    "The log can be saved to a file or copied to the clipboard from the Monitor menu.";

std::string& Current() {
    // Built at the first call, from whichever function makes it, so the tips are ready even if
    // SetTipsText is never called.
    static std::string Text(kTips);
    return Text;
}

}  // namespace

std::string_view BuiltInTipsText() { return kTips; }

// The reference stays valid across SetTipsText and then shows the new text, but views into the old
// characters do not; copy what must outlast a change.
const std::string& TipsText() { return Current(); }

// An empty text is stored as it is and does not bring the built-in tips back.
void SetTipsText(std::string Text) { Current() = std::move(Text); }

std::vector<std::string> TipLines(std::string_view Text) {
    std::vector<std::string> Out;
    std::size_t From = 0;
    // From may equal the size after a final line break; that last round finds nothing, adds
    // nothing and leaves through the break below. An empty text goes the same way and gives an
    // empty list.
    while (From <= Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = Text.size();
        // CR and LF are separate breaks here, and the empty piece between them is dropped. In
        // "a\r\n" the first round adds "a", the second finds LF at once and adds nothing.
        if (End > From) Out.emplace_back(Text.substr(From, End - From));
        if (End == Text.size()) break;
        From = End + 1;
    }
    return Out;
}

std::string JoinTipLines(const std::vector<std::string>& Lines) {
    std::string Out;
    for (const std::string& L : Lines) {
        // The test is on the text so far, not on the position: empty entries at the front leave no
        // break, while {"a", "", "b"} keeps an empty line in the middle.
        if (!Out.empty()) Out += "\r\n";
        Out += L;
    }
    return Out;
}

}  // namespace tw
