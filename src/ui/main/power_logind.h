// The power actions through logind on the system bus (org.freedesktop.login1): PowerOff and
// Hibernate without interactive authentication, which logind carries out only when no
// inhibitor of the session blocks them.
#pragma once

#include "ui/shell/power_actions.h"

namespace tw {

class TLogindPowerActions : public TPowerActions {
public:
    bool PowerOff(std::string& Error) override;
    bool Hibernate(std::string& Error) override;
};

}  // namespace tw
