// The run modes of a project: what a run does with the files it finds saved already.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/enum_number.h"

namespace tw {

// What a run does with the files it finds saved already. A project keeps the first four in
// FMGroup (the numbers are stored and the automation bus reads and writes them); a start may
// choose one for a single run.
enum class TRunMode : std::int32_t {
    ProjectOwn = -1,              // no mode for this run: the project's FMGroup
    ChangedAndNew = 0,            // modified and new files
    All = 1,                      // every file again
    Missing = 2,                  // only files not saved yet
    SkipExistingAboveLevel = 3,   // existing files skipped on levels higher than FM3Lev
    RestoreMap = 7,               // the project map rebuilt from the saved files; nothing fetched
};

// The mode a number stands for (a stored FMGroup, the automation bus); none for a number that
// names no mode.
constexpr std::optional<TRunMode> RunModeFromNumber(std::int32_t N) {
    return EnumFromNumber(N, {TRunMode::ProjectOwn, TRunMode::ChangedAndNew, TRunMode::All, TRunMode::Missing,
                              TRunMode::SkipExistingAboveLevel, TRunMode::RestoreMap});
}

}  // namespace tw
