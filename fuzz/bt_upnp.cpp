// UPnP datagrams and device descriptions on arbitrary bytes: a location is taken only from a
// NOTIFY of a WANIPConnection service on its sender's host, and control URLs are absolute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bittorrent/upnp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string In(reinterpret_cast<const char*>(Data), Size);
    const std::string Loc = tw::bt::NotifyLocation(In, "192.168.1.1");
    if (!Loc.empty() && In.rfind("NOTIFY * HTTP/1.", 0) != 0) abort();
    const auto U = tw::bt::ParseDescription(In, "http://192.168.1.1:5000/desc/root.xml");
    if (!U.ControlURL.empty() && U.ControlURL.find("://") == std::string::npos) abort();
    const std::string Half = In.substr(0, Size / 2), Rest = In.substr(Size / 2);
    const std::string A = tw::bt::AbsoluteUrl(Half, Rest);
    if (Half.empty() && A != Rest) abort();
    return 0;
}
