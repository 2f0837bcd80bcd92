#include "foundation/folder_util.h"

namespace tw {

void ForceDirectoriesFull(std::string_view) {}
void ForceDirectoriesFullW(std::string_view Path) { ForceDirectoriesFull(Path); }
void ForceFileDirectories(std::string_view, std::string& Folder) { Folder.clear(); }
void ForceFileDirectoriesW(std::string_view FilePath, std::string& Folder) {
    ForceFileDirectories(FilePath, Folder);
}
void ForceFileDirectories(std::string_view FilePath) {
    std::string f;
    ForceFileDirectories(FilePath, f);
}
void ForceFileDirectoriesUtf8(std::string_view FilePath) { ForceFileDirectories(FilePath); }
void SetDownloadRoot(std::string_view) {}
std::string GetDownloadRoot() { return {}; }
bool DeleteFolderTree(std::string_view) { return false; }
bool ShellDeleteFolder(std::string_view) { return false; }
bool ShellCopyFolderContents(std::string_view, std::string_view) { return false; }
int ListFolderEntries(std::string_view, TStringList&, bool, std::string_view) { return 0; }
bool MatchesFilePattern(std::string_view, std::string_view) { return false; }
std::string GetProgramDir() { return {}; }
std::string GetDataDir() { return {}; }
void SetDataDir(std::string_view) {}
std::string InitDataDir() { return {}; }

}  // namespace tw
