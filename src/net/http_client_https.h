// Settings of the client's HTTPS transfers, which run through the shared transfer worker
// (net/inet) rather than the client's own sockets. Main thread only.
//
// Certificates are verified against the system's trusted authorities; a client's
// AllowInvalidCertificates relaxes that for its transfer alone. A client certificate is offered
// only to the host it was configured for.
#pragma once

#include <string>
#include <vector>

#include "net/http_client_request.h"

namespace tw {

// True when a transfer goes through the shared transfer worker rather than the client's own
// sockets: every https URL, and http URLs whose credentials need NTLM (forceWinInet) or while
// the alternative connection method is on.
bool UsesSystemHttpLayer(TProtocolKind protocol, bool forceWinInet, bool alternativeConnection);
// True when such a transfer takes the browser engine's way (its headers and end rules): a
// client browser mode of 2, or 0 while the process-wide switch is on.
bool UsesBrowserWay(int browserMode, bool httpsThroughBrowser);

// PEM authorities to trust instead of the system's (empty: the system's store).
void SetHttpsTrustFile(const std::string& path);
const std::string& HttpsTrustFile();

// The client certificate (PEM, with its key in keyFile or in the same file) offered to host
// (compared without case, port ignored) when that server asks for one. An empty certFile
// removes the host's entry.
void SetHttpsClientCertificate(const std::string& host, const std::string& certFile,
                               const std::string& keyFile);

// The header lines (without line ends) of a request text; false when a line holds a bare CR,
// LF or NUL, or is not "Name: value".
bool SplitSafeHeaderLines(const std::string& text, std::string& refused,
                          std::vector<std::string>& lines);

}  // namespace tw
