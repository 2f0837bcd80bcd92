/*
 * Maps engine objects to the numeric codes of the object streams and back, and keeps the
 * per-thread state that reading and writing trees needs. EngineStreamCodeOf chooses the code on
 * writing, CreateEngineStreamObject makes the object on reading, and InstallEngineStreamTypes
 * hands the pair to the stream layer. Two codes are served by functions registered at run time and
 * guarded by gClassesMutex. The id scopes and the secrets switch are thread-local counters, so
 * they nest on one thread and don't affect others.
 */
#include "store/engine_streams.h"

#include <mutex>
#include <unordered_set>

#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

namespace {

// Empty functions mean that no class is registered for the code.
struct TRegisteredClass {
    std::function<std::unique_ptr<TClass>()> Create;
    std::function<bool(const TClass&)> IsOfClass;
};

std::mutex gClassesMutex;
TRegisteredClass gGetRec;     // code 2
TRegisteredClass gQueueDesc;  // code 3

// Returns a copy, so the registered functions run without the mutex held. Any code but sotGetRec
// gets the gQueueDesc entry, so callers pass only those two.
TRegisteredClass Registered(int Code) {
    std::lock_guard<std::mutex> lock(gClassesMutex);
    return Code == sotGetRec ? gGetRec : gQueueDesc;
}

thread_local int tOmitSecrets = 0;
thread_local int tIIDScopes = 0;
// Both sets belong to the outermost TIIDReadScope of the thread; null means that no scope is open.
thread_local std::unordered_set<std::int32_t>* tKeptIIDs = nullptr;
thread_local std::unordered_set<std::int32_t>* tTreeIIDs = nullptr;

// Gathers project ids at every depth below Folder. Kind must match the object's real class,
// because the casts are unchecked.
void CollectIIDs(const TDContainer& Folder, std::unordered_set<std::int32_t>& Out) {
    for (const auto& c : Folder.Children) {
        if (c->Kind == nkProject)
            Out.insert(static_cast<const TDClass&>(*c).IID);
        else if (c->Kind == nkFolder)
            CollectIIDs(static_cast<const TDContainer&>(*c), Out);
    }
}

}  // namespace

int EngineStreamCodeOf(const TClass& Obj) {
    // The first match wins, so the registered IsOfClass functions are never asked about an object
    // that is a TDClass or a TDContainer.
    if (dynamic_cast<const TDClass*>(&Obj)) return sotProject;
    if (dynamic_cast<const TDContainer*>(&Obj)) return sotFolder;
    for (int code : {int(sotGetRec), int(sotQueueDesc)}) {
        TRegisteredClass c = Registered(code);
        if (c.IsOfClass && c.IsOfClass(Obj)) return code;
    }
    if (dynamic_cast<const TUILayout*>(&Obj)) return sotUILayout;
    if (dynamic_cast<const TLockedDownload*>(&Obj)) return sotLockedDownload;
    return sotOther;
}

std::unique_ptr<TClass> CreateEngineStreamObject(int Code) {
    switch (Code) {
        case sotProject:
        case sotOther:
            return std::make_unique<TDClass>();
        case sotFolder:
            return std::make_unique<TDContainer>();
        case sotGetRec:
        case sotQueueDesc: {
            TRegisteredClass c = Registered(Code);
            // Null when nothing is registered for the code, the same answer as for an unknown
            // code.
            return c.Create ? c.Create() : nullptr;
        }
        case sotUILayout:
            return std::make_unique<TUILayout>();
        case sotLockedDownload:
            return std::make_unique<TLockedDownload>();
        case sotBare:
            return std::make_unique<TClass>();
        default:
            return nullptr;
    }
}

TStreamObjectTypes EngineStreamObjectTypes() {
    TStreamObjectTypes t;
    t.Create = [](int Code) { return CreateEngineStreamObject(Code); };
    t.CodeOf = [](const TClass& Obj) { return EngineStreamCodeOf(Obj); };
    return t;
}

