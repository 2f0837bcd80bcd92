// TDContainer: a folder of the project tree. A folder has a caption, an optional download root
// that its projects inherit, a description, optional credentials that the local web server asks
// for before it serves the folder's projects, and an ordered list of children (projects and
// folders) that it owns.
//
// The top-level folders hang in RootFolders (store/engine_globals.h). In the object stream a
// folder writes its keys, "Count" and then each child as a complete object of its own, so a
// tree is a pre-order sequence of blocks.
//
// Also here: the lookups over the whole tree, and the two small records that the engine's
// object stream keeps beside projects and folders (TUILayout, TLockedDownload).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/string_list.h"
#include "store/qb_class.h"

namespace tw {

class TDClass;

// Deepest folder nesting that reading keeps: the children of a folder at this depth and below
// are read into that folder, so that hostile or damaged text can't exhaust the stack; nothing
// is lost.
inline constexpr int kMaxFolderDepth = 64;

class TDContainer : public TQBClass {
public:
    // Kind 101, no children, no Dir, empty Descr, IID 0, not expanded.
    TDContainer();
    // Frees every child (a child folder frees its own children in turn).
    ~TDContainer() override;

    // Download root of the folder's projects ("\"-terminated when set); empty: the program's.
    std::string Dir;
    // Called with the folder before the automation face reads a child by index, unless
    // ChildrenReady is set.
    std::function<void(TDContainer&)> OnBeforeList;
    // Folder id (not renumbered; 0 for folders made at run time).
    std::int32_t IID = 0;
    // Projects and folders in display order, owned. Only TDClass and TDContainer objects.
    std::vector<std::unique_ptr<TQBClass>> Children;
    bool Expanded = false;
    // A number the user interface keeps with the folder; not saved.
    std::int32_t UITag = 0;
    // The user interface's node; not owned, not saved.
    void* TreeNode = nullptr;
    std::string Descr;
    // Set by the main window once it has built the folder's node; not saved.
    bool ChildrenReady = false;
    // The local web server asks for these credentials before serving the folder's projects.
    // The password is plain text in memory; it is stored encoded and never put into clipboard
    // copies or published text.
    bool HTTPPasswordProtect = false;
    std::string HTTPUsername, HTTPPassword;

    // Reads the folder's keys; with "Count", reads that many objects from the same stream and
    // appends the projects and folders among them (a project's ParentFolder becomes this
    // folder); other objects and blocks that give none are dropped, the count still advancing.
    // Stops early at the end of the stream. Children of folders nested kMaxFolderDepth deep
    // are read into the deepest kept folder.
    void LoadFrom(TAnStream& Stream) override;
    // Writes the keys, "Count" and every child with the stream's object writer.
    void SaveTo(TAnStream& Stream) override;

    THResult GetIDOfName(std::string_view Name, std::int32_t& Id) override;
    THResult InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args, TVariant& Result,
                      std::uint32_t* ArgErr) override;

    // Copies IID, Caption, Dir, Expanded, Descr, HTTPPasswordProtect, HTTPUsername and
    // HTTPPassword; not the children.
    virtual void AssignFrom(const TDContainer& Source);

    // The folder's Dir when set, else the download root of the options ("PathPrefix"). A Dir
    // that begins with ".\" lies in the program folder; a Dir longer than two characters that
    // begins with a single "\" gets the program folder's drive in front; "\\" paths stay as
    // they are. Parent folders are not consulted.
    std::string GetBaseDir() const;

    // Sorts Children in place by exchanging: for each position but the last, the later entries
    // are compared with it from the last one down, and the two are exchanged whenever
    // Compare(entry at the position, later entry, Mode + 1000) is above 0.
    using TTreeCompare = std::function<int(TQBClass& A, TQBClass& B, int Mode)>;
    void SortChildren(const TTreeCompare& Compare, int Mode);

    // ---- Children ----

    // Appends Child (a project's ParentFolder becomes this folder) and answers it; null (and
    // Child freed) when it is neither a project nor a folder.
    TQBClass* AddChild(std::unique_ptr<TQBClass> Child);
    // Inserts Child before Index (clamped to 0..count); as AddChild otherwise.
    TQBClass* InsertChild(int Index, std::unique_ptr<TQBClass> Child);
    // Index of Child among the children; -1 when it is not one.
    int IndexOfChild(const TQBClass* Child) const;
    // Takes Child out of the list and hands it back (a project's ParentFolder is cleared);
    // null when it is not a child.
    std::unique_ptr<TQBClass> ExtractChild(const TQBClass* Child);
    // Number of children.
    int ChildCount() const { return int(Children.size()); }

protected:
    bool SupportsInterface(std::string_view InterfaceName) const override;

private:
    void ReadChildren(TAnStream& Stream, std::int64_t Count);
    void ReadChildrenFlat(TAnStream& Stream, std::int64_t Count);
    // The "Count" read by the last LoadFrom (for the flat reader).
    std::int64_t LoadedCount_ = -1;
};

// A saved window layout. Constructor values LeftPanel and Monitors 2147483647, Browser 20671,
// Other 29, widths 0; reading takes 0 for a missing integer.
class TUILayout : public TClass {
public:
    std::string Caption;
    std::int32_t LeftPanel = 2147483647;
    std::int32_t Monitors = 2147483647;
    std::int32_t Browser = 20671;
    std::int32_t Other = 29;
    std::int32_t LeftWidth = 0, RightWidth = 0, BottomHeight = 0;

    void LoadFrom(TAnStream& Stream) override;
    void SaveTo(TAnStream& Stream) override;
};

// The saved state of one project's latest run, kept apart from the project.
class TLockedDownload : public TClass {
public:
    std::int32_t ID = 0;
    TDateTime LastStart = 0, LastEnd = 0;
    std::int32_t S200 = 0, SScr = 0;
    TStringList SavedPages;
    bool Stopped = false;

    // On reading, a LastEnd earlier than LastStart (and not 0) becomes LastStart.
    void LoadFrom(TAnStream& Stream) override;
    void SaveTo(TAnStream& Stream) override;
};

// ---- Lookups over the project tree (RootFolders) -----------------------------------------------

// The first project (depth first, in child order) with that IID; null for -1 or none. Root
// folders are never answered.
TDClass* FindProjectById(std::int32_t IID);
// FindProjectById finds one.
bool ProjectIdExists(std::int32_t IID);
// The first folder whose lower-cased caption equals LowerName (exact bytes): the root folders
// in order, each followed by its sub-folders depth first. Projects are never answered.
TDContainer* FindFolderByName(std::string_view LowerName);

// The same lookups below one list of folders.
TDClass* FindProjectIn(const std::vector<std::unique_ptr<TDContainer>>& Roots, std::int32_t IID);
TDContainer* FindFolderIn(const std::vector<std::unique_ptr<TDContainer>>& Roots,
                          std::string_view LowerName);

// The folder part of a Dir resolved against the program folder: ".\x" gives the program folder
// followed by "\x"; a Dir longer than two characters beginning with a single "\" gets the
// program folder's first two characters in front; anything else is answered unchanged.
std::string ResolveStoredDir(std::string_view Dir, std::string_view ProgramFolder);

// The clean-up applied to a stored "Dir" when it is read: trimmed; when not empty and not
// ending with "\" a "\" is appended; every blank right before a "\" is removed.
std::string CleanStoredDir(std::string_view Dir);

}  // namespace tw
