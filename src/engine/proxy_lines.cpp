/*
 * Turns the text of a proxy line into a client's proxy settings and picks the next usable line of
 * a list in rotation. NextProxyForProtocol runs NextProxyFromList over the options' list with a
 * shared index, and ProxyLineSuits filters the lines by their first characters without parsing
 * them. A picked line is plain text until ParseProxySpec or ApplyProxySpec reads it.
 */
#include "engine/proxy_lines.h"

#include <atomic>

#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "net/http_client_request.h"
#include "net/http_client_settings.h"

namespace tw {

namespace {

// May point past a list that has since shrunk; NextProxyFromList then starts again at 0.
std::atomic<std::int32_t> gOptionsProxyIndex{0};

// The casts keep bytes from 0x80 up from counting as negative and being trimmed as blanks.
std::string_view Trim(std::string_view S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
    return S;
}

// A whole decimal number (an optional sign, then digits only, blanks around ignored).
bool ToInt(std::string_view S, std::int64_t& Out) {
    S = Trim(S);
    bool Neg = false;
    if (!S.empty() && (S[0] == '-' || S[0] == '+')) {
        Neg = S[0] == '-';
        S.remove_prefix(1);
    }
    // Ten digits at most, leading zeros included, so V can not overflow.
    if (S.empty() || S.size() > 10) return false;
    std::int64_t V = 0;
    for (char C : S) {
        if (C < '0' || C > '9') return false;
        V = V * 10 + (C - '0');
    }
    Out = Neg ? -V : V;
    return true;
}

}  // namespace

// For example "2,user:pw@host:1080 # note" gives kind 2, user "user", password "pw", host "host"
// and port 1080.
void ParseProxySpec(std::string_view Line, std::string& Host, std::string& User,
                    std::int32_t& Kind, std::int32_t& Port, std::string& Password) {
    Kind = 0;
    // The comment is cut first, so a "#" can not be part of a password.
    Line = Line.substr(0, Line.find('#'));
    const std::size_t Comma = Line.find(',');
    const std::size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) return;
    // Only a comma ahead of the first colon can end a kind.
    if (Comma != std::string_view::npos && Comma > Colon) return;
    if (Colon + 1 < Line.size() && Line[Colon + 1] == '/') return;

    std::int32_t K = 1;
    std::string_view Rest = Line;
    if (Comma != std::string_view::npos) {
        std::int64_t N = 0;
        if (ToInt(Line.substr(0, Comma), N) && N >= INT32_MIN && N <= INT32_MAX)
            K = std::int32_t(N);
        Rest = Line.substr(Comma + 1);
    }

    // Cleared only once the line is accepted, so a line without a user also drops the previous
    // credentials.
    User.clear();
    Password.clear();
    // The last "@" ends the credentials and the first colon splits them, so a password may hold
    // both characters.
    const std::size_t At = Rest.rfind('@');
    if (At != std::string_view::npos) {
        const std::string_view UserPart = Rest.substr(0, At);
        Rest = Rest.substr(At + 1);
        const std::size_t Split = UserPart.find(':');
        if (Split == std::string_view::npos) {
            User = std::string(UserPart);
        } else {
            User = std::string(UserPart.substr(0, Split));
            Password = std::string(UserPart.substr(Split + 1));
        }
    }

    const std::size_t HostEnd = Rest.find(':');
    Host = std::string(Trim(Rest.substr(0, HostEnd)));
    Kind = Host.empty() ? 0 : K;
    std::int64_t P = 0;
    if (HostEnd != std::string_view::npos && ToInt(Rest.substr(HostEnd + 1), P) && P >= 1 &&
        P <= 65535)
        Port = std::int32_t(P);
    else
        Port = 80;
}

void ApplyProxySpec(HttpClientRequest& Client, std::string_view Line) {
    // Port starts from the client's own value because a refused line leaves it unset; the kind
    // still becomes 0.
    std::int32_t Kind = Client.ProxyKind, Port = Client.ProxyPort;
    ParseProxySpec(Line, Client.ProxyHost, Client.ProxyUser, Kind, Port, Client.ProxyPassword);
    Client.ProxyKind = Kind;
    Client.ProxyPort = Port;
}

bool ProxyLineSuits(std::string_view Line, std::int32_t Protocol) {
    if (Line.empty() || Line[0] == '-') return false;
    // Without a one-character kind before the comma, the line suits every protocol.
    if (Line.size() < 3 || Line[1] != ',') return true;
    const char K = Line[0];
    switch (Protocol) {
        case PROTO_HTTP:
        case PROTO_HTTPS:
        case PROTO_MMS:
        case PROTO_MMST:
        case PROTO_PNM:
            return K != '3' && K != '5' && K != '6';
        case PROTO_FTP:
            return K != '5' && K != '6';
        case PROTO_RTSP:
            return K != '3' && K != '6';
        default:
            return true;
    }
}

std::string NextProxyFromList(const TStringList& List, std::int32_t& Index,
                              std::int32_t Protocol) {
    const int N = List.Count();
    if (N == 0) return {};
    if (Index < 0 || Index >= N) Index = 0;
    const std::int32_t Start = Index;
    do {
        const std::string& Line = List[Index];
        // Moved on before the test, so the next call starts after the line returned. With three
        // lines and Index 2, the order is 2, 0, 1.
        Index = Index + 1 >= N ? 0 : Index + 1;
        if (ProxyLineSuits(Line, Protocol)) return Line;
    } while (Index != Start);
    return {};
}

std::string NextProxyForProtocol(std::int32_t Protocol) {
    const auto Options = CurrentOptions();
    // Load, pick and store are separate steps, so the rotation relies on one thread picking at a
    // time.
    std::int32_t Index = gOptionsProxyIndex.load();
    std::string Line = NextProxyFromList(Options->ProxyList, Index, Protocol);
    gOptionsProxyIndex.store(Index);
    return Line;
}

std::int32_t OptionsProxyIndex() { return gOptionsProxyIndex.load(); }
void SetOptionsProxyIndex(std::int32_t Index) { gOptionsProxyIndex.store(Index); }

}  // namespace tw
