/*
 * Finds which program opens a MIME type by reading the desktop's key files, and registers a
 * program as the handler of a new type by writing them. A look-up goes from the mimeapps.list
 * files to a desktop id, from the id to its entry file, and from there to an Exec value. Reading
 * resolves the string escapes before the argument quoting; writing applies the same two layers in
 * the opposite order. No look-up result is kept here, so edited files count from the next call.
 */
#include "platform/desktop_apps.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/paths.h"

// POSIX leaves this declaration to the program; it hands the child this process's environment
// unchanged.
extern char** environ;

namespace tw {

namespace fs = std::filesystem;

namespace {

// Upper limit for a file read whole into memory; a file of exactly this size is still accepted.
constexpr size_t kMaxKeyFileBytes = 4 * 1024 * 1024;

// The result is a view into s, so the caller's text must outlive it. Carriage return counts as a
// blank, which lets files with CRLF line ends match like those with LF.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Nothing comes back for a missing, oversized or unopenable file, so callers treat these alike.
// Requiring a regular file keeps the open from blocking on a pipe.
std::optional<std::string> ReadSmallFile(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    auto size = fs::file_size(p, ec);
    if (ec || size > kMaxKeyFileBytes) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An unset and an empty variable both give the fallback. Entries that are not absolute are
// dropped, which also removes the empty ones: "/a::b:/c" gives /a and /c. The fallback is not used
// when every entry was dropped.
std::vector<fs::path> SplitDirs(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    std::string text = (v != nullptr && *v != '\0') ? v : fallback;
    std::vector<fs::path> out;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find(':', i);
        if (j == std::string::npos) j = text.size();
        fs::path p(text.substr(i, j - i));
        if (p.is_absolute()) out.push_back(p.lexically_normal());
        // Steps past the colon; after the last entry i becomes size + 1, which ends the loop.
        i = j + 1;
    }
    return out;
}

// Folders searched for applications, most important first.
std::vector<fs::path> ApplicationDirs() {
    // The user's own folder comes first, so an entry there hides one with the same id in the
    // system folders.
    std::vector<fs::path> dirs{XdgDataHomePath() / "applications"};
    for (const auto& d : XdgDataDirs()) dirs.push_back(d / "applications");
    return dirs;
}

// The mimeapps.list files in the order the association standard reads them.
std::vector<fs::path> MimeAppsLists() {
    // DefaultApplicationFor stops at the first usable answer, so this order decides who wins: the
    // user's choice before the system's, configuration folders before data folders.
    std::vector<fs::path> files{XdgConfigHomePath() / "mimeapps.list"};
    for (const auto& d : XdgConfigDirs()) files.push_back(d / "mimeapps.list");
    files.push_back(XdgDataHomePath() / "applications" / "mimeapps.list");
    for (const auto& d : XdgDataDirs()) files.push_back(d / "applications" / "mimeapps.list");
    return files;
}

// Writes a file through a temporary name beside it, so readers never see half of it.
bool WriteFileAtomically(const fs::path& p, std::string_view text) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // The temporary file sits in the target's folder because a rename replaces a file in one step
    // only within one file system. The process id keeps two processes from writing the same
    // temporary file.
    fs::path tmp = p;
    tmp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Pushes buffered data out now, so that a full disk shows in the check below and not
        // unnoticed in the destructor.
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            return false;
        }
    }
    // The block above has closed the stream, so the complete file is what takes over the name; an
    // existing target is replaced.
    fs::rename(tmp, p, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// Works in one pass, so the ampersands it adds are not escaped again. The unsigned comparison
// matters: bytes of UTF-8 sequences may be negative as char and would otherwise turn into blanks.
std::string XmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters other than tab have no place in an XML 1.0 document.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// A key file value must stay on one line.
std::string OneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace

// Sets key=value in the named group of a key file text, keeping every other line; the group is
// appended when missing. With appendToList, value is added to the key's ";" list instead.
std::string SetKeyFileEntry(std::string_view text, std::string_view group, std::string_view key,
                            std::string_view value, bool appendToList) {
    // Editing by lines leaves comments, unknown keys and their order as they were, which a rewrite
    // from ParseKeyFile's result would lose.
    std::vector<std::string> lines;
    {
        std::istringstream in{std::string(text)};
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    std::string header = "[" + std::string(group) + "]";
    std::string entry = std::string(key) + "=";
    // The line count stands for "group not found". Only the first group with this name is edited,
    // the same one KeyFileValue reads.
    size_t groupLine = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (TrimBlanks(lines[i]) == header) {
            groupLine = i;
            break;
        }
    }
    if (groupLine == lines.size()) {
        // Sets the new group off with an empty line, unless the text is empty or already ends with
        // a blank one.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
        lines.push_back(header);
        lines.push_back(entry + std::string(value) + (appendToList ? ";" : ""));
    } else {
        // The group reaches from here up to the next line starting with "[", or to the end of the
        // text.
        size_t end = groupLine + 1;
        while (end < lines.size() && !TrimBlanks(lines[end]).starts_with("[")) ++end;
        bool done = false;
        for (size_t i = groupLine + 1; i < end && !done; ++i) {
            std::string_view l = TrimBlanks(lines[i]);
            auto eq = l.find('=');
            // Comparing the whole trimmed key leaves a commented line such as "#key=x" alone,
            // since its key is "#key".
            if (eq == std::string_view::npos || TrimBlanks(l.substr(0, eq)) != key) continue;
            if (appendToList) {
                std::string list(TrimBlanks(l.substr(eq + 1)));
                bool present = false;
                std::string_view rest(list);
                while (!rest.empty() && !present) {
                    size_t k = rest.find(';');
                    present = TrimBlanks(rest.substr(0, k)) == value;
                    if (k == std::string_view::npos) break;
                    rest.remove_prefix(k + 1);
                }
                if (!present) {
                    // Closes a list that lacks its final separator first: adding c to "a;b" gives
                    // "a;b;c;", while adding b finds it present and leaves "a;b".
                    if (!list.empty() && list.back() != ';') list += ';';
                    list += std::string(value) + ";";
                }
                lines[i] = entry + list;
            } else {
                lines[i] = entry + std::string(value);
            }
            // Ends the loop after the first match; later duplicates stay, and KeyFileValue does
            // not reach them.
            done = true;
        }
        if (!done) {
            // Inserting at end makes the entry the last line of its group, just before the next
            // header.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end),
                         entry + std::string(value) + (appendToList ? ";" : ""));
        }
    }
    std::string out;
    // Each line gets a line feed, so a text that lacked the final one gains it.
    for (const auto& l : lines) out += l + "\n";
    return out;
}

