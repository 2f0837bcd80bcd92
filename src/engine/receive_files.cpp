#include "engine/receive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "store/download_store.h"
#include "store/local_path.h"

namespace tw {

namespace {

constexpr std::string_view kReceivePrefix = "htt";
constexpr std::string_view kReceiveExtension = ".tmp";
constexpr std::string_view kReceiveSubfolder = "Temp";
// Names tried before creating a receive file is given up.
constexpr int kCreateTries = 50;

std::string WithBackslash(std::string S) {
    for (char& C : S)
        if (C == '/') C = '\\';
    if (!S.empty() && S.back() != '\\') S += '\\';
    return S;
}

// The options' temporary folder when the user chose one other than the system's, else "".
std::string ChosenTempFolder() {
    const auto Opt = CurrentOptions();
    const std::string Chosen = Opt ? WithBackslash(Opt->TempDirectory) : std::string();
    if (Chosen.empty() || LowerAscii(Chosen) == LowerAscii(WithBackslash(SystemTempFolder())))
        return {};
    return Chosen;
}

std::string LastComponent(std::string_view Name) {
    const auto Cut = Name.find_last_of("\\/");
    return std::string(Cut == std::string_view::npos ? Name : Name.substr(Cut + 1));
}

bool HasReceiveName(std::string_view Last) {
    return Last.size() > kReceivePrefix.size() + kReceiveExtension.size() &&
           StartsWithLower(Last, kReceivePrefix) && EndsWithLower(Last, kReceiveExtension) &&
           Last.find_first_of("\\/") == std::string_view::npos;
}

// Makes the data folder's receive folder owner-only; false when it is not a real folder of
// this user (a link, a file, another owner's folder).
bool PrepareOwnFolder(const std::string& Folder) {
    const std::string Path = ToSystemPath(Folder);
    if (::mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != ::geteuid())
        return false;
    if ((St.st_mode & 0777) != 0700 && ::chmod(Path.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::string ReceiveFolder() {
    if (std::string Chosen = ChosenTempFolder(); !Chosen.empty()) return Chosen;
    const std::string Data = GetDataDir();
    if (!Data.empty()) return WithBackslash(Data) + std::string(kReceiveSubfolder) + "\\";
    // No data folder yet (a program part used without one): the system's folder, files still
    // owner-only.
    return WithBackslash(SystemTempFolder());
}

bool ReceiveFolderIsPrivate() { return ChosenTempFolder().empty() && !GetDataDir().empty(); }

std::string CreateReceiveFile(int& Handle) {
    Handle = -1;
    const std::string Dir = ReceiveFolder();
    if (Dir.empty()) return {};
    if (ReceiveFolderIsPrivate() && !PrepareOwnFolder(Dir)) return {};
    static std::atomic<std::uint32_t> Counter{0};
    static const std::uint32_t Seed = std::random_device{}();
    for (int Try = 0; Try < kCreateTries; ++Try) {
        const std::uint32_t N = Seed ^ (std::uint32_t(::getpid()) << 8) ^ Counter.fetch_add(1);
        char Name[16];
        std::snprintf(Name, sizeof Name, "%05X", N & 0xFFFFF);
        const std::string Full =
            Dir + std::string(kReceivePrefix) + Name + std::string(kReceiveExtension);
        // A new file only: an existing name (or a link placed there) is never opened.
        const int Fd = ::open(ToSystemPath(Full).c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd >= 0) {
            Handle = Fd;
            return Full;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string CreateReceiveFile(int& Handle, std::uint64_t& Opened) {
    std::string Name = CreateReceiveFile(Handle);
    Opened = Handle >= 0 ? CountStoreOpening() : 0;
    return Name;
}

bool IsReceiveFile(std::string_view Name) {
    if (!HasReceiveName(LastComponent(Name))) return false;
    const std::string Folder = ReceiveFolder();
    if (Folder.empty()) return false;
    // Directly inside the folder: the name's folder part is the receive folder itself.
    const std::string Full = WithBackslash(std::string(Name));
    const std::string Parent = Full.substr(0, Full.size() - 1);
    const auto Cut = Parent.find_last_of('\\');
    if (Cut == std::string::npos) return false;
    return LowerAscii(Parent.substr(0, Cut + 1)) == LowerAscii(Folder) &&
           LocalPathStaysInside(Name, Folder);
}

int SweepReceiveFiles() {
    if (!ReceiveFolderIsPrivate()) return 0;
    const std::string Dir = ReceiveFolder();
    TStringList Entries;
    ListFolderEntries(Dir, Entries, false, "*" + std::string(kReceiveExtension));
    int Deleted = 0;
    for (int I = 0; I < Entries.Count(); ++I) {
        if (Entries.ObjectInt(I) == 1) continue;  // a folder
        if (!HasReceiveName(Entries[I])) continue;
        if (DeleteFile(Dir + Entries[I])) ++Deleted;
    }
    return Deleted;
}

}  // namespace tw
