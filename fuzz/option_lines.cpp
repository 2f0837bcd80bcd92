// The option lines of a project's URL text on arbitrary bytes, read as a project that came
// from outside (not trusted). Besides running clean, none of the lines that run programs, load
// libraries or write files may take effect, and every value form must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "foundation/string_list.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"

namespace {

using namespace tw;

// Inputs above this size are cut (keeps a run short).
constexpr std::size_t kMaxInput = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool Ready = [] {
        ResetEngineGlobals();
        // Macro series stay small: the macro language has a fuzz target of its own.
        UrlMacroLimits Limits;
        Limits.maxResults = 2000;
        Limits.maxWork = 2'000'000;
        SetProjectMacroLimits(Limits);
        return true;
    }();
    (void)Ready;
    const std::string Text(reinterpret_cast<const char*>(Data),
                           Size < kMaxInput ? Size : kMaxInput);

    TDClass P;
    P.SetDefaults();
    P.IID = 3;
    P.Caption = "fuzz";
    P.URL = Text;
    SetProjectOptionsTrusted(P, false);
    TOptionLineFlags Flags;
    int DllCalls = 0;
    ReadProjectOptionLines(P, 44000.25, Flags,
                           [&](const std::string&, const std::string&) { ++DllCalls; });
    if (!P.RunBefore.empty() || !P.RunAfter.empty() || !P.RunAfterSuccess.empty() ||
        !P.RunAfterFailure.empty() || !P.LogFile.empty() || !P.WARCFile.empty() ||
        !P.DllFilterName.empty() || DllCalls != 0 || !P.Dir.empty() || !P.LogChanged.empty() ||
        !P.ExportMapToCsv.empty() || P.TextPipe.Count() != 0)
        std::abort();
    if (StripDangerousFlags(P.AdditionalOptions) != P.AdditionalOptions) std::abort();
    if (!P.StopOnHttpStatus.empty() &&
        (P.StopOnHttpStatus.front() != ',' || P.StopOnHttpStatus.back() != ','))
        std::abort();
    if (P.SuspendEveryInterval < 0 || P.SuspendEveryInterval >= 1) std::abort();

    // The helpers on the same text, line by line.
    TStringList Lines;
    Lines.SetText(Text);
    for (const auto& L : Lines) {
        const int Row = OptionLineRow(L.str);
        if (Row < 0 || Row > 53) std::abort();
        (void)NormalizeModifiedSince(L.str);
        const std::string Lib = FilterLibraryPath(L.str);
        if (!Lib.empty() && Lib.find_first_of("/:", PluginFolder().size()) != std::string::npos)
            std::abort();
    }
    (void)FirstStartProtocol(P);
    SetProjectOptionsTrusted(P, true);
    return 0;
}
