/*
 * Turns object text into projects and folders for the project tree, and writes such objects back
 * out as text. ReadProjectObjects parses the text and comments out risky option lines in each
 * project it meets, including those nested in folders, before handing over the owned objects.
 * PasteProjects then moves those objects into the model, flattening folders that would nest too
 * deeply. RepairFlattenedLineBreaks works on the raw text, so it can only help before parsing.
 */
#include "ui/shell/project_paste.h"

#include <utility>

#include "foundation/an_stream_kinds.h"
#include "foundation/clipboard.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

// The beginnings of object text (compared in lower case).
constexpr std::string_view kObjectTextStarts[] = {
    " \t[object]",
    ">> [object]",
    "> [object]",
    "[object]",
    " [object]",
    "\r\n[object]",
    "stream 1.2 file\r\r\n[object]",
    "stream 1.2 file\r\n[object]",
    "stream 1.2 file \r\n[object]",
};

// Option lines of a project from outside that run or load code or write files elsewhere.
constexpr std::string_view kOutsideLinePrefixes[] = {
    "runbefore", "runafter", "browsebefore", "dllfilter=",
    "logfile=",  "warcfile=", "exportmaptocsv=", "log-changed=",
};

// Pairs counted before the repair is made.
constexpr int kFlattenedPairsNeeded = 4;

// A "\r\n" pair, a lone "\r" and a lone "\n" each end one line. Text ending in a break yields a
// final empty line, and empty text yields one empty line, so joining the lines again keeps a
// trailing break.
std::vector<std::string> SplitUrlLines(std::string_view Text) {
    std::vector<std::string> Lines;
    std::size_t From = 0;
    while (From <= Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = Text.size();
        Lines.emplace_back(Text.substr(From, End - From));
        if (End == Text.size()) break;
        From = End + ((Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n') ? 2 : 1);
    }
    return Lines;
}

// Lines already starting with "#" are passed over, which keeps a second run from commenting the
// same line out twice.
bool IsOutsideLine(std::string_view Line) {
    const std::string_view T = TrimBlanks(Line);
    if (T.empty() || T[0] == '#') return false;
    for (std::string_view P : kOutsideLinePrefixes)
        if (StartsWithLower(T, P)) return true;
    return IsDangerousOptionLine(T);
}

// Node must be a project or a folder, because whatever is not a project is cast to a container.
// Count is added to, not reset, so one total can run over several objects.
void DisableInTree(TQBClass& Node, int& Count) {
    if (Node.Kind == nkProject) {
        Count += DisableOutsideProjectLines(static_cast<TDClass&>(Node));
        return;
    }
    // Iterative, so that no nesting depth reaches the stack.
    std::vector<TDContainer*> Todo{static_cast<TDContainer*>(&Node)};
    while (!Todo.empty()) {
        TDContainer* F = Todo.back();
        Todo.pop_back();
        for (auto& C : F->Children) {
            if (C->Kind == nkProject)
                Count += DisableOutsideProjectLines(static_cast<TDClass&>(*C));
            else if (C->Kind == nkFolder)
                Todo.push_back(static_cast<TDContainer*>(C.get()));
        }
    }
}

}  // namespace

// Looks at the beginning only; a true answer does not promise that any object can be read from the
// text.
bool IsProjectObjectText(std::string_view Text) {
    for (std::string_view S : kObjectTextStarts)
        if (StartsWithLower(Text, S)) return true;
    return false;
}

// Counts "##" pairs after the key, up to "ftrext.b=" or the first other character once enough are
// found. With too few, Text stays untouched. Otherwise pairs are replaced throughout the text,
// also before the key. Pairs are taken from the left without overlap: "a###b" becomes "a", 0x02,
// 0x01, "#b".
bool RepairFlattenedLineBreaks(std::string& Text) {
    const std::size_t Key = Text.find("FTText.Exts=");
    if (Key == std::string::npos) return false;
    int Pairs = 0;
    for (std::size_t I = Key + 10; I < Text.size(); ++I) {
        if (StartsWithLower(std::string_view(Text).substr(I), "ftrext.b=")) break;
        if (Text[I] == '#' && I + 1 < Text.size() && Text[I + 1] == '#') {
            ++Pairs;
            ++I;
        } else if (Pairs >= kFlattenedPairsNeeded) {
            break;
        }
    }
    if (Pairs < kFlattenedPairsNeeded) return false;
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '#' && I + 1 < Text.size() && Text[I + 1] == '#') {
            Out += '\x02';
            Out += '\x01';
            ++I;
        } else {
            Out += Text[I];
        }
    }
    Text = std::move(Out);
    return true;
}

