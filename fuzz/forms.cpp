// Form capture over arbitrary field sequences: the bytes drive selects, options, inputs of each
// kind and the login switch. Queries never hold a credential unless allowed, the expansion
// stays within its limit and leaves no TAB behind in a well-formed query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse/forms.h"

namespace {
std::string_view HalfOf(std::string_view S) { return S.substr(0, S.size() / 2); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) return 0;
    const std::string_view In(reinterpret_cast<const char*>(Data), Size);
    tw::TFormFields F((Data[0] & 1) != 0);
    std::size_t Pos = 2;
    while (Pos < Size) {
        const std::uint8_t Op = Data[Pos] % 6;
        const std::size_t Len = std::min<std::size_t>(Data[Pos] / 6, Size - Pos - 1);
        const std::string_view Arg = In.substr(Pos + 1, Len);
        const std::string_view Half = Arg.substr(0, Arg.size() / 2);
        switch (Op) {
        case 0: F.AddSelect(Arg); break;
        case 1: F.AddOption(Arg); break;
        case 2: F.AddInput(Half, Arg.substr(Half.size()), tw::TInputKind::Radio, true); break;
        case 3: F.AddInput(Half, Arg.substr(Half.size()), tw::TInputKind::Submit, !Arg.empty()); break;
        default: F.AddInput(Half, Arg.substr(Half.size()), tw::TInputKind::Other, true); break;
        }
        Pos += 1 + Len;
    }
    tw::TFormLogin L{(Data[1] & 1) != 0, (Data[1] & 2) != 0, "us\x01er", "se\x02cret"};
    const auto Q = tw::BuildFormQueries(F, L);
    if (Q.CredentialsUsed && !(L.LoginMode && L.Allowed)) std::abort();
    for (const auto& Text : Q.Queries) {
        if (!L.Allowed && Text.find("se%02cret") != std::string::npos) std::abort();
        const auto All = tw::ExpandAlternativeTexts(Text, 64);
        if (All.empty() || All.size() > 64) std::abort();
        for (const auto& A : All)
            if (A.find('\t') != std::string::npos) std::abort();
        std::string S = Text;
        tw::StripAspNetStateFields(S);
        if (S.size() > Text.size()) std::abort();
    }
    // The bytes as an ASP.NET page and as a postback link: the body always names the target.
    const tw::TAspNetState State = tw::CollectAspNetState(In);
    tw::TPostBack PB;
    const tw::TAspNetForm Form{"p.aspx?a=%1", (Data[1] & 4) != 0};
    if (tw::BuildPostBack(In, Form, State, PB)) {
        if (!PB.Body.starts_with("__EVENTTARGET=")) std::abort();
        if (PB.Body.find('\t') != std::string::npos || PB.Body.find(' ') != std::string::npos) std::abort();
    }
    tw::TPostBackElement El{std::string(HalfOf(In)), "v", (Data[1] & 8) != 0, tw::CollectOptionValues(In, 0, Size)};
    tw::TPostBackSet Set;
    if (tw::BuildDelayedPostBack(In, Form, State, El, Set)) {
        if (Set.Bodies.empty() || Set.Bodies.size() > tw::kMaxFormChoices) std::abort();
        for (const auto& B : Set.Bodies)
            if (B.find("__EVENTTARGET=") == std::string::npos) std::abort();
    }
    (void)tw::PageJoinsEventTargetWithColons(In);
    (void)tw::IsEmailField(HalfOf(In), In);
    (void)tw::CollectOptionValues(In, 0, Size);
    (void)tw::ShortenPostBackLink(In);
    return 0;
}
