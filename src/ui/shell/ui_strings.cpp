/*
 * Keeps the program's run-time English texts as one long literal and hands them out by number.
 * LoadBuiltInUIStrings copies the literal into the process-wide table, and UIString then reads
 * from that table, not from the literal, so the load has to come before the first lookup that
 * expects a text. BuiltInUIStrings gives out the raw literal without touching the table. An
 * entry's number is nothing but its line position: 163 CR LF pairs separate the 164 entries, so a
 * lost break or an inserted line shifts the number of each later entry, away from the header's ids
 * and the language files.
 */
#include "ui/shell/ui_strings.h"

#include "foundation/translation.h"

namespace tw {

namespace {

// One line per entry, in entry order; the empty lines are the reserved entries.
constexpr std::string_view kEnglish =
    "Default\r\n"  // 0
    "Empty\r\n"  // 1
    "Cannot find default Browser\r\n"  // 2
    "Error\r\n"  // 3
    "Cannot launch default Browser\r\n"  // 4
    "Do you want to remove\r\n"  // 5
    "Confirmation\r\n"  // 6
    "Do you want to remove all downloaded files\r\n"  // 7
    "At least one folder should remain.\r\n"  // 8
    "Do you want to remove all Projects in the folder or selection\r\n"  // 9
    "Error Starting External Tool\r\n"  // 10
    "Downloaded\r\n"  // 11
    "file(s)\r\n"  // 12
    "Queue\r\n"  // 13
    "Size\r\n"  // 14
    "Kb\r\n"  // 15
    "New Folder\r\n"  // 16
    "Res&ume\r\n"  // 17
    "Pa&use\r\n"  // 18
    "Speed\r\n"  // 19
    "bytes/s\r\n"  // 20
    "Do you want to quit\r\n"  // 21
    "Default Project Properties\r\n"  // 22
    "Stop Downloading?\r\n"  // 23
    "Disable URLs from downloading\r\n"  // 24
    "Advanced Project properties\r\n"  // 25
    "Project name and address\r\n"  // 26
    "Passwords used for protected web sites\r\n"  // 27
    "File types selection\r\n"  // 28
    "Limit servers using keywords\r\n"  // 29
    "Limit directories using keywords\r\n"  // 30
    "Limit files using keywords\r\n"  // 31
    "When the Project should be downloaded\r\n"  // 32
    "Set category contents\r\n"  // 33
    "Internet connection\r\n"  // 34
    "Proxy Server type and password settings\r\n"  // 35
    "The location where the downloaded files will be saved\r\n"  // 36
    "Set free disk space limit\r\n"  // 37
    "Special settings that effect the entire program\r\n"  // 38
    "When browsing a web site, display a choice between one of these tools\r\n"  // 39
    "A list of browsers used to browse web sites\r\n"  // 40
    "When viewing a web site, display a choice between one of these tools\r\n"  // 41
    "A list of viewers used to view web files\r\n"  // 42
    "When editing a web site, display a choice between one of these tools\r\n"  // 43
    "A list of editors used to edit web files\r\n"  // 44
    "MB Free\r\n"  // 45
    "Cannot find matching data.\r\n"  // 46
    "Downloading\r\n"  // 47
    "Ready\r\n"  // 48
    "Suspending\r\n"  // 49
    "Parsing\r\n"  // 50
    "Searching\r\n"  // 51
    "&Import\r\n"  // 52
    "Maximize Internal Browser to full screen\r\n"  // 53
    "Restore Internal Browser to normal size\r\n"  // 54
    "Limit protocols\r\n"  // 55
    "Cookies are currently disabled on your system. Do you want to enable them?\r\n"  // 56
    "Select link translation mode\r\n"  // 57
    "Templates Editor\r\n"  // 58
    "Stop loading the file?\r\n"  // 59
    "General Project Properties\r\n"  // 60
    "Various modes for updating the Project\r\n"  // 61
    "Folder name and download directory\r\n"  // 62
    "System integration\r\n"  // 63
    "Keep old files when downloading newer versions\r\n"  // 64
    "Dialup when downloading Internet sites\r\n"  // 65
    "Disconnect, exit && shutdown system\r\n"  // 66
    "Do you want to hang up modem connection?\r\n"  // 67
    "Mb\r\n"  // 68
    "Gb\r\n"  // 69
    "Filter downloaded pages using contents keywords\r\n"  // 70
    "Confirm certain actions\r\n"  // 71
    "seconds\r\n"  // 72
    "Download complete\r\n"  // 73
    "Selected download scheduled\r\n"  // 74
    "Not yet downloaded\r\n"  // 75
    "Address (URL) not found\r\n"  // 76
    "Download stopped\r\n"  // 77
    "This will search for all unused downloaded files and sites and offer to remove them selectively.\r\n"  // 78
    "Do you want to continue?\r\n"  // 79
    "Loaded\r\n"  // 80
    "File size\r\n"  // 81
    "Limit downloading speed\r\n"  // 82
    "Do you want to start all Projects in the folder?\r\n"  // 83
    "Do you want to stop the previous Project?\r\n"  // 84
    "Do you want to stop all Projects in the folder?\r\n"  // 85
    "Document not found\r\n"  // 86
    "This page is not available for offline viewing. It has not been downloaded for one of the following reasons: it was removed by the user; the URL was excluded due to download Properties; the document was not available online when the download task was being downloaded; or the download was terminated before being completed.\r\n"  // 87
    "Click here to go online\r\n"  // 88
    "Information\r\n"  // 89
    "bytes\r\n"  // 90
    "Total files size is\r\n"  // 91
    "This will set download directory of each subfolder to the above value.\r\n"  // 92
    "Do you want to continue?\r\n"  // 93
    "Project\r\n"  // 94
    "The server reports that the starting URL was moved to a new address:\r\n"  // 95
    "Do you want restart downloading with the new Project URL (click Cancel to keep the old URL)?\r\n"  // 96
    "Behavior when Project download completes\r\n"  // 97
    "Open file\r\n"  // 98
    "Selected\r\n"  // 99
    "Do you want to keep the removed files information to download changed and new files later?\r\n"  // 100
    "File Level:\r\n"  // 101
    "\r\n"  // 102
    "\r\n"  // 103
    "\r\n"  // 104
    "\r\n"  // 105
    "\r\n"  // 106
    "\r\n"  // 107
    "Projects\r\n"  // 108
    "URLs\r\n"  // 109
    "Suspended to file\r\n"  // 110
    "Last download from %s to %s\r\n"  // 111
    "No Project selected\r\n"  // 112
    "\r\n"  // 113
    "days\r\n"  // 114
    "Set as Home page\r\n"  // 115
    "You have not updated the Project for %s days\r\n"  // 116
    "Passwords do not match\r\n"  // 117
    "Password is invalid\r\n"  // 118
    "Do you want to overwrite existing Projects?\r\n"  // 119
    "Check for new version\r\n"  // 120
    "Drag Projects to add to the Scheduler\r\n"  // 121
    "Drag Projects to add to the Sequencer\r\n"  // 122
    "Multiple links\r\n"  // 123
    "New browser\r\n"  // 124
    "New Template\r\n"  // 125
    "Download the missing link now and add it to the selected Project\r\n"  // 126
    "Welcome Page\r\n"  // 127
    "Download Speed Chart. No download activity within %s seconds.\r\n"  // 128
    "Download Speed Chart. Max = %s, Avg = %s within %s seconds.\r\n"  // 129
    "Download limits\r\n"  // 130
    "Advanced parsing settings\r\n"  // 131
    "New version detected:\r\n"  // 132
    "Do you want to download and install it?\r\n"  // 133
    "You have the most recent version of\r\n"  // 134
    "Level\r\n"  // 135
    "Starting download of:\r\n"  // 136
    "is running on your computer.\r\n"  // 137
    "Right-click the tray icon to display the browser and toolbar.\r\n"  // 138
    "Start\r\n"  // 139
    "Stop\r\n"  // 140
    "Do you want to delete the download task and its downloaded files?\r\n"  // 141
    "Free space\r\n"  // 142
    "Calculating\r\n"  // 143
    "Do you want to delete all downloaded web sites?\r\n"  // 144
    "Version\r\n"  // 145
    "Pages\r\n"  // 146
    "Do you want to add this extension? It already exists in\r\n"  // 147
    "\r\n"  // 148
    "\r\n"  // 149
    "Refresh Favorites\r\n"  // 150
    "Do you want to save the changes?\r\n"  // 151
    "Program startup settings\r\n"  // 152
    "Protect program features with a password\r\n"  // 153
    "Found existing\r\n"  // 154
    "All downloads are suspended. Do you want to resume?\r\n"  // 155
    "Internal Web server to emulate online browsing\r\n"  // 156
    "This tab is used for web site download. Please stop downloading before closing it.\r\n"  // 157
    "Downloaded URLs and Errors Report\r\n"  // 158
    "Limit pages to download by the depth level\r\n"  // 159
    "Update downloaded site mode\r\n"  // 160
    "Automate starting URL with variable macros\r\n"  // 161
    "Data Extraction Wizard\r\n"  // 162
    "Download directory error";  // 163

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and costs no copy. To
// find entry N, count line breaks: "New Folder" follows the 16th CR LF and is therefore entry 16.
// The last entry, 163, has no CR LF after it; a text added behind it needs that break put in
// first, or the two literals join into one entry, and kUIStringCount has to grow with it. Changing
// a text in place is free of such effects as long as it stays on one line.
std::string_view BuiltInUIStrings() { return kEnglish; }

void LoadBuiltInUIStrings() { UIStringTable().SetText(std::string(kEnglish)); }

// N is a plain int, so entries without a TUIStringId name can be asked for too, and the unscoped
// ids convert by themselves. The result is a reference to what the table hands out, not a copy, so
// a caller that keeps a text across a change of the table should copy it. Some texts need work
// before display: 111, 116, 128 and 129 contain %s, and 129 takes three values in the order
// maximum, average, seconds. The "&" in "Res&ume" marks a shortcut key, as in Windows menus, and
// "&&" in entry 66 stands for one ampersand.
const std::string& UIString(int N) { return UIStringTable().Get(N); }

}  // namespace tw
