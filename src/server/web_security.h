// Who may ask the local web server for what.
//
// Downloaded pages are hostile and are served by this server, so they must never share an
// origin with the program's own pages or reach its commands. The server answers on two host
// names of the same port:
//   - "localhost": the program's own pages and its commands (the pages pass a per-run random
//     token to the commands they link to);
//   - an address literal ("127.0.0.1", "[::1]", or this machine's address for remote clients):
//     the stored files, which the browser therefore keeps in an origin of their own.
// Each host redirects a request of the other kind to the other host. A command changes
// something only when it comes as a POST from the own pages' origin with the token; a GET of it
// shows a confirm button instead. For a client on this machine, any other Host is refused,
// which defeats DNS rebinding (a name that an attacker's DNS points at 127.0.0.1).
#pragma once

#include <string>
#include <string_view>

#include "server/web_request.h"

namespace tw::web {

enum class THostKind {
    Pages,    // "localhost" with the server's port: own pages and commands
    Store,    // an address literal with the server's port (or no Host line): stored files
    Foreign,  // any other name: refused for clients on this machine
};

// What the Host value names, for a client on this machine (Local) or a remote one (remote
// clients always give credentials, so every name of theirs counts as Store).
THostKind ClassifyHost(std::string_view Host, bool Local, int Port);

// "http://localhost:<port>" and "http://127.0.0.1:<port>" (the port left out when it is 80).
std::string PagesOrigin(int Port);
std::string StoreOrigin(int Port);

// The token of this run of the server: 32 hexadecimal digits, drawn when the server module is
// first used.
const std::string& RunToken();
// Name of the form field (and header) that carries it.
inline constexpr std::string_view kTokenField = "token";
inline constexpr std::string_view kTokenHeader = "x-tarnwell-token";

// The value of Name in a form body ("a=1&b=2"), with "+" and "%XX" decoded; empty when absent.
std::string FormField(std::string_view Body, std::string_view Name);

// True when Request may run a command: a POST from a client on this machine, to the Pages
// host, with the run's token (form field or header), whose Origin (when sent) is the own pages'
// origin and whose Sec-Fetch-Site (when sent) is "same-origin".
bool CommandAllowed(const TRequest& Request, bool Local, int Port);

// Whether a cross-site request (by its Sec-Fetch-Site) asks for a stored file: such a request
// never starts a download.
bool IsCrossSiteRequest(const TRequest& Request);

// The Base64 form of "user:password".
std::string BasicCredential(std::string_view User, std::string_view Password);
// The credential a request carries: its Authorization value trimmed, a leading "basic" (any
// case) removed and trimmed again.
std::string RequestCredential(const TRequest& Request);
// Compares a request's credential with an expected one in constant time; an empty expected
// credential never matches.
bool CredentialMatches(std::string_view Given, std::string_view Expected);
// Whether a request's Basic credential (Base64 of "user:password") names User (compared in
// constant time) with the password whose salted hash is PasswordHash. An empty user or a
// PasswordHash that is no hash never matches. The hash is costly on purpose: the last
// credential that matched each user and hash is remembered (by its digest) and answered at
// once; any other credential is checked in full.
bool ServerCredentialMatches(std::string_view Given, std::string_view User, std::string_view PasswordHash);

}  // namespace tw::web
