// The Languages menu and the language the program shows: the language files ("*.int") of the
// program folder with their names, the menu's accelerators, the language applied at start and
// when the user chooses one, and the template of every translatable text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The English language file, in use when none is chosen.
inline constexpr std::string_view kEnglishLanguageFile = "zq_en.int";
// The template the hidden Intl command writes into the program folder.
inline constexpr std::string_view kLanguageTemplateFile = "zq.int";

struct TLanguageEntry {
    std::string Caption;  // the language's name with its accelerator ("&Deutsch")
    std::string File;     // the file name, relative to the program folder
    bool operator==(const TLanguageEntry&) const = default;
};

// The value of "Language" in the section "Intl File 4.0" of a language file's text; empty when
// there is none.
std::string LanguageNameOf(std::string_view FileText);
// The menu entries of (name, file) pairs: sorted by "name=file" (ASCII case ignored, the same
// pair once), names of "&" dropped and the first "&" of a name removed, then accelerators in two
// passes over the used letters: first an entry whose first character is free takes it, then every
// entry still without one takes the first free letter of its name. No pair gives the one entry
// "&English" with the file "none".
std::vector<TLanguageEntry> LanguageMenuEntries(const std::vector<std::pair<std::string, std::string>>& Named);
// The entries for the "*.int" files of Folder (files without a name are skipped).
std::vector<TLanguageEntry> LanguageMenuEntriesIn(const std::string& Folder);
// Whether an entry is the language in use: its file equals CurrentLanguage, or the file-name part
// of it (ASCII case ignored).
bool IsCurrentLanguage(const TLanguageEntry& Entry, std::string_view CurrentLanguage);
// The first "&" of a caption removed.
std::string RemoveFirstAmpersand(std::string_view Caption);
// Whether choosing FileName (empty: applying the current one again) loads a file at all: not for
// the English file at font height 10.
bool LanguageNeedsLoading(std::string_view FileName, std::string_view CurrentLanguage, int FontHeight);
// The line the local web server puts into its own pages for the language (Russian pages declare
// windows-1251); empty for others.
std::string LanguagePageHeader(std::string_view CurrentLanguage);
// The header line of the language in use for the local web server's own pages.
void SetLanguagePageHeader(std::string Header);
const std::string& CurrentLanguagePageHeader();
// The entries the language template leaves out ("Form.Component", "Form.Component.Hint",
// "Form.").
const std::vector<std::string>& LanguageTemplateExclusions();

}  // namespace tw
