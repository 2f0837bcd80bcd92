// The numbered UI string table: every text the program shows at run time that is not part of a
// window's own layout. Entry N is line N of one built-in English text; a language file's
// "[Strings]" section replaces entries by position (foundation/translation.h), so the numbers
// never change. Entries 102 to 107, 113, 148 and 149 are reserved and empty.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Number of entries of the built-in table.
inline constexpr int kUIStringCount = 164;

// Entries other code names.
enum TUIStringId : int {
    uisDefault = 0,          // "Default"
    uisEmpty = 1,            // "Empty"
    uisError = 3,            // "Error"
    uisConfirmation = 6,     // "Confirmation"
    uisKb = 15,              // "Kb"
    uisNewFolder = 16,       // "New Folder"
    uisResume = 17,          // "Res&ume"
    uisPause = 18,           // "Pa&use"
    uisSpeed = 19,           // "Speed"
    uisBytesPerSecond = 20,  // "bytes/s"
    uisDoYouWantToQuit = 21, // "Do you want to quit"
    uisNoMatchingData = 46,  // "Cannot find matching data."
    uisDownloading = 47,     // "Downloading"
    uisReady = 48,           // "Ready"
    uisSuspending = 49,      // "Suspending"
    uisParsing = 50,         // "Parsing"
    uisStopLoadingFile = 59, // "Stop loading the file?"
    uisMb = 68,              // "Mb"
    uisGb = 69,              // "Gb"
    uisSeconds = 72,         // "seconds"
    uisLoaded = 80,          // "Loaded"
    uisFileSize = 81,        // "File size"
    uisInformation = 89,     // "Information"
    uisBytes = 90,           // "bytes"
    uisSelected = 99,        // "Selected"
    uisProjects = 108,       // "Projects"
    uisUrls = 109,           // "URLs"
};

// The built-in English text: kUIStringCount lines separated by CR LF.
std::string_view BuiltInUIStrings();
// Fills the process-wide table (foundation/translation.h) with the built-in English texts.
void LoadBuiltInUIStrings();
// Entry N of the table; empty for a number outside it. Main thread.
const std::string& UIString(int N);

}  // namespace tw
