// Backup copies of a list file, kept beside it in its folder each time it is saved: the
// previous list always ("<base>.bak"), now and then an older generation (".bk1" about one save
// in ten, ".bk2" and ".bk3" about one in fifty each), and one copy per weekday (".bw1" Sunday to
// ".bw7" Saturday, refreshed at most once a day). Every copy takes its name in one step
// (foundation/safe_files), so a program ended at any moment leaves each copy old or whole; a
// copy made for the first time is readable by the user only (the lists hold encoded passwords).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

// A random number below Below.
using TBackupDraw = std::function<std::uint32_t(std::uint32_t Below)>;
// The program's own draws.
TBackupDraw DefaultBackupDraw();

// Keeps "<Base>.dat" of Folder (internal spelling, trailing separator) as "<Base>.bak", and as
// ".bk1" when Draw(10) is 5, ".bk2" when Draw(100) is 55 or 77, ".bk3" when another Draw(100) is
// 27 or 34: each a second name for the list's file (it is never written in place: a save puts a
// new file under the list's name), or a copy where the file system has no second names. A
// missing list keeps nothing. Answers the names of the copies that could not be written (the
// old copy stays).
std::vector<std::string> RotateBackupCopies(const std::string& Folder, std::string_view Base,
                                            const TBackupDraw& Draw);

// Copies "<Base>.dat" over the copy of Today's weekday when that copy is missing or more than a
// day older than Today. Answers false when the copy was due but could not be written.
bool RefreshWeekdayCopy(const std::string& Folder, std::string_view Base, TDateTime Today);

// Copies Source over Target beneath Root in one step; false when Source is missing or the
// copy could not be written.
bool CopyListFile(const std::string& Root, const std::string& Source, const std::string& Target);

}  // namespace tw
