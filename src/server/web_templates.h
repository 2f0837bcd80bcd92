// Script pages: requests under "/templates/" are answered from the program's folder
// "Templates7" (the start page, the project search and their pictures, all program data).
// HTML files there may include other files ("<!--#include file="..."-->", confined to the
// folder) and carry script between "<%" and "%>", run by the server's small VBScript
// interpreter (web_script.h) with the objects "Folders" and "Response".
#pragma once

#include <string>
#include <string_view>

namespace tw::web {

// Nesting of includes followed at most, and bytes a page may grow to by them.
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr std::size_t kMaxTemplateBytes = 8u << 20;

struct TTemplateAnswer {
    std::string ContentType = "text/html";
    std::string Page;
    std::string Redirect;
    std::string Status = "404";  // "200" when the file exists
};

// Answers a target that begins "/templates/". PostBody joins the query; Confirmed says the
// request is a POST from the own pages with the run's token, which alone lets a script change
// the project tree.
TTemplateAnswer ServeTemplatePage(std::string_view Target, std::string_view PostBody, bool Confirmed);

// One list item of a project search, its link made an address of the stored files' host with
// the searched words to highlight ("?highlight=" with blanks as "%20").
std::string SearchResultItem(std::string_view Item, std::string_view Words);

// The folder "Templates7" among the program's data ending in "\", or empty when missing.
std::string TemplatesFolder();

}  // namespace tw::web
