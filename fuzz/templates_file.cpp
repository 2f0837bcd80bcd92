// A template file from arbitrary bytes: the list always holds every built-in and a valid
// default, stays within its bound, reads back the same from its own saved text, and applying
// any of its templates to a project twice gives the same project as applying it once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/engine_globals.h"
#include "store/project.h"
#include "store/template_apply.h"
#include "store/templates_list.h"

namespace {

std::vector<std::int32_t> Numbers(const tw::TTemplatesList& L) {
    std::vector<std::int32_t> Out;
    for (int i = 0; i < L.GetCount(); ++i) Out.push_back(L.GetTemplate(i)->IID);
    return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    tw::ResetEngineGlobals();
    const tw::TTemplateNames Names = tw::DefaultTemplateNames();
    tw::TTemplatesList L;
    std::string Error;
    L.LoadFromText(Text, Names, Error);
    if (L.GetCount() < 12 || std::size_t(L.GetCount()) > tw::kMaxTemplates + 12) abort();
    if (!L.GetDefaultTemplate()) abort();
    std::vector<bool> BuiltIn(12);
    for (int i = 0; i < L.GetCount(); ++i) {
        const std::int32_t N = L.GetTemplate(i)->IID;
        if (N >= 7000 && N <= 7011) BuiltIn[std::size_t(N - 7000)] = true;
    }
    for (bool B : BuiltIn)
        if (!B) abort();

    const std::string Saved = L.SaveToText();
    tw::ResetEngineGlobals();
    tw::TTemplatesList Back;
    if (!Back.LoadFromText(Saved, Names, Error)) abort();
    if (Numbers(Back) != Numbers(L) || Back.DefaultTemplateIndex != L.DefaultTemplateIndex) abort();

    tw::TTemplatePages All;
    All.set();
    for (int i = 0; i < L.GetCount() && i < 3; ++i) {
        const tw::TDClass& T = *L.GetTemplate(L.GetCount() - 1 - i);
        for (bool Merge : {false, true}) {
            tw::TDClass Once, Twice;
            Once.AssignSettings(L.GetTemplate(0), true);
            Once.IID = Twice.IID = 1;
            Twice.AssignSettings(&Once, true);
            tw::ApplyTemplate(Once, T, All, Merge);
            tw::ApplyTemplate(Twice, T, All, Merge);
            tw::ApplyTemplate(Twice, T, All, Merge);
            if (Once.SaveToText() != Twice.SaveToText()) abort();
        }
    }
    return 0;
}
