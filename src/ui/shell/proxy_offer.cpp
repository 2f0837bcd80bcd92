/*
 * Works out the proxy from environment variables and serves two separate uses. ProxyForUrl picks
 * the proxy, or a direct connection, for one URL by weighing the scheme's variable against the
 * no_proxy entries. OfferSystemProxy follows a longer path: SystemProxyText turns the variables
 * into a compact text, DetectSystemProxy reads that text into an HTTP and an FTP result, and
 * MakeProxyOffer compares these with the options or the proxy list. The options and the list
 * change after the user has answered Yes. The environment comes in as a function, so a caller can
 * supply its own.
 */
#include "ui/shell/proxy_offer.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/settings_store.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "ui/shell/options_values.h"

namespace tw {

namespace {

constexpr std::string_view kDirect = "direct://";
// Hosts are cut to this many bytes when they are copied into the options.
constexpr std::size_t kMaxHostLength = 50;

// The first set of a variable in small letters, then in capitals.
std::string EnvValue(const TEnvironment& Env, const char* Lower, const char* Upper) {
    std::string V = Env(Lower);
    // A variable set to empty text counts as unset, so the one in capitals is still consulted.
    if (V.empty()) V = Env(Upper);
    return V;
}

// A proxy value libproxy takes: it begins with a scheme ("letters:").
bool LooksLikeProxyUrl(std::string_view V) {
    if (V.empty() || !((V[0] >= 'a' && V[0] <= 'z') || (V[0] >= 'A' && V[0] <= 'Z'))) return false;
    for (std::size_t I = 1; I < V.size(); ++I) {
        const char C = V[I];
        if (C == ':') return true;
        const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
                        C == '+' || C == '-' || C == '.';
        if (!Ok) return false;
    }
    return false;
}

// Scheme and Host are kept in small letters. Port 0 means that no port is known.
struct UrlParts {
    std::string Scheme, Host;
    int Port = 0;
};

UrlParts SplitUrl(std::string_view Url) {
    UrlParts U;
    const std::size_t Colon = Url.find("://");
    if (Colon == std::string_view::npos) return U;
    U.Scheme = LowerAscii(Url.substr(0, Colon));
    std::string_view Rest = Url.substr(Colon + 3);
    // The path, query and fragment go first, so that an "@" or ":" inside them is not mistaken for
    // the end of the user part or the start of a port.
    Rest = Rest.substr(0, Rest.find_first_of("/?#"));
    if (const std::size_t At = Rest.rfind('@'); At != std::string_view::npos) Rest.remove_prefix(At + 1);
    std::string_view HostPart = Rest;
    // The colons inside a bracketed address are not port marks. "[::1]:3128" gives the host "::1"
    // and leaves ":3128" for the port step; without a closing bracket the whole rest is the host
    // and no port is left.
    if (!Rest.empty() && Rest[0] == '[') {
        const std::size_t Close = Rest.find(']');
        HostPart = Rest.substr(1, Close == std::string_view::npos ? Rest.size() - 1 : Close - 1);
        Rest = Close == std::string_view::npos ? std::string_view() : Rest.substr(Close + 1);
    } else if (const std::size_t C = Rest.rfind(':'); C != std::string_view::npos) {
        HostPart = Rest.substr(0, C);
        Rest = Rest.substr(C);
    } else {
        Rest = {};
    }
    U.Host = LowerAscii(HostPart);
    // An explicit colon rules out the scheme's default: when no number can be read after it, the
    // port stays 0. The defaults below serve URLs that have no port part.
    if (!Rest.empty() && Rest[0] == ':') {
        int P = 0;
        const auto R = std::from_chars(Rest.data() + 1, Rest.data() + Rest.size(), P);
        if (R.ec == std::errc()) U.Port = P;
    } else if (U.Scheme == "http") {
        U.Port = 80;
    } else if (U.Scheme == "https") {
        U.Port = 443;
    } else if (U.Scheme == "ftp") {
        U.Port = 21;
    }
    return U;
}

// An IPv4 address, or a network "a.b.c.d/bits".
bool ParseIpv4Net(std::string_view S, std::uint32_t& Addr, int& Bits) {
    // A plain address counts as a network of one host, so all 32 bits are compared.
    Bits = 32;
    std::string_view A = S;
    if (const std::size_t Slash = S.find('/'); Slash != std::string_view::npos) {
        A = S.substr(0, Slash);
        const std::string_view B = S.substr(Slash + 1);
        const auto R = std::from_chars(B.data(), B.data() + B.size(), Bits);
        if (R.ec != std::errc() || R.ptr != B.data() + B.size() || Bits < 0 || Bits > 32) return false;
    }
    in_addr In{};
    // inet_pton needs a terminated string, which a view does not promise, hence the copy.
    if (inet_pton(AF_INET, std::string(A).c_str(), &In) != 1) return false;
    // Host byte order puts the first number of the address in the top bits, where the caller's
    // mask expects the network part.
    Addr = ntohl(In.s_addr);
    return true;
}

}  // namespace

// The null that getenv gives for an unset name must not reach std::string, so unset and empty
// variables look alike to callers.
std::string ProcessEnvironment(const char* Name) {
    const char* V = std::getenv(Name);
    return V ? std::string(V) : std::string();
}

bool NoProxyEntryMatches(std::string_view Entry, std::string_view Host, int Port) {
    if (Entry.empty()) return false;
    // An address or a network of addresses ("a.b.c.d", "a.b.c.d/bits"), for a numeric host.
    std::uint32_t NetAddr = 0, HostAddr = 0;
    int Bits = 0, HostBits = 0;
    // The entry is read as a network once the host has proved to be a plain IPv4 address. An entry
    // that does not match here still goes through the text comparison below.
    if (ParseIpv4Net(Host, HostAddr, HostBits) && HostBits == 32 && ParseIpv4Net(Entry, NetAddr, Bits)) {
        const std::uint32_t Mask = Bits == 0 ? 0 : ~std::uint32_t(0) << (32 - Bits);
        if ((NetAddr & Mask) == (HostAddr & Mask)) return true;
    }
    // A host with an optional port: the host itself, ".suffix" or "*suffix" (the suffix found
    // where it first occurs in the host).
    std::string_view IHost = Entry;
    int IPort = 0;
    if (const std::size_t C = Entry.find(':'); C != std::string_view::npos) {
        std::string_view P = Entry.substr(C + 1);
        while (!P.empty() && (P[0] == ' ' || P[0] == '\t')) P.remove_prefix(1);
        // std::from_chars takes no plus sign, so it is removed beforehand.
        if (!P.empty() && P[0] == '+') P.remove_prefix(1);
        int V = 0;
        const auto R = std::from_chars(P.data(), P.data() + P.size(), V);
        // Leading digits are enough for a port, whatever follows them. With no number after the
        // colon, the entire entry remains the host name to compare.
        if (R.ec == std::errc() && R.ptr != P.data()) {
            IPort = V;
            IHost = Entry.substr(0, C);
        }
    }
    // An entry without a port, or with port 0, covers every port of the host.
    const bool PortOk = IPort == 0 || IPort == Port;
    auto SuffixAtFirstPlace = [&Host](std::string_view Suffix) {
        const std::size_t At = Host.find(Suffix);
        // The length test is needed: for a suffix one character longer than the host the
        // subtraction wraps around to npos, which is also what find returns when nothing is found.
        // Since the first occurrence counts, ".a.org" does not match "x.a.org.a.org": it is found
        // at 1, not at 7.
        return Host.size() >= Suffix.size() && At == Host.size() - Suffix.size();
    };
    if (Host == IHost) return PortOk;
    if (!IHost.empty() && IHost[0] == '.' && SuffixAtFirstPlace(IHost)) return PortOk;
    if (!IHost.empty() && IHost[0] == '*' && SuffixAtFirstPlace(IHost.substr(1))) return PortOk;
    return false;
}

std::string ProxyForUrl(std::string_view Url, const TEnvironment& Env) {
    const UrlParts U = SplitUrl(Url);
    std::string Proxy;
    if (U.Scheme == "https") Proxy = EnvValue(Env, "https_proxy", "HTTPS_PROXY");
    if (U.Scheme == "ftp") Proxy = EnvValue(Env, "ftp_proxy", "FTP_PROXY");
    // http_proxy is the fallback for every scheme, including https and ftp when their own
    // variables are empty.
    if (Proxy.empty()) Proxy = EnvValue(Env, "http_proxy", "HTTP_PROXY");
    if (!LooksLikeProxyUrl(Proxy)) return std::string(kDirect);
    // The list of hosts that go direct: entries between commas, blanks and tabs around each
    // taken off the way libproxy takes them off (the entry keeps as many of its last characters
    // as it lost at its start), entries of one character skipped; "-" first turns the list
    // into the hosts that alone go through the proxy.
    std::string NoProxy = EnvValue(Env, "no_proxy", "NO_PROXY");
    const bool Inverted = !NoProxy.empty() && NoProxy[0] == '-';
    if (Inverted) NoProxy.erase(0, 1);
    bool Listed = false;
    for (std::size_t I = 0; I < NoProxy.size() && !Listed;) {
        std::size_t Next = NoProxy.find(',', I);
        if (Next == std::string::npos) Next = NoProxy.size();
        // An entry needs at least two characters, which also passes over the empty ones between
        // doubled commas.
        if (Next > I + 1) {
            const std::string Entry = NoProxy.substr(I, Next - I);
            const std::size_t First = Entry.find_first_not_of(" \t\n");
            if (First == std::string::npos) return {};  // libproxy gives no answer at all
            const std::size_t Last = Entry.find_last_not_of(" \t\n");
            // The count is Last + 1 rather than the trimmed length. For " ab " First is 1 and Last
            // is 2, so three characters are taken and the entry becomes "ab " with its last blank,
            // which does not equal the host "ab".
            Listed = NoProxyEntryMatches(std::string_view(Entry).substr(First, Last + 1), U.Host, U.Port);
        }
        I = Next + 1;
    }
    // A plain list sends its matches direct; an inverted one sends everything else direct. A list
    // of just "-" matches nothing and so makes every URL direct.
    if (Listed != Inverted) return std::string(kDirect);
    return Proxy;
}

// Both results are cleared first, so a caller can reuse the same strings for several keys without
// seeing an earlier entry's values.
bool ParseProxyEntry(std::string_view Text, std::string_view Key, std::string& Host, std::string& Port) {
    Host.clear();
    Port.clear();
    const std::size_t At = Text.find(Key);
    if (At == std::string_view::npos) return false;
    std::string_view Value = Text.substr(At + Key.size());
    std::size_t End = 0;
    while (End < Value.size() && static_cast<unsigned char>(Value[End]) > 32) ++End;
    Value = Value.substr(0, End);
    const std::size_t Last = Value.rfind(':');
    // A value without a colon is still an entry: the result is true with an empty Port, and
    // callers that need a port must test for it.
    if (Last == std::string_view::npos) {
        Host = std::string(Value);
        return true;
    }
    const std::size_t Before = Value.rfind(':', Last == 0 ? 0 : Last - 1);
    // In "a:b:80" the host starts after the first colon and is "b". For ":80" the second search
    // finds the same colon again, so the start stays 0 and the host is empty.
    const std::size_t HostStart = (Before == std::string_view::npos || Before == Last) ? 0 : Before + 1;
    Host = std::string(Value.substr(HostStart, Last - HostStart));
    Port = std::string(Value.substr(Last + 1));
    return true;
}

namespace {

int PortNumber(const std::string& Text) {
    int V = 0;
    const auto R = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    // The whole text must be a number: "", "80x" and a value too large for int all give 0.
    return (R.ec == std::errc() && R.ptr == Text.data() + Text.size()) ? V : 0;
}

}  // namespace

void DetectSystemProxy(std::string_view ProxyText, TDetectedProxy& Http, TDetectedProxy& Ftp) {
    Http = {};
    Ftp = {};
    if (ProxyText.empty()) return;
    // The keys searched for below are in small letters, so the text must be as well.
    std::string Text = LowerAscii(ProxyText) + " ";
    std::string Host, Port;
    if (Text.find('=') != std::string::npos) {
        if (ParseProxyEntry(Text, "http=", Host, Port) && !Host.empty() && !Port.empty())
            Http = {1, Host, PortNumber(Port)};
        if (ParseProxyEntry(Text, "ftp=", Host, Port) && !Host.empty() && !Port.empty())
            Ftp = {1, Host, PortNumber(Port)};
        // The SOCKS entry comes last because it fills the groups still at kind 0. "socks=h:1080
        // http=p:80" gives p:80 with kind 1 for HTTP and h:1080 with kind 2 for FTP.
        if (ParseProxyEntry(Text, "socks=", Host, Port) && !Host.empty() && !Port.empty()) {
            if (Ftp.Kind == 0) Ftp = {2, Host, PortNumber(Port)};
            if (Http.Kind == 0) Http = {2, Host, PortNumber(Port)};
        }
        return;
    }
    // One proxy for everything.
    Text = "=" + Text;
    // The text had no "=" of its own, so the one put in front is what the key finds, and the value
    // starts right after it. A missing port gives 0 here, which MakeProxyOffer does not offer.
    if (ParseProxyEntry(Text, "=", Host, Port)) {
        Http = {1, Host, PortNumber(Port)};
        Ftp = Http;
    }
}

std::string SystemProxyText(const TEnvironment& Env) {
    std::string Text;
    auto Add = [&](const char* Key, std::string Value) {
        if (!LooksLikeProxyUrl(Value)) return;
        const UrlParts U = SplitUrl(Value.find("://") == std::string::npos ? "http://" + Value : Value);
        if (U.Host.empty()) return;
        // Any scheme that begins with "socks", such as "socks5", is filed under "socks" instead of
        // the variable's own group. DetectSystemProxy may then use it for both groups.
        const bool Socks = U.Scheme.rfind("socks", 0) == 0;
        Text += std::string(Socks ? "socks" : Key) + "=" + U.Host + ":" + std::to_string(U.Port) + " ";
    };
    Add("http", EnvValue(Env, "http_proxy", "HTTP_PROXY"));
    Add("ftp", EnvValue(Env, "ftp_proxy", "FTP_PROXY"));
    if (!Text.empty()) Text.pop_back();
    return Text;
}

std::string ProxyKindName(int Kind) {
    if (Kind == 1) return "HTTP Proxy";
    if (Kind == 2) return "SOCKS Proxy";
    return {};
}

// List decides what counts as new: with a list, a proxy that none of its lines holds; with null,
// one that differs from the options in kind, host or port.
TProxyOffer MakeProxyOffer(const TDetectedProxy& Http, const TDetectedProxy& Ftp, const std::string* List) {
    TProxyOffer O;
    O.Http = Http;
    O.Ftp = Ftp;
    const auto Options = CurrentOptions();
    auto Listed = [List](const TDetectedProxy& P) {
        // The "," or "@" in front ties the match to the start of the host, so "b.org:80" is not
        // found in a line for "a.b.org:80".
        const std::string A = LowerAscii("," + P.Host + ":" + std::to_string(P.Port));
        const std::string B = LowerAscii("@" + P.Host + ":" + std::to_string(P.Port));
        std::size_t Start = 0;
        while (Start < List->size()) {
            std::size_t End = List->find_first_of("\r\n", Start);
            if (End == std::string::npos) End = List->size();
            const std::string Line = LowerAscii(std::string_view(*List).substr(Start, End - Start));
            if (Line.find(A) != std::string::npos || Line.find(B) != std::string::npos) return true;
            Start = End + 1;
        }
        return false;
    };
    // The words "HTTP Protocol:" and "FTP Protocol:" are more than display text: OfferSystemProxy
    // searches the message for them to learn which groups to apply. Change them in both places
    // together.
    auto Text = [](const char* Protocol, const TDetectedProxy& P) {
        return std::string(Protocol) + " Protocol: " + ProxyKindName(P.Kind) + " " + P.Host + ":" +
               std::to_string(P.Port) + "\r\n";
    };
    // A proxy without a host or with port 0 is not offered.
    if (Http.Kind > 0 && !Http.Host.empty() && Http.Port > 0) {
        const bool New = List ? !Listed(Http)
                              : (Options->ProxyType != Http.Kind || Options->ProxyAddr != Http.Host ||
                                 Options->ProxyPort != Http.Port);
        if (New) {
            O.Message += Text("HTTP", Http) + "\r\n";
            if (List) O.HttpLine = "1," + Http.Host + ":" + std::to_string(Http.Port);
        }
    }
    if (Ftp.Kind > 0 && !Ftp.Host.empty() && Ftp.Port > 0) {
        const bool New = List ? !Listed(Ftp)
                              : (Options->FTPProxy != Ftp.Kind || Options->FTPPrxAddr != Ftp.Host ||
                                 Options->FTPPrxPort != Ftp.Port);
        if (New) {
            O.Message += Text("FTP", Ftp);
            if (List) O.FtpLine = "1," + Ftp.Host + ":" + std::to_string(Ftp.Port);
        }
    }
    return O;
}

bool OfferSystemProxy(const std::string& DataFolder, const TEnvironment& Env) {
    TDetectedProxy Http, Ftp;
    DetectSystemProxy(SystemProxyText(Env), Http, Ftp);
    const std::string ListFile = DataFolder + "Proxy.dat";
    std::string ListText;
    const bool HaveList = FileExistsNotDir(ListFile);
    if (HaveList) ListText = LoadFileToStr(ListFile);
    // An existing but empty list is not the same as no list: it makes every complete proxy new,
    // whatever the options hold.
    const TProxyOffer O = MakeProxyOffer(Http, Ftp, HaveList ? &ListText : nullptr);
    if (O.Message.empty()) return false;
    const std::string Name = "Tarnwell ";
    if (AskYesNo(Name + "has detected that you are probably using the following proxy server.\r\n" +
                     "Do you want to use these settings in " + Name + "?\r\n\r\n" + O.Message,
                 "Proxy server detected") != IDYES)
        return false;
    UpdateOptions([&O](ProgramOptions& P) {
        if (O.Message.find("HTTP Protocol:") != std::string::npos) {
            P.ProxyType = O.Http.Kind;
            P.ProxyAddr = O.Http.Host.substr(0, kMaxHostLength);
            P.ProxyPort = O.Http.Port;
            P.UseProxy = true;
            // The RTSP settings follow the FTP result whenever the HTTP proxy is taken. Without an
            // FTP proxy they become kind 0 with an empty host and port 0.
            P.RTSPProxy = O.Ftp.Kind;
            P.RTSPPrxAddr = O.Ftp.Host.substr(0, kMaxHostLength);
            P.RTSPPrxPort = O.Ftp.Port;
        }
        if (O.Message.find("FTP Protocol:") != std::string::npos) {
            P.FTPProxy = O.Ftp.Kind;
            P.FTPPrxAddr = O.Ftp.Host.substr(0, kMaxHostLength);
            P.FTPPrxPort = O.Ftp.Port;
        }
    });
    try {
        TRegistryE Store;
        if (OpenSettingsKeyForSave(Store)) SaveOptions(Store);
    } catch (const std::exception&) {
        // The options stay in force for this run.
    }
    if (HaveList && (!O.HttpLine.empty() || !O.FtpLine.empty())) {
        std::string Text = ListText;
        // Without this line break the first new entry would join an unfinished last line.
        if (!Text.empty() && Text.back() != '\n') Text += "\r\n";
        if (!O.HttpLine.empty()) Text += O.HttpLine + "\r\n";
        // One proxy serving both groups is noted once.
        if (!O.FtpLine.empty() && O.FtpLine != O.HttpLine) Text += O.FtpLine + "\r\n";
        // The list may hold proxy passwords: it goes through the list's own saver, which keeps
        // the file owner-only, and a failed write is told rather than passed over.
        TStringList Lines;
        Lines.SetText(Text);
        std::string Error;
        if (!SaveProxyFile(DataFolder, Lines, Error)) ShowErrorBox(Error, "Proxy server detected");
    }
    // The options have changed by now, so the answer is true even when saving the list failed.
    return true;
}

}  // namespace tw
