// Reading projects and folders from object text that came from outside (a pasted clipboard
// text, a project list file): the string-list stream and the clipboard stream over arbitrary
// bytes. Besides running clean, the tree read must survive a save: the text written from it
// reads back into the same shape (folders, projects and their nesting).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/an_stream_kinds.h"
#include "foundation/clipboard.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace {

using namespace tw;

// Top-level objects read per input at most (keeps a run short).
constexpr int kMaxObjects = 2000;

using TObjects = std::vector<std::unique_ptr<TClass>>;

TObjects ReadAll(TAnStream& S) {
    TObjects out;
    while (!S.AtEnd && int(out.size()) < kMaxObjects) out.push_back(S.ReadNextObject());
    return out;
}

// The shape of a node: "P" for a project, "F(" children ")" for a folder.
void Shape(const TQBClass& Node, std::string& Out) {
    if (Node.Kind == nkProject) {
        Out += 'P';
        return;
    }
    Out += "F(";
    for (const auto& c : static_cast<const TDContainer&>(Node).Children) Shape(*c, Out);
    Out += ')';
}

std::string ShapeOf(const TObjects& Objects) {
    std::string s;
    for (const auto& o : Objects)
        if (auto* q = dynamic_cast<const TQBClass*>(o.get())) Shape(*q, s);
    return s;
}

void CheckSurvivesSave(TObjects& Objects) {
    TStringList written;
    for (auto& o : Objects)
        if (auto* q = dynamic_cast<TQBClass*>(o.get())) SaveObjectToStrings(*q, written);
    TStringsStream in(written, smRead);
    TObjects again = ReadAll(in);
    if (ShapeOf(again) != ShapeOf(Objects)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    ResetEngineGlobals();
    const std::string text(reinterpret_cast<const char*>(Data), Size);

    {
        TStringList lines;
        lines.SetText(text);
        TStringsStream s(lines, smRead);
        TObjects objs = ReadAll(s);
        CheckSurvivesSave(objs);
    }
    {
        TMemoryClipboard clip;
        clip.SetText(text);
        TClpStream s(smRead, &clip);
        TObjects objs = ReadAll(s);
        CheckSurvivesSave(objs);
        // A single project pasted into a properties dialog.
        TDClass target;
        target.AssignFromText(text, true);
    }
    return 0;
}
