// Public suffixes: the parts of host names under which anyone may register a name ("com",
// "co.uk", "github.io"), from the public suffix list kept by the system (libpsl, which falls
// back to the list built into it when the system file is missing), opened on first use
// (platform/host_name_libraries). Without the library every name counts as a suffix.
//
// Callers pass host names in their ASCII (punycode) form; letters are compared without case.
// A numeric address (IPv4, or IPv6 with or without brackets) is never a public suffix and is its
// own registrable domain. Safe from any thread: the list is loaded once and never changes.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// True when host is itself a public suffix ("co.uk", "com"; also a single unknown label such as
// "localhost", which the list's default rule "*" makes a suffix).
bool IsPublicSuffix(std::string_view host);

// The registrable domain of host: its public suffix plus one label ("example.co.uk" for
// "www.example.co.uk"). Empty when host is itself a public suffix or empty. A numeric address
// answers itself.
std::string RegistrableDomain(std::string_view host);

// True for a dotted IPv4 address or an IPv6 address (brackets allowed).
bool IsNumericHostAddress(std::string_view host);

}  // namespace tw
