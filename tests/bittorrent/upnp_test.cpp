// UPnP: which datagrams name a gateway, the description's control URL made absolute, and a
// fake gateway on loopback that gets the description request and the SOAP actions.
#include "bittorrent/upnp.h"

#include <gtest/gtest.h>

#include "net/support/servers.h"
#include "support/test_support.h"

using namespace tw;
using namespace tw::bt;

namespace {

// A multicast announcement as a gateway sends it. The location header is in lower case on purpose
// of matching: header names have no fixed case in HTTP, so a reader must find it either way. Nt
// goes into both NT and USN.
std::string Notify(const std::string& Location, const std::string& Nt =
                                                    "urn:schemas-upnp-org:service:WANIPConnection:1") {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=120\r\n"
           "location: " + Location + "\r\nNT: " + Nt + "\r\nNTS: ssdp:alive\r\nUSN: uuid:1::" +
           Nt + "\r\n\r\n";
}

TEST(Upnp, DatagramsThatNameAGateway) {
    struct Case {
        const char* name;
        std::string datagram;
        std::string sender;
        std::string location;
    };
    // An empty location means that the datagram is ignored. To be taken it must be a NOTIFY for
    // WANIPConnection, of version 1 or 2 here, with an http location whose host is the sender; the
    // port may be any. The search answer fails although its service and host fit, because it is no
    // NOTIFY.
    const Case Cases[] = {
        {"a NOTIFY of the service", Notify("http://10.0.0.1:5000/rootDesc.xml"), "10.0.0.1",
         "http://10.0.0.1:5000/rootDesc.xml"},
        {"letter case of the service type", Notify("http://10.0.0.1/d.xml",
                                                   "urn:SCHEMAS-upnp-org:service:wanipconnection:2"),
         "10.0.0.1", "http://10.0.0.1/d.xml"},
        {"a location on another host is a forgery", Notify("http://10.0.0.9:5000/rootDesc.xml"),
         "10.0.0.1", ""},
        {"a location of another scheme", Notify("ftp://10.0.0.1/d.xml"), "10.0.0.1", ""},
        {"another service", Notify("http://10.0.0.1/d.xml", "upnp:rootdevice"), "10.0.0.1", ""},
        {"a search answer", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/d.xml\r\nST: "
                            "urn:schemas-upnp-org:service:WANIPConnection:1\r\n\r\n",
         "10.0.0.1", ""},
        {"a search request", "M-SEARCH * HTTP/1.1\r\n\r\n", "10.0.0.1", ""},
        {"no location", Notify(""), "10.0.0.1", ""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(NotifyLocation(C.datagram, C.sender), C.location) << C.name;
}

TEST(Upnp, ControlUrlsAreMadeAbsolute) {
    struct Case {
        const char* u;
        const char* base;
        const char* out;
    };
    // A path with a leading slash keeps only scheme, host and port of the base. One without
    // replaces whatever follows the base's last slash, query included: /desc/root.xml?x=1 becomes
    // /desc/ctl/IPConn. A whole URL stands as it is, an empty one gives the base, and a base
    // without a scheme is taken as http.
    const Case Cases[] = {
        {"/ctl/IPConn", "http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:5000/ctl/IPConn"},
        {"ctl/IPConn", "http://192.168.1.1:5000/desc/root.xml?x=1",
         "http://192.168.1.1:5000/desc/ctl/IPConn"},
        {"http://10.0.0.1/c", "http://192.168.1.1/d.xml", "http://10.0.0.1/c"},
        {"", "http://192.168.1.1/d.xml", "http://192.168.1.1/d.xml"},
        {"/c", "", ""},
        {"/c", "192.168.1.1/d.xml", "http://192.168.1.1/c"},
    };
    for (const auto& C : Cases) EXPECT_EQ(AbsoluteUrl(C.u, C.base), C.out) << C.u << " " << C.base;
    // The unwanted service comes first, so taking the first controlURL in the text would give
    // /wrong. The spaces around the right one must be trimmed.
    const std::string Desc =
        "<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
        "WANCommonInterfaceConfig:1</serviceType><controlURL>/wrong</controlURL></service>"
        "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<controlURL> /ctl/IPConn </controlURL><SCPDURL>/WANIPCn.xml</SCPDURL></service>"
        "</serviceList></device></root>";
    const ServiceUrls U = ParseDescription(Desc, "http://10.0.0.1:5000/rootDesc.xml");
    EXPECT_EQ(U.ControlURL, "http://10.0.0.1:5000/ctl/IPConn");
    EXPECT_EQ(U.SCPDURL, "http://10.0.0.1:5000/WANIPCn.xml");
    // With no matching service the URL stays empty. It must not become the base, as AbsoluteUrl
    // makes of an empty path.
    EXPECT_TRUE(ParseDescription("<root>no service</root>", "http://10.0.0.1/").ControlURL.empty());
}

TEST(Upnp, SoapBodies) {
    // Ports are cut to 16 bits: 76881 - 65536 = 11345. The flag chooses the protocol, false for
    // TCP and true for UDP.
    EXPECT_EQ(SoapBody("DeletePortMapping", DeletePortMappingArguments(70000 + 6881, false)),
              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
              "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
              "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
              "\r\n<NewRemoteHost></NewRemoteHost><NewExternalPort>11345</NewExternalPort>"
              "<NewProtocol>TCP</NewProtocol></u:DeletePortMapping>\r\n</s:Body></s:Envelope>");
    EXPECT_EQ(AddPortMappingArguments(6881, true, "10.0.0.2", "Zq BT port #7", 3600),
              "<NewRemoteHost></NewRemoteHost><NewExternalPort>6881</NewExternalPort><NewProtocol>"
              "UDP</NewProtocol><NewInternalPort>6881</NewInternalPort><NewInternalClient>10.0.0.2"
              "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Zq BT "
              "port #7</NewPortMappingDescription><NewLeaseDuration>3600</NewLeaseDuration>");
}

// A gateway on loopback: the description, then the SOAP actions, which it records.
TEST(Upnp, AGatewayGetsTheMappingAndItsRemoval) {
    // Filled by the gateway's handler and read by the test, so each access takes Lock.
    std::vector<std::string> Requests;
    std::mutex Lock;
    int Port = 0;
    twtest::ScriptedPeer Gateway([&](twtest::PeerConnection& C, int) {
        const std::string R = C.ReadRequest();
        {
            // The block ends the lock before the answer is sent, so the test can look at Requests
            // meanwhile.
            std::lock_guard<std::mutex> L(Lock);
            Requests.push_back(R);
        }
        std::string Body = "<root/>";
        // rfind with position 0 only matches at the start. Any other request, such as a SOAP
        // action, gets the bare root element with status 200, which is enough to count as done.
        if (R.rfind("GET /rootDesc.xml", 0) == 0) {
            Body = "<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2"
                   "</serviceType><controlURL>/ctl/IPConn</controlURL><SCPDURL>/x.xml</SCPDURL>"
                   "</service></root>";
        }
        C.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) +
               "\r\nConnection: close\r\n\r\n" + Body);
    });
    Port = Gateway.Port();
    TUPNPPorts Ports(0);  // no group port: only the datagrams handed in below
    int Found = 0;
    // Set before the first OnPacket so that no router is missed. The mapping asked for here
    // reaches the gateway after the description, whose control URL it needs.
    Ports.OnRouterFound = [&](TUPNPPorts&, TRouter& R) {
        ++Found;
        R.AddPortMapping(6881, false, "Zq BT port #1");
    };
    const std::string Location = "http://127.0.0.1:" + std::to_string(Port) + "/rootDesc.xml";
    Ports.OnPacket(Notify(Location), "127.0.0.1");
    Ports.OnPacket(Notify(Location), "127.0.0.1");  // announced again: no second router
    // Host and sender differ, so this one must not become a router.
    Ports.OnPacket(Notify("http://127.0.0.2:1/forged.xml"), "127.0.0.1");
    // Both conditions matter. A request is recorded before it is answered, so two requests alone
    // do not mean that the mapping is finished. The order matters too: Router(0) is only asked for
    // once requests prove that there is a router. Lock is taken anew for each look, which lets the
    // handler in between.
    ASSERT_TRUE(twtest::PumpUntil([&] {
        std::lock_guard<std::mutex> L(Lock);
        return Requests.size() >= 2 && Ports.Router(0).Pending() == 0;
    }));
    EXPECT_EQ(Ports.Count(), 1);
    EXPECT_EQ(Found, 1);
    // Called before Lock is taken: the handler needs it to record the removal. The removal is
    // already recorded when this returns.
    Ports.DeleteAll(6881, 5000);
    std::lock_guard<std::mutex> L(Lock);
    // Description, mapping, removal. A fourth would mean that the repeated announcement had
    // fetched the description again.
    ASSERT_EQ(Requests.size(), 3u);
    EXPECT_EQ(Requests[0].rfind("GET /rootDesc.xml", 0), 0u);
    EXPECT_EQ(Requests[1].rfind("POST /ctl/IPConn", 0), 0u);
    EXPECT_NE(Requests[1].find("SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#"
                               "AddPortMapping\""),
              std::string::npos);
    // The mapping leads to the client's own address, which is the loopback one when the gateway is
    // there.
    EXPECT_NE(Requests[1].find("<NewInternalClient>127.0.0.1</NewInternalClient>"),
              std::string::npos);
    EXPECT_NE(Requests[1].find("<NewLeaseDuration>3600</NewLeaseDuration>"), std::string::npos);
    EXPECT_NE(Requests[2].find("#DeletePortMapping\""), std::string::npos);
}

}  // namespace
