// The installer's and uninstaller's message texts. Each lives under its label's name in the
// language file's section "dlgInstall" as "<name>.Caption", with a built-in English default;
// a language file whose section "Intl File 4.0" says "Format=UTF8" holds UTF-8, any other the
// ANSI code page. Texts are returned as UTF-8.
//
// A language file is outside input: its texts are only ever filled by Format, which replaces
// each "%s" in turn by an argument (a missing argument by nothing) and touches no other "%".
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace tw {

struct InstallerText {
    std::string_view name;
    std::string_view text;
};

// The label names and their English texts ("\n" as two characters stands for a line break).
inline constexpr InstallerText kInstallerTexts[] = {
    {"ilSetupCapt", "%s Setup"},
    {"ilInstProblem",
     "A problem occurred during setup. Please make sure that you have enough free space, that the "
     "disk is not write-protected or the updated application is not currently loaded and run the "
     "installation again."},
    {"ilInstCancel",
     "Setup is not complete. If you quit the setup program now, the program will be not "
     "installed.%sYou may run the setup program at a later time to complete installation.%sDo you "
     "really want to cancel installation?"},
    {"ilInstRunQ1", "%s is running on your system."},
    {"ilInstRunQ2", "You cannot continue with install while %s is running."},
    {"ilInstRunQ3", "Do you want to close %s?"},
    {"ilNothingToUnpack", "Nothing to unpack."},
    {"ilPreparing", "Preparing..."},
    {"ilDone", "Done."},
    {"ilUninstCapt", "Uninstall %s"},
    {"ilRemoveQ", "Do you really want to completely remove %s?"},
    {"ilRemoved", "%s successfully removed from your system."},
    {"ilUnInstRunQ1", "You cannot continue with uninstall while %s is running."},
};

class TInstallerTexts {
public:
    TInstallerTexts();
    // Adds a text of the installer's windows (a caption under its control's name) with its
    // default, so that Load translates it too.
    void Add(std::string_view name, std::string_view text);
    // Reads the texts of a language file; names it lacks keep their text. False when the file
    // cannot be read (every text stays as it was).
    bool Load(const std::filesystem::path& languageFile);
    // The text of a label (empty for an unknown name), "\n" turned into a line break.
    std::string Text(std::string_view name) const;
    // The text with each "%s" replaced in turn by the next argument.
    std::string Format(std::string_view name, std::initializer_list<std::string_view> args) const;

private:
    std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace tw