// The options lose their trusted mark even when no line matches. The URL text is set again only if
// a line changed, and then all its breaks become "\r\n": "a\nlogfile=x" turns into
// "a\r\n#logfile=x" and the result is 1.
int DisableOutsideProjectLines(TDClass& Project) {
    SetProjectOptionsTrusted(Project, false);
    std::vector<std::string> Lines = SplitUrlLines(Project.URL);
    int Count = 0;
    for (auto& L : Lines)
        if (IsOutsideLine(L)) {
            L.insert(0, "#");
            ++Count;
        }
    if (Count == 0) return 0;
    std::string Text;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        if (I) Text += "\r\n";
        Text += Lines[I];
    }
    Project.SetUrl(Text);
    return Count;
}

// Truncated covers two cases: text over the size limit is refused whole, with no objects, while
// reaching the object limit keeps those already read.
TProjectObjects ReadProjectObjects(std::string_view Text) {
    TProjectObjects Out;
    if (Text.size() > kMaxProjectTextBytes) {
        Out.Truncated = true;
        return Out;
    }
    // Read as the clipboard stream reads: indentation and quote marks (">") are stripped.
    TMemoryClipboard Clip;
    Clip.SetText(std::string(Text));
    TClpStream S(smRead, &Clip);
    TIIDReadScope Ids;
    while (!S.AtEnd) {
        if (Out.Objects.size() >= kMaxPastedObjects) {
            Out.Truncated = true;
            break;
        }
        std::unique_ptr<TClass> Obj = S.ReadNextObject();
        auto* Q = dynamic_cast<TQBClass*>(Obj.get());
        if (Q == nullptr || (Q->Kind != nkProject && Q->Kind != nkFolder)) continue;
        // Ownership passes from Obj to Out.Objects through Q; objects of other kinds are freed
        // with Obj by the continue above.
        Obj.release();
        DisableInTree(*Q, Out.DisabledLines);
        Out.Objects.emplace_back(Q);
    }
    return Out;
}

// The pointers must not be null, as each is dereferenced.
std::string ProjectObjectsText(const std::vector<const TQBClass*>& Objects,
                               std::string_view VersionLine) {
    TStringList Lines;
    {
        // Declared before the stream, so it outlives it: anything the stream writes while closing
        // is still covered, and Lines is read only after both are gone.
        TOmitSecrets NoSecrets;
        TStringsStream S(Lines, smRewrite);
        S.ExtraLine = std::string(VersionLine);
        for (const TQBClass* O : Objects) S.WriteObject(const_cast<TQBClass&>(*O));
    }
    std::string Text;
    for (int I = 0; I < Lines.Count(); ++I) {
        Text += Lines[I];
        Text += "\r\n";
    }
    return Text;
}

