// Folder routines: creating folder paths, deleting and copying folder trees, listing a folder,
// the program folder and the data folder. Names keep the internal backslash spelling and get
// the Windows name semantics described in file_util.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

class TStringList;

// Creates the folder for every prefix of Path that ends before a "\" and then Path itself;
// failures (folders that exist already, a missing permission) are ignored.
void ForceDirectoriesFull(std::string_view Path);
void ForceDirectoriesFullW(std::string_view Path);
// The same for the folders of a file path only (every prefix that ends before a "\"); Folder
// receives the last prefix, without its trailing "\".
void ForceFileDirectories(std::string_view FilePath, std::string& Folder);
void ForceFileDirectoriesW(std::string_view FilePath, std::string& Folder);
void ForceFileDirectories(std::string_view FilePath);
// Nothing when the folder before the last "\" exists; otherwise creates every prefix folder.
void ForceFileDirectoriesUtf8(std::string_view FilePath);

// The download root that the tree deletes below refuse to remove (nor any folder above it).
// Set by the program options when they are loaded; empty means none.
void SetDownloadRoot(std::string_view Root);
std::string GetDownloadRoot();

// Deletes every file and, depth first, every sub-folder of Folder, then Folder itself. Files that
// cannot be deleted stay, and so do the folders that hold them. A symbolic link inside the tree
// is removed as a link; what it points to is never touched. Refuses (answers false, deletes
// nothing) an empty path, the file-system root, the download root and any folder that contains
// the download root. True when Folder no longer exists afterwards.
bool DeleteFolderTree(std::string_view Folder);
// When Folder exists, deletes it with its contents (as DeleteFolderTree, same refusals); true
// when it no longer exists afterwards.
bool ShellDeleteFolder(std::string_view Folder);
// When Source exists, copies its files and sub-folders into Target, creating folders as needed
// and overwriting files; symbolic links are copied as links. True when everything was copied.
bool ShellCopyFolderContents(std::string_view Source, std::string_view Target);

// Appends to List every entry of Folder whose name matches the wildcard Pattern ("*" any run,
// "?" one character, ASCII case ignored, "*.*" every name), except "." and "..": a folder as its
// name with the tag 1; a file as its name with the tag 0, or with WithSizes as its name, a tab
// and its size in decimal. Answers the number of entries appended (0 when Folder can't be read).
int ListFolderEntries(std::string_view Folder, TStringList& List, bool WithSizes,
                      std::string_view Pattern = "*");
// True when Name matches the folder-listing wildcard Pattern as ListFolderEntries matches it.
bool MatchesFilePattern(std::string_view Name, std::string_view Pattern);

// The folder of the program file, without a trailing "\".
std::string GetProgramDir();

// The data folder: where the project list, the per-project files and the "DB" folder lie.
// Empty until InitDataDir or SetDataDir.
std::string GetDataDir();
void SetDataDir(std::string_view Folder);
// Chooses the data folder and makes it the current folder: with TARNWELL_HOME set, that folder's
// "data" sub-folder; else the program folder when the project list "quelby.dat" lies there;
// else $XDG_DATA_HOME (default ~/.local/share) + "\Brevlin\Tarnwell". The folder is created when
// missing. Answers the folder.
std::string InitDataDir();

}  // namespace tw
