#include "foundation/folder_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "platform/paths.h"

namespace tw {

namespace fn = filenames;

namespace {

std::mutex gMutex;
std::string gDownloadRoot;
std::string gDataDir;

bool IsSep(char C) { return C == '\\' || C == '/'; }

// The text before the last separator ("" when there is none).
std::string_view FolderPart(std::string_view FilePath) {
    size_t p = FilePath.find_last_of("\\/");
    return p == std::string_view::npos ? std::string_view() : FilePath.substr(0, p);
}

// The canonical system path of an existing entry (links resolved); empty when it can't be had.
std::string Canonical(const std::string& SystemPath) {
    char buf[PATH_MAX];
    if (!realpath(SystemPath.c_str(), buf)) return {};
    return buf;
}

// True when Folder must not be deleted: the root, the current folder by another name, the
// download root or a folder above it.
bool Protected(const fn::Resolved& R) {
    if (R.split.parts.empty()) return true;
    std::string canon = Canonical(R.path);
    if (canon.empty() || canon == "/") return true;
    std::string root = GetDownloadRoot();
    if (root.empty()) return false;
    fn::Resolved rr = fn::Resolve(root);
    std::string rootCanon = rr.exists ? Canonical(rr.path) : fn::Join(rr.split);
    if (rootCanon.empty()) return false;
    if (rootCanon == canon) return true;
    return rootCanon.size() > canon.size() && rootCanon.compare(0, canon.size(), canon) == 0 &&
           rootCanon[canon.size()] == '/';
}

// Deletes the contents of the open folder Dir; links are removed as links and never entered.
// Answers false when something stayed.
bool DeleteContents(int Dir) {
    int dupFd = dup(Dir);
    if (dupFd < 0) return false;
    DIR* d = fdopendir(dupFd);
    if (!d) {
        close(dupFd);
        return false;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (struct dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = false;
        if (de->d_type == DT_DIR) {
            isDir = true;
        } else if (de->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir =
                fstatat(Dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(std::move(name), isDir);
    }
    closedir(d);
    bool all = true;
    for (const auto& [name, isDir] : entries) {
        if (isDir) {
            int sub = openat(Dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                // Replaced by a link meanwhile: remove the link, never follow it.
                if (unlinkat(Dir, name.c_str(), 0) != 0) all = false;
                continue;
            }
            bool subAll = DeleteContents(sub);
            close(sub);
            if (!subAll || unlinkat(Dir, name.c_str(), AT_REMOVEDIR) != 0) all = false;
        } else if (unlinkat(Dir, name.c_str(), 0) != 0) {
            all = false;
        }
    }
    return all;
}

// Copies the folder Source (a system path) into the existing folder Target (system path).
bool CopyTree(const std::string& Source, const std::string& Target) {
    DIR* d = opendir(Source.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (struct dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(d);
    bool ok = true;
    for (const std::string& name : names) {
        std::string src = Source + "/" + name;
        // The target entry by the file routines' name rules (an existing name in another letter
        // case is reused), unless the name holds a byte that the internal spelling can't carry.
        std::string dst = Target + "/" + name;
        if (name.find('\\') == std::string::npos) dst = ToSystemPath(FromSystemPath(dst));
        struct stat st {};
        if (lstat(src.c_str(), &st) != 0) {
            ok = false;
        } else if (S_ISLNK(st.st_mode)) {
            std::string link(size_t(PATH_MAX), '\0');
            ssize_t n = readlink(src.c_str(), link.data(), link.size());
            if (n < 0) {
                ok = false;
                continue;
            }
            link.resize(size_t(n));
            unlink(dst.c_str());
            if (symlink(link.c_str(), dst.c_str()) != 0) ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            struct stat dt {};
            if (stat(dst.c_str(), &dt) != 0) {
                if (mkdir(dst.c_str(), 0777) != 0) {
                    ok = false;
                    continue;
                }
            } else if (!S_ISDIR(dt.st_mode)) {
                ok = false;
                continue;
            }
            if (!CopyTree(src, dst)) ok = false;
        } else if (S_ISREG(st.st_mode)) {
            if (!CopyFile(FromSystemPath(src), FromSystemPath(dst), false)) {
                // Names holding a backslash can only be reached by their system path.
                ok = false;
            }
        }
    }
    return ok;
}

bool MatchFrom(std::string_view N, std::string_view P) {
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    while (n < N.size()) {
        if (p < P.size() && P[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < P.size() && (P[p] == '?' || lower(P[p]) == lower(N[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < P.size() && P[p] == '*') ++p;
    return p == P.size();
}

}  // namespace

// ---- Creating folder paths ----------------------------------------------------------------------

void ForceDirectoriesFull(std::string_view Path) {
    fn::Resolved r = fn::Resolve(Path);
    if (r.path.empty() || r.exists) return;
    for (size_t k = r.existingParts; k < r.split.parts.size(); ++k) {
        std::string p = fn::Join(r.split.absolute, r.split.parts, k + 1);
        if (mkdir(p.c_str(), 0777) == 0) fn::NoteCreated(p);
    }
}

void ForceDirectoriesFullW(std::string_view Path) { ForceDirectoriesFull(Path); }

void ForceFileDirectories(std::string_view FilePath, std::string& Folder) {
    Folder = std::string(FolderPart(FilePath));
    if (!Folder.empty()) ForceDirectoriesFull(Folder);
}

void ForceFileDirectoriesW(std::string_view FilePath, std::string& Folder) {
    ForceFileDirectories(FilePath, Folder);
}

void ForceFileDirectories(std::string_view FilePath) {
    std::string folder;
    ForceFileDirectories(FilePath, folder);
}

void ForceFileDirectoriesUtf8(std::string_view FilePath) {
    std::string_view folder = FolderPart(FilePath);
    if (!folder.empty() && !DirectoryExistsW(folder)) ForceDirectoriesFull(folder);
}

// ---- Deleting and copying trees -----------------------------------------------------------------

void SetDownloadRoot(std::string_view Root) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDownloadRoot = std::string(Root);
}

std::string GetDownloadRoot() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gDownloadRoot;
}

bool DeleteFolderTree(std::string_view Folder) {
    if (Folder.empty()) return false;
    fn::Resolved r = fn::Resolve(Folder);
    if (r.split.parts.empty()) return false;
    if (!r.exists) return true;
    struct stat st {};
    if (lstat(r.path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        // A link standing for the folder: only the link goes.
        bool ok = unlink(r.path.c_str()) == 0;
        fn::NoteRemoved(r.path);
        return ok;
    }
    if (!S_ISDIR(st.st_mode) || Protected(r)) return false;
    int dir = open(r.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    DeleteContents(dir);
    close(dir);
    rmdir(r.path.c_str());
    fn::ClearCache();
    return !PathExists(Folder);
}

bool ShellDeleteFolder(std::string_view Folder) {
    if (Folder.empty()) return false;
    if (!DirectoryExistsW(Folder)) return !PathExists(Folder);
    return DeleteFolderTree(Folder);
}

bool ShellCopyFolderContents(std::string_view Source, std::string_view Target) {
    if (!DirectoryExistsW(Source) || Target.empty()) return false;
    ForceDirectoriesFull(Target);
    if (!DirectoryExistsW(Target)) return false;
    bool ok = CopyTree(ToSystemPath(Source), ToSystemPath(Target));
    fn::ClearCache();
    return ok;
}

// ---- Listing
// --------------------------------------------------------------------------------------

bool MatchesFilePattern(std::string_view Name, std::string_view Pattern) {
    if (Pattern.empty() || Pattern == "*" || Pattern == "*.*") return true;
    if (MatchFrom(Name, Pattern)) return true;
    // "name.*" also matches a name without any extension.
    if (Pattern.size() >= 2 && Pattern.substr(Pattern.size() - 2) == ".*" &&
        Name.find('.') == std::string_view::npos)
        return MatchFrom(Name, Pattern.substr(0, Pattern.size() - 2));
    return false;
}

int ListFolderEntries(std::string_view Folder, TStringList& List, bool WithSizes,
                      std::string_view Pattern) {
    fn::Resolved r = fn::Resolve(Folder);
    if (!r.exists) return 0;
    DIR* d = opendir(r.path.c_str());
    if (!d) return 0;
    struct Entry {
        std::string name;
        bool isDir;
        int64_t size;
    };
    std::vector<Entry> entries;
    int fd = dirfd(d);
    while (struct dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == ".." || !MatchesFilePattern(name, Pattern)) continue;
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, 0) != 0 &&
            fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.push_back({std::move(name), S_ISDIR(st.st_mode), int64_t(st.st_size)});
    }
    closedir(d);
    // The system lists in no particular order; the program sees names sorted by their letters
    // without regard to case, as a Windows folder lists them.
    std::sort(entries.begin(), entries.end(), [](const Entry& A, const Entry& B) {
        std::string a = fn::LowerAscii(A.name), b = fn::LowerAscii(B.name);
        return a != b ? a < b : A.name < B.name;
    });
    for (const Entry& e : entries) {
        if (e.isDir)
            List.AddObjectInt(e.name, 1);
        else if (WithSizes)
            List.AddObjectInt(e.name + "\t" + std::to_string(e.size), 0);
        else
            List.AddObjectInt(e.name, 0);
    }
    return int(entries.size());
}

// ---- Program and data folders
// ---------------------------------------------------------------------

std::string GetProgramDir() { return ProgramFolder(); }

std::string GetDataDir() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gDataDir;
}

void SetDataDir(std::string_view Folder) {
    std::string f(Folder);
    while (f.size() > 1 && IsSep(f.back())) f.pop_back();
    std::lock_guard<std::mutex> lock(gMutex);
    gDataDir = std::move(f);
}

std::string InitDataDir() {
    std::string dir = ToInternalSpelling(DataFolderPath());
    ForceDirectoriesFull(dir);
    SetDataDir(dir);
    dir = GetDataDir();
    if (chdir(ToSystemPath(dir).c_str()) != 0) {
        // The folder could not be entered; the program goes on from where it is.
    }
    return dir;
}

}  // namespace tw
