// The new-version check over THTTPClient, and the reading of the service's reply.
#include "setup/check_update.h"

#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"

namespace tw {

namespace {

constexpr std::string_view kCheckPath = "/brv/checkversion";
// Texts shown to the user are kept short and on one line.
constexpr std::size_t kMaxShownText = 200;
constexpr int kHttpOk = 200;

// A decimal build number of at most nine digits; 0 when it is none.
int BuildNumber(std::string_view value) {
    value = TrimBlanks(value);
    if (value.starts_with('.')) value.remove_prefix(1);
    value = value.substr(0, value.find(' '));
    if (value.empty() || value.size() > 9) return 0;
    int n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string Shown(std::string_view text) {
    std::string out;
    for (char c : TrimBlanks(text)) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
        if (out.size() == kMaxShownText) break;
    }
    return out;
}

// An address fit to hand to a browser: https://, no blank or control character.
bool IsHttpsAddress(std::string_view url) {
    if (!StartsWithLower(url, "https://") || url.size() <= 8 || url.size() > 2048) return false;
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// A query parameter "name=value" of characters that need no escaping.
bool IsPlainParameter(std::string_view p) {
    if (p.empty() || p.find('=') == std::string_view::npos) return false;
    for (char c : p) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '=' || c == '-' || c == '_' || c == '.' || c == '~';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

VersionReply ParseVersionReply(std::string_view body, int currentBuild) {
    std::string build, version, url;
    while (!body.empty()) {
        const std::size_t eol = body.find_first_of("\r\n");
        const std::string_view line = body.substr(0, eol);
        body = eol == std::string_view::npos ? std::string_view() : body.substr(eol + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = LowerAscii(TrimBlanks(line.substr(0, eq)));
        const std::string_view value = line.substr(eq + 1);
        // The first line of each name counts, as a name=value list reads.
        if (name == "build" && build.empty()) build = std::string(value);
        if (name == "version" && version.empty()) version = std::string(value);
        if (name == "url" && url.empty()) url = std::string(TrimBlanks(value));
    }
    VersionReply r;
    if (BuildNumber(build) <= currentBuild) return r;
    r.version = Shown(version);
    if (IsHttpsAddress(url)) r.url = url;
    return r;
}

std::string ConfiguredVersionHost() {
    return ReadRegString(HKEY_CURRENT_USER, kSettingsKey, kVersionHostValue);
}

TCheckUpdate::TCheckUpdate() = default;

TCheckUpdate::~TCheckUpdate() {
    OnResult = nullptr;
    OnLog = nullptr;
    client_.reset();
}

bool TCheckUpdate::Check() {
    if (client_) return false;
    failed_ = true;
    std::string host = Host.empty() ? ConfiguredVersionHost() : Host;
    host = std::string(TrimBlanks(host));
    if (host.empty()) return false;
    if (!StartsWithLower(host, "https://") || host.find_first_of("?#") != std::string::npos) {
        Report({}, {});
        return false;
    }
    while (host.ends_with('/')) host.pop_back();
    std::string url = host + std::string(kCheckPath) + "?id=" + ProductId;
    if (!IsPlainParameter("id=" + ProductId)) {
        Report({}, {});
        return false;
    }
    if (IsPlainParameter(Extra)) url += "&" + Extra;

    reply_.clear();
    tooLarge_ = false;
    failed_ = false;
    client_ = std::make_unique<THTTPClient>();
    THTTPClient& c = *client_;
    c.OnHeader = [this](THTTPClient*, bool& Stop) { OnClientHeader(Stop); };
    c.OnFirstData = [this](THTTPClient*, const char* Data, bool& Stop, std::int64_t Count) {
        OnClientData(Data, Count, Stop);
    };
    c.OnDone = [this](THTTPClient*, TDoneCode Code, std::intptr_t) { OnClientDone(Code); };
    c.OnLog = [this](THTTPClient*, const std::string& Text, int Flags, int Code) {
        // The protocol dialogue stays out of the caller's status texts.
        if (Code != 3 && OnLog) OnLog(this, Text, Code, Flags);
    };
    c.SetUser("");
    c.SetPassword("");
    c.SetURL(url);
    c.AllowInvalidCertificates = false;
    c.TimeOut = TimeOutMs > 0 ? TimeOutMs : CurrentOptions()->TimeOut;
    c.ProgressLog = false;
    if (!c.UrlError().empty() || !c.Start(false)) {
        failed_ = true;
        client_.reset();
        Report({}, {});
        return false;
    }
    return true;
}

void TCheckUpdate::OnClientHeader(bool&) {
    reply_.clear();
    // Only a plain answer is read; an error page or a redirect ends the request (the client
    // then reports its end).
    if (client_->Status() != kHttpOk) client_->Fail("No version reply.");
}

void TCheckUpdate::OnClientData(const char* Data, std::int64_t Count, bool&) {
    if (Count <= 0 || tooLarge_) return;
    if (reply_.size() + std::size_t(Count) > kMaxVersionReply) {
        tooLarge_ = true;
        client_->Fail("The version reply is too large.");
        return;
    }
    reply_.append(Data, std::size_t(Count));
}

void TCheckUpdate::OnClientDone(TDoneCode Code) {
    const bool ok = Code == TDoneCode::Complete && client_->Status() == kHttpOk && !tooLarge_;
    failed_ = !ok;
    const std::string body = std::move(reply_);
    reply_.clear();
    // The client allows its owner to free it from its own callback.
    client_.reset();
    const VersionReply r = ok ? ParseVersionReply(body, CurrentBuild) : VersionReply();
    Report(r.version, r.url);
}

void TCheckUpdate::Report(const std::string& Version, const std::string& Url) {
    if (OnResult) OnResult(this, Version, Url);
}

}  // namespace tw
