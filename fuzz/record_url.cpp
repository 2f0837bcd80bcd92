// URL normalisation of a download record on arbitrary URLs and referrers, with and without a
// project, and of the same record as a found link (which may take a URL form its thread made
// before): both give the same results. Besides running clean: an accepted URL of a project has
// one of the known schemes; no accepted URL holds TAB, CR or LF; a refusal names a reason; the
// local file name of a project record stays inside the project's download folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/get_rec.h"
#include "engine/url_normalize.h"
#include "store/engine_globals.h"
#include "store/local_path.h"
#include "store/project.h"

namespace {

using namespace tw;

TDClass& FuzzProject() {
    static TDClass* P = [] {
        ResetEngineGlobals();
        auto* Q = new TDClass;
        Q->IID = 1;
        Q->SetDefaults();
        Q->URL = "http://example.com/";
        Q->Lev = 5;
        Q->DownloadDir = "\\nonexistent-fuzz-root\\dl\\";
        return Q;
    }();
    return *P;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider In(Data, Size);
    const bool WithProject = In.ConsumeBool();
    const bool Starting = In.ConsumeBool();
    const bool KeepAmpEntities = In.ConsumeBool();
    const bool BackslashBeforeSlash = In.ConsumeBool();
    const bool KeepAmp = In.ConsumeBool();
    TDClass& P = FuzzProject();
    P.IgnoreErrors = In.ConsumeBool();

    const std::int32_t KeepParentAtRoot = In.ConsumeBool() ? 1 : 0;
    const std::string Referer = In.ConsumeRandomLengthString(256);
    const std::string Url = In.ConsumeRemainingBytesAsString();
    const auto Make = [&] {
        auto R = std::make_unique<TGetRec>();
        if (WithProject) R->Project = &P;
        R->StartingURL = Starting;
        R->KeepAmp = KeepAmp;
        R->Lev = 3;
        R->Referer = Referer;
        R->URL = Url;
        return R;
    };
    auto Owned = Make();
    TGetRec& R = *Owned;

    std::string Fragment, Normalised;
    const bool Ok = NormalizeRecordUrl(R, Fragment, KeepParentAtRoot, false, BackslashBeforeSlash,
                                       nullptr, Normalised, KeepAmpEntities);
    // A found link gives what the full steps give, whether its thread made its URL form before
    // (this input, an earlier one, the same text under other marks) or not.
    for (int Pass = 0; Pass < 2; ++Pass) {
        auto F = Make();
        std::string FFragment, FNormalised;
        const bool FOk =
            NormalizeFoundLinkUrl(*F, FFragment, KeepParentAtRoot, false, BackslashBeforeSlash,
                                  nullptr, FNormalised, KeepAmpEntities);
        if (FOk != Ok || FFragment != Fragment || FNormalised != Normalised || F->URL != R.URL ||
            F->URLPsw != R.URLPsw || F->KeepAmp != R.KeepAmp || F->RejectCode != R.RejectCode ||
            F->FName != R.FName || F->Path != R.Path || F->RFile != R.RFile ||
            F->Depth != R.Depth || F->ExtraDepth != R.ExtraDepth)
            std::abort();
    }
    if (Ok) {
        // (Without a project a file URL may climb out of its scheme into a relative name.)
        if (WithProject && UrlSchemeNumber(R.URL) == 0) std::abort();
        if (R.URL.find_first_of("\t\r\n") != std::string::npos) std::abort();
        if (WithProject && !LocalPathStaysInside(R.FName, P.DownloadDir)) std::abort();
    } else if (R.RejectCode == tw::TRejectReason::None && R.URL != "http:///") {
        std::abort();
    }
    return 0;
}
