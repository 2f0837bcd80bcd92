// Data mining: the downloaded files of the selected projects handed to another program as a
// list of full paths, one a line: to any external program given by the user (started with an
// argument list, never through a shell), or to a text file or the clipboard.
//
// The outside text-processing tool that the design also offers exists only on Windows: its page
// always shows that the tool is not installed, and a completion action that names one of its
// filters ("textpipe=") is reported as not available.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;
class TQBClass;

// The filter history keeps this many entries.
inline constexpr std::size_t kDataMineHistoryLimit = 10;
// The message of a program that could not be started.
inline constexpr const char* kCannotLaunchText = "Cannot launch default Browser";
// What a completion action naming a filter of the Windows tool reports.
inline constexpr const char* kTextToolMissingText =
    "The text-processing tool for data mining is not available on this system";

// The setting "LastFilterSet".
struct TDataMineFlags {
    bool TextOnly = false;          // bit 0: the tool's list holds text and HTML files only
    bool RunFilter = false;         // bit 1
    bool QuitTool = false;          // bit 2
    bool NewFilter = false;         // bit 3
    bool DoNotPassFiles = false;    // bit 4
    bool ExternalTextOnly = false;  // bit 5
    bool DeleteListAtExit = false;  // bit 6
    bool FileTextOnly = false;      // bit 7
    bool operator==(const TDataMineFlags&) const = default;
};
std::int32_t DataMineBits(const TDataMineFlags& Flags);
TDataMineFlags DataMineFlagsFromBits(std::int32_t Bits);

// The paths one URL map lists, in map order: a line without a type needs its file to exist and
// takes the type of its description record; with TextAndHtmlOnly a line whose type is not empty
// and lacks "text/" or holds "css" is left out.
std::vector<std::string> MapFileList(const std::string& MapFile, bool TextAndHtmlOnly);
// The list of a selection: projects directly, folders with every project below them.
std::vector<std::string> SelectionFileList(const std::vector<TQBClass*>& Selection,
                                           bool TextAndHtmlOnly);

// Writes the list to a new file in Folder named "htt" and a unique part; empty when it could
// not be written.
std::string WriteListFile(const std::string& Folder, const std::vector<std::string>& Paths);

// The program and parameters of a command: a leading double-quoted program (the whole rest
// when the quote is not closed), else the text up to the first blank.
struct TToolCommand {
    std::string Program, Parameters;
};
TToolCommand SplitToolCommand(std::string_view Command);
// The arguments: the parameters split into words (double quotes group), the first "%1"
// replaced by ListFile (within its word); without "%1" ListFile is the last argument.
std::vector<std::string> ToolArguments(std::string_view Parameters, const std::string& ListFile);
// Starts the program with its arguments (detached); false when it could not be started.
bool StartTool(const std::string& Program, const std::vector<std::string>& Arguments);

// The list as text for a file or the clipboard (one path a line, CR LF).
std::string FileListText(const std::vector<std::string>& Paths);

}  // namespace tw
