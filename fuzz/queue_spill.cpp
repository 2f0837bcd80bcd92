// A queue refilled from a spill file with arbitrary content (spill files are read back from
// disk, so a damaged or altered file is outside input): the refill never takes a record without
// a project, never leaves a negative spilled count, and always consumes or keeps the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const std::string Folder = [] {
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        auto F = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 1;
        F->AddChild(std::move(P));
        RootFolders().push_back(std::move(F));
        char Tmpl[] = "/tmp/tw-fuzz-spill-XXXXXX";
        const char* D = mkdtemp(Tmpl);
        std::string Dir = D ? D : "/tmp";
        for (char& C : Dir)
            if (C == '/') C = '\\';
        SetDataDir(Dir);
        ForceDirectoriesFull(QueueFolder());
        return QueueFolder();
    }();
    if (Size < 1 || Size > 65536) return 0;
    const std::string Name = Folder + "que000001.tmp";
    SaveBufToFile(Name, Data + 1, std::int64_t(Size - 1));
    TQueue Q;
    const std::int32_t Live = (Data[0] % 4) * 700;
    Q.SpillFiles.push_back({Name, Live});
    Q.SpilledCount = Live;
    RefillQueue(Q);
    for (TGetRec* R : Q.Active)
        if (!R || !R->Project) std::abort();
    if (Q.SpilledCount < 0 || Q.Active.size() > 1000) std::abort();
    if (!Q.SpillFiles.empty() && Q.SpilledCount != Q.SpillFiles[0].Live) std::abort();
    // The queue's destructor frees the records and deletes what is left of the file.
    return 0;
}
