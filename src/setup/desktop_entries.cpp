// Desktop entries, document types, the icon, the command link and the service files.
#include "setup/desktop_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "platform/desktop_apps.h"
#include "platform/paths.h"
#include "setup/archive.h"
#include "setup/install_log.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Spelled with a backslash, as shortcut lines and captions are; NativeRelative turns it round
// before the disk is asked.
constexpr std::string_view kIntroPage = "intro\\index.html";
constexpr std::string_view kDefaultGroup = "Default Applications";
constexpr std::string_view kAddedGroup = "Added Associations";
// Where the package keeps the icon and the service files, inside the install folder.
constexpr std::string_view kIconMember = "data/icons/brevlin-tarnwell.svg";
constexpr std::string_view kServiceFolder = "data/dbus";
// The program's path in a service file of the package.
constexpr std::string_view kProgramPlaceholder = "@PROGRAM@";
constexpr int kToolTimeoutMs = 30000;
// update-desktop-database writes this file into the applications folder, so it is looked for apart
// from the MIME folder's contents.
constexpr std::string_view kDesktopCache = "mimeinfo.cache";

std::string NativeRelative(std::string_view rel) {
    std::string n(rel);
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

// A caption may name a menu folder before a backslash; the part after the last one is shown.
// "Uninstall\Uninstall X" gives "Uninstall X", and a caption without a backslash comes back whole.
std::string Leaf(std::string_view caption) {
    const std::size_t cut = caption.rfind('\\');
    return std::string(cut == std::string_view::npos ? caption : caption.substr(cut + 1));
}

// Makes a file name part from a caption: each run of other characters becomes one hyphen, with
// none at either end, so "My Page (2)" gives "my-page-2". Bytes outside ASCII count as other
// characters; a caption with no usable character becomes "entry", and two such captions would
// share one name.
std::string Slug(std::string_view text) {
    std::string out;
    for (char c : LowerAscii(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "entry" : out;
}

bool IsOurType(std::string_view key) {
    for (const ProgramDocumentType& t : kProgramDocumentTypes) {
        if (t.mimeType == key) return true;
    }
    return false;
}

// Looks at the path itself and does not follow a link, so a dangling link counts as existing. A
// path that cannot be examined counts as absent.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Writes a file in an XDG place atomically, making (and logging) the folders it needs.
bool WriteDesktopFile(const fs::path& path, std::string_view text, mode_t mode, TInstallLog* log) {
    if (!EnsureFolderLogged(path.parent_path(), log, false)) return false;
    // Logged before the write, so that a file is not left on disk without its log line when a
    // later step fails.
    if (log) log->AddFile(path.string());
    if (!ReplaceFileBeneath(ToInternalSpelling(path.parent_path()), ToInternalSpelling(path), text))
        return false;
    // The mode is set in a step of its own, after the replacement, since the replacing call is
    // given no mode. A failed chmod counts as a failed write although the new text is in place.
    return ::chmod(path.c_str(), mode) == 0;
}

// The command on PATH: a link to the installed program. Anything else already there is kept.
bool PlaceCommandLink(const InstallPlaces& places, TInstallLog* log) {
    const fs::path link = places.CommandLink();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(link, ec);
    // A link is replaced wherever it points, even when its target is gone, which lets a reinstall
    // move the command to a new folder. A regular file or a folder of that name ends the call
    // before anything is logged.
    if (fs::exists(st) && !fs::is_symlink(st)) return false;
    if (!EnsureFolderLogged(places.binFolder, log, false)) return false;
    if (log) log->AddFile(link.string());
    // A symbolic link cannot be created over an existing name. It is made under a free name in the
    // same folder and renamed over the old one, so the command does not vanish in between.
    const fs::path temp = MakeUniqueSiblingName(link);
    fs::create_symlink(places.ProgramFile(), temp, ec);
    if (ec) return false;
    fs::rename(temp, link, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

// The database tools' files and folders that exist now, folders before what they hold.
std::vector<fs::path> GeneratedEntries(const InstallPlaces& places) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path mime = places.MimeFolder();
    if (fs::is_directory(fs::symlink_status(mime, ec))) {
        for (auto it = fs::recursive_directory_iterator(mime, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            // The packages folder holds the type descriptions that programs install, which are the
            // tool's input and not its output. Recursion must be switched off before the iterator
            // moves on, or the folder's contents would be listed.
            if (it->path() == mime / "packages") {
                it.disable_recursion_pending();
                continue;
            }
            out.push_back(it->path());
        }
    }
    const fs::path cache = places.ApplicationsFolder() / kDesktopCache;
    if (Exists(cache)) out.push_back(cache);
    // Paths compare part by part, so a folder sorts ahead of everything below it. CreateShortcuts
    // relies on this to log a folder before its contents.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Builds the lines that ParseShortcutLine reads: caption, target with optional arguments, icon
// number. The program's own line has to stay first, because CreateShortcuts takes index 0 as the
// main entry.
std::vector<std::string> BuildShortcutList(const fs::path& installFolder) {
    std::vector<std::string> lines;
    lines.push_back(std::string(kProductDisplayName) + "," + std::string(kInstalledProgramName) +
                    ",0");
    // Depends on what is on disk now, so the package must be unpacked before this is called. After
    // the page is removed the line is missing, which DesktopFilesOf makes up for.
    if (Exists(installFolder / NativeRelative(kIntroPage)))
        lines.push_back("Introduction," + std::string(kIntroPage));
    // The blank after the program name ends the target when the line is parsed, and the switch
    // after it becomes the arguments. DesktopIdFor and DesktopEntryText recognise the uninstall
    // entry by that switch.
    lines.push_back("Uninstall\\Uninstall " + std::string(kProductDisplayName) + "," +
                    std::string(kInstalledProgramName) + " " + std::string(kUninstallSwitch) +
                    ",10");
    return lines;
}

// Splits a line at its commas; there is no way to escape one, so a comma in a caption would shift
// the fields. "Introduction,intro\index.html" gives a caption and a target, with no arguments and
// the icon left at its default. A line with fewer than two fields, an empty caption, a refused
// target, a control character or a bad icon number gives nullopt.
std::optional<ShortcutLine> ParseShortcutLine(std::string_view line, bool first) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        parts.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() < 2 || parts[0].empty()) return std::nullopt;
    ShortcutLine s;
    s.caption = std::string(parts[0]);
    // The first blank separates target and arguments, so a blank inside the target is written as
    // %20: "My%20Page.html -x" gives the target "My Page.html" and the arguments "-x". Arguments
    // are not decoded.
    const std::size_t blank = parts[1].find(' ');
    s.target = FastStringReplace(parts[1].substr(0, blank), "%20", " ", rfReplaceAll);
    if (blank != std::string_view::npos) s.arguments = std::string(parts[1].substr(blank + 1));
    // Tested after %20 has been decoded, so the check sees the path that will really be used.
    if (!CheckMemberName(s.target)) return std::nullopt;
    // These texts end up in one-line values of a desktop entry, where a line break would begin a
    // new key.
    for (char c : s.caption + s.arguments) {
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    if (parts.size() > 2) {
        int icon = 0;
        for (char c : parts[2]) {
            // The limit is tested before each multiplication, so the value stays at or below
            // 1000009 and cannot overflow an int. An empty field leaves 0.
            if (c < '0' || c > '9' || icon > 100000) return std::nullopt;
            icon = icon * 10 + (c - '0');
        }
        s.icon = icon;
    }
    // The main entry is offered for the desktop in any case; another line needs the word "Desktop"
    // in its fourth or a later field.
    s.desktop = first;
    for (std::size_t i = 3; i < parts.size(); ++i) s.desktop |= parts[i].find("Desktop") != std::string_view::npos;
    return s;
}

// DesktopFilesOf uses the same rule to find the entries again, so a change here would leave files
// of earlier installs unlisted. The uninstall entry gets a fixed name, which keeps the product
// name in its caption out of the file name.
std::string DesktopIdFor(const ShortcutLine& line, bool first) {
    if (first) return ProgramDesktopId();
    if (line.arguments.find(kUninstallSwitch) != std::string::npos)
        return std::string(kDesktopStem) + "-uninstall.desktop";
    return std::string(kDesktopStem) + "-" + Slug(Leaf(line.caption)) + ".desktop";
}

std::string DesktopEntryText(const ShortcutLine& line, bool first, const InstallPlaces& places) {
    const fs::path target = places.installFolder / NativeRelative(line.target);
    // Compared exactly, letter case included. Any other target is treated as a document and handed
    // to xdg-open.
    const bool runsProgram = line.target == kInstalledProgramName;
    std::string exec;
    if (runsProgram) {
        exec = QuoteExecArgument(target.string());
        // The arguments are added unquoted, so blanks in them separate words on the command line.
        // The path before them is quoted and stays one argument.
        if (!line.arguments.empty()) exec += " " + line.arguments;
        // The desktop replaces %F with the files being opened, which the main entry needs because
        // it declares the document types below.
        if (first) exec += " %F";
    } else {
        exec = "xdg-open " + QuoteExecArgument(target.string());
    }
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeKeyFileString(Leaf(line.caption)) + "\n";
    if (first) {
        text += "GenericName=Offline Browser\n";
        text += "Comment=" + std::string(kProductDescription) + "\n";
    }
    // Two layers: the path was quoted by the rules of Exec, and the whole value is now escaped by
    // those of key files. A reader undoes them in the opposite order, so escaping has to come
    // last.
    text += "Exec=" + EscapeKeyFileString(exec) + "\n";
    // Desktops hide an entry whose TryExec program is missing, so a leftover entry does not show a
    // dead command.
    if (runsProgram) text += "TryExec=" + EscapeKeyFileString(target.string()) + "\n";
    text += "Icon=" + std::string(kDesktopStem) + "\n";
    text += "Terminal=false\n";
    if (first) {
        text += "Categories=Network;FileTransfer;\n";
        text += "StartupNotify=true\n";
        text += "MimeType=";
        for (const ProgramDocumentType& t : kProgramDocumentTypes) text += std::string(t.mimeType) + ";";
        text += "\n";
    } else if (line.arguments.find(kUninstallSwitch) != std::string::npos) {
        text += "Categories=Settings;PackageManager;\n";
    } else {
        text += "Categories=Network;\n";
    }
    return text;
}

// The table's texts go into the XML without escaping, so a type, comment or extension must not
// contain characters such as & or <. An extension is stored without its dot, which the glob
// pattern adds.
std::string MimePackageText() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const ProgramDocumentType& t : kProgramDocumentTypes) {
        xml += "  <mime-type type=\"" + std::string(t.mimeType) + "\">\n";
        xml += "    <comment>" + std::string(t.comment) + "</comment>\n";
        xml += "    <glob pattern=\"*." + std::string(t.extension) + "\"/>\n";
        xml += "  </mime-type>\n";
    }
    xml += "</mime-info>\n";
    return xml;
}

// Each call works on the result of the one before, so text for other programs is carried through.
// RemoveDefaultApplications goes over the same two groups and the same types; a group or type
// added here has to be covered there too.
std::string AddDefaultApplications(std::string_view text) {
    std::string out(text);
    const std::string id = ProgramDesktopId();
    for (const ProgramDocumentType& t : kProgramDocumentTypes) {
        out = SetKeyFileEntry(out, kDefaultGroup, t.mimeType, id, false);
        out = SetKeyFileEntry(out, kAddedGroup, t.mimeType, id, true);
    }
    return out;
}

// Undoes AddDefaultApplications without a record of the earlier text: it takes the program's id
// out of the lists of its own types in the two groups and keeps other entries. *othersLeft becomes
// true when an entry remains in any group, so a caller can tell a file still in use from one with
// nothing left. The pointer must not be null.
std::string RemoveDefaultApplications(std::string_view text, bool* othersLeft) {
    const std::string id = ProgramDesktopId();
    *othersLeft = false;
    // The text in blocks: the lines before the first group, then one block per group.
    struct Block {
        std::string header;  // "[group]" line as written; empty for the first block
        std::vector<std::string> lines;
    };
    // Starts with one block without a header, so lines before the first group have a place and
    // back() is valid from the first line on.
    std::vector<Block> blocks(1);
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string line(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (TrimBlanks(line).starts_with("[")) {
            blocks.push_back({line, {}});
        } else {
            blocks.back().lines.push_back(line);
        }
    }
    std::string out;
    for (Block& b : blocks) {
        const std::string_view name = TrimBlanks(b.header);
        const bool ours = name == "[" + std::string(kDefaultGroup) + "]" ||
                          name == "[" + std::string(kAddedGroup) + "]";
        bool touched = false;
        bool entriesLeft = false;
        std::vector<std::string> kept;
        for (const std::string& line : b.lines) {
            const std::string_view t = TrimBlanks(line);
            const std::size_t eq = t.find('=');
            // Comments and blank lines are kept but do not count as entries. A group left with
            // nothing else is dropped together with them.
            if (eq == std::string_view::npos || t.starts_with("#")) {
                kept.push_back(line);
                continue;
            }
            const std::string_view key = TrimBlanks(t.substr(0, eq));
            // An entry of another group or another type is copied as written and marks its group
            // as still needed.
            if (!ours || !IsOurType(key)) {
                entriesLeft = true;
                kept.push_back(line);
                continue;
            }
            std::string list;
            std::string_view rest = t.substr(eq + 1);
            bool had = false;
            // Rebuilds the list without the program's id, dropping empty items:
            // "a.desktop;;ours.desktop" becomes "a.desktop;" when ours.desktop is the id.
            while (!rest.empty()) {
                const std::size_t semi = rest.find(';');
                const std::string_view item = TrimBlanks(rest.substr(0, semi));
                if (item == id) {
                    had = true;
                } else if (!item.empty()) {
                    list += std::string(item) + ";";
                }
                if (semi == std::string_view::npos) break;
                rest.remove_prefix(semi + 1);
            }
            // The id was not in the list, so the line is kept exactly as written and the rebuilt
            // list is discarded.
            if (!had) {
                entriesLeft = true;
                kept.push_back(line);
                continue;
            }
            touched = true;
            // The program was the sole handler; the whole line goes, as a key with an empty list
            // would say nothing.
            if (list.empty()) continue;
            entriesLeft = true;
            kept.push_back(std::string(key) + "=" + list);
        }
        *othersLeft |= entriesLeft;
        // A group that only held the program's entries goes, with the blank line before it.
        if (ours && touched && !entriesLeft) {
            // Takes one newline off, so "x=1\n\n" ends as "x=1\n" and repeated installs and
            // removals do not pile up blank lines.
            if (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
            continue;
        }
        if (!b.header.empty()) out += b.header + "\n";
        for (const std::string& l : kept) out += l + "\n";
    }
    return out;
}

// Writes everything the desktop needs in one pass. A failed step adds its path to the problems and
// the rest still runs, so a missing icon does not cost the user the menu entry. A null log or
// problem list is allowed.
void CreateShortcuts(const InstallPlaces& places, const ShortcutChoices& choices,
                     TInstallLog* log, std::vector<std::string>* problems) {
    auto problem = [&](const fs::path& p) {
        if (problems) problems->push_back(p.string());
    };
    const std::vector<std::string> lines = BuildShortcutList(places.installFolder);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool first = i == 0;
        const std::optional<ShortcutLine> line = ParseShortcutLine(lines[i], first);
        if (!line) continue;
        // Searches the whole line, ignoring letter case, so either the caption or the switch
        // identifies it. The main entry is exempt, whatever its text.
        if (!first && !choices.uninstallEntry &&
            LowerAscii(lines[i]).find("uninstall") != std::string::npos)
            continue;
        const std::string text = DesktopEntryText(*line, first, places);
        const fs::path entry = places.ApplicationsFolder() / DesktopIdFor(*line, first);
        if (!WriteDesktopFile(entry, text, 0644, log)) problem(entry);
        // The desktop link: made when asked for, and one left by an earlier install is
        // refreshed in any case. No desktop folder is made for it.
        if (line->desktop && fs::is_directory(places.desktopFolder)) {
            // Carries the same file name as the menu entry, so DesktopFilesOf can work out both
            // from one line. The mode is 0755 because many desktops start an entry lying on the
            // desktop only when it is executable.
            const fs::path link = places.desktopFolder / DesktopIdFor(*line, first);
            if (choices.desktopLink || Exists(link)) {
                if (!WriteDesktopFile(link, text, 0755, log)) problem(link);
            }
        }
    }

    const fs::path icon = places.installFolder / kIconMember;
    if (Exists(icon)) {
        // An empty result is reported as a problem, so an unreadable or empty source does not
        // replace an icon that is already installed.
        const std::string svg = LoadFileToStr(ToInternalSpelling(icon));
        if (svg.empty() || !WriteDesktopFile(places.IconFile(), svg, 0644, log))
            problem(places.IconFile());
    }

    if (!WriteDesktopFile(places.MimePackage(), MimePackageText(), 0644, log))
        problem(places.MimePackage());

    // The default applications: a file made here is the installer's (and goes when empty);
    // in a file that was there, only the program's entries are added.
    const fs::path mimeapps = places.MimeAppsList();
    // Must be asked before the write below, after which the file exists either way and could no
    // longer be told from one the user already had.
    const bool hadList = Exists(mimeapps);
    const std::string before = hadList ? LoadFileToStr(ToInternalSpelling(mimeapps)) : std::string();
    if (!EnsureFolderLogged(mimeapps.parent_path(), log, false)) {
        problem(mimeapps);
    } else {
        if (!hadList && log) log->AddFile(mimeapps.string());
        if (!ReplaceFileBeneath(ToInternalSpelling(mimeapps.parent_path()),
                                ToInternalSpelling(mimeapps), AddDefaultApplications(before)))
            problem(mimeapps);
    }

    if (!PlaceCommandLink(places, log)) problem(places.CommandLink());

    // Service files of the automation interface, when the package has them.
    std::error_code ec;
    const fs::path services = places.installFolder / kServiceFolder;
    if (fs::is_directory(fs::symlink_status(services, ec))) {
        for (const auto& e : fs::directory_iterator(services, ec)) {
            // is_regular_file follows links, so links need the separate test; what gets copied is
            // then a real file of the package.
            if (e.path().extension() != ".service" || !e.is_regular_file(ec) || e.is_symlink(ec))
                continue;
            const std::string text =
                FastStringReplace(LoadFileToStr(ToInternalSpelling(e.path())), kProgramPlaceholder,
                                  places.ProgramFile().string(), rfReplaceAll);
            // The file name is taken over unchanged, which lets DesktopFilesOf derive the
            // installed path from the package's copy.
            const fs::path to = places.DbusServicesFolder() / e.path().filename();
            if (!WriteDesktopFile(to, text, 0644, log)) problem(to);
        }
    }
    // The databases' files that the refresh makes for the first time belong to the install.
    const std::vector<fs::path> existing = GeneratedEntries(places);
    // Has to follow the writes above, because the tools build their databases from those entries
    // and the type package, and to come after the snapshot, or new files would pass for old ones.
    RefreshDesktopDatabases(places);
    if (log) {
        const std::set<fs::path> had(existing.begin(), existing.end());
        std::error_code ec;
        for (const fs::path& p : GeneratedEntries(places)) {
            // Present before the refresh, so it may serve other programs too; it stays out of this
            // install's log.
            if (had.count(p)) continue;
            if (fs::is_directory(fs::symlink_status(p, ec))) {
                log->AddFolder(p.string());
            } else {
                log->AddFile(p.string());
            }
        }
    }
}

// Mirrors the choice made by GeneratedEntries, and the two must change together: the MIME folder's
// "globs2" counts, while "packages" and the files in it do not.
bool IsGeneratedDatabaseEntry(const InstallPlaces& places, const fs::path& path) {
    if (path == places.ApplicationsFolder() / kDesktopCache) return true;
    return InternalPathInside(places.MimeFolder(), path) && path != places.MimeFolder() / "packages" &&
           !InternalPathInside(places.MimeFolder() / "packages", path);
}

// Works out the candidate paths from the naming rules, without the log. A listed path need not
// exist, and the list includes the user's default applications file, which can hold other
// programs' entries, so a caller must not take each path as the program's own.
std::vector<fs::path> DesktopFilesOf(const InstallPlaces& places) {
    std::vector<fs::path> files = {places.ProgramEntry(), places.UninstallEntry(),
                                   places.IconFile(),     places.MimePackage(),
                                   places.CommandLink(),  places.MimeAppsList()};
    for (const std::string& l : BuildShortcutList(places.installFolder)) {
        // Each line is tried as the main entry and as an ordinary one, giving both names it could
        // have. The repeats this causes are removed at the end.
        for (bool first : {false, true}) {
            if (const auto line = ParseShortcutLine(l, first)) {
                files.push_back(places.ApplicationsFolder() / DesktopIdFor(*line, first));
                files.push_back(places.desktopFolder / DesktopIdFor(*line, first));
            }
        }
    }
    // The introduction entry, also when the page has gone since the install.
    files.push_back(places.ApplicationsFolder() / (std::string(kDesktopStem) + "-introduction.desktop"));
    std::error_code ec;
    // The names come from the package's copies, so this has to run while the install folder still
    // exists. A missing folder just yields no entries.
    for (const auto& e : fs::directory_iterator(places.installFolder / kServiceFolder, ec)) {
        if (e.path().extension() == ".service")
            files.push_back(places.DbusServicesFolder() / e.path().filename());
    }
    // unique drops neighbours only, so the list must be sorted first.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

std::vector<fs::path> DesktopFoldersOf(const InstallPlaces& places) {
    // Every folder on the way to a place, below the base folder (never the base itself).
    const fs::path& home = places.base;
    std::set<fs::path> folders;
    const fs::path tops[] = {places.installFolder.parent_path(), places.ApplicationsFolder(),
                             places.MimeFolder() / "packages", places.IconFolder(),
                             places.DbusServicesFolder(), places.binFolder, places.configHome};
    for (fs::path p : tops) {
        // Climbs from each place until it leaves the base: with base /b, the place /b/x/y adds
        // /b/x/y and /b/x. A place outside the base adds nothing, so folders there are not
        // reported.
        for (; !p.empty() && p != p.root_path(); p = p.parent_path()) {
            const auto rel = InternalPathInside(home, p);
            if (!rel) break;
            folders.insert(p);
        }
    }
    // The set's order puts a parent before its children; a caller that deletes empty folders has
    // to go through the list backwards.
    return {folders.begin(), folders.end()};
}

// The tool reads the packages folder below the path it is given, so it is not started when that
// folder is missing. A system without the tool is accepted silently, and the tool's result is not
// looked at.
void RefreshMimeDatabase(const InstallPlaces& places) {
    std::error_code ec;
    const fs::path updateMime = FindProgramOnPath("update-mime-database");
    if (!updateMime.empty() && fs::is_directory(places.MimeFolder() / "packages", ec))
        RunProgramQuietly({updateMime.string(), places.MimeFolder().string()}, kToolTimeoutMs);
}

// Rebuilds the cache that maps types to programs from the MimeType lines of the entries, so it
// belongs after entries have been added or removed. A missing tool or folder is passed over.
void RefreshApplicationsDatabase(const InstallPlaces& places) {
    std::error_code ec;
    const fs::path updateDesktop = FindProgramOnPath("update-desktop-database");
    if (!updateDesktop.empty() && fs::is_directory(places.ApplicationsFolder(), ec)) {
        RunProgramQuietly({updateDesktop.string(), places.ApplicationsFolder().string()},
                          kToolTimeoutMs);
    }
}

void RefreshDesktopDatabases(const InstallPlaces& places) {
    RefreshMimeDatabase(places);
    RefreshApplicationsDatabase(places);
}

}  // namespace tw
