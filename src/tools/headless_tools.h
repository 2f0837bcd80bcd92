// The maintenance tools run from the command line without a window: "/findcontents=" (the
// search, then its report), "/backup=" (the selected project or folder into an archive) and
// "/restore=" or a ".bzq" file argument (an archive back into the tree).
// Each run tells its end in one line through Report (on the main thread). The run without a
// window waits until no run is pending before it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TQBClass;
class TRestoreHost;

// Runs started here that have not ended yet (main thread).
std::int32_t PendingToolRuns();

// Starts the search a "/findcontents=" value names; false (nothing started, Report not called)
// when the value names no project or folder.
bool RunContentSearchCommand(std::string_view Value, std::function<void(const std::string&)> Report);

// Starts the backup of the selection into Archive (an internal path); false when nothing is
// selected or the worker could not start.
bool RunBackupCommand(const std::vector<TQBClass*>& Selection, const std::string& Archive,
                      std::function<void(const std::string&)> Report);

// Starts the restore of Archive (an internal path) in automatic mode: stored folders go to
// their own directories when those are known download directories or lie below the download
// root (else to the download root), top-level projects into the folder of Selected (else the
// first top-level folder). Host makes the tree's changes and answers whether a project of the
// same caption is replaced; the run owns it until the end. False (Report told why) when the
// archive gives nothing to restore or the worker could not start.
bool RunRestoreCommand(const std::string& Archive, TQBClass* Selected,
                       std::unique_ptr<TRestoreHost> Host,
                       std::function<void(const std::string&)> Report);

}  // namespace tw
