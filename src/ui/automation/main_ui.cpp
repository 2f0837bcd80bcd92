/*
 * Answers late-bound requests in two steps: GetIDOfName turns a name into a number through
 * kMainUINames, and InvokeId acts on that number. InvokeId first handles the two members that take
 * arguments, then refuses arguments for the rest and answers from the object's public fields.
 * Switches and actions go out through the std::function fields, each of which may be empty and is
 * tested before it is called.
 */
#include "ui/automation/main_ui.h"

#include "foundation/textconv.h"

namespace tw {

namespace {

using K = TDispKind;

// The numbers must match the ones InvokeId tests and switches on; 14 is not used.
constexpr TDispMember kMainUINames[] = {
    {"TIPSCOUNT", 1, K::Int, "Tips.size()", true},
    {"GETTIP", 2, K::Method, "the tip at an index, as UTF-8", false},
    {"SHOWWIZARD", 3, K::Method, "opens the new-project wizard", false},
    {"STARTPAGEENABLED", 4, K::Method, "the start-page switch (one argument sets it)", false},
    {"UICOLOR", 5, K::Text, "\"green\"", true},
    {"APPNAME", 6, K::Text, "AppName", true},
    {"APPEDITION", 7, K::Text, "AppEdition", true},
    {"APPCOMPANY", 8, K::Text, "AppCompany", true},
    {"APPVERSION", 9, K::Text, "MajorMinor", true},
    {"APPVERCOMMENT", 10, K::Text, "VersionComment", true},
    {"SERIOUSERRORHEADER", 11, K::Text, "ErrorHeader", true},
    {"SERIOUSERRORTEXT", 12, K::Text, "ErrorText", true},
    {"SERIOUSERRORLINKTEXT", 13, K::Text, "ErrorLinkText", true},
    {"APPBETA", 15, K::Text, "\"Version \" + MajorMinor", true},
};

// An integer argument; false for one that is not a number.
bool IntegerArg(const TVariant& V, std::int32_t& Out) {
    try {
        Out = DispArgAsInteger(V);
        return true;
    } catch (const EDispConvertError&) {
        return false;
    }
}

// Strips spaces and tabs from both ends: for " ab " the first kept index is 1 and the last is 2,
// so two characters are copied. A string of blanks alone has no first position to cut from and
// gives an empty one.
std::string TrimmedBlanks(const std::string& S) {
    const size_t from = S.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    return S.substr(from, S.find_last_not_of(" \t") - from + 1);
}

}  // namespace

std::span<const TDispMember> MainUIDispNames() { return kMainUINames; }

TMainUI::TMainUI() { Caption = "MainUI"; }

THResult TMainUI::GetIDOfName(std::string_view Name, std::int32_t& Id) {
    return DispIdOfName(kMainUINames, Name, Id);
}

THResult TMainUI::InvokeId(std::int32_t Id, std::uint16_t, const TDispArgs& Args,
                           TVariant& Result, std::uint32_t*) {
    const int n = Args.Count();
    if (Id == 2) {
        if (n != 1) return DISP_E_BADPARAMCOUNT;
        std::int32_t i = 0;
        // Indexes start at 0: with 3 tips, 0 to 2 are accepted. Negative values must be refused
        // here, since the size_t cast below would turn -1 into a huge index.
        if (!IntegerArg(Args.Arg(0), i) || i < 0 || i >= std::int32_t(Tips.size()))
            return DISP_E_BADVARTYPE;
        Result = TVariant::Ansi(AnsiToUtf8(Tips[size_t(i)]));
        return S_OK;
    }
    if (Id == 4) {
        if (n > 1) return DISP_E_BADPARAMCOUNT;
        if (n == 1) {
            std::int32_t v = 0;
            if (!IntegerArg(Args.Arg(0), v)) return DISP_E_BADVARTYPE;
            // Setting gives no result; any number but 0 switches the page on.
            if (SetStartPageEnabled) SetStartPageEnabled(v != 0);
            return S_OK;
        }
        // An unset StartPageEnabled reads as 0.
        Result = TVariant::UI1(StartPageEnabled && StartPageEnabled() ? 1 : 0);
        return S_OK;
    }
    if (!FindDispMemberById(kMainUINames, Id)) return S_OK;  // a number that names nothing
    if (n > 0) return DISP_E_BADPARAMCOUNT;
    // An unset WindowExists counts as a window that exists.
    const bool window = !WindowExists || WindowExists();
    if ((Id >= 9 && Id <= 13) || Id == 15) {
        if (!window) return S_OK;
    }
    switch (Id) {
        case 1: Result = TVariant::I4(std::int32_t(Tips.size())); break;
        case 3:
            if (ShowWizard) ShowWizard();
            break;
        case 5: Result = TVariant::Ansi("green"); break;
        case 6: Result = TVariant::Ansi(AppName); break;
        case 7: Result = TVariant::Ansi(AppEdition); break;
        case 8: Result = TVariant::Ansi(TrimmedBlanks(AppCompany)); break;
        case 9: Result = TVariant::Ansi(MajorMinor); break;
        case 10: Result = TVariant::Ansi(VersionComment); break;
        case 11: Result = TVariant::Ansi(ErrorHeader); break;
        case 12: Result = TVariant::Ansi(ErrorText); break;
        case 13: Result = TVariant::Ansi(ErrorLinkText); break;
        case 15: Result = TVariant::Ansi("Version " + MajorMinor); break;
        default: break;
    }
    return S_OK;
}

}  // namespace tw
