// Language files: any text loaded and applied to a small set of named objects (its header
// lines, form sections, component lines of every kind and the string section), and the template
// written afterwards. The UI string table starts again for every input.
#include <QObject>
#include <QVariant>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/translation.h"

namespace {

struct Forms {
    QObject Form;
    QObject* Label;
    QObject* Never;
    Forms() {
        Form.setObjectName("dlgTest");
        Label = new QObject(&Form);
        Label->setObjectName("lblName");
        Never = new QObject(&Form);
        Never->setObjectName("lblKept");
        Never->setProperty("tag", 1973);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static Forms* F = [] {
        auto* Made = new Forms;
        tw::TTranslationHooks H;
        H.Forms = [Made] { return std::vector<QObject*>{&Made->Form}; };
        H.SetIndexed = [](QObject*, int N, const QString&, bool) { return N >= 0 && N < 4; };
        tw::SetTranslationHooks(std::move(H));
        return Made;
    }();
    tw::UIStringTable().SetText("Default\r\nEmpty\r\nError\r\n");
    tw::LanguageState() = {};
    tw::LoadLanguageText(std::string_view(reinterpret_cast<const char*>(Data), Size));
    tw::ApplyLanguage(&F->Form);
    if (tw::UIStringTable().Count() > int(Size) + 3) __builtin_trap();
    (void)tw::LanguageTemplateText({"dlgTest.lblName.Hint"});
    return 0;
}