void InstallEngineStreamTypes() {
    static std::once_flag once;
    // Once is enough even if classes are registered later: the mapping's functions look up the
    // registered entries each time they are called.
    std::call_once(once, [] { SetStreamObjectTypes(EngineStreamObjectTypes()); });
}

void RegisterEngineStreamClass(int Code, std::function<std::unique_ptr<TClass>()> Create,
                               std::function<bool(const TClass&)> IsOfClass) {
    // Other codes are ignored without a report; their classes are fixed in the functions above.
    if (Code != sotGetRec && Code != sotQueueDesc) return;
    std::lock_guard<std::mutex> lock(gClassesMutex);
    TRegisteredClass& c = Code == sotGetRec ? gGetRec : gQueueDesc;
    c.Create = std::move(Create);
    c.IsOfClass = std::move(IsOfClass);
}

void SaveObjectToStrings(TClass& Obj, TStringList& Lines) {
    InstallEngineStreamTypes();
    TStringsStream s(Lines, smRewrite);
    // Set on the stream directly, so this text uses the engine's mapping whatever is registered
    // process-wide.
    s.Types = EngineStreamObjectTypes();
    s.WriteObject(Obj);
}

void WriteObjectToStrings(TClass& Obj, TStringList& Lines) { SaveObjectToStrings(Obj, Lines); }

// ---- Project ids while a tree is read
// ------------------------------------------------------------------

TIIDReadScope::TIIDReadScope() {
    // Only the step from 0 to 1 creates the sets; a nested scope shares them, so ids kept in one
    // subfolder are known in the next.
    if (tIIDScopes++ == 0) {
        tKeptIIDs = new std::unordered_set<std::int32_t>();
        tTreeIIDs = new std::unordered_set<std::int32_t>();
        for (const auto& f : RootFolders())
            if (f) CollectIIDs(*f, *tTreeIIDs);
    }
}

TIIDReadScope::~TIIDReadScope() {
    // An inner scope ending takes the count from 2 to 1 and leaves the sets alone; the outermost
    // one frees them.
    if (--tIIDScopes == 0) {
        delete tKeptIIDs;
        delete tTreeIIDs;
        tKeptIIDs = nullptr;
        tTreeIIDs = nullptr;
    }
}

bool IIDTakenInTreeOrRead(std::int32_t IID) {
    // Without a scope there is no snapshot, so the project tree itself is asked.
    if (!tTreeIIDs) return ProjectIdExists(IID);
    // Tested before the sets, so -1 counts as free even after NoteIIDKept(-1).
    if (IID == -1) return false;  // never found in the tree
    return tTreeIIDs->count(IID) != 0 || tKeptIIDs->count(IID) != 0;
}

bool IIDKeptInRead(std::int32_t IID) { return tKeptIIDs && tKeptIIDs->count(IID) != 0; }

void NoteIIDKept(std::int32_t IID) {
    if (tKeptIIDs) tKeptIIDs->insert(IID);
}

// ---- Secrets
// ----------------------------------------------------------------------------------------

TOmitSecrets::TOmitSecrets() { ++tOmitSecrets; }
TOmitSecrets::~TOmitSecrets() { --tOmitSecrets; }

bool OmitSecretsFor(const TAnStream& Stream) {
    return tOmitSecrets > 0 || IsClipboardStream(Stream);
}

bool IsClipboardStream(const TAnStream& Stream) {
    // TStringsStream descends from TClpStream, so the first cast accepts both and the second rules
    // the string-list stream out.
    return dynamic_cast<const TClpStream*>(&Stream) != nullptr &&
           dynamic_cast<const TStringsStream*>(&Stream) == nullptr;
}

bool IsFileStream(const TAnStream& Stream) {
    // One cast is enough here, because it also catches the string-list descendant.
    return dynamic_cast<const TClpStream*>(&Stream) == nullptr;
}

std::string EncodeStoredPassword(std::string_view Plain) {
    if (Plain.empty()) return {};
    return EncodeStoredSecret(Plain);
}

std::string DecodeStoredPassword(std::string_view Stored) { return DecodeStoredSecret(Stored); }

}  // namespace tw
