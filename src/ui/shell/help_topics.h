// The online help: the topic names of the help context numbers the windows carry (501 to 599)
// and the address of a topic's page on the help site. Opening it is the window's part; only an
// https:// address is ever made here.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The help site's page; a topic's anchor follows it.
inline constexpr std::string_view kHelpBaseAddress = "https://www.brevlin.com/tarnwell/help/";

// The topic name of a help context number; empty when the number has none (nothing is opened).
std::string_view HelpTopicOfContext(int Context);
// The anchor of a topic name ("#..."); empty for a name the help has no anchor for.
std::string_view HelpAnchorOfTopic(std::string_view Name);
// The page a topic opens: the base address and the topic's anchor (the base alone for an
// unknown name).
std::string HelpAddressOfTopic(std::string_view Name);

}  // namespace tw
