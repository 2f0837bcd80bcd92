// The stored form of download records read from arbitrary object text, written again and read
// back: reading never fails, and a record read from its own stored form stores the same text
// again (no value can leak into another key or block).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/get_rec.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace {

using namespace tw;

std::string Store(TGetRec& Rec) {
    TStringList Lines;
    SaveObjectToStrings(Rec, Lines);
    return Lines.Text();
}

std::unique_ptr<TGetRec> Load(TStringList& Lines) {
    TStringsStream S(Lines, smRead);
    S.Types = EngineStreamObjectTypes();
    std::unique_ptr<TClass> Obj;
    S.ReadObject(Obj);
    auto* R = dynamic_cast<TGetRec*>(Obj.get());
    if (!R) return nullptr;
    Obj.release();
    return std::unique_ptr<TGetRec>(R);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool Ready = [] {
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = 1;
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
        return true;
    }();
    (void)Ready;
    if (Size > 65536) return 0;
    TStringList Lines;
    Lines.SetText(std::string(reinterpret_cast<const char*>(Data), Size));
    TStringsStream Reader(Lines, smRead);
    Reader.Types = EngineStreamObjectTypes();
    for (int Objects = 0; !Reader.AtEnd && Objects < 64; ++Objects) {
        std::unique_ptr<TClass> Obj;
        Reader.ReadObject(Obj);
        auto* Rec = dynamic_cast<TGetRec*>(Obj.get());
        if (!Rec) continue;
        const std::string First = Store(*Rec);
        TStringList Again;
        Again.SetText(First);
        auto Back = Load(Again);
        if (!Back) std::abort();
        if (Store(*Back) != First) std::abort();
        if (Back->URL != Rec->URL || Back->LName != Rec->LName ||
            Back->PostData != Rec->PostData || Back->Cookie != Rec->Cookie)
            std::abort();
    }
    return 0;
}
