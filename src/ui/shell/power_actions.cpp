/*
 * Keeps one process-wide pointer to the installed actions and forwards both requests to it; while
 * the pointer is null, each request fails with its own error text.
 */
#include "ui/shell/power_actions.h"

namespace tw {

namespace {

// Answers a reference, so that the setter can assign through it.
TPowerActions*& Installed() {
    static TPowerActions* A = nullptr;
    return A;
}

}  // namespace

void SetPowerActions(TPowerActions* Actions) { Installed() = Actions; }

TPowerActions* PowerActions() { return Installed(); }

bool ShutDownComputer(std::string& Error) {
    if (!Installed()) {
        Error = "shutting the computer down is not available without the window";
        return false;
    }
    return Installed()->PowerOff(Error);
}

bool HibernateComputer(std::string& Error) {
    if (!Installed()) {
        Error = "hibernating is not available without the window";
        return false;
    }
    return Installed()->Hibernate(Error);
}

}  // namespace tw
