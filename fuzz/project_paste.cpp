// The Paste command over arbitrary clipboard text: object text or URL text, the repair of
// flattened line breaks, reading the objects and putting them into a tree. Besides running
// clean: no project read from the text keeps an active line that runs or writes, every project
// read is untrusted, and no folder of the tree ends up deeper than the paste cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/project_tree_model.h"

namespace {

using namespace tw;

void CheckProject(const TDClass& P) {
    if (ProjectOptionsTrusted(P)) std::abort();
    std::size_t From = 0;
    const std::string& U = P.URL;
    while (From <= U.size()) {
        std::size_t End = U.find_first_of("\r\n", From);
        if (End == std::string::npos) End = U.size();
        const std::string_view L = TrimBlanks(std::string_view(U).substr(From, End - From));
        if (StartsWithLower(L, "runbefore") || StartsWithLower(L, "runafter") ||
            StartsWithLower(L, "logfile=") || StartsWithLower(L, "dllfilter="))
            std::abort();
        From = End + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    ResetEngineGlobals();
    std::string Text(reinterpret_cast<const char*>(Data), Size);
    const bool Nest = Size > 0 && (Data[0] & 1);
    if (!IsProjectObjectText(TrimBlanks(Text))) {
        // A URL text: the object reader must still cope with it.
    }
    RepairFlattenedLineBreaks(Text);
    TProjectObjects Read = ReadProjectObjects(Text);
    for (const auto& O : Read.Objects)
        if (O->Kind == nkProject) CheckProject(static_cast<const TDClass&>(*O));
    {
        auto Root = std::make_unique<TDContainer>();
        Root->Caption = "Sites";
        RootFolders().push_back(std::move(Root));
        TProjectTreeModel Model;
        TQBClass* Sel = RootFolders()[0].get();
        PasteProjects(Model, Sel, Nest, Read, "Default");
        for (std::size_t I = 0; I < Model.NodeCount(); ++I) {
            TQBClass* N = Model.NodeAt(std::int64_t(I));
            int Depth = 1;
            for (TDContainer* P = Model.ParentOf(N); P; P = Model.ParentOf(P)) ++Depth;
            if (N->Kind == nkFolder && Depth > kMaxPastedFolderDepth) std::abort();
            if (N->Kind == nkProject) CheckProject(static_cast<const TDClass&>(*N));
        }
    }
    ResetEngineGlobals();
    return 0;
}
