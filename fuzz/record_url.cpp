// URL normalisation of a download record on arbitrary URLs and referrers, with and without a
// project. Besides running clean: an accepted URL of a project has one of the known schemes;
// no accepted URL holds TAB, CR or LF; a refusal names a reason; the local file name of a
// project record stays inside the project's download folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

    TGetRec R;
    if (WithProject) R.Project = &P;
    R.StartingURL = Starting;
    R.KeepAmp = KeepAmp;
    R.Lev = 3;
    R.Referer = In.ConsumeRandomLengthString(256);
    R.URL = In.ConsumeRemainingBytesAsString();

    std::string Fragment, Normalised;
    const bool Ok = NormalizeRecordUrl(R, Fragment, 0, false, BackslashBeforeSlash, nullptr,
                                       Normalised, KeepAmpEntities);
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
