// Whois look-ups: the registrar, the name servers and the registrant details of a domain,
// gathered from a chain of whois servers (port 43: one question line, the answer is
// everything the server sends until it closes).
//
// THTTPWhois asks, for the domain and then for each parent domain that still holds a ".":
// the first registry server (an exact-match question "=" + domain) and every server it refers
// to, the second fixed server, the server of the first row of the suffix table whose suffix
// ends the domain, and the server named by the tld prefix and the top-level label. It stops
// once registrar, name server and registrant are all known, and reports "Not available" for
// what stays missing. Progress starts at 10 and grows by 10 with every step (it may pass 100).
//
// Servers and the suffix table come from the data file "whois.ini" (TWhoisConfig, settable per
// object). Every configured server may be written host:port.
//
// Answers are hostile: a referral is followed only when it names a plain host name, never a
// server already asked for the same domain (so A -> B -> A ends), and always on the configured
// port; each server gets a time-out for the whole exchange and its answer is cut at a size
// limit. Questions with line breaks or control characters are not sent. Scanning an answer
// is linear in its size.
//
// Everything runs on the thread that created the object (the main thread), driven by socket
// notifications and timers of a message target. An event handler may free the object; the
// object then touches nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"
#include "platform/socket.h"

namespace tw {

inline constexpr int kWhoisPort = 43;
// Time for one server: connection, question and the whole answer.
inline constexpr unsigned kWhoisTimeoutMs = 10000;
// Answers are cut here; real ones are a few kilobytes.
inline constexpr std::size_t kMaxWhoisAnswer = 1u << 20;
inline constexpr const char* kWhoisNotAvailable = "Not available";
inline constexpr const char* kWhoisDataFile = "whois.ini";

// One row of the suffix table: a suffix beginning with "." and its server.
struct TWhoisRow {
    std::string Suffix;
    std::string Server;
};

struct TWhoisConfig {
    std::string FirstServer;
    std::string SecondServer;
    // Put in front of the top-level label ("whois.nic." + "de").
    std::string TldServerPrefix;
    // Port for servers written without one, and for every referral.
    int Port = kWhoisPort;
    unsigned TimeoutMs = kWhoisTimeoutMs;
    std::size_t MaxAnswer = kMaxWhoisAnswer;
    std::vector<TWhoisRow> Table;
};

// Reads the text of a whois data file: [servers] with first=, second= and tld-prefix=, and
// [suffixes] with one row a line (the suffix, blanks, the server; "#" starts a comment).
// Lines beginning with ";" and empty lines are skipped, and so are rows without a server.
TWhoisConfig ParseWhoisConfig(std::string_view text);
// The configuration of the data file shipped with the program, read once; the built-in
// servers when the file is missing.
const TWhoisConfig& DefaultWhoisConfig();

// The server of the first row whose suffix ends the domain (any case); empty when none.
std::string WhoisServerForDomain(const std::vector<TWhoisRow>& table, std::string_view domain);

// Splits "host" or "host:port" (port 1 to 65535); the port is defaultPort without one. False
// when the text is not a plain host name (letters, digits, "-", "." and "_", at most 253
// bytes) with an optional valid port.
bool SplitWhoisServer(std::string_view server, int defaultPort, std::string& host, int& port);
// A referral as a host name: "whois://" and a trailing "/" removed; empty when what remains
// is not a plain host name (a port or anything else is not accepted from an answer).
std::string WhoisReferralHost(std::string_view referral);

// ---- Reading answers (pure) ----

struct TWhoisFields {
    std::string Registrar;
    std::string NameServer;
    // One line after another, each followed by "\r\n".
    std::string Registrant;
    // The whole answer that the fields came from.
    std::string ResultText;
};

// "\n" line ends made "\r\n" when the answer holds no "\r\n" at all.
std::string NormalizeWhoisLineEnds(std::string answer);

// The search for the domain's record among the answer's "whois server:" lines (any case).
// Every such line's value is a referral; the record a line belongs to is marked by the
// nearest "domain name:" or "server name:" before it. At the first record whose name is the
// domain, Registrar and NameServer are taken from the first "registrar:" and "name server:"
// after that label, and the search ends. Answers the referral of the last line examined
// (trimmed, maybe empty), nullopt when the answer has no "whois server:".
std::optional<std::string> FindWhoisReferral(std::string_view answer, std::string_view domain,
                                             TWhoisFields& fields);

// Line-by-line extraction: registrant lines and blocks, the domain check (a "domain" line
// naming another domain ends the extraction), contact and date lines, name server and
// registrar. ResultText becomes the answer when this answer completed registrar and name
// server, or gave the first registrant text.
void ExtractWhoisFields(std::string_view answer, std::string_view domain, TWhoisFields& fields);

// ---- One question to one server ----

// Connects to host:port, sends the question and a line end, and collects the answer until the
// server closes, the time-out passes or the size limit is reached. OnDone is called once, as
// the connection's last act (the handler may delete the object): with the answer, or the part
// of it that arrived; empty when the server could not be reached.
class TWhoisConnection {
public:
    using DoneEvent = std::function<void(std::string Answer)>;
    using LogEvent = std::function<void(const std::string& Text, int Code)>;

