// Proxy lines: one text line names a proxy. Lists of them are the program options' proxy list,
// a project's "proxy=" lines and the one-off line of a record after a 305 reply.
//
//   [kind ","] [user [":" password] "@"] host ":" port ["#" comment]
//
// The kind is a proxy kind number (1 HTTP proxy, 2/4 SOCKS, 3 FTP only, 5 HTTP proxy for the
// other protocols only, 6 CONNECT tunnel), 1 when absent or not a number. A line starting with
// "-" is switched off. The picker hands out the lines of a list in rotation, skipping those
// switched off and those whose kind does not suit the protocol.
//
// Main thread (request step and dialogs). The options' rotating index is atomic all the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

class HttpClientRequest;
class TStringList;

// Parses one line. Kind is 0 when the line is not a proxy line (then Host, User, Port and
// Password are left as they were) or its host is empty. A port that is missing, not a number
// or outside 1 to 65535 is 80.
void ParseProxySpec(std::string_view Line, std::string& Host, std::string& User,
                    std::int32_t& Kind, std::int32_t& Port, std::string& Password);

// ParseProxySpec straight into the client's proxy kind, host, port, user and password.
void ApplyProxySpec(HttpClientRequest& Client, std::string_view Line);

// True when a line of List may serve a request of Protocol (a TProtocolKind): not empty, not
// switched off, and not of a kind refused for the protocol.
bool ProxyLineSuits(std::string_view Line, std::int32_t Protocol);

// The next suitable line of List from Index on (Index reset to 0 when outside the list),
// wrapping once around; Index is left past the line returned. Empty when none suits.
std::string NextProxyFromList(const TStringList& List, std::int32_t& Index,
                              std::int32_t Protocol);

// The same over the program options' proxy list with its rotating index.
std::string NextProxyForProtocol(std::int32_t Protocol);
// The options' rotating index (position of the next line to try).
std::int32_t OptionsProxyIndex();
void SetOptionsProxyIndex(std::int32_t Index);

}  // namespace tw
