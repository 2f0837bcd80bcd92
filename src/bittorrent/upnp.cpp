/*
 * Finds Internet gateways that announce themselves by multicast and has them open or close ports
 * for this machine. A listener thread receives the datagrams and queues each one to OnPacket,
 * which filters it through NotifyLocation and creates one TRouter per new location. The router
 * fetches its description over HTTP. Done takes the control URL from it and calls OnRouterFound,
 * and from then on mapping requests go out as SOAP posts. The thread itself touches only its
 * socket, while routers are handled in queued calls guarded by a shared life token.
 */
#include "bittorrent/upnp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>

#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "platform/socket.h"

namespace tw::bt {

namespace {

// Line feeds are not stripped. NotifyLocation cuts its lines at "\n", so what this removes there
// is the "\r" before it.
std::string Trimmed(std::string_view S) {
    std::size_t B = 0, E = S.size();
    while (B < E && (S[B] == ' ' || S[B] == '\t' || S[B] == '\r')) ++B;
    while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t' || S[E - 1] == '\r')) --E;
    return std::string(S.substr(B, E - B));
}

// The host of an http URL ("http://host:port/..."), without port; empty for another scheme.
std::string UrlHost(const std::string& Url) {
    const std::string L = LowerAscii(Url);
    if (L.rfind("http://", 0) != 0) return {};
    std::size_t B = 7;
    std::size_t E = Url.find_first_of(":/?#", B);
    if (E == std::string::npos) E = Url.size();
    return Url.substr(B, E - B);
}

// The text after Tag (letter case ignored) up to the next "<", from Pos.
std::string ElementText(const std::string& Lower, const std::string& Raw, const std::string& Tag,
                        std::size_t Pos) {
    // An offset found in Lower is used in Raw, so both must be the same text with the same length,
    // and Tag must be given in lower case. The value itself comes from Raw and keeps its case.
    const std::size_t T = Lower.find(Tag, Pos);
    if (T == std::string::npos) return {};
    const std::size_t B = T + Tag.size();
    const std::size_t E = Raw.find('<', B);
    return Trimmed(std::string_view(Raw).substr(B, (E == std::string::npos ? Raw.size() : E) - B));
}

// Our address on the way to a gateway: the source address the system picks for it.
std::string LocalAddressTowards(const std::string& Host) {
    const Ipv4Address A = ParseIpv4(Host);
    if (A == kNoAddress) return {};
    const int S = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (S < 0) return {};
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(1900);
    // No htonl here: an Ipv4Address is already in network byte order.
    To.sin_addr.s_addr = A;
    std::string Out;
    // Connecting a datagram socket sends nothing. It makes the system choose a route, and
    // getsockname then reads the source address that belongs to it.
    if (::connect(S, reinterpret_cast<sockaddr*>(&To), sizeof To) == 0) {
        sockaddr_in Me{};
        socklen_t L = sizeof Me;
        if (::getsockname(S, reinterpret_cast<sockaddr*>(&Me), &L) == 0)
            Out = FormatIpv4(Me.sin_addr.s_addr);
    }
    ::close(S);
    return Out;
}

}  // namespace

// Gives the announced description URL, or an empty string unless the datagram is a NOTIFY for a
// WANIPConnection service whose URL names the sender itself. Sender is a dotted address, so a
// location with a host name is refused too. If a header is repeated, the last one counts.
std::string NotifyLocation(std::string_view Datagram, const std::string& Sender) {
    if (Datagram.rfind("NOTIFY * HTTP/1.", 0) != 0) return {};
    std::string Location, Nt;
    std::size_t P = 0;
    while (P < Datagram.size()) {
        std::size_t E = Datagram.find('\n', P);
        if (E == std::string::npos) E = Datagram.size();
        const std::string_view Line = Datagram.substr(P, E - P);
        const std::size_t Colon = Line.find(':');
        if (Colon != std::string::npos) {
            const std::string Name = LowerAscii(Trimmed(Line.substr(0, Colon)));
            const std::string Value = Trimmed(Line.substr(Colon + 1));
            if (Name == "location") Location = Value;
            if (Name == "nt") Nt = Value;
        }
        P = E + 1;
    }
    if (Location.empty() || Location.size() > 1024) return {};
    if (LowerAscii(Nt).find("urn:schemas-upnp-org:service:wanipconnection:") == std::string::npos)
        return {};
    // The gateway describes itself: a location on another host is a forgery.
    if (UrlHost(Location) != Sender) return {};
    return Location;
}

std::string AbsoluteUrl(const std::string& U, const std::string& B) {
    if (U.empty()) return B;
    if (B.empty()) return {};
    const std::size_t Sep = U.find("://");
    if (Sep != std::string::npos && Sep < 9) return U;
    // The query goes first, since a slash inside it would otherwise be taken for the end of the
    // path.
    std::string Cut = B.substr(0, B.find('?'));
    const std::size_t Last = Cut.find_last_of("/\\");
    if (Last != std::string::npos) Cut.erase(Last + 1);
    std::string Scheme = "http://";
    std::string Rest = Cut;
    std::size_t I = 0;
    while (I < Cut.size() && ((Cut[I] >= 'a' && Cut[I] <= 'z') || (Cut[I] >= 'A' && Cut[I] <= 'Z')))
        ++I;
    if (I > 0 && Cut.compare(I, 3, "://") == 0) {
        Scheme = Cut.substr(0, I + 3);
        Rest = Cut.substr(I + 3);
    }
    const std::size_t HostEnd = Rest.find_first_of("/\\");
    const std::string Host = Rest.substr(0, HostEnd);
    if (U[0] == '/') return Scheme + Host + U;
    return Scheme + Rest + U;
}

ServiceUrls ParseDescription(std::string_view Xml, const std::string& Location) {
    const std::string Raw(Xml.substr(0, kMaxDescriptionSize));
    const std::string Lower = LowerAscii(Raw);
    // The later searches start from this service type, so the URLs of services listed before it
    // are passed over.
    const std::size_t S =
        Lower.find("<servicetype>urn:schemas-upnp-org:service:wanipconnection:");
    if (S == std::string::npos) return {};
    ServiceUrls U;
    U.ControlURL = ElementText(Lower, Raw, "<controlurl>", S);
    U.SCPDURL = ElementText(Lower, Raw, "<scpdurl>", S);
    // This test must come before AbsoluteUrl, which would turn a missing control URL into
    // Location.
    if (U.ControlURL.empty()) return {};
    U.ControlURL = AbsoluteUrl(U.ControlURL, Location);
    U.SCPDURL = AbsoluteUrl(U.SCPDURL, Location);
    return U;
}

// Arguments is finished XML and is inserted as it stands.
std::string SoapBody(const std::string& Action, const std::string& Arguments) {
    return "<?xml version=\"1.0\"?><s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           Action + " xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n" +
           Arguments + "</u:" + Action + ">\r\n</s:Body></s:Envelope>";
}

std::string AddPortMappingArguments(int Port, bool Udp, const std::string& InternalClient,
                                    const std::string& Description, int LeaseSeconds) {
    // The same number serves as external and internal port. Only the low 16 bits are kept: 65616
    // becomes 80.
    const std::string P = std::to_string(Port & 0xFFFF);
    return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + P +
           "</NewExternalPort><NewProtocol>" + (Udp ? "UDP" : "TCP") +
           "</NewProtocol><NewInternalPort>" + P + "</NewInternalPort><NewInternalClient>" +
           InternalClient + "</NewInternalClient><NewEnabled>1</NewEnabled>"
           "<NewPortMappingDescription>" + Description +
           "</NewPortMappingDescription><NewLeaseDuration>" + std::to_string(LeaseSeconds) +
           "</NewLeaseDuration>";
}

// Port and protocol are written just as in AddPortMappingArguments, so that the request names the
// mapping made there.
std::string DeletePortMappingArguments(int Port, bool Udp) {
    return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(Port & 0xFFFF) +
           "</NewExternalPort><NewProtocol>" + (Udp ? "UDP" : "TCP") + "</NewProtocol>";
}

// ---- TRouter ----------------------------------------------------------------------------------

TRouter::TRouter(TUPNPPorts& Owner, std::string Loc) : Location(std::move(Loc)), owner_(Owner) {
    // Worked out once per router, and later sent as the internal client of each mapping.
    LocalIP = LocalAddressTowards(UrlHost(Location));
}

TRouter::~TRouter() = default;

// True means only that the request has started. The result arrives in Done.
bool TRouter::FetchDescription() {
    auto C = std::make_unique<THTTPClient>();
    C->SetURL(Location);
    C->InMemoryBody = true;
    C->NoGzip = true;
    C->TimeOut = 10000;
    C->SizeLimitKb = std::int64_t(kMaxDescriptionSize / 1024);
    C->OnDone = [this](THTTPClient* Sender, TDoneCode, std::intptr_t) { Done(Sender); };
    THTTPClient* Raw = C.get();
    // Stored before Start, because Done looks the client up in clients_ by its pointer.
    clients_.push_back(std::move(C));
    if (!Raw->Start(false)) {
        clients_.pop_back();
        return false;
    }
    return true;
}

// Does nothing until Done has found a control URL. Each call has its own client, so several may be
// under way at once.
void TRouter::SoapCall(const std::string& Action, const std::string& Arguments) {
    if (Urls.ControlURL.empty()) return;
    auto C = std::make_unique<THTTPClient>();
    C->SetURL(Urls.ControlURL);
    C->InMemoryBody = true;
    C->NoGzip = true;
    C->TimeOut = 10000;
    C->PostData = SoapBody(Action, Arguments);
    C->PostContentType = "text/xml; charset=\"utf-8\"";
    C->ExtraHeaders.push_back("SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#" +
                              Action + "\"");
    C->OnDone = [this](THTTPClient* Sender, TDoneCode, std::intptr_t) { Done(Sender); };
    THTTPClient* Raw = C.get();
    clients_.push_back(std::move(C));
    if (!Raw->Start(false)) clients_.pop_back();
}

void TRouter::AddPortMapping(int Port, bool Udp, const std::string& Description) {
    SoapCall("AddPortMapping",
             AddPortMappingArguments(Port, Udp, LocalIP, Description, kMappingLeaseSeconds));
}

void TRouter::DeletePortMapping(int Port, bool Udp) {
    SoapCall("DeletePortMapping", DeletePortMappingArguments(Port, Udp));
}

// Ends both kinds of request. described_ tells them apart: the first reply with a body is the
// description, and later ones are SOAP answers, which are only logged.
void TRouter::Done(THTTPClient* Client) {
    std::string Body = std::move(Client->Body);
    const std::string Status = Client->StatusText();
    // The client is let go once its callback has returned.
    for (auto It = clients_.begin(); It != clients_.end(); ++It) {
        if (It->get() == Client) {
            // Released before the erase, which would otherwise destroy the client inside its own
            // callback.
            THTTPClient* Raw = It->release();
            clients_.erase(It);
            Thread::Queue([Raw] { delete Raw; });
            break;
        }
    }
    if (Body.empty()) {
        owner_.Log("Code: " + Status);
        return;
    }
    if (described_) {
        owner_.Log(Body.substr(0, 2000));
        return;
    }
    described_ = true;
    Urls = ParseDescription(Body, Location);
    if (Urls.ControlURL.empty()) return;
    owner_.Log("Service found: " + Urls.ControlURL + " " + Urls.SCPDURL);
    // Called last, with Urls filled in, so the handler can ask for mappings at once.
    if (owner_.OnRouterFound) owner_.OnRouterFound(owner_, *this);
}

// ---- The multicast listener --------------------------------------------------------------------

class TUPNPPorts::Listen : public Thread {
public:
    // Takes over the socket, which the destructor closes.
    Listen(int Socket, std::weak_ptr<int> Alive, TUPNPPorts* Owner)
        : s_(Socket), alive_(std::move(Alive)), owner_(Owner) {}
    ~Listen() override {
        // The thread must have ended before the socket is closed and the members go, since Execute
        // uses both.
        Terminate();
        WaitFor();
        ::close(s_);
    }

protected:
    void Execute() override {
        std::vector<char> Buf(8192);
        while (!Terminated()) {
            // The wait of 200 ms bounds how long the thread takes to notice Terminate.
            if (WaitSocket(s_, false, 200) <= 0) continue;
            sockaddr_in From{};
            socklen_t L = sizeof From;
            const ssize_t N = ::recvfrom(s_, Buf.data(), Buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&From), &L);
            if (N <= 0) continue;
            std::string Text(Buf.data(), std::size_t(N));
            const std::string Sender = FormatIpv4(From.sin_addr.s_addr);
            // Captures copies and not this: Buf is reused for the next datagram, and the listener
            // may be gone when the call runs.
            Thread::Queue([Alive = alive_, Owner = owner_, Text, Sender] {
                if (Alive.lock()) Owner->OnPacket(Text, Sender);
            });
        }
    }

private:
    int s_;
    std::weak_ptr<int> alive_;
    TUPNPPorts* owner_;
};