    TWhoisConnection();
    // Ends a running exchange without calling OnDone.
    ~TWhoisConnection();
    TWhoisConnection(const TWhoisConnection&) = delete;
    TWhoisConnection& operator=(const TWhoisConnection&) = delete;

    DoneEvent OnDone;
    LogEvent OnLog;

    // False (and no OnDone) when the host is not a plain host name, the port is outside 1 to
    // 65535, or the question is empty or holds a control character.
    bool Start(const std::string& Host, int Port, const std::string& Question,
               unsigned TimeoutMs = kWhoisTimeoutMs, std::size_t MaxAnswer = kMaxWhoisAnswer);
    bool Running() const { return running_; }

private:
    LResult WndProc(MsgId Msg, WParam W, LParam L);
    void OnResolved(Ipv4Address Address);
    void OnSocket(int Event, int Error);
    void Flush();
    // Reads what is there; true when the exchange ended meanwhile.
    bool ReadAll();
    // Ends the exchange, reporting Text first when given; the one way out.
    void Finish(const std::string& Text);

    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::unique_ptr<MessageTarget> target_;
    SocketHandle socket_ = kInvalidSocket;
    std::string host_;
    int port_ = 0;
    std::string output_;
    std::string answer_;
    std::size_t maxAnswer_ = kMaxWhoisAnswer;
    bool running_ = false;
};

// ---- The look-up ----

class THTTPWhois {
public:
    using NotifyEvent = std::function<void(THTTPWhois* Sender)>;
    using LogEvent =
        std::function<void(THTTPWhois* Sender, const std::string& Text, int Code, int Flags)>;

    THTTPWhois();
    explicit THTTPWhois(TWhoisConfig Config);
    // Ends a running question without any further event.
    ~THTTPWhois();
    THTTPWhois(const THTTPWhois&) = delete;
    THTTPWhois& operator=(const THTTPWhois&) = delete;

    NotifyEvent OnDone;
    NotifyEvent OnProgress;
    LogEvent OnLog;

    // Starts a look-up of the URL's host (without a port). With a Window, the host is also
    // resolved and the address posted to Window as Message (see ResolveHostAsync). One
    // look-up at a time; OnDone ends it.
    void Lookup(const std::string& Url, WindowHandle Window = kNoWindow, MsgId Message = 0);
    // Starts the chain for Domain at stage 0 with empty fields.
    void Query(const std::string& Domain);
    // Asks Server for the domain ("=" + domain for the first registry server).
    void QueryServer(const std::string& Server);
    // Asks Server the Question.
    void AskServer(const std::string& Server, const std::string& Question);

    const TWhoisConfig& Config() const { return config_; }
    void SetConfig(TWhoisConfig Config) { config_ = std::move(Config); }

    const std::string& Domain() const { return domain_; }
    // The last answer, with "\r\n" line ends.
    const std::string& Answer() const { return answer_; }
    int Stage() const { return stage_; }
    const std::string& Registrar() const { return fields_.Registrar; }
    const std::string& NameServer() const { return fields_.NameServer; }
    const std::string& Registrant() const { return fields_.Registrant; }
    const std::string& ResultText() const { return fields_.ResultText; }
    // The server asked last.
    const std::string& Server() const { return server_; }
    const std::string& HostName() const { return hostName_; }
    int Progress() const { return progress_; }

private:
    void ClientDone(std::string Answer);
    void ProcessAnswer();
    void NextServer();
    void TryParentDomain();
    void Finish();
    bool Complete() const;
    // Raises an event; false when the handler freed this object.
    bool Raise(const NotifyEvent& Event);
    bool Log(const std::string& Text, int Code, int Flags);

    TWhoisConfig config_;
    std::shared_ptr<int> life_;
    std::unique_ptr<TWhoisConnection> client_;
    std::string domain_;
    std::string answer_;
    int stage_ = 0;
    TWhoisFields fields_;
    std::string server_;
    std::string hostName_;
    int progress_ = 0;
    // Servers asked for the current domain (lower case).
    std::set<std::string> visited_;
};

}  // namespace tw
