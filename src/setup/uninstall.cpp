// The uninstaller: the log's entries sorted into what may go and what stays, files deleted,
// folders removed in passes, the desktop databases refreshed.
#include "setup/uninstall.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "platform/paths.h"
#include "setup/desktop_entries.h"
#include "setup/install_log.h"
#include "setup/pending_renames.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

bool IsFolderEntry(const std::string& e) { return e.size() > 1 && e.back() == '/'; }

fs::path FolderPath(const std::string& e) { return fs::path(e.substr(0, e.size() - 1)); }

// The internal name of `path` when it lies strictly below `root`, else none.
std::optional<std::string> Inside(const fs::path& root, const fs::path& path) {
    return InternalPathInside(root, path);
}

bool Missing(const fs::path& p) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(p, ec));
}

class Uninstaller {
public:
    explicit Uninstaller(const InstallPlaces& places)
        : places_(places), root_(ToInternalSpelling(places.installFolder)) {
        for (const fs::path& f : DesktopFilesOf(places)) desktopFiles_.insert(f.string());
        for (const fs::path& f : DesktopFoldersOf(places)) desktopFolders_.insert(f.string());
    }

    UninstallReport Run();

private:
    void File(const std::string& entry);
    void DeleteBelow(const fs::path& root, const fs::path& path, const std::string& entry);
    void EditDefaultApplications(bool madeByInstall);
    void SweepTemporaries(const fs::path& folder);
    void RefreshDatabases();
    void RemoveFolders();

    const InstallPlaces& places_;
    std::string root_;
    std::set<std::string> desktopFiles_;
    std::set<std::string> desktopFolders_;
    std::vector<fs::path> folders_;  // in log order
    std::set<std::string> loggedFolders_;
    bool mimeAppsListed_ = false;
    bool mimeGenerated_ = false;
    bool cacheGenerated_ = false;
    UninstallReport report_;
};

void Uninstaller::DeleteBelow(const fs::path& root, const fs::path& path, const std::string& entry) {
    if (Missing(path)) return;
    const auto name = Inside(root, path);
    if (name && DeleteFileBeneath(ToInternalSpelling(root), *name)) {
        report_.removed.push_back(entry);
    } else {
        report_.failed.push_back(entry);
    }
}

void Uninstaller::File(const std::string& entry) {
    const fs::path path(entry);
    if (Inside(places_.installFolder, path)) {
        DeleteBelow(places_.installFolder, path, entry);
        return;
    }
    if (IsGeneratedDatabaseEntry(places_, path)) {
        (Inside(places_.MimeFolder(), path) ? mimeGenerated_ : cacheGenerated_) = true;
        DeleteBelow(path.parent_path(), path, entry);
        return;
    }
    if (desktopFiles_.count(entry)) {
        if (path == places_.MimeAppsList()) {
            mimeAppsListed_ = true;  // edited below, not deleted whole
            return;
        }
        DeleteBelow(path.parent_path(), path, entry);
        return;
    }
    report_.kept.push_back(entry);
}

void Uninstaller::EditDefaultApplications(bool madeByInstall) {
    const fs::path list = places_.MimeAppsList();
    if (Missing(list) || fs::is_symlink(fs::symlink_status(list))) return;
    const std::string text = LoadFileToStr(ToInternalSpelling(list));
    bool othersLeft = false;
    const std::string edited = RemoveDefaultApplications(text, &othersLeft);
    const std::string folder = ToInternalSpelling(list.parent_path());
    if (madeByInstall && !othersLeft) {
        DeleteBelow(list.parent_path(), list, list.string());
    } else if (edited != text) {
        if (!ReplaceFileBeneath(folder, ToInternalSpelling(list), edited))
            report_.failed.push_back(list.string());
    }
}

// Temporaries of a killed install and put-off renames wait in the install folder's folders.
void Uninstaller::SweepTemporaries(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!IsTemporarySibling(name) && name != kPendingRenamesName) continue;
        if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
        DeleteBelow(places_.installFolder, e.path(), e.path().string());
    }
}

// The databases are refreshed without the program's entries, unless the install made them in
// the first place: then the files it caused are gone with the rest of the log.
void Uninstaller::RefreshDatabases() {
    if (!mimeGenerated_) RefreshMimeDatabase(places_);
    if (!cacheGenerated_) RefreshApplicationsDatabase(places_);
}

// Folders go in four passes, front to back and back again twice: a folder that still holds
// something waits for a later pass, so nested folders go in any listed order.
void Uninstaller::RemoveFolders() {
    std::vector<fs::path> left = folders_;
    for (int pass = 0; pass < 4 && !left.empty(); ++pass) {
        if (pass % 2 == 1) std::reverse(left.begin(), left.end());
        std::vector<fs::path> next;
        for (const fs::path& f : left) {
            if (Missing(f)) continue;
            if (::rmdir(f.c_str()) == 0) {
                report_.removed.push_back(f.string() + "/");
            } else {
                next.push_back(f);
            }
        }
        if (pass % 2 == 1) std::reverse(next.begin(), next.end());
        left = std::move(next);
    }
    for (const fs::path& f : left) {
        std::error_code ec;
        // A folder that holds what the install did not put there stays, without complaint.
        if (!fs::is_directory(fs::symlink_status(f, ec))) report_.failed.push_back(f.string() + "/");
    }
}

UninstallReport Uninstaller::Run() {
    if (!IsInstallFolderAllowed(places_)) {
        report_.kept.push_back(places_.installFolder.string() + "/ (not an install folder)");
        return std::move(report_);
    }
    const std::optional<std::vector<std::string>> entries =
        TInstallLog::Load(places_.LogFile().string());
    if (!entries) report_.kept.push_back(places_.LogFile().string() + " (too large to read)");
    std::vector<std::string> files;
    for (const std::string& entry : entries.value_or(std::vector<std::string>())) {
        if (entry.starts_with("Reg:")) {
            report_.kept.push_back(entry);
            continue;
        }
        if (!IsFolderEntry(entry)) {
            files.push_back(entry);
            continue;
        }
        const fs::path folder = FolderPath(entry);
        if (folder == places_.installFolder || Inside(places_.installFolder, folder) ||
            desktopFolders_.count(folder.string()) || IsGeneratedDatabaseEntry(places_, folder)) {
            if (loggedFolders_.insert(folder.string()).second) folders_.push_back(folder);
        } else {
            report_.kept.push_back(entry);
        }
    }
    for (const std::string& f : files) File(f);
    EditDefaultApplications(mimeAppsListed_);
    // The install folder's own leftovers, in every folder of it that the log names.
    SweepTemporaries(places_.installFolder);
    for (const fs::path& f : folders_) {
        if (Inside(places_.installFolder, f)) SweepTemporaries(f);
    }
    RefreshDatabases();
    RemoveFolders();
    return std::move(report_);
}

}  // namespace

UninstallReport RunUninstall(const InstallPlaces& places) {
    Uninstaller u(places);
    return u.Run();
}

}  // namespace tw
