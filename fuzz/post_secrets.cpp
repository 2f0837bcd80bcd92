// A recorded login's kept passwords (as a project list holds them) and a POST body, on
// arbitrary bytes: the kept form is the text before the first NUL byte, the body the rest.
// Besides running clean: a put-back value never adds a pair, a line or a control byte to the
// body, a body without a placeholder goes as it is, and what a project keeps of the passwords
// is kept again unchanged and puts back the same body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/project.h"

namespace {

std::size_t Count(std::string_view S, bool (*Pred)(unsigned char)) {
    return std::size_t(std::count_if(S.begin(), S.end(), [Pred](char C) { return Pred(static_cast<unsigned char>(C)); }));
}

bool PairOrControl(unsigned char C) { return C == '&' || C < 0x20 || C == 0x7F || C == ' '; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view In(reinterpret_cast<const char*>(Data), Size);
    const std::size_t Nul = In.find('\0');
    const std::string_view Secrets = Nul == std::string_view::npos ? std::string_view() : In.substr(0, Nul);
    const std::string_view Body = Nul == std::string_view::npos ? In : In.substr(Nul + 1);

    const std::string Sent = tw::PutPostSecrets(Body, Secrets);
    if (Count(Sent, PairOrControl) != Count(Body, PairOrControl)) abort();
    if (!tw::HoldsPostSecretPlaceholder(Body) && Sent != Body) abort();

    const std::string Kept = tw::PostSecretsUsedBy(Body, Secrets);
    if (tw::PostSecretsUsedBy(Body, Kept) != Kept) abort();
    if (tw::PutPostSecrets(Body, Kept) != Sent) abort();
    for (unsigned char C : Kept)
        if ((C < 0x20 && C != '\t' && C != '\n') || C == 0x7F) abort();

    std::string Added;
    tw::AddPostSecret(Added, 1, Body.substr(0, 200));
    if (Count(tw::PutPostSecrets(tw::PostSecretPlaceholder(1), Added), PairOrControl) != 0) abort();
    return 0;
}
