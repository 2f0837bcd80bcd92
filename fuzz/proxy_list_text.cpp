// Proxy lists loaded from text files and "Proxy.dat" lines: any bytes give rows or nothing,
// never a crash; every row written back as a proxy line reads back as the same row.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/shell/options_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    for (const tw::TProxyRow& Row : tw::ProxyRowsOfText(Text)) {
        const std::optional<tw::TProxyRow> Back = tw::ProxyRowOfLine(tw::ProxyLineOfRow(Row));
        if (!Back || Back->Host != Row.Host || Back->Port != Row.Port) __builtin_trap();
    }
    (void)tw::ProxyRowsOfProxyText(Text);
    (void)tw::NormalizeImageSizes(Text);
    return 0;
}