KeyFile ParseKeyFile(std::string_view text) {
    KeyFile file;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = TrimBlanks(text.substr(i, j - i));
        i = j + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            if (close == std::string_view::npos) continue;
            file.push_back({std::string(line.substr(1, close - 1)), {}});
            continue;
        }
        // Splits at the first "=" only, so "k=a=b" gives the value "a=b".
        auto eq = line.find('=');
        if (eq == std::string_view::npos || file.empty()) continue;
        std::string_view key = TrimBlanks(line.substr(0, eq));
        if (key.empty()) continue;
        file.back().entries.emplace_back(std::string(key),
                                         std::string(TrimBlanks(line.substr(eq + 1))));
    }
    return file;
}

std::optional<std::string> KeyFileValue(const KeyFile& file, std::string_view group,
                                        std::string_view key) {
    for (const auto& g : file) {
        if (g.name != group) continue;
        for (const auto& [k, v] : g.entries) {
            if (k == key) return v;
        }
        // The search ends with the first group of that name, even if a later group of the same
        // name holds the key.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string UnescapeKeyFileString(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        // Consumes the escape as a pair, so a doubled backslash followed by s yields a backslash
        // and an s, not a blank.
        char n = value[++i];
        switch (n) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, leaving it for a later reader such as
                // FirstExecArgument.
                out += '\\';
                out += n;
        }
    }
    return out;
}

std::string EscapeKeyFileString(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string FirstExecArgument(std::string_view exec) {
    size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    std::string out;
    if (i < exec.size() && exec[i] == '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // argument. With no closing quote, the rest of the text is the argument.
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            out += exec[i];
        }
        return out;
    }
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') out += exec[i++];
    return out;
}