// Folder itself counts as depth 1. With MaxDepth 2, A > B > C > project leaves the project
// directly in B, dissolves C and returns 1.
int CapFolderDepth(TDContainer& Folder, int MaxDepth) {
    if (MaxDepth < 1) MaxDepth = 1;
    int Dissolved = 0;
    // Folders at the deepest kept level take in everything below them.
    struct Level {
        TDContainer* F;
        int Depth;
    };
    std::vector<Level> Todo{{&Folder, 1}};
    while (!Todo.empty()) {
        const Level L = Todo.back();
        Todo.pop_back();
        if (L.Depth < MaxDepth) {
            for (auto& C : L.F->Children)
                if (C->Kind == nkFolder)
                    Todo.push_back({static_cast<TDContainer*>(C.get()), L.Depth + 1});
            continue;
        }
        // Flatten: take the sub-folders out and keep their projects, in order.
        std::vector<std::unique_ptr<TQBClass>> Kept;
        std::vector<std::unique_ptr<TQBClass>> Pending;
        for (auto& C : L.F->Children) Pending.push_back(std::move(C));
        L.F->Children.clear();
        std::vector<std::vector<std::unique_ptr<TQBClass>>> Stack;
        Stack.push_back(std::move(Pending));
        std::vector<std::size_t> Pos{0};
        // An explicit stack walks depth first, so order survives: p1, F(p2, p3), p4 becomes p1,
        // p2, p3, p4.
        while (!Stack.empty()) {
            auto& Cur = Stack.back();
            std::size_t& P = Pos.back();
            if (P >= Cur.size()) {
                Stack.pop_back();
                Pos.pop_back();
                continue;
            }
            // P moves on before a sub-folder is pushed, so the walk resumes behind it. The push
            // may reallocate both vectors, so Cur and P must not be used after it.
            std::unique_ptr<TQBClass> C = std::move(Cur[P++]);
            if (C->Kind == nkFolder) {
                auto* Sub = static_cast<TDContainer*>(C.get());
                std::vector<std::unique_ptr<TQBClass>> Inner;
                for (auto& G : Sub->Children) Inner.push_back(std::move(G));
                Sub->Children.clear();
                ++Dissolved;
                Stack.push_back(std::move(Inner));
                Pos.push_back(0);
            } else {
                Kept.push_back(std::move(C));
            }
        }
        for (auto& K : Kept) L.F->AddChild(std::move(K));
    }
    return Dissolved;
}

// Target follows each pasted folder, so projects listed after a folder land inside it. Pasted
// counts the objects handed over, not the contents of folders, and FirstProject likewise ignores
// projects inside them.
TPasteResult PasteProjects(TProjectTreeModel& Model, TQBClass* Selected, bool Nest,
                           TProjectObjects& Objects, std::string_view DefaultCaption) {
    TPasteResult R;
    TDContainer* Target = FolderOfNode(Model, Selected);
    if (Target == nullptr && Model.rowCount() > 0)
        Target = static_cast<TDContainer*>(TProjectTreeModel::ObjectAt(Model.index(0, 0)));
    for (auto& Obj : Objects.Objects) {
        if (!Obj) continue;
        if (Obj->Kind == nkProject) {
            if (Target == nullptr) {
                // Reached only when there is no folder to paste into; later projects then share
                // this new one.
                auto F = std::make_unique<TDContainer>();
                F->Caption = std::string(DefaultCaption);
                Target = static_cast<TDContainer*>(Model.Add(nullptr, std::move(F)));
            }
            TQBClass* Added = Model.Add(Target, std::move(Obj));
            if (Added == nullptr) continue;
            if (R.FirstProject == nullptr) R.FirstProject = static_cast<TDClass*>(Added);
            R.ToSelect = Added;
            ++R.Pasted;
        } else if (Obj->Kind == nkFolder) {
            auto* F = static_cast<TDContainer*>(Obj.get());
            TDContainer* Into = Nest ? Target : nullptr;
            // Counts Into and its ancestors: pasting into a second-level folder leaves the limit
            // less 2 for the pasted tree.
            int Depth = 0;
            for (TDContainer* A = Into; A != nullptr; A = Model.ParentOf(A)) ++Depth;
            CapFolderDepth(*F, kMaxPastedFolderDepth - Depth);
            TQBClass* Added = Model.Add(Into, std::move(Obj));
            if (Added == nullptr) continue;
            Target = static_cast<TDContainer*>(Added);
            R.ToSelect = Added;
            ++R.Pasted;
        }
    }
    return R;
}

}  // namespace tw
