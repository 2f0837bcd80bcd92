// The maintenance tools run from the command line without a window: "/findcontents=" (the
// search, then its report) and "/backup=" (the selected project or folder into an archive).
// Each run tells its end in one line through Report (on the main thread). The run without a
// window waits until no run is pending before it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TQBClass;

// Runs started here that have not ended yet (main thread).
std::int32_t PendingToolRuns();

// Starts the search a "/findcontents=" value names; false (nothing started, Report not called)
// when the value names no project or folder.
bool RunContentSearchCommand(std::string_view Value, std::function<void(const std::string&)> Report);

// Starts the backup of the selection into Archive (an internal path); false when nothing is
// selected or the worker could not start.
bool RunBackupCommand(const std::vector<TQBClass*>& Selection, const std::string& Archive,
                      std::function<void(const std::string&)> Report);

}  // namespace tw
