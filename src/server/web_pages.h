// The pages the server makes itself: the start page, the project list, a project's summary, the
// report of all projects (HTML and CSV), the tutorials and troubleshooting pages, the style
// sheet, and the confirm page of a command.
//
// The builders marked "main thread" read the project tree and must run there (the connection
// calls them through Thread::Synchronize). Every outside text (captions, URLs, dates of the
// tree) is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
class TDClass;
}

namespace tw::web {

// The start page (main thread); Target gives the tip number ("tip=").
std::string BuildStartPage(std::string_view Target);
// The project list with the folder of node index N open (-1: top level only). Main thread.
std::string BuildProjectsPage(std::int32_t N);
// The summary of the project IID. Main thread.
std::string BuildProjectPage(std::int32_t IID);
// The report of every project. Main thread.
std::string BuildReport(bool AsCsv);
std::string BuildTutorialsPage(std::int32_t N);
std::string BuildTroubleshootingPage(std::int32_t N);

std::string PageHeader(std::string_view PageName);
std::string PageTail();
std::string StyleSheetPage();
// The status picture of a project ("/running.gif" ...).
std::string ProjectStatusIcon(const TDClass& Project);

// A page that asks the user to confirm a command: a form that posts to Target with the run's
// token and a button labelled with What.
std::string ConfirmPage(std::string_view Target, std::string_view What);

// ---- The tutorials resource ----

struct TTutorials {
    struct Item {
        std::string Title, Description;
        std::vector<std::string> Lines;  // the tutorial's HTML
    };
    struct Section {
        std::string Title;
        std::int32_t Type = 0;  // 0 tutorials, 1 troubleshooting
        std::vector<Item> Items;
    };
    std::vector<Section> Sections;
};
// Parses the tutorials text ("<tutorials>" holding "<section title= type=>" elements holding
// "<tutorial title= description=>" elements with HTML content).
TTutorials ParseTutorials(std::string_view Text);
// The value of attribute Name in tag text, searched from From (0-based): the name must follow a
// blank, control character, quote, "<" or ">" and be followed by "="; a quoted value runs to
// its matching quote, an unquoted one to the next blank, control character, "<" or ">".
std::string TagAttributeValue(std::string_view Text, std::size_t From, std::string_view Name);

}  // namespace tw::web
