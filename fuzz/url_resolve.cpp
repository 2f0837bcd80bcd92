// Reference resolution on arbitrary bases and references: besides running clean, the answer is
// the component-wise resolution's, whichever base the thread resolved against before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/url_resolve.h"
#include "support/reference_models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider In(Data, Size);
    const bool Keep = In.ConsumeBool();
    const std::string Base = In.ConsumeRandomLengthString(512);
    const std::string Other = In.ConsumeRandomLengthString(512);
    const std::string Ref = In.ConsumeRemainingBytesAsString();
    // Against the other base first, then this one: the kept base must be the one asked for.
    if (tw::ResolveUrlReference(Other, Ref, Keep) != twref::ResolveByParts(Other, Ref, Keep))
        std::abort();
    if (tw::ResolveUrlReference(Base, Ref, Keep) != twref::ResolveByParts(Base, Ref, Keep))
        std::abort();
    return 0;
}
