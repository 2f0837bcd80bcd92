/*
 * Keeps the folder tree in memory and moves it to and from the object stream. LoadFrom reads a
 * folder's own keys and then hands the same stream to one of two child readers: ReadChildren
 * recurses through the stream's object reader, while ReadChildrenFlat takes over at the nesting
 * limit and gathers deeper levels into one list. Two thread-local variables carry the depth and
 * the flat mode across these nested calls. Adding, extracting and destroying children keep a
 * project's ParentFolder in step with the list that owns it. The path helpers and lookups build on
 * the loaded tree.
 */
#include "store/folder.h"

#include <utility>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/project.h"

namespace tw {

namespace {

// Folders whose children are being read on this thread (nesting depth of the reader).
thread_local int tFolderDepth = 0;
// Set while the flat reader reads one object: a folder then reads only its own keys.
thread_local bool tFlatRead = false;

// Counts one level for as long as a folder's children are being read; the destructor takes it back
// on every way out, exceptions included, so later reads on this thread start from the right depth.
struct TDepthGuard {
    TDepthGuard() { ++tFolderDepth; }
    ~TDepthGuard() { --tFolderDepth; }
};

// Restores the earlier value rather than false, so nested guards undo each other in the right
// order.
struct TFlatGuard {
    bool Saved;
    explicit TFlatGuard(bool Value) : Saved(tFlatRead) { tFlatRead = Value; }
    ~TFlatGuard() { tFlatRead = Saved; }
};

// Tests Kind before each static_cast, which relies on Kind matching the real class of the object.
// Returns at the first hit in child order, entering a sub-folder before looking at its later
// siblings.
TDClass* FindProjectBelow(const TDContainer& Folder, std::int32_t IID) {
    for (const auto& c : Folder.Children) {
        if (c->Kind == nkProject) {
            auto* p = static_cast<TDClass*>(c.get());
            if (p->IID == IID) return p;
        } else if (c->Kind == nkFolder) {
            if (TDClass* p = FindProjectBelow(static_cast<const TDContainer&>(*c), IID)) return p;
        }
    }
    return nullptr;
}

// LowerName must already be lower case; only the captions are lowered here. A folder's own caption
// is tested before its sub-folders, so an outer folder wins over one nested inside it.
TDContainer* FindFolderBelow(const TDContainer& Folder, std::string_view LowerName) {
    for (const auto& c : Folder.Children) {
        if (c->Kind != nkFolder) continue;
        auto* f = static_cast<TDContainer*>(c.get());
        if (LowerAscii(f->Caption) == LowerName) return f;
        if (TDContainer* g = FindFolderBelow(*f, LowerName)) return g;
    }
    return nullptr;
}

}  // namespace

// ---- Dir texts
// ------------------------------------------------------------------------------------

std::string CleanStoredDir(std::string_view Dir) {
    // Trimming comes first, so a text of blanks only becomes empty and stays empty instead of
    // turning into "\". For example "C:\Sites  \Old " ends up as "C:\Sites\Old\".
    std::string d(TrimBlanks(Dir));
    if (!d.empty() && d.back() != '\\') d += '\\';
    // Every blank right before a "\" goes, however many there are.
    std::string out;
    out.reserve(d.size());
    for (char c : d) {
        if (c == '\\')
            while (!out.empty() && out.back() == ' ') out.pop_back();
        out += c;
    }
    return out;
}

// ".\Sites\" with program folder "C:\App" gives "C:\App\Sites\": the backslash comes from Dir, so
// ProgramFolder is expected without one at its end. "\Sites\" with "D:\App" gives "D:\Sites\".
std::string ResolveStoredDir(std::string_view Dir, std::string_view ProgramFolder) {
    if (Dir.size() >= 2 && Dir[0] == '.' && Dir[1] == '\\')
        return std::string(ProgramFolder) + std::string(Dir.substr(1));
    if (Dir.size() > 2 && Dir[0] == '\\' && Dir[1] != '\\') {
        // The program folder's drive; a folder without a drive letter has none, and the path
        // is already complete.
        if (ProgramFolder.size() >= 2 && ProgramFolder[1] == ':')
            return std::string(ProgramFolder.substr(0, 2)) + std::string(Dir);
        return std::string(Dir);
    }
    return std::string(Dir);
}

// ---- TDContainer
// ------------------------------------------------------------------------------------

TDContainer::TDContainer() { Kind = nkFolder; }

TDContainer::~TDContainer() {
    // Children are freed from the last to the first; a project forgets its folder first.
    while (!Children.empty()) {
        // The child leaves the list before it is freed at the end of the pass, so whatever its
        // destructor runs sees a list without it.
        std::unique_ptr<TQBClass> c = std::move(Children.back());
        Children.pop_back();
        if (c && c->Kind == nkProject) static_cast<TDClass*>(c.get())->ParentFolder = nullptr;
    }
}

bool TDContainer::SupportsInterface(std::string_view InterfaceName) const {
    return InterfaceName == "TDContainer";
}

// The keys, "Count" among them, must be read before the first child, because the children follow
// in the same stream. Existing children are not cleared; loaded ones are appended.
void TDContainer::LoadFrom(TAnStream& Stream) {
    IID = Stream.ReadInteger("IID");
    Caption = Stream.ReadString("Text");
    Dir = CleanStoredDir(Stream.ReadString("Dir"));
    Expanded = Stream.ReadBool("Expanded");
    Descr = Base64DecodeLoose(Stream.ReadString("Descr"));
    HTTPPasswordProtect = Stream.ReadBool("HTTPPasswordProtect");
    HTTPUsername = Stream.ReadString("HTTPUsername");
    HTTPPassword = DecodeStoredPassword(Stream.ReadString("HTTPPassword"));
    std::int64_t count = Stream.ValueExists("Count") ? Stream.ReadInteger("Count") : 0;
    // A negative count from damaged text is treated as no children.
    if (count < 0) count = 0;
    if (tFlatRead) {
        // The flat reader takes the children itself.
        LoadedCount_ = count;
        return;
    }
    LoadedCount_ = -1;
    if (count == 0) return;
    TIIDReadScope ids;
    // The outermost folder loads at depth 0. Folders at depths 0 to 62 read their children by
    // recursion; the one at depth 63 meets the limit of 64 and uses the flat reader.
    if (tFolderDepth + 1 >= kMaxFolderDepth)
        ReadChildrenFlat(Stream, count);
    else
        ReadChildren(Stream, count);
}

// Count is an upper bound on blocks, not on children added: a block that yields no usable object
// still uses up one turn, which keeps the reader in step with the stream.
void TDContainer::ReadChildren(TAnStream& Stream, std::int64_t Count) {
    TDepthGuard depth;
    for (std::int64_t i = 0; i < Count && !Stream.AtEnd; ++i) {
        std::unique_ptr<TClass> obj = Stream.ReadNextObject();
        if (auto* q = dynamic_cast<TQBClass*>(obj.get())) {
            // Ownership passes from the TClass pointer to a TQBClass pointer; AddChild then frees
            // the object if it is neither a project nor a folder.
            obj.release();
            AddChild(std::unique_ptr<TQBClass>(q));
        }
    }
}

// Replaces recursion by a running total of blocks still to come. Since the stream is in pre-order,
// the children of a folder just read are the very next blocks, and they are added to this folder
// instead of to their own parent.
void TDContainer::ReadChildrenFlat(TAnStream& Stream, std::int64_t Count) {
    TDepthGuard depth;
    std::int64_t remaining = Count;
    while (remaining > 0 && !Stream.AtEnd) {
        std::unique_ptr<TClass> obj;
        {
            // The flag covers just this one read: a folder read under it stores its count in
            // LoadedCount_ and returns without touching its children.
            TFlatGuard flat(true);
            obj = Stream.ReadNextObject();
        }
        --remaining;
        auto* q = dynamic_cast<TQBClass*>(obj.get());
        if (!q) continue;
        obj.release();
        if (q->Kind == nkFolder) {
            auto* f = static_cast<TDContainer*>(q);
            // With 2 blocks to go, reading a folder whose count is 3 leaves 1 + 3 = 4 blocks to
            // take.
            if (f->LoadedCount_ > 0) remaining += f->LoadedCount_;
            f->LoadedCount_ = -1;
        }
        AddChild(std::unique_ptr<TQBClass>(q));
    }
}

// The key names and encodings mirror LoadFrom, so a change to one side needs the same change on
// the other.
void TDContainer::SaveTo(TAnStream& Stream) {
    Stream.WriteIntegerNZ("IID", IID);
    Stream.WriteString("Text", Caption);
    Stream.WriteString("Dir", Dir);
    Stream.WriteBool("Expanded", Expanded);
    Stream.WriteStringNE("Descr", Base64Encode(Descr));
    Stream.WriteBoolTrue("HTTPPasswordProtect", HTTPPasswordProtect);
    Stream.WriteStringNE("HTTPUsername", HTTPUsername);
    // The password key is left out entirely for streams that must not carry secrets.
    if (!OmitSecretsFor(Stream))
        Stream.WriteStringNE("HTTPPassword", EncodeStoredPassword(HTTPPassword));
    // The count has to equal the number of objects written after it, as LoadFrom uses it to know
    // where this folder's children end.
    Stream.WriteInteger("Count", std::int32_t(Children.size()));
    for (auto& c : Children) Stream.WriteObject(*c);
}

// TreeNode, UITag, ChildrenReady and OnBeforeList stay untouched, so the target keeps its own tie
// to the user interface.
void TDContainer::AssignFrom(const TDContainer& Source) {
    IID = Source.IID;
    Caption = Source.Caption;
    Dir = Source.Dir;
    Expanded = Source.Expanded;
    Descr = Source.Descr;
    HTTPPasswordProtect = Source.HTTPPasswordProtect;
    HTTPUsername = Source.HTTPUsername;
    HTTPPassword = Source.HTTPPassword;
}

// Resolved anew on each call, so Dir itself keeps its relative spelling and a ".\" folder follows
// the program folder when that moves.
std::string TDContainer::GetBaseDir() const {
    if (Dir.empty()) return OptionsView()->PathPrefix;
    return ResolveStoredDir(Dir, ProgramFolder());
}

// After each pass the position holds its final entry. Equal entries may change their order: 3a,
// 3b, 1 becomes 1, 3b, 3a, because 3a is exchanged with the 1 at the end. A Mode of 2 reaches
// Compare as 1002.
void TDContainer::SortChildren(const TTreeCompare& Compare, int Mode) {
    const int n = int(Children.size());
    for (int i = 0; i + 1 < n; ++i)
        for (int j = n - 1; j > i; --j)
            if (Compare(*Children[size_t(i)], *Children[size_t(j)], Mode + 1000) > 0)
                std::swap(Children[size_t(i)], Children[size_t(j)]);
}

TQBClass* TDContainer::AddChild(std::unique_ptr<TQBClass> Child) {
    return InsertChild(int(Children.size()), std::move(Child));
}

TQBClass* TDContainer::InsertChild(int Index, std::unique_ptr<TQBClass> Child) {
    // A refused child is freed on return, since the function owns it through its parameter.
    if (!Child || (Child->Kind != nkProject && Child->Kind != nkFolder)) return nullptr;
    if (Child->Kind == nkProject) static_cast<TDClass*>(Child.get())->ParentFolder = this;
    if (Index < 0) Index = 0;
    // With 3 children, an index of 9 becomes 3 and appends.
    if (Index > int(Children.size())) Index = int(Children.size());
    TQBClass* raw = Child.get();
    Children.insert(Children.begin() + Index, std::move(Child));
    return raw;
}

int TDContainer::IndexOfChild(const TQBClass* Child) const {
    for (size_t i = 0; i < Children.size(); ++i)
        if (Children[i].get() == Child) return int(i);
    return -1;
}

// The caller becomes the owner; dropping the result frees the child. This is also the way to move
// a child, as it must leave one folder before another can own it.
std::unique_ptr<TQBClass> TDContainer::ExtractChild(const TQBClass* Child) {
    int i = IndexOfChild(Child);
    if (i < 0) return nullptr;
    std::unique_ptr<TQBClass> c = std::move(Children[size_t(i)]);
    Children.erase(Children.begin() + i);
    if (c->Kind == nkProject) static_cast<TDClass*>(c.get())->ParentFolder = nullptr;
    return c;
}

// ---- TUILayout
// -----------------------------------------------------------------------------------

void TUILayout::LoadFrom(TAnStream& Stream) {
    Caption = Stream.ReadString("Caption");
    LeftPanel = Stream.ReadInteger("LeftPanel");
    Monitors = Stream.ReadInteger("Monitors");
    Browser = Stream.ReadInteger("Browser");
    Other = Stream.ReadInteger("Other");
    LeftWidth = Stream.ReadInteger("LeftWidth");
    RightWidth = Stream.ReadInteger("RightWidth");
    BottomHeight = Stream.ReadInteger("BottomHeight");
}

// Every number is written even when it is 0, unlike the counters of TLockedDownload.
void TUILayout::SaveTo(TAnStream& Stream) {
    Stream.WriteString("Caption", Caption);
    Stream.WriteInteger("LeftPanel", LeftPanel);
    Stream.WriteInteger("Monitors", Monitors);
    Stream.WriteInteger("Browser", Browser);
    Stream.WriteInteger("Other", Other);
    Stream.WriteInteger("LeftWidth", LeftWidth);
    Stream.WriteInteger("RightWidth", RightWidth);
    Stream.WriteInteger("BottomHeight", BottomHeight);
}

// ---- TLockedDownload
// ---------------------------------------------------------------------------------

void TLockedDownload::LoadFrom(TAnStream& Stream) {
    ID = Stream.ReadInteger("ID");
    LastStart = ByteTextToDouble(Stream.ReadString("LastStart"));
    LastEnd = ByteTextToDouble(Stream.ReadString("LastEnd"));
    S200 = Stream.ReadInteger("S200");
    SScr = Stream.ReadInteger("SScr");
    // The page list is kept as one string value with its line breaks encoded; SaveTo does the
    // reverse.
    SavedPages.SetText(DecodeLineBreaks(Stream.ReadString("SavedPages")));
    Stopped = Stream.ReadBool("Stopped");
    // Keeps a recorded end from lying before its start: start 45000.5 with end 45000.25 gives end
    // 45000.5. An end of 0 is left alone.
    if (LastEnd != 0 && LastEnd < LastStart) LastEnd = LastStart;
}

void TLockedDownload::SaveTo(TAnStream& Stream) {
    Stream.WriteInteger("ID", ID);
    Stream.WriteString("LastStart", DoubleToByteText(LastStart));
    Stream.WriteString("LastEnd", DoubleToByteText(LastEnd));
    Stream.WriteIntegerNZ("S200", S200);
    Stream.WriteIntegerNZ("SScr", SScr);
    Stream.WriteString("SavedPages", EncodeLineBreaks(SavedPages.JoinedLines()));
    Stream.WriteBoolTrue("Stopped", Stopped);
}

// ---- Lookups
// -------------------------------------------------------------------------------------------

TDClass* FindProjectIn(const std::vector<std::unique_ptr<TDContainer>>& Roots, std::int32_t IID) {
    // Refused before the search, so a project that itself carries -1 is not found either.
    if (IID == -1) return nullptr;
    for (const auto& r : Roots)
        if (r)
            if (TDClass* p = FindProjectBelow(*r, IID)) return p;
    return nullptr;
}

TDContainer* FindFolderIn(const std::vector<std::unique_ptr<TDContainer>>& Roots,
                          std::string_view LowerName) {
    // Each root is searched completely before the next one, so a nested folder in the first root
    // wins over a later root of the same caption.
    for (const auto& r : Roots) {
        if (!r) continue;
        if (LowerAscii(r->Caption) == LowerName) return r.get();
        if (TDContainer* f = FindFolderBelow(*r, LowerName)) return f;
    }
    return nullptr;
}

// Walks the live tree on each call, without an index, so the cost grows with the number of
// projects and folders.
TDClass* FindProjectById(std::int32_t IID) { return FindProjectIn(RootFolders(), IID); }

bool ProjectIdExists(std::int32_t IID) { return FindProjectById(IID) != nullptr; }

TDContainer* FindFolderByName(std::string_view LowerName) {
    return FindFolderIn(RootFolders(), LowerName);
}

}  // namespace tw
