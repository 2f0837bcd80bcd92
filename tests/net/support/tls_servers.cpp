/*
 * Sets up local peers for the network tests: certificates made by the openssl program, and nginx,
 * dante and squid run as child processes on loopback ports. A Start looks up the programs it
 * needs, writes a configuration into the object's temporary folder, starts the child and returns
 * true once the port wait succeeds. TestCa::Make has to succeed before TlsNginx::Start, because
 * the nginx configuration names the keys and certificates that Make leaves in the authority's
 * folder. The servers' log files stay in the same temporary folders, where ErrorLog and Log read
 * them back.
 */
#include "net/support/tls_servers.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace twtest {

namespace fs = std::filesystem;

namespace {

// A missing openssl and a failed command both come back as false, so callers can chain their steps
// with &&.
bool Openssl(const std::vector<std::string>& args) {
    std::string openssl = FindProgram("openssl");
    if (openssl.empty()) return false;
    std::vector<std::string> argv = {openssl};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).exitCode == 0;
}

// Replaces what the file held. The stream closes on return, so a program started afterwards reads
// the full text.
void Write(const fs::path& p, const std::string& s) {
    std::ofstream out(p);
    out << s;
}

// A key and a certificate signing request for a name.
bool KeyAndRequest(const std::string& d, const std::string& name, const std::string& cn) {
    // With -nodes the key is stored without a passphrase, so neither the later signing step nor
    // nginx stops to ask for one.
    return Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".csr", "-subj",
                    "/CN=" + cn});
}

// Turns name.csr into name.pem, signed with the key of ca. The extensions come from a file because
// openssl x509 does not copy those of a request by default. The serial should differ between
// certificates of one authority.
bool Sign(const std::string& d, const std::string& name, const std::string& ca,
          const std::string& days, const std::string& ext, int serial) {
    Write(d + "/" + name + ".ext", ext);
    return Openssl({"x509", "-req", "-in", d + "/" + name + ".csr", "-CA", d + "/" + ca + ".pem",
                    "-CAkey", d + "/" + ca + ".key", "-set_serial", std::to_string(serial),
                    "-out", d + "/" + name + ".pem", "-days", days, "-extfile",
                    d + "/" + name + ".ext"});
}

// Makes key and certificate in one step, without a request. CA:TRUE is what lets a verifier accept
// the certificate as an issuer of others.
bool SelfSigned(const std::string& d, const std::string& name, const std::string& cn) {
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".pem",
                    "-days", "30", "-subj", "/CN=" + cn, "-addext",
                    "basicConstraints=critical,CA:TRUE"});
}

}  // namespace

// The chain stops at the first failure and its order matters: both authorities come first, since
// Sign reads their .pem and .key, and a name's request comes before its signing.
bool TestCa::Make() {
    const std::string d = dir_.str();
    const std::string server = "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // "expired" differs from "valid" in its lifetime: -1 days puts the end date a day before the
    // signing. "unknown" has the right names but is signed by otherca, which CaFile does not hold.
    return SelfSigned(d, "ca", "Tarnwell Test CA") && SelfSigned(d, "otherca", "Unknown CA") &&
           KeyAndRequest(d, "valid", "127.0.0.1") && Sign(d, "valid", "ca", "30", server, 2) &&
           KeyAndRequest(d, "expired", "127.0.0.1") && Sign(d, "expired", "ca", "-1", server, 3) &&
           KeyAndRequest(d, "wrongname", "other.example") &&
           Sign(d, "wrongname", "ca", "30", "subjectAltName=DNS:other.example\n", 4) &&
           KeyAndRequest(d, "unknown", "127.0.0.1") &&
           Sign(d, "unknown", "otherca", "30", server, 5) &&
           KeyAndRequest(d, "client", "Tarnwell Client") &&
           Sign(d, "client", "ca", "30", "extendedKeyUsage=clientAuth\n", 6) &&
           KeyAndRequest(d, "names", "www.example.co.uk") &&
           Sign(d, "names", "ca", "30",
                "subjectAltName=DNS:example.co.uk,DNS:*.example.co.uk\n", 7);
}

