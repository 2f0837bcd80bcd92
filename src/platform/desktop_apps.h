// Desktop integration through the freedesktop.org conventions: programs on PATH, key files
// (desktop entries and mimeapps.list), the default application of a MIME type, and the
// registration of a document type (shared MIME package, desktop entry, default association).
//
// Folders come from platform/paths (XdgDataHomePath, XdgConfigHomePath) and from
// XDG_DATA_DIRS and XDG_CONFIG_DIRS with their standard defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// One group of a key file: its name and its entries in file order.
struct KeyFileGroup {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};
using KeyFile = std::vector<KeyFileGroup>;

// Reads a key file: "[group]" lines, "key=value" lines (blanks around "=" dropped), comments
// ("#") and blank lines ignored, entries before the first group ignored. Values are kept raw.
KeyFile ParseKeyFile(std::string_view text);
// The raw value of the first entry named key in the first group named group; nothing when
// missing.
std::optional<std::string> KeyFileValue(const KeyFile& file, std::string_view group,
                                        std::string_view key);
// The key file text with key=value set in the named group, every other line kept; the group is
// appended when missing. With appendToList, value is added to the key's ";" list unless it is
// there already.
std::string SetKeyFileEntry(std::string_view text, std::string_view group, std::string_view key,
                            std::string_view value, bool appendToList);
// A string value with its escapes resolved: \s blank, \n, \t, \r, \\ backslash.
std::string UnescapeKeyFileString(std::string_view value);
// The reverse, for writing: backslash, line feed, tab and carriage return escaped.
std::string EscapeKeyFileString(std::string_view value);

// The first argument of a desktop entry's Exec value (already unescaped as a string): a
// double-quoted argument loses its quotes and its backslash escapes; empty when there is none.
std::string FirstExecArgument(std::string_view exec);
// One argument written for an Exec value: in double quotes, with ", `, $ and \ escaped by a
// backslash and % doubled (the result still needs EscapeKeyFileString).
std::string QuoteExecArgument(std::string_view arg);

// The executable file named name: itself when it holds a "/", else the first match on PATH;
// empty when there is none.
std::filesystem::path FindProgramOnPath(std::string_view name);

// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) and $XDG_CONFIG_DIRS (default /etc/xdg),
// absolute entries only.
std::vector<std::filesystem::path> XdgDataDirs();
std::vector<std::filesystem::path> XdgConfigDirs();

// The desktop id (such as "firefox.desktop") of the default application for a MIME type, from
// the [Default Applications] groups of the mimeapps.list files in the standard order; empty
// when none names an installed desktop entry.
std::string DefaultApplicationFor(std::string_view mimeType);
// The desktop entry file of a desktop id in the applications folders; empty when not found.
std::filesystem::path FindDesktopEntry(std::string_view desktopId);
// The Exec value of that entry's [Desktop Entry] group, unescaped; empty when not found.
std::string DesktopEntryExec(std::string_view desktopId);

// A document type to register for a program.
struct DocumentType {
    std::string mimeType;           // "application/x-tarnwell-bzq"
    std::string desktopId;          // "brevlin-tarnwell-bzq.desktop"
    std::string description;        // shown by file managers: "Tarnwell Backup file"
    std::string extension;          // without the dot: "bzq"
    std::string appName;            // the program's name in "Open with" lists
    std::filesystem::path program;  // the program file, started with the document's path
};

// Writes the shared MIME package ($XDG_DATA_HOME/mime/packages/<id>.xml), the desktop entry
// ($XDG_DATA_HOME/applications/<desktopId>, Exec quoted with %f) and the default association
// in $XDG_CONFIG_HOME/mimeapps.list, then refreshes the MIME and desktop databases when their
// tools are installed. False when a file could not be written.
bool RegisterDocumentType(const DocumentType& type);

// Runs a program with an argument list (no shell), its output discarded, and waits for it at
// most timeoutMs milliseconds (then it is killed). Answers its exit code, -1 when it could not
// be started or did not end in time.
int RunProgramQuietly(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace tw
