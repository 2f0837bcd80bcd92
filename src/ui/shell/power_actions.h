// Shutting the computer down and hibernating it, after downloads or at a set time. The window
// installs the implementation (logind over D-Bus: calls that respect the session's inhibitors,
// never forced); without one (the run without a window) both report that they are not
// available.
#pragma once

#include <string>

namespace tw {

class TPowerActions {
public:
    virtual ~TPowerActions() = default;
    // Asks for the computer to be switched off; false with Error set when it was refused.
    virtual bool PowerOff(std::string& Error) = 0;
    // Asks for the computer to hibernate; false with Error set when it was refused.
    virtual bool Hibernate(std::string& Error) = 0;
};

// The installed actions (not owned), or null.
void SetPowerActions(TPowerActions* Actions);
TPowerActions* PowerActions();

// Through the installed actions; without any, false with Error saying so.
bool ShutDownComputer(std::string& Error);
bool HibernateComputer(std::string& Error);

}  // namespace tw
