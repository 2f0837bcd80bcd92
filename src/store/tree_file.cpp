/*
 * Turns an object stream into the list of top-level folders and back. Loading and saving both
 * install the engine's stream types and hand them to the stream before an object passes through
 * it. Loading then moves ownership of what it reads into the list, while saving counts the nodes
 * first, because the count is a header ahead of the blocks.
 */
#include "store/tree_file.h"

#include <algorithm>
#include <climits>

#include "foundation/an_stream_kinds.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

int ReadProjectTree(TAnStream& Stream, TRootFolders& Roots, std::string_view DefaultFolderCaption) {
    TIIDReadScope ids;
    int added = 0;
    while (!Stream.AtEnd) {
        std::unique_ptr<TClass> obj = Stream.ReadNextObject();
        // An object that fails both casts stays owned by obj and is destroyed at the end of the
        // pass.
        if (auto* f = dynamic_cast<TDContainer*>(obj.get())) {
            obj.release();
            Roots.emplace_back(f);
            ++added;
        } else if (auto* p = dynamic_cast<TDClass*>(obj.get())) {
            obj.release();
            auto folder = std::make_unique<TDContainer>();
            folder->Caption = std::string(DefaultFolderCaption);
            folder->AddChild(std::unique_ptr<TQBClass>(p));
            Roots.push_back(std::move(folder));
            ++added;
        }
    }
    return added;
}

int LoadProjectTree(std::string_view FileName, std::string_view DefaultFolderCaption) {
    InstallEngineStreamTypes();
    TNewStream s(FileName, smRead);
    s.Types = EngineStreamObjectTypes();
    return ReadProjectTree(s, RootFolders(), DefaultFolderCaption);
}

void WriteProjectTree(TAnStream& Stream, const TRootFolders& Roots, std::string_view VersionLine) {
    Stream.ExtraLine = std::string(VersionLine);
    for (const auto& f : Roots)
        if (f) Stream.WriteObject(*f);
    Stream.ExtraLine.clear();
}

namespace {

// Every node of the tree: folders at all levels and their projects.
std::int64_t CountNodes(const TDContainer& Folder) {
    // Starts at 1 for the folder itself: two projects plus a subfolder holding one project give 1
    // + 2 + 2 = 5.
    std::int64_t n = 1;
    for (const auto& child : Folder.Children) {
        if (const auto* sub = dynamic_cast<const TDContainer*>(child.get()))
            n += CountNodes(*sub);
        else if (child)
            ++n;
    }
    return n;
}

}  // namespace

bool SaveProjectTree(std::string_view FileName, const TRootFolders& Roots,
                     std::string_view VersionLine) {
    InstallEngineStreamTypes();
    TNewStream s(FileName, smRewrite);
    s.Types = EngineStreamObjectTypes();
    std::int64_t nodes = 0;
    for (const auto& f : Roots)
        if (f) nodes += CountNodes(*f);
    // The minimum is taken in 64 bits, before the narrowing cast, so a huge count stops at
    // INT32_MAX.
    s.WriteInteger("ObjectsCount", std::int32_t(std::min<std::int64_t>(nodes, INT32_MAX)));
    WriteProjectTree(s, Roots, VersionLine);
    return s.Close();
}

}  // namespace tw
