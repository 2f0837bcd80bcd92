// The address the browser opens for a downloaded file: LocalAddressFor with the facts of the
// running program (the local web server's state and port, the options "HTTPStart", "PathPrefix"
// and "DefaultDoc", the project's and the folder's download folders). Main thread.
#pragma once

#include <string>
#include <string_view>

#include "ui/browser/browser_address.h"

namespace tw {

class TDClass;
class TDContainer;

// The route for a path below Project's download folder, or Folder's root folder, or the
// download root when both are nil.
TLocalRoute LocalRouteFor(const TDClass* Project, const TDContainer* Folder);
// The address to open for Url (an address, or a path relative to a download folder).
std::string BrowseAddressFor(std::string_view Url, const TDClass* Project, const TDContainer* Folder);

// The address a page of the local web server was downloaded from, without session
// identifiers and normalised as a starting address; another address only normalised.
std::string OnlineAddressOf(std::string Url);

}  // namespace tw
