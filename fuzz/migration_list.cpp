// The project list of a data folder copied from another installation, read for the import
// preview: any bytes give a bounded flat preview whose counts agree with its rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/engine_globals.h"
#include "ui/shell/migration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tw;
    ResetEngineGlobals();
    TMigrationLimits Limits;
    Limits.MaxListBytes = 1 << 20;
    Limits.MaxPreviewNodes = 200;
    Limits.MaxPreviewDepth = 8;
    const TMigrationPreview P =
        ReadMigrationPreview(std::string_view(reinterpret_cast<const char*>(Data), Size), Limits);
    if (P.Nodes.size() > Limits.MaxPreviewNodes) std::abort();
    if (P.Error.empty() == P.Nodes.empty()) std::abort();
    if (std::size_t(P.Folders) + std::size_t(P.Projects) < P.Nodes.size()) std::abort();
    if (P.Truncated != (std::size_t(P.Folders) + std::size_t(P.Projects) > P.Nodes.size())) std::abort();
    for (const TMigrationPreviewNode& N : P.Nodes)
        if (N.Depth < 0 || N.Depth > Limits.MaxPreviewDepth) std::abort();
    return 0;
}
