// How a project meets sites that ask for a password.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/enum_number.h"

namespace tw {

// The project's choice for password-protected sites. The numbers are stored (pswMethod), are
// the properties window's button tags and go over the automation bus.
enum class TPasswordMethod : std::int32_t {
    LogOn = 0,              // the project's user name and password, to its own servers
    Prompt = 1,             // the user is asked
    IgnoreProtected = 2,    // no credentials; protected sites are skipped
    StopWhenProtected = 3,  // the download stops at a protected site
    HtmlForms = 4,          // the user name and password go into HTML login forms
    RecordedInUrls = 5,     // the password recorded in the URL lines
};

// The method a stored number stands for; none for a number that names no method.
constexpr std::optional<TPasswordMethod> PasswordMethodFromNumber(std::int32_t N) {
    return EnumFromNumber(N, TPasswordMethod::LogOn, TPasswordMethod::RecordedInUrls);
}

}  // namespace tw
