// The texts the maintenance tools take from a command line or a project's options: the
// "/findcontents=" value and its date, a data-mining tool's command line and its arguments,
// and the additional options that ask for printing or moving old files, and the keys of the
// clean-up list. Each must end cleanly on any bytes; the list file always reaches the tool.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/cleanup_scan.h"
#include "tools/content_search.h"
#include "tools/data_mine.h"
#include "tools/old_files.h"
#include "tools/print_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tw;
    if (size > 16 * 1024) return 0;
    const std::string_view Text(reinterpret_cast<const char*>(data), size);

    if (const auto C = ParseFindContents(Text)) {
        if (C->ReportFile.size() + C->Phrase.size() > Text.size()) abort();
    }
    (void)ReadCommandDate(Text);

    const TToolCommand T = SplitToolCommand(Text);
    if (T.Program.size() + T.Parameters.size() > Text.size()) abort();
    const std::string List = "\\tmp\\htt1234";
    bool Reached = false;
    for (const std::string& A : ToolArguments(T.Parameters, List))
        if (A.find(List) != std::string::npos) Reached = true;
    if (!Reached) abort();

    (void)PrintActionOf(Text, int32_t(size % 3));
    const std::string Move = MoveOldFilesFolder(Text);
    if (!Move.empty() && Move.back() != '\\' && Move.back() != '/') abort();

    std::string Root, Path;
    (void)DecodeUnusedKey(Text, Root, Path);
    return 0;
}