std::string QuoteExecArgument(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            // For example /opt/a$b 5% becomes "/opt/a\$b 5%%"; the doubled percent sign keeps it
            // from being read as a field code such as %f.
            out += '\\';
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

fs::path FindProgramOnPath(std::string_view name) {
    if (name.empty()) return {};
    auto executable = [](const fs::path& p) {
        std::error_code ec;
        // Folders usually carry the execute permission too, hence the test for a regular file.
        return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string_view::npos) {
        fs::path p{std::string(name)};
        return executable(p) ? p : fs::path();
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string_view rest(path);
    while (true) {
        size_t j = rest.find(':');
        std::string_view dir = rest.substr(0, j);
        // Empty PATH elements are skipped, so the current folder is not searched on their account.
        if (!dir.empty()) {
            fs::path p = fs::path(std::string(dir)) / std::string(name);
            if (executable(p)) return p;
        }
        if (j == std::string_view::npos) break;
        rest.remove_prefix(j + 1);
    }
    return {};
}

std::vector<fs::path> XdgDataDirs() {
    return SplitDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::vector<fs::path> XdgConfigDirs() { return SplitDirs("XDG_CONFIG_DIRS", "/etc/xdg"); }

fs::path FindDesktopEntry(std::string_view desktopId) {
    // An id is a name, not a path: refusing "/" and ".." keeps the look-up inside the applications
    // folders.
    if (desktopId.empty() || desktopId.find('/') != std::string_view::npos ||
        desktopId.find("..") != std::string_view::npos) {
        return {};
    }
    std::error_code ec;
    for (const auto& dir : ApplicationDirs()) {
        std::string id(desktopId);
        fs::path direct = dir / id;
        if (fs::is_regular_file(direct, ec)) return direct;
        // "vendor-app.desktop" may also lie in "vendor/app.desktop".
        for (size_t k = id.find('-'); k != std::string::npos; k = id.find('-', k + 1)) {
            // Starts from a fresh copy, so one dash at a time becomes a slash: a-b-c.desktop is
            // tried as a/b-c.desktop, then a-b/c.desktop.
            std::string nested = id;
            nested[k] = '/';
            fs::path p = dir / nested;
            if (fs::is_regular_file(p, ec)) return p;
        }
    }
    return {};
}

std::string DesktopEntryExec(std::string_view desktopId) {
    fs::path p = FindDesktopEntry(desktopId);
    if (p.empty()) return {};
    auto text = ReadSmallFile(p);
    if (!text) return {};
    auto exec = KeyFileValue(ParseKeyFile(*text), "Desktop Entry", "Exec");
    return exec ? UnescapeKeyFileString(*exec) : std::string();
}

std::string DefaultApplicationFor(std::string_view mimeType) {
    for (const auto& list : MimeAppsLists()) {
        auto text = ReadSmallFile(list);
        if (!text) continue;
        auto value = KeyFileValue(ParseKeyFile(*text), "Default Applications", mimeType);
        if (!value) continue;
        // A ";" list: the first installed entry wins.
        std::string_view rest(*value);
        // With "a.desktop;b.desktop" and only b installed, the answer is b.desktop. When no id in
        // the list is installed, the next file is consulted.
        while (!rest.empty()) {
            size_t j = rest.find(';');
            std::string_view id = TrimBlanks(rest.substr(0, j));
            if (!id.empty() && !FindDesktopEntry(id).empty()) return std::string(id);
            if (j == std::string_view::npos) break;
            rest.remove_prefix(j + 1);
        }
    }
    return {};
}

bool RegisterDocumentType(const DocumentType& type) {
    fs::path dataHome = XdgDataHomePath();
    fs::path configHome = XdgConfigHomePath();
    std::string base = type.desktopId;
    // Removes the 8 characters of the suffix, so x-y.desktop names its package x-y.xml.
    if (base.ends_with(".desktop")) base.resize(base.size() - 8);

    std::string mimeXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" +
        XmlEscape(type.mimeType) +
        "\">\n"
        "    <comment>" +
        XmlEscape(type.description) +
        "</comment>\n"
        "    <glob pattern=\"*." +
        XmlEscape(type.extension) +
        "\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    if (!WriteFileAtomically(dataHome / "mime" / "packages" / (base + ".xml"), mimeXml)) {
        return false;
    }

    // Quoting comes first and string escaping second, because readers undo them in reverse. The %f
    // stays outside the quotes and undoubled so that it remains a field code.
    std::string exec = EscapeKeyFileString(QuoteExecArgument(type.program.string())) + " %f";
    // NoDisplay keeps the entry out of menus while it can still open documents. OneLine runs
    // before the escaping, so a line break in a name becomes a blank, not a written \n.
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=" +
        EscapeKeyFileString(OneLine(type.appName)) +
        "\n"
        "Comment=" +
        EscapeKeyFileString(OneLine(type.description)) +
        "\n"
        "Exec=" +
        exec +
        "\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=" +
        OneLine(type.mimeType) + ";\n";
    // Written before mimeapps.list, so that the association never names an entry that is yet to be
    // created. A failure leaves the files written earlier in place.
    if (!WriteFileAtomically(dataHome / "applications" / type.desktopId, entry)) return false;

    fs::path mimeapps = configHome / "mimeapps.list";
    std::string text = ReadSmallFile(mimeapps).value_or(std::string());
    // The default is replaced, whereas the added associations keep the other programs already
    // listed.
    text = SetKeyFileEntry(text, "Default Applications", type.mimeType, type.desktopId, false);
    text = SetKeyFileEntry(text, "Added Associations", type.mimeType, type.desktopId, true);
    if (!WriteFileAtomically(mimeapps, text)) return false;

    // The databases are caches: a missing tool leaves them to the next refresh.
    fs::path updateMime = FindProgramOnPath("update-mime-database");
    if (!updateMime.empty())
        RunProgramQuietly({updateMime.string(), (dataHome / "mime").string()}, 30000);
    fs::path updateDesktop = FindProgramOnPath("update-desktop-database");
    if (!updateDesktop.empty()) {
        RunProgramQuietly({updateDesktop.string(), (dataHome / "applications").string()}, 30000);
    }
    return true;
}

int RunProgramQuietly(const std::vector<std::string>& argv, int timeoutMs) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The spawn call wants non-const pointers but does not change the strings; they stay valid
    // because argv outlives the call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (true) {
        // Polls without blocking so that the deadline can be checked; a child that ends is noticed
        // within about 5 ms.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal has no exit code and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tw