bool TlsNginx::Start() {
    std::string nginx = FindProgram("nginx");
    if (nginx.empty()) return false;
    fs::create_directories(root_ / "norange");
    const std::string d = dir_.str();
    // Indexed by Cert, so the order must follow the enum. The last entry repeats "valid" because
    // AsksClientCert differs in its client settings, not in its certificate.
    const char* certs[kCerts] = {"valid", "expired", "wrongname", "unknown", "valid"};
    std::ostringstream c;
    // In the foreground and without a master process, nginx remains the very child that proc_
    // started. The temporary paths are set because the built-in ones may lie where an ordinary
    // user cannot write.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << d << "/cb;\n  proxy_temp_path " << d << "/pt;\n"
      << "  fastcgi_temp_path " << d << "/ft;\n  uwsgi_temp_path " << d << "/ut;\n"
      << "  scgi_temp_path " << d << "/st;\n"
      << "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
      << "  keepalive_requests 100000;\n";
    for (int i = 0; i < kCerts; ++i) {
        ports_[i] = FreeLoopbackPort();
        c << "  server {\n    listen 127.0.0.1:" << ports_[i] << " ssl;\n"
          << "    ssl_certificate " << ca_.File(std::string(certs[i]) + ".pem") << ";\n"
          << "    ssl_certificate_key " << ca_.File(std::string(certs[i]) + ".key") << ";\n"
          << "    root " << root_.string() << ";\n";
        // With "optional" a client that sends no certificate is still served, which is how /who
        // can report NONE.
        if (i == AsksClientCert) {
            c << "    ssl_client_certificate " << ca_.CaFile() << ";\n"
              << "    ssl_verify_client optional;\n";
        }
        c << "    location = /moved { return 302 /a.txt; }\n"
          << "    location = /busy { return 503; }\n"
          << "    location /norange/ { max_ranges 0; }\n"
          << "    location = /who { default_type text/plain; return 200 \"$ssl_client_verify\"; }\n"
          << "    location = /cookie { add_header Set-Cookie \"sid=abc; Path=/; Secure; HttpOnly\";"
          << " add_header Set-Cookie \"wide=1; Domain=0.0.1\"; return 204; }\n"
          << "    location = /echo-cookie { default_type text/plain; return 200 \"[$http_cookie]\"; }\n"
          << "    location = /ctype { default_type text/plain; return 200 \"$content_type\"; }\n"
          << "    location = /headers { default_type text/plain;"
          << " return 200 \"$http_accept_encoding|$http_range|$http_request_range\"; }\n"
          << "    location = /gz { default_type text/plain; gzip off;"
          << " add_header Content-Encoding gzip; }\n"
          << "    location = /short { keepalive_timeout 1s; default_type text/plain;"
          << " return 200 \"short\"; }\n"
          << "  }\n";
    }
    c << "}\n";
    Write(dir_.path() / "nginx.conf", c.str());
    if (!proc_.Start({nginx, "-p", d, "-c", d + "/nginx.conf"}, d + "/out.log")) return false;
    for (int p : ports_)
        if (!WaitForPort(p)) return false;
    return true;
}

// The port alone selects the certificate. It is 0 until Start has run, and path needs its leading
// slash.
std::string TlsNginx::Url(Cert c, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(ports_[c]) + path;
}

