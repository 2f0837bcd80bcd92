// The installer's language choice: the language files it unpacks before its first page
// ("zq_" + language code + ".int", each beginning "[Intl File 4.0]" with the language's name
// under "Language"), listed for the first page, and the file chosen for a start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct LanguageEntry {
    std::string name;  // "Deutsch" ("&" removed)
    std::string file;  // "zq_de.int"
};

inline constexpr std::string_view kEnglishLanguageFile = "zq_en.int";

// Every "zq_*.int" of the folder (letter case ignored) whose "Language" value is not empty,
// sorted by name, one entry per name; "English" with zq_en.int when there is none.
std::vector<LanguageEntry> ListLanguageFiles(const std::filesystem::path& folder);

// The file to start with: the preferred one when it is listed; else "zq_" + the system's
// language code (lower case; "sr" is "src" when that file is listed) + ".int" when listed;
// else zq_en.int.
std::string ChooseLanguageFile(const std::vector<LanguageEntry>& list, std::string_view preferred,
                               std::string_view systemLanguage);

}  // namespace tw
