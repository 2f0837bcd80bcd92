// TLS peers for the HTTPS tests: a test certificate authority made with openssl in a temporary
// folder (a valid server certificate for 127.0.0.1, an expired one, one for another name, one
// from an unknown authority, a client certificate, and "names" for example.co.uk and its
// subdomains), and nginx serving a folder over TLS
// with one port per certificate and a port that asks for a client certificate.
#pragma once

#include <string>

#include "net/support/servers.h"

namespace twtest {

class TestCa {
public:
    // Makes every key and certificate; false when openssl failed.
    bool Make();
    std::string Dir() const { return dir_.str(); }
    std::string CaFile() const { return dir_.str() + "/ca.pem"; }
    std::string File(const std::string& name) const { return dir_.str() + "/" + name; }

private:
    TempDir dir_;
};

class TlsNginx {
public:
    enum Cert { Valid, Expired, WrongName, UnknownCa, AsksClientCert, kCerts };
    explicit TlsNginx(const TestCa& ca) : ca_(ca) {
        std::filesystem::create_directories(root_ / "norange");
    }
    // Serves Root() on one port per certificate. Locations: "/moved" answers 302 to "/a.txt",
    // "/busy" 503, "/norange/" ignores ranges, "/who" tells whether a client certificate came
    // ("SUCCESS" or "NONE"), "/cookie" sets a cookie and "/echo-cookie" answers the Cookie
    // header it received, "/ctype" the Content-Type it received, "/headers" the
    // Accept-Encoding, Range and Request-Range values, "/gz" serves the file "gz" of the
    // root as a gzip-encoded body, and "/short" answers "short" and closes the connection
    // after one idle second.
    bool Start();
    int Port(Cert c) const { return ports_[c]; }
    std::string Url(Cert c, const std::string& path) const;
    const std::filesystem::path& Root() const { return root_; }
    std::string ErrorLog() const;

private:
    const TestCa& ca_;
    TempDir dir_;
    std::filesystem::path root_ = dir_.path() / "www";
    int ports_[kCerts] = {};
    ChildProcess proc_;
};

// dante as a SOCKS 5 server that asks for a user name and password. dante checks them against
// the system's user database; the server runs in a mount namespace of its own where a private
// copy of the user files, holding the test user, lies over the system's (needs root).
class DanteServer {
public:
    DanteServer(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}
    bool Start();
    int Port() const { return port_; }
    std::string Log() const;

private:
    TempDir dir_;
    std::string user_, password_;
    int port_ = 0;
    ChildProcess proc_;
};

// squid as an HTTP proxy that asks for NTLM credentials, checked by its fake NTLM helper
// (which accepts any user that completes the handshake).
class SquidNtlmServer {
public:
    bool Start();
    int Port() const { return port_; }
    std::string Log() const;

private:
    TempDir dir_;
    int port_ = 0;
    ChildProcess proc_;
};

}  // namespace twtest
