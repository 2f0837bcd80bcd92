// Internal to the file routines: turning an internal name into the system path with Windows
// name semantics, and the per-folder cache of case-insensitive name look-ups.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::filenames {

// An internal name taken apart: "\" and "/" both separate; empty components and "." vanish;
// ".." removes the component before it (at the root it stays at the root; at the start of a
// relative name it is kept); every other component loses its trailing dots and spaces, and one
// that consists of nothing else vanishes.
struct SplitName {
    bool absolute = false;
    std::vector<std::string> parts;
};
SplitName Split(std::string_view Name);
// The system path of a split name: "/"-joined, "/" alone for the root, "." for an empty
// relative name.
std::string Join(const SplitName& S);
std::string Join(bool Absolute, const std::vector<std::string>& Parts, size_t Count);
// Join(Split(Name)), made in one pass without taking the name apart when no component needs
// more than its separators merged (nearly every name the program makes).
std::string SystemPathOf(std::string_view Name);

struct Resolved {
    std::string path;     // the system path to use; empty for an empty name or one with a NUL
    bool exists = false;  // the path exists (as a file, folder or link)
    // Number of leading components that exist on disk (all of them when `exists`).
    size_t existingParts = 0;
    SplitName split;  // the components with their on-disk spelling where found
};
// Resolves Name: the exact spelling first; on a miss, each missing component is replaced by its
// case-insensitive match in its folder (through the cache). Components past the first one that
// has no match keep their spelling. ExactMissing: the caller has just found that no entry has
// the exact spelling, so that check is not made again.
Resolved Resolve(std::string_view Name, bool ExactMissing = false);

// The on-disk spelling of Part in the folder whose system path is Folder, matched without
// regard to ASCII letter case (through the cache); empty when there is none. The answer is a
// hint: a caller that must not follow links opens it relative to its own folder descriptor.
std::string MatchInFolder(const std::string& Folder, const std::string& Part);

// The cache hears of changes made through the file routines: an entry created in a folder, an
// entry removed (or renamed away), a whole tree changed.
void NoteCreated(const std::string& SystemPath);
void NoteRemoved(const std::string& SystemPath);
// An entry of Folder renamed from one name to another within it (one look at the folder for
// both changes).
void NoteRenamed(const std::string& Folder, const std::string& From, const std::string& To);
void ClearCache();
// Test seam: the most folders the cache keeps (0: the program's own bound), shared out over its
// shards (each keeps at least one); the folders used longest ago leave it first.
void SetMaxCachedFoldersForTest(size_t Folders);
// Test seam: called with the folder each time the cache has begun reading one (no lock held);
// an empty function removes it.
void SetFolderReadHookForTest(std::function<void(const std::string&)> Hook);
// A folder the file routines are about to make (SystemPath): noted before the folder exists, so
// that every entry made in it from the start is noted too; its listing then answers matches by
// letter case without looks at the folder (names with their exact spelling are still looked
// at by the callers). True when noted; NoteFolderNotMade must follow when the folder was not
// made after all (it existed, or the call failed).
bool NoteMakingFolder(const std::string& SystemPath);
void NoteFolderNotMade(const std::string& SystemPath);
// Folders made earlier are looked at like any other from now on: their next look-up reads them
// afresh, and changes others made in them since are seen again.
void ForgetMadeFolders();
// What the notes of a folder the file routines made say of one of its names, without a look at
// the disk: Absent when no entry of the folder has the name in any letter case, Present when one
// has, Unknown when the folder is not one they made (or its notes are no longer kept). A name
// further below a made folder is Absent when that folder lacks the next folder on its way.
enum class Noted { Unknown, Absent, Present };
Noted NotedEntry(const std::string& SystemPath);
// True when the file routines made the folder SystemPath and still keep its notes.
bool MadeFolder(const std::string& SystemPath);
// How many entries Folder (system path) has, from the cache: the folder is read only when the
// cache does not know it or someone else changed it. Several spellings of one lower-case form
// may count once more than they are (the answer errs high, never low). False when the folder
// cannot be read.
bool CountNames(const std::string& Folder, size_t& Count);
// How many folder listings the cache has read since the program started (tests and benchmarks).
size_t FolderListings();

// Held by the file routines from just before they create, remove or rename an entry in a folder
// (system path) until they have noted the change. While one is held, a folder time that moved
// is taken for that change, not for someone else's: the remembered listing stays in use instead
// of being read again (the note that follows records the change and the folder's new time).
// Without it, the writers of one busy folder kept making each other's listings look stale.
class OwnChange {
public:
    explicit OwnChange(std::string FolderPath);
    ~OwnChange();
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

private:
    std::string folder_;
};

// The folder part of a system path ("." for a bare name, "/" for a name in the root) and the
// last component.
std::string ParentOf(const std::string& SystemPath);
std::string LastPartOf(const std::string& SystemPath);
// The same as views into SystemPath (the folder of a bare name and of a name in the root are
// static text).
std::string_view ParentView(std::string_view SystemPath);
std::string_view LastPartView(std::string_view SystemPath);

// ASCII lower case.
std::string LowerAscii(std::string_view S);

}  // namespace tw::filenames
