// Descriptions read as RTF: any bytes either give a document or an error, never a crash or a
// hang. A document written back and read again is the same document, and writing it once more
// gives the same RTF text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/shell/descr_rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    tw::TRtfDocument Doc;
    std::string Error;
    if (!tw::ReadRtf(Text, Doc, Error)) {
        if (Error.empty()) __builtin_trap();
        return 0;
    }
    const std::string Written = tw::WriteRtf(Doc);
    tw::TRtfDocument Again;
    if (!tw::ReadRtf(Written, Again, Error)) __builtin_trap();
    if (Again.PlainText() != Doc.PlainText()) __builtin_trap();
    if (tw::WriteRtf(Again) != Written) __builtin_trap();
    return 0;
}
