/*
 * Works out the folders and file names of a per-user install and checks or makes them.
 * DefaultInstallPlaces fills an InstallPlaces, callers may then put another install folder in it,
 * and the member functions derive the single file paths from those folders on each call, so a
 * changed folder takes effect at once. Since the install folder can come from outside,
 * IsInstallFolderAllowed has to be asked before anything is written or deleted there.
 */
#include "setup/install_places.h"

#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "setup/install_log.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset. A relative value is resolved against the current folder; the
// folder need not exist. An empty result tells the caller to use the normal layout.
fs::path TarnwellHomeFolder() {
    const char* v = std::getenv("TARNWELL_HOME");
    if (v == nullptr || *v == '\0') return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(v), ec);
    return ec ? fs::path() : p.lexically_normal();
}

std::string Stem(std::string_view suffix) { return std::string(kDesktopStem) + std::string(suffix); }

}  // namespace

fs::path InstallPlaces::LogFile() const { return installFolder / kInstallLogName; }
fs::path InstallPlaces::ProgramEntry() const { return ApplicationsFolder() / ProgramDesktopId(); }
fs::path InstallPlaces::UninstallEntry() const {
    return ApplicationsFolder() / Stem("-uninstall.desktop");
}
fs::path InstallPlaces::MimePackage() const { return MimeFolder() / "packages" / Stem(".xml"); }
fs::path InstallPlaces::IconFolder() const {
    return dataHome / "icons" / "hicolor" / "scalable" / "apps";
}
fs::path InstallPlaces::IconFile() const { return IconFolder() / Stem(".svg"); }
fs::path InstallPlaces::DesktopLink() const { return desktopFolder / ProgramDesktopId(); }

std::string ProgramDesktopId() { return Stem(".desktop"); }

InstallPlaces DefaultInstallPlaces() {
    InstallPlaces p;
    // Set ahead of the branch, because both layouts take the XDG homes from platform/paths.
    p.dataHome = XdgDataHomePath();
    p.configHome = XdgConfigHomePath();
    const fs::path home = TarnwellHomeFolder();
    if (!home.empty()) {
        p.installFolder = home / "lib" / kProductFolderName;
        p.binFolder = home / "xdg" / "bin";
        p.desktopFolder = home / "xdg" / "desktop";
        p.base = home;
        return p;
    }
    p.base = HomeFolderPath();
    p.installFolder = p.base / ".local" / "lib" / kProductFolderName;
    p.binFolder = HomeFolderPath() / ".local" / "bin";
    // The desktop folder as xdg-user-dir names it ($HOME/Desktop unless user-dirs.dirs says
    // otherwise).
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    p.desktopFolder = desktop.isEmpty() ? HomeFolderPath() / "Desktop"
                                        : fs::path(desktop.toStdString());
    return p;
}

// Only the install folder is replaced, so a copy installed with "/instdir=" finds its own log
// while the menu entries and the command are still looked for in the user's usual places.
InstallPlaces PlacesOfRunningProgram() {
    InstallPlaces p = DefaultInstallPlaces();
    p.installFolder = ProgramFolderPath();
    return p;
}

bool IsInstallFolderAllowed(const InstallPlaces& places) {
    // Drops a trailing slash, which lexically_normal keeps: "/home/me/" has an empty file name and
    // becomes "/home/me". Without this the comparisons below would miss equal folders.
    auto normal = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() ? n : n.parent_path();
    };
    const fs::path f = normal(places.installFolder);
    if (!f.is_absolute() || f == f.root_path()) return false;
    // The home folder and every folder above it hold the user's own files.
    for (fs::path up = normal(places.base); !up.empty(); up = up.parent_path()) {
        if (f == up) return false;
        if (up == up.root_path()) break;
    }
    // Only the places themselves are refused; a folder inside one of them may hold an install.
    for (const fs::path& place :
         {places.dataHome, places.configHome, places.binFolder, places.desktopFolder}) {
        if (f == normal(place)) return false;
    }
    return true;
}

fs::path MakeUniqueSiblingName(const fs::path& target) {
    std::random_device seed;
    std::mt19937 rng(seed());
    const std::string base = ".~tw" + target.filename().string() + ".";
    // Below 10,000 as long as such a number is free; a folder crowded with leftovers gets
    // larger numbers.
    for (std::uint64_t range = 10000;; range *= 10) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const fs::path candidate =
                target.parent_path() / (base + std::to_string(rng() % range) + ".tmp");
            std::error_code ec;
            // The link itself is looked at, not its target, so a dangling link also counts as a
            // name in use. Nothing is created here: the name is free only at the moment of the
            // check.
            if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
        }
    }
}

// With the root "/home/me", "/home/me/a/b" passes and contributes "a\b", while "/home/me/" is too
// short to name anything below the root.
std::optional<std::string> InternalPathInside(const fs::path& root, const fs::path& path) {
    const std::string r = root.string();
    const std::string p = path.string();
    if (r.empty() || r.front() != '/' || p.size() <= r.size() + 1) return std::nullopt;
    // The closing slash makes the prefix end at a component, so "/home/menu/x" is not taken to lie
    // inside "/home/me".
    std::string base = r;
    if (base.back() != '/') base += '/';
    if (p.compare(0, base.size(), base) != 0) return std::nullopt;
    std::string rel;
    std::size_t start = base.size();
    for (;;) {
        const std::size_t slash = p.find('/', start);
        const std::string_view part =
            std::string_view(p).substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        for (char c : part) {
            // A backslash is an ordinary character in a Linux file name but separates components
            // in the internal spelling, so one name would turn into two.
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return std::nullopt;
        }
        if (!rel.empty()) rel += '\\';
        rel += part;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return InternalJoin(ToInternalSpelling(root), rel);
}

bool EnsureFolderLogged(const fs::path& folder, TInstallLog* log, bool logExisting) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collects from the deepest folder upwards and stops at the first that exists; the reverse
    // loop below then makes parents before children.
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, ec))) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (log) log->AddFolder(it->string());
        // create_directory also returns false for a folder that is already there, for example one
        // made meanwhile by another process; only a path that is still no folder is a failure.
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it, ec)) return false;
    }
    // When something was missing, `folder` itself was among it and is logged already.
    if (log && logExisting && missing.empty()) log->AddFolder(folder.string());
    return fs::is_directory(folder, ec);
}

std::string InternalJoin(std::string_view root, std::string_view rel) {
    std::string out(root);
    // A root that ends in a backslash gets no second one.
    if (out.empty() || out.back() != '\\') out += '\\';
    out += rel;
    return out;
}

bool IsTemporarySibling(std::string_view fileName) {
    // More than 8 characters, because the prefix and the suffix take 4 each and something must
    // stand between them.
    return fileName.size() > 8 && fileName.starts_with(".~tw") && fileName.ends_with(".tmp");
}

}  // namespace tw
