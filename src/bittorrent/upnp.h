// UPnP port mapping: the gateways of the local network are found passively, from the NOTIFY
// announcements they send to the SSDP group 239.255.255.250:1900; for each one that offers a
// WANIPConnection service its device description is read over HTTP, and the BitTorrent port is
// mapped with SOAP (AddPortMapping, renewed while the listener runs; DeletePortMapping at the
// end). HTTP goes through the program's Internet client, on the main thread.
//
// Datagrams come from anyone on the network: a NOTIFY whose location names another host than
// the datagram's sender is ignored, as is a search answer; descriptions are read up to
// kMaxDescriptionSize bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace tw {
class THTTPClient;
}

namespace tw::bt {

inline constexpr const char* kSsdpGroup = "239.255.255.250";
inline constexpr int kSsdpPort = 1900;
inline constexpr std::size_t kMaxDescriptionSize = 256 * 1024;
inline constexpr int kMappingLeaseSeconds = 3600;

// The NOTIFY of a WANIPConnection service: its location, or empty when the datagram is no
// such NOTIFY or its location is not on Sender (a dotted IPv4 address).
std::string NotifyLocation(std::string_view Datagram, const std::string& Sender);

struct ServiceUrls {
    std::string ControlURL, SCPDURL;
};
// The WANIPConnection service of a device description (absolute URLs); empty when it has none.
ServiceUrls ParseDescription(std::string_view Xml, const std::string& Location);

// U made absolute against the description URL B.
std::string AbsoluteUrl(const std::string& U, const std::string& B);

// The SOAP envelope of an action with its argument text.
std::string SoapBody(const std::string& Action, const std::string& Arguments);
std::string AddPortMappingArguments(int Port, bool Udp, const std::string& InternalClient,
                                    const std::string& Description, int LeaseSeconds);
std::string DeletePortMappingArguments(int Port, bool Udp);

class TUPNPPorts;

// One gateway.
class TRouter {
public:
    TRouter(TUPNPPorts& Owner, std::string Location);
    ~TRouter();
    bool FetchDescription();
    void AddPortMapping(int Port, bool Udp, const std::string& Description);
    void DeletePortMapping(int Port, bool Udp);
    bool HasControl() const { return !Urls.ControlURL.empty(); }
    // Requests sent and not yet answered.
    int Pending() const { return int(clients_.size()); }

    std::string Location;
    ServiceUrls Urls;
    std::string LocalIP;  // our address on the way to the gateway

private:
    void SoapCall(const std::string& Action, const std::string& Arguments);
    void Done(THTTPClient* Client);
    TUPNPPorts& owner_;
    std::vector<std::unique_ptr<THTTPClient>> clients_;
    bool described_ = false;
};

class TUPNPPorts {
public:
    // Joins the group and listens (on a thread of its own); GroupPort other than 1900 for tests.
    explicit TUPNPPorts(int GroupPort = kSsdpPort);
    ~TUPNPPorts();
    // Handles one datagram on the main thread.
    void OnPacket(const std::string& Text, const std::string& Sender);
    int Count() const { return int(routers_.size()); }
    TRouter& Router(int I) { return *routers_[std::size_t(I)]; }
    bool Listening() const;
    // Sends DeletePortMapping for Port to every gateway with a control URL and waits (running
    // the event loop) up to WaitMs for the answers.
    void DeleteAll(int Port, unsigned WaitMs);

    std::function<void(TUPNPPorts&, TRouter&)> OnRouterFound;
    std::function<void(const std::string&)> OnLog;

    void Log(const std::string& Text) {
        if (OnLog) OnLog(Text);
    }

private:
    friend class TRouter;
    class Listen;
    std::unique_ptr<Listen> listen_;
    std::vector<std::unique_ptr<TRouter>> routers_;
    std::shared_ptr<int> alive_;
};

}  // namespace tw::bt
