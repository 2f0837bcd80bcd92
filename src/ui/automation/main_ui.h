// TMainUI: the late-bound object that the program's own pages ask for tips, the program's name
// and version, the start-page switch and the texts of the start page's error area, and through
// which they open the new-project wizard. Names are resolved by text (case-insensitive, the first
// name only); the kind of call is not looked at, so reading and calling are the same; a number
// that names nothing succeeds with no result. On the session bus it is /MainUI.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "store/qb_class.h"
#include "store/qb_class_names.h"

namespace tw {

class TMainUI : public TQBClass {
public:
    TMainUI();

    // What the object answers (the program fills it at start; the error texts change when the
    // data folder is found unusable).
    std::vector<std::string> Tips;  // one tip a line, in the program's code page
    std::string AppName = "Brevlin Tarnwell";
    std::string AppEdition;
    std::string AppCompany = "Brevlin";
    std::string MajorMinor;      // "0.1"
    std::string VersionComment;
    std::string ErrorHeader = "No error found";
    std::string ErrorText = "This page displays serious errors when they are discovered";
    std::string ErrorLinkText = "Continue to the start page";
    // While the main window does not exist the version and error members answer no result.
    std::function<bool()> WindowExists;
    // The start-page switch.
    std::function<bool()> StartPageEnabled;
    std::function<void(bool)> SetStartPageEnabled;
    // Opens the new-project wizard unless it is open.
    std::function<void()> ShowWizard;

    THResult GetIDOfName(std::string_view Name, std::int32_t& Id) override;
    THResult InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args, TVariant& Result,
                      std::uint32_t* ArgErr) override;
};

// The names of TMainUI, in lookup order.
std::span<const TDispMember> MainUIDispNames();

}  // namespace tw
