/*
 * Works out the program's folders from the environment, the password database and /proc/self/exe.
 * The data, settings and download routines ask for TARNWELL_HOME first, so it overrules the XDG
 * variables and the home folder. The routines returning strings only change the spelling of what
 * the path routines decide, so a rule about a location belongs in the path routine.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tw {

namespace fs = std::filesystem;

namespace {

// An environment value that names an absolute folder, else empty.
fs::path AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return {};
    fs::path p(v);
    // A relative value counts as unset, so the result does not depend on the current folder.
    if (!p.is_absolute()) return {};
    return p.lexically_normal();
}

// TARNWELL_HOME made absolute, or empty when it is not set.
fs::path TarnwellHome() {
    const char* v = std::getenv("TARNWELL_HOME");
    if (v == nullptr || *v == '\0') return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(v), ec);
    if (ec) return {};
    return p.lexically_normal();
}

// Compares level by level, not as text: /t/ab is not inside /t/a, while /t/a is inside itself.
// Both paths must be normalized first, because ".." is not resolved here.
bool LiesInside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator of the outer path
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// With TARNWELL_HOME=/t, a variable of /t/x is kept as /t/x, but /home/u/x is replaced by /t/xdg
// plus underHome. Without TARNWELL_HOME the variable wins, then the default under the home folder.
fs::path XdgHome(const char* var, const char* underHome, const char* defaultRelative) {
    fs::path env = AbsoluteEnv(var);
    fs::path home = TarnwellHome();
    if (!home.empty()) {
        if (!env.empty() && LiesInside(env, home)) return env;
        return home / "xdg" / underHome;
    }
    if (!env.empty()) return env;
    return HomeFolderPath() / defaultRelative;
}

std::string WithTrailingBackslash(std::string s) {
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

}  // namespace

fs::path HomeFolderPath() {
    fs::path home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A return of 0 with found still null means the user has no entry. The strings of pw point
    // into buf, so the path is built while buf lives.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir).lexically_normal();
    }
    return fs::path("/");
}

fs::path ProgramFilePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

fs::path ProgramFolderPath() {
    fs::path exe = ProgramFilePath();
    if (exe.empty()) {
        // Without a program path the current folder stands in, and "/" when that fails too.
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        return ec ? fs::path("/") : cwd;
    }
    return exe.parent_path();
}

fs::path DataFolderPath() { return DataFolderPathFor(ProgramFolderPath()); }

fs::path DataFolderPathFor(const fs::path& program) {
    fs::path home = TarnwellHome();
    if (!home.empty()) return home / "data";
    std::error_code ec;
    if (fs::is_regular_file(program / std::string(kProjectListFile), ec)) return program;
    return XdgHome("XDG_DATA_HOME", "data", ".local/share") / "Brevlin" / "Tarnwell";
}

fs::path SettingsFolderPath() {
    fs::path home = TarnwellHome();
    if (!home.empty()) return home / "settings";
    return XdgHome("XDG_CONFIG_HOME", "config", ".config") / "Brevlin" / "Tarnwell";
}

fs::path DownloadRootPath() {
    fs::path home = TarnwellHome();
    if (!home.empty()) return home / "Download";
    return HomeFolderPath() / "Download";
}

fs::path XdgDataHomePath() { return XdgHome("XDG_DATA_HOME", "data", ".local/share"); }

fs::path XdgConfigHomePath() { return XdgHome("XDG_CONFIG_HOME", "config", ".config"); }

bool EnsurePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // An error here is not checked: the mkdir below then fails and reports it. Parents get the
    // default mode, only the last level gets 0700.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    // EEXIST is accepted because another process may have made the folder since the first test;
    // the final check rejects a plain file of that name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(folder, ec);
}

std::string ToInternalSpelling(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

std::string ProgramFileName() { return ProgramFilePath().filename().string(); }

std::string ProgramFolder() {
    std::string s = ToInternalSpelling(ProgramFolderPath());
    while (s.size() > 1 && s.back() == '\\') s.pop_back();
    return s;
}

std::string DefaultDataFolder() {
    return WithTrailingBackslash(ToInternalSpelling(DataFolderPath()));
}

std::string SettingsFolder() {
    return WithTrailingBackslash(ToInternalSpelling(SettingsFolderPath()));
}

std::string DefaultDownloadRoot() {
    return WithTrailingBackslash(ToInternalSpelling(DownloadRootPath()));
}

std::string SystemTempFolder() {
    fs::path tmp = AbsoluteEnv("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    return WithTrailingBackslash(ToInternalSpelling(tmp));
}

}  // namespace tw
