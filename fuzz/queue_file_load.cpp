// A queue file with arbitrary content, read as a plain file with its visited-set companion, as a
// ZIP archive whose entries hold the bytes, and in the spill form: the load never queues a
// record without a project, never leaves a local path outside the instance's folders and
// always leaves the manager idle.
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "parse/parse_backlog.h"
#include "parse/queue_file.h"
#include "foundation/zip_writer.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// State built once per process and shared by the inputs, which is why Drain has to empty it after
// a load. Project is a plain pointer; the folder tree in RootFolders owns the object.
struct World {
    std::string Dir;
    std::unique_ptr<QCoreApplication> App;
    std::unique_ptr<TQueueManager> Manager;
    std::unique_ptr<TParseBacklog> Backlog;
    TDClass* Project = nullptr;
};

World& W() {
    static World* Made = [] {
        auto* S = new World();
        static int Argc = 1;
        static char Name[] = "fuzz_queue_file_load";
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so both are
        // static.
        static char* Argv[] = {Name, nullptr};
        S->App = std::make_unique<QCoreApplication>(Argc, Argv);
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        RegisterQueueDescStreamClass();
        char Tmpl[] = "/tmp/tw-fuzz-qload-XXXXXX";
        const char* D = mkdtemp(Tmpl);
        std::string Dir = D ? D : "/tmp";
        for (char& C : Dir)
            if (C == '/') C = '\\';
        // Paths are held with backslashes and Dir ends in one, as in "\tmp\tw-fuzz-qload-ab12cd\".
        // The ending matters to the prefix test in Confined: without it a sibling folder whose
        // name merely starts the same would pass.
        S->Dir = Dir + "\\";
        SetDataDir(Dir);
        ForceDirectoriesFull(S->Dir + "tmp\\");
        ForceDirectoriesFull(S->Dir + "dl\\");
        UpdateOptions([&](ProgramOptions& O) { O.TempDirectory = S->Dir + "tmp\\"; });
        auto F = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 1;
        P->URL = "http://example.com/";
        P->DownloadDir = S->Dir + "dl\\";
        // The pointer is taken before the move below hands the project to its folder.
        S->Project = P.get();
        F->AddChild(std::move(P));
        RootFolders().push_back(std::move(F));
        S->Manager = std::make_unique<TQueueManager>(1);
        // Set before the first load and not cleared anywhere here.
        S->Manager->Paused = true;
        S->Backlog = std::make_unique<TParseBacklog>(nullptr);
        // Drain examines this same backlog, so records the load hands to the current backlog get
        // checked too.
        SetCurrentParseBacklog(S->Backlog.get());
        return S;
    }();
    return *Made;
}

// An empty path passes. Any other must start with Dir and must not contain "\..", since a path
// such as Dir + "..\x" has the right prefix but leads out of the folder.
bool Confined(const std::string& Path, const std::string& Dir) {
    return Path.empty() || (Path.rfind(Dir, 0) == 0 && Path.find("\\..") == std::string::npos);
}

// Aborts unless the record has a project, its nine path fields are confined and its URLPsw is
// empty. ParseSource alone may also be a name ending in ".mem"; the pointer comparison ties that
// exception to the field, not to its text.
void Check(const TGetRec* R, const std::string& Dir) {
    if (!R || !R->Project) std::abort();
    const TGetRecWork& X = R->Ext();
    for (const std::string* P : {&R->FName, &R->Path, &R->LName, &X.Temp, &X.ParseSource,
                                 &X.ParseTarget, &X.CopyFrom, &X.CopyTo, &X.WaitFor})
        if (!Confined(*P, Dir) && !(P == &X.ParseSource && EndsWith(*P, ".mem"))) std::abort();
    if (!R->URLPsw.empty()) std::abort();
}

// Checks the queued and backlogged records while they are still listed, then stops both holders
// and resets the project, so that the next input starts without them. The project may have no
// queue at all.
void Drain(World& S) {
    if (TQueue* Q = S.Project->Queue) {
        for (TGetRec* R : Q->Active) Check(R, S.Dir);
        for (TGetRec* R : Q->Overflow) Check(R, S.Dir);
        Q->Stop(false);
    }
    for (TGetRec* R : S.Backlog->Backlog) Check(R, S.Dir);
    S.Backlog->Stop(nullptr);
    S.Project->ResetQueued(true);
    // VisitedUrls is dropped under its lock, so one input's visited set does not carry over to the
    // next.
    std::lock_guard<CriticalSection> G(EngineLocks().VisitedUrlsLock);
    S.Project->VisitedUrls.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    World& S = W();
    if (Size < 1 || Size > 65536) return 0;
    const std::string Bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const std::string Name = S.Dir + "f.qbq";
    // The file name is the same for each input, so a companion left by an earlier run would
    // otherwise be read with this one.
    DeleteFile(Name + "h");
    switch (Data[0] % 4) {
        case 0:
            SaveBufToFile(Name, Bytes.data(), std::int64_t(Bytes.size()));
            break;
        case 1: {
            // Plain stream with the same bytes as its companion.
            SaveBufToFile(Name, Bytes.data(), std::int64_t(Bytes.size()));
            SaveBufToFile(Name + "h", Bytes.data(), std::int64_t(Bytes.size()));
            break;
        }
        case 2: {
            // An archive: the bytes split at a point the first byte after the selector picks.
            const std::size_t Cut = Bytes.empty() ? 0 : std::size_t(Data[0]) * Bytes.size() / 256;
            TZipWriter Z(Name);
            // Empty entries are left out: the writer keeps an empty buffer it never frees.
            const auto Add = [&](const char* Entry, const std::string& Body) {
                if (!Body.empty()) Z.AddBuffer(Entry, Body);
            };
            // Head and tail of the input each go in under two entry names, so the same bytes are
            // tried in different roles. With no input bytes, "passwd" is the sole entry.
            Add("f.qbqa", Bytes.substr(0, Cut));
            Add("HTMLs.dat", Bytes.substr(Cut));
            Add("f.qbqh", Bytes.substr(Cut));
            Add("1.mem", Bytes.substr(0, Cut));
            Add("passwd", "x");
            // The archive is finished before LoadQueue opens the same path.
            Z.Close();
            break;
        }
        default: {
            SaveBufToFile(Name, Bytes.data(), std::int64_t(Bytes.size()));
            std::deque<TGetRec*> List;
            // Here the records land in the local List, so this case checks and releases them
            // itself and returns without Drain.
            LoadQueue(*S.Manager, Name, &List, 3);
            for (TGetRec* R : List) {
                Check(R, S.Dir);
                ReleaseGetRec(R);
            }
            return 0;
        }
    }
    LoadQueue(*S.Manager, Name);
    // Tested before Drain, so that the count reflects the load alone and not the clean-up.
    if (S.Manager->BusyCount != 0) std::abort();
    Drain(S);
    return 0;
}
