#include "net/support/tls_servers.h"

#include <fstream>
#include <sstream>

namespace twtest {

namespace fs = std::filesystem;

namespace {

bool Openssl(const std::vector<std::string>& args) {
    std::string openssl = FindProgram("openssl");
    if (openssl.empty()) return false;
    std::vector<std::string> argv = {openssl};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).exitCode == 0;
}

void Write(const fs::path& p, const std::string& s) {
    std::ofstream out(p);
    out << s;
}

// A key and a certificate signing request for a name.
bool KeyAndRequest(const std::string& d, const std::string& name, const std::string& cn) {
    return Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".csr", "-subj",
                    "/CN=" + cn});
}

bool Sign(const std::string& d, const std::string& name, const std::string& ca,
          const std::string& days, const std::string& ext, int serial) {
    Write(d + "/" + name + ".ext", ext);
    return Openssl({"x509", "-req", "-in", d + "/" + name + ".csr", "-CA", d + "/" + ca + ".pem",
                    "-CAkey", d + "/" + ca + ".key", "-set_serial", std::to_string(serial),
                    "-out", d + "/" + name + ".pem", "-days", days, "-extfile",
                    d + "/" + name + ".ext"});
}

bool SelfSigned(const std::string& d, const std::string& name, const std::string& cn) {
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", d + "/" + name + ".key", "-out", d + "/" + name + ".pem",
                    "-days", "30", "-subj", "/CN=" + cn, "-addext",
                    "basicConstraints=critical,CA:TRUE"});
}

}  // namespace

bool TestCa::Make() {
    const std::string d = dir_.str();
    const std::string server = "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    return SelfSigned(d, "ca", "Tarnwell Test CA") && SelfSigned(d, "otherca", "Unknown CA") &&
           KeyAndRequest(d, "valid", "127.0.0.1") && Sign(d, "valid", "ca", "30", server, 2) &&
           KeyAndRequest(d, "expired", "127.0.0.1") && Sign(d, "expired", "ca", "-1", server, 3) &&
           KeyAndRequest(d, "wrongname", "other.example") &&
           Sign(d, "wrongname", "ca", "30", "subjectAltName=DNS:other.example\n", 4) &&
           KeyAndRequest(d, "unknown", "127.0.0.1") &&
           Sign(d, "unknown", "otherca", "30", server, 5) &&
           KeyAndRequest(d, "client", "Tarnwell Client") &&
           Sign(d, "client", "ca", "30", "extendedKeyUsage=clientAuth\n", 6);
}

bool TlsNginx::Start() {
    std::string nginx = FindProgram("nginx");
    if (nginx.empty()) return false;
    fs::create_directories(root_ / "norange");
    const std::string d = dir_.str();
    const char* certs[kCerts] = {"valid", "expired", "wrongname", "unknown", "valid"};
    std::ostringstream c;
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
          << "  }\n";
    }
    c << "}\n";
    Write(dir_.path() / "nginx.conf", c.str());
    if (!proc_.Start({nginx, "-p", d, "-c", d + "/nginx.conf"}, d + "/out.log")) return false;
    for (int p : ports_)
        if (!WaitForPort(p)) return false;
    return true;
}

std::string TlsNginx::Url(Cert c, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(ports_[c]) + path;
}

std::string TlsNginx::ErrorLog() const {
    std::ifstream in(dir_.path() / "error.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace twtest