std::string TlsNginx::ErrorLog() const {
    std::ifstream in(dir_.path() / "error.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// A file that cannot be opened gives an empty string, so Log works before a server has written
// anything.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// openssl ends the hash with a line feed, which would split the shadow entry in two.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

// Needs root: otherwise unshare fails, danted never runs and the port wait fails. Private
// propagation keeps the bind mounts from reaching the system's own view, and exec puts danted in
// the shell's place, so proc_ holds the server itself.
bool DanteServer::Start() {
    const std::string danted = FindProgram("danted");
    const std::string unshare = FindProgram("unshare");
    const std::string openssl = FindProgram("openssl");
    if (danted.empty() || unshare.empty() || openssl.empty()) return false;
    const std::string d = dir_.str();
    // The password goes through standard input, which keeps it out of the process list.
    RunResult hash = RunProgram({openssl, "passwd", "-6", "-stdin"}, password_ + "\n");
    if (hash.exitCode != 0) return false;
    // The user is appended to a copy of the system's file, so that root and nobody, named in the
    // configuration, still resolve. The "x" sends the password check to the shadow file.
    Write(d + "/passwd", ReadAll("/etc/passwd") + user_ + ":x:64123:65534::/nonexistent:/usr/sbin/nologin\n");
    Write(d + "/shadow", ReadAll("/etc/shadow") + user_ + ":" + Trimmed(hash.out) + ":19000:0:99999:7:::\n");
    fs::permissions(d + "/shadow", fs::perms::owner_read | fs::perms::owner_write);
    port_ = FreeLoopbackPort();
    std::ostringstream c;
    c << "logoutput: " << d << "/danted.log\n"
      << "internal: 127.0.0.1 port = " << port_ << "\n"
      << "external: 127.0.0.1\n"
      << "socksmethod: username\nclientmethod: none\n"
      << "user.privileged: root\nuser.unprivileged: nobody\n"
      << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
      << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  socksmethod: username\n}\n";
    Write(d + "/danted.conf", c.str());
    // The private user files are seen by dante alone.
    if (!proc_.Start({unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                      "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && "
                      "exec \"$3\" -f \"$4\"",
                      "sh", d + "/passwd", d + "/shadow", danted, d + "/danted.conf"},
                     d + "/out.log")) {
        return false;
    }
    return WaitForPort(port_);
}

std::string DanteServer::Log() const {
    return ReadAll(dir_.path() / "out.log") + ReadAll(dir_.path() / "danted.log");
}

// The helper has a fixed path instead of a search, so a squid installed without it there makes
// Start return false.
bool SquidNtlmServer::Start() {
    const std::string squid = FindProgram("squid");
    const std::string helper = "/usr/lib/squid/ntlm_fake_auth";
    if (squid.empty() || !fs::exists(helper)) return false;
    const std::string d = dir_.str();
    // squid drops to its own user, which writes the logs.
    fs::permissions(d, fs::perms::all);
    port_ = FreeLoopbackPort();
    std::ostringstream c;
    // Access rules are tried in order: "allow authed" makes squid demand credentials, and the
    // closing deny stops the rest.
    c << "http_port 127.0.0.1:" << port_ << "\n"
      << "pid_filename " << d << "/squid.pid\n"
      << "cache_log " << d << "/cache.log\naccess_log none\ncache_store_log none\n"
      << "coredump_dir " << d << "\ncache deny all\ncache_mem 1 MB\n"
      << "shutdown_lifetime 0 seconds\n"
      << "auth_param ntlm program " << helper << "\nauth_param ntlm children 2\n"
      << "acl authed proxy_auth REQUIRED\n"
      << "http_access allow authed\nhttp_access deny all\n";
    Write(d + "/squid.conf", c.str());
    // A service name of its own: squid names its shared memory after it, and two instances
    // with the default name (test programs run side by side) clash.
    const std::string service = "tw" + std::to_string(getpid()) + "p" + std::to_string(port_);
    // With -N squid does not go into the background, so the child held by proc_ is the server.
    if (!proc_.Start({squid, "-N", "-n", service, "-f", d + "/squid.conf"}, d + "/out.log")) return false;
    return WaitForPort(port_, 20000);
}

std::string SquidNtlmServer::Log() const {
    return ReadAll(dir_.path() / "out.log") + ReadAll(dir_.path() / "cache.log");
}

}  // namespace twtest
