// The project tree file: the top-level folders of the tree, each followed by its children's
// blocks, in one object stream file ("quelby.dat" in the data folder).
//
//   Stream 1.2 File
//   ObjectsCount=<number of nodes: folders at every level and their projects>
//   [Object]
//   ZqVersion=<program version>      the first block's extra line
//   Type=1
//   ...folder keys, Count=, then its children...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/engine_globals.h"

namespace tw {

class TAnStream;

// Reads every top-level object of Stream until its end and appends the folders to Roots as they
// come (so the IIDs of later folders are checked against the earlier ones when Roots is the
// tree's own list). A project met at the top level is wrapped in a new folder captioned
// DefaultFolderCaption; other objects are dropped. Answers the number of folders appended.
int ReadProjectTree(TAnStream& Stream, TRootFolders& Roots, std::string_view DefaultFolderCaption);

// Opens FileName and reads it as above into RootFolders(); a missing file reads as empty.
int LoadProjectTree(std::string_view FileName, std::string_view DefaultFolderCaption);

// Writes Roots to Stream: each folder with its children; VersionLine (when not empty) becomes
// the first block's extra line.
void WriteProjectTree(TAnStream& Stream, const TRootFolders& Roots, std::string_view VersionLine);

// Writes Roots to FileName (created readable by the user only): the "ObjectsCount=" header,
// then the folders. Answers whether everything reached the file.
bool SaveProjectTree(std::string_view FileName, const TRootFolders& Roots,
                     std::string_view VersionLine);

}  // namespace tw