// On any failure listen_ stays null, and Listening reports false.
TUPNPPorts::TUPNPPorts(int GroupPort) : alive_(std::make_shared<int>(0)) {
    const int S = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (S < 0) return;
    int One = 1;
    ::setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    ::setsockopt(S, SOL_SOCKET, SO_REUSEPORT, &One, sizeof One);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(std::uint16_t(GroupPort));
    A.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq M{};
    M.imr_multiaddr.s_addr = ::inet_addr(kSsdpGroup);
    M.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        ::setsockopt(S, IPPROTO_IP, IP_ADD_MEMBERSHIP, &M, sizeof M) != 0) {
        ::close(S);
        return;
    }
    // From here the listener owns the socket, so the reset after a failed Start also closes it.
    listen_ = std::make_unique<Listen>(S, alive_, this);
    if (!listen_->Start()) listen_.reset();
}

TUPNPPorts::~TUPNPPorts() {
    // The token goes first, so that packets still queued find it expired. Then the thread is
    // ended, and the routers go last, while the owner they refer to still exists.
    alive_.reset();
    listen_.reset();
    routers_.clear();
}

bool TUPNPPorts::Listening() const { return listen_ != nullptr; }

void TUPNPPorts::OnPacket(const std::string& Text, const std::string& Sender) {
    const std::string Location = NotifyLocation(Text, Sender);
    if (Location.empty()) return;
    for (const auto& R : routers_)
        if (R->Location == Location) return;  // known: announced again
    if (routers_.size() >= 16) return;
    Log("Location: " + Location);
    // Held by pointer because the HTTP callbacks capture the router's address, which must not
    // change when routers_ grows.
    auto R = std::make_unique<TRouter>(*this, Location);
    // A router whose request did not start is dropped, so its next announcement tries again.
    if (R->FetchDescription()) routers_.push_back(std::move(R));
}

// Asks each router to remove the TCP mapping, then waits up to WaitMs for outstanding requests.
// With 0 it sends them and returns without waiting.
void TUPNPPorts::DeleteAll(int Port, unsigned WaitMs) {
    for (const auto& R : routers_) R->DeletePortMapping(Port, false);
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    auto Busy = [&] {
        for (const auto& R : routers_)
            if (R->Pending() > 0) return true;
        return false;
    };
    while (Busy() && std::chrono::steady_clock::now() < Until) {
        // Events and queued calls are run here so that replies can be handled while this method
        // holds the thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        CheckSynchronize();
    }
}

}  // namespace tw::bt
