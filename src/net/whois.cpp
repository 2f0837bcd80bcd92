/*
 * Finds a domain's registrar, name server and registrant by asking WHOIS servers in turn. Lookup
 * takes the host from a URL, and Query starts with the first configured server; NextServer moves
 * on to the second, the suffix table and the top-level prefix, then to the parent domain, until
 * Complete() holds. Each question runs in a TWhoisConnection driven by messages, whose Finish
 * hands the text to ClientDone. ProcessAnswer then follows a referral or adds to fields_, which
 * gathers results across the servers of one domain. Event handlers may delete the sender, so a
 * false from Raise or Log means no member may be touched.
 */
#include "net/whois.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "net/dns.h"
#include "platform/paths.h"

namespace tw {

namespace {

// The resolver's message carries the address in wParam. A socket message carries the socket in
// wParam and the event with its error in lParam.
constexpr MsgId kMsgResolved = WM_USER + 1;
constexpr MsgId kMsgSocket = WM_USER + 2;
constexpr std::uintptr_t kTimeoutTimer = 1;
// The longest host name in text form that DNS allows.
constexpr std::size_t kMaxHostName = 253;

// Built-in servers, used when the data file is missing.
constexpr const char* kBuiltInFirstServer = "whois.verisign-grs.com";
constexpr const char* kBuiltInSecondServer = "whois.pir.org";
constexpr const char* kBuiltInTldPrefix = "whois.nic.";

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
}

// Blanks, slashes, colons and control characters fail, so callers have to cut off a scheme or port
// first. An empty name fails too.
bool IsPlainHost(std::string_view s) {
    if (s.empty() || s.size() > kMaxHostName) return false;
    return std::all_of(s.begin(), s.end(), IsHostChar);
}

bool EqualsLower(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
    return true;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The rest of a line from a position: up to the first line end, trimmed of blanks.
std::string_view RestOfLine(std::string_view text, std::size_t from) {
    // substr throws for a start past the end; after the clamp such a position gives an empty rest.
    from = std::min(from, text.size());
    std::size_t e = from;
    while (e < text.size() && !IsLineEnd(text[e])) ++e;
    return TrimBlanks(text.substr(from, e - from));
}

// RestOfLine for many positions asked in increasing order: the line end and its trimmed end
// are kept, so many positions on one long line stay linear in the text's length.
class LineRests {
public:
    explicit LineRests(std::string_view text) : text_(text) {}
    std::string_view Rest(std::size_t from) {
        from = std::min(from, text_.size());
        // The kept end serves positions up to end_, and only a later one starts a new scan. Going
        // back to an earlier line would return text up to the wrong end, hence the increasing
        // order.
        if (!valid_ || from > end_) {
            end_ = from;
            while (end_ < text_.size() && !IsLineEnd(text_[end_])) ++end_;
            trimmedEnd_ = end_;
            while (trimmedEnd_ > from && static_cast<unsigned char>(text_[trimmedEnd_ - 1]) <= ' ')
                --trimmedEnd_;
            valid_ = true;
        }
        std::size_t b = from;
        while (b < trimmedEnd_ && static_cast<unsigned char>(text_[b]) <= ' ') ++b;
        // A position among the trailing blanks lies past trimmedEnd_; the max then gives length
        // zero where the unsigned subtraction would wrap.
        return text_.substr(b, std::max(trimmedEnd_, b) - b);
    }

private:
    std::string_view text_;
    std::size_t end_ = 0;
    std::size_t trimmedEnd_ = 0;
    bool valid_ = false;
};

// Every position of `label` in `lower`, in order.
std::vector<std::size_t> PositionsOf(const std::string& lower, std::string_view label) {
    // The search resumes after the whole label, so an empty label would never advance. Matching is
    // exact, which is why callers pass lower-case text and labels.
    std::vector<std::size_t> out;
    for (std::size_t p = lower.find(label); p != std::string::npos;
         p = lower.find(label, p + label.size()))
        out.push_back(p);
    return out;
}

// Needed for dotted answers: in "domain......example.com" the first three dots are the separator,
// and the value "...example.com" still has three in front.
std::string_view AfterLeadingDots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    return s;
}

// Lines of the answer, trimmed. A line ends at "\r\n", "\n" or a lone "\r" (as values end
// at the first carriage return); a final line end adds no empty line.
std::vector<std::string_view> SplitTrimmedLines(std::string_view text) {
    // "a\r\n\nb\n" gives "a", "" and "b". Empty lines are kept because they end a registrant
    // block. The views point into text, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsLineEnd(text[i])) continue;
        lines.push_back(TrimBlanks(text.substr(start, i - start)));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(TrimBlanks(text.substr(start)));
    return lines;
}

constexpr std::array<std::string_view, 20> kDetailWords = {
    "phone",    "fax",      "e-mail",     "email",      "org",     "created",      "paid",
    "name",     "address",  "postal",     "city",       "country", "person",       "update",
    "creation", "expiration", "expires",  "last updated", "record", "database"};

// The words are prefixes, so "org" also covers a line that starts with "Organization".
bool StartsWithAnyDetailWord(std::string_view line) {
    for (std::string_view w : kDetailWords)
        if (StartsWithLower(line, w)) return true;
    return false;
}

std::string FindDataFile(std::string_view name) {
    // Folders in order of preference: the first one that holds the file wins, and an empty result
    // means that none does.
    std::vector<std::string> folders;
    const std::string program = ProgramFolder();
    folders.push_back(program + "\\");
    folders.push_back(program + "\\data\\");
    if (std::string data = GetDataDir(); !data.empty()) {
        if (data.back() != '\\') data += '\\';
        folders.push_back(data);
    }
#ifdef TW_DATA_DIR
    folders.push_back(ToInternalSpelling(std::filesystem::path(TW_DATA_DIR)) + "\\");
#endif
    for (const std::string& folder : folders) {
        std::string path = folder;
        path.append(name);
        if (FileExistsNotDir(path)) return path;
    }
    return {};
}

}  // namespace

// ---- Configuration ----

TWhoisConfig ParseWhoisConfig(std::string_view text) {
    TWhoisConfig config;
    // The defaults go in first, so an empty text still gives servers to ask, with an empty table.
    // A key that is present replaces its default even when its value is empty.
    config.FirstServer = kBuiltInFirstServer;
    config.SecondServer = kBuiltInSecondServer;
    config.TldServerPrefix = kBuiltInTldPrefix;
    std::string section;
    for (std::string_view line : SplitTrimmedLines(text)) {
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // The whole line is the section name, compared in lower case, so "[Servers]" matches.
            // Lines before the first section or in an unknown one are ignored.
            section = LowerAscii(line);
            continue;
        }
        if (section == "[servers]") {
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = LowerAscii(TrimBlanks(line.substr(0, eq)));
            const std::string value(TrimBlanks(line.substr(eq + 1)));
            if (key == "first")
                config.FirstServer = value;
            else if (key == "second")
                config.SecondServer = value;
            else if (key == "tld-prefix")
                config.TldServerPrefix = value;
        } else if (section == "[suffixes]") {
            // The suffix, a blank, the server; a "#" starts a comment.
            const std::size_t blank = line.find_first_of(" \t");
            if (blank == std::string_view::npos) continue;
            std::string_view server = TrimBlanks(line.substr(blank + 1));
            if (const std::size_t hash = server.find('#'); hash != std::string_view::npos)
                server = TrimBlanks(server.substr(0, hash));
            if (server.empty()) continue;
            // ".uk whois.nic.uk # note" gives the suffix ".uk" and the server "whois.nic.uk". Rows
            // keep the order of the file, on which WhoisServerForDomain depends.
            config.Table.push_back({std::string(line.substr(0, blank)), std::string(server)});
        }
    }
    return config;
}

const TWhoisConfig& DefaultWhoisConfig() {
    // The file is read once, at the first call; later changes to it are not seen while the program
    // runs. Without a file the empty text yields the built-in servers.
    static const TWhoisConfig config = [] {
        const std::string file = FindDataFile(kWhoisDataFile);
        return ParseWhoisConfig(file.empty() ? std::string() : LoadFileToStr(file));
    }();
    return config;
}

// The first matching row wins, so ".co.uk" has to stand before ".uk" to be found. The comparison
// is on text, not on labels: ".com" does not match "telecom", but a row "com" would. An empty
// result means that no row fits.
std::string WhoisServerForDomain(const std::vector<TWhoisRow>& table, std::string_view domain) {
    for (const TWhoisRow& row : table) {
        if (row.Suffix.empty() || row.Suffix.size() > domain.size()) continue;
        if (EqualsLower(domain.substr(domain.size() - row.Suffix.size()), row.Suffix))
            return row.Server;
    }
    return {};
}

// "whois.example:4343" gives the host "whois.example" and port 4343; without a colon the default
// port is used and checked as well. On false, host and port keep their old values, since both are
// assigned only after the last check.
bool SplitWhoisServer(std::string_view server, int defaultPort, std::string& host, int& port) {
    server = TrimBlanks(server);
    std::string_view name = server;
    int p = defaultPort;
    if (const std::size_t colon = server.find(':'); colon != std::string_view::npos) {
        name = server.substr(0, colon);
        const std::string_view digits = server.substr(colon + 1);
        // Five digits limit the value to 99999, which fits an int, so the range check below can
        // reject it without overflow. A second colon fails as a non-digit.
        if (digits.empty() || digits.size() > 5) return false;
        p = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            p = p * 10 + (c - '0');
        }
    }
    if (!IsPlainHost(name) || p < 1 || p > 65535) return false;
    host.assign(name);
    port = p;
    return true;
}

std::string WhoisReferralHost(std::string_view referral) {
    referral = TrimBlanks(referral);
    if (StartsWithLower(referral, "whois://")) referral.remove_prefix(8);
    while (!referral.empty() && referral.back() == '/') referral.remove_suffix(1);
    if (!IsPlainHost(referral)) return {};
    return std::string(referral);
}

// ---- Reading answers ----

std::string NormalizeWhoisLineEnds(std::string answer) {
    // One "\r\n" anywhere leaves the whole answer as it is. Otherwise "a\nb" becomes "a\r\nb".
    if (answer.find("\r\n") != std::string::npos) return answer;
    std::string out;
    out.reserve(answer.size() + answer.size() / 16);
    for (char c : answer) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Returns the text after "whois server:" from the domain's own record, or from the last such line
// when no record names the domain; nullopt means there is no such line. A referral can be present
// but empty. For the own record, registrar and name server are stored here too, because
// ProcessAnswer skips ExtractWhoisFields when it follows a referral.
std::optional<std::string> FindWhoisReferral(std::string_view answer, std::string_view domain,
                                             TWhoisFields& fields) {
    static constexpr std::string_view kWhoisServer = "whois server:";
    static constexpr std::string_view kDomainName = "domain name:";
    static constexpr std::string_view kServerName = "server name:";
    static_assert(kDomainName.size() == kServerName.size());
    const std::string lower = LowerAscii(answer);

    // Record labels in order of position (the two kinds never overlap).
    std::vector<std::size_t> labels = PositionsOf(lower, kDomainName);
    {
        const std::vector<std::size_t> servers = PositionsOf(lower, kServerName);
        std::vector<std::size_t> merged;
        merged.reserve(labels.size() + servers.size());
        std::merge(labels.begin(), labels.end(), servers.begin(), servers.end(),
                   std::back_inserter(merged));
        labels = std::move(merged);
    }

    LineRests referralRests(answer);
    LineRests labelRests(answer);
    std::optional<std::string_view> referral;
    std::size_t next = 0;  // labels[0, next) start before the current referral line
    std::size_t lastLabel = std::string::npos;
    std::string_view lastLabelRest;
    for (std::size_t p = lower.find(kWhoisServer); p != std::string::npos;
         p = lower.find(kWhoisServer, p + kWhoisServer.size())) {
        // Stored before the record is checked, so a referral outside the domain's record still
        // counts if nothing better follows.
        referral = referralRests.Rest(p + kWhoisServer.size());
        while (next < labels.size() && labels[next] + kDomainName.size() <= p) ++next;
        if (next == 0) continue;  // no record label before this line
        // The nearest label that ends before the referral line. With labels at 0 and 200 and a
        // referral at 90, 0 + 12 is within 90 but 200 + 12 is not, so next is 1 and the label is
        // the one at 0.
        const std::size_t label = labels[next - 1];
        // Several referral lines can share one record. Reading its name once saves work and keeps
        // the positions given to labelRests increasing.
        if (label != lastLabel) {
            lastLabel = label;
            lastLabelRest = labelRests.Rest(label + kDomainName.size());
        }
        if (!EqualsLower(lastLabelRest, domain)) continue;

        // The domain's own record.
        const bool hadBoth = !fields.Registrar.empty() && !fields.NameServer.empty();
        const std::size_t from = label + kDomainName.size();
        const std::size_t registrar = lower.find("registrar:", from);
        const std::size_t nameServer = lower.find("name server:", from);
        if (registrar != std::string::npos)
            fields.Registrar = std::string(RestOfLine(answer, registrar + 10));
        if (nameServer != std::string::npos)
            fields.NameServer = std::string(RestOfLine(answer, nameServer + 12));
        if (!hadBoth && !fields.Registrar.empty() && !fields.NameServer.empty())
            fields.ResultText = std::string(answer);
        // Stops at the domain's own record, so referrals of later records cannot replace this one.
        break;
    }
    if (!referral) return std::nullopt;
    return std::string(*referral);
}

// Goes through the answer line by line and adds to fields: registrant text is appended, while
// registrar and name server are filled only if still empty. Values of an earlier server for the
// same domain therefore stay. It stops at a "domain" line that names another domain.
void ExtractWhoisFields(std::string_view answer, std::string_view domain, TWhoisFields& fields) {
    const bool hadBoth = !fields.Registrar.empty() && !fields.NameServer.empty();
    const bool hadRegistrant = !fields.Registrant.empty();
    const std::string wanted = LowerAscii(domain);
    const std::vector<std::string_view> lines = SplitTrimmedLines(answer);
    const std::size_t n = lines.size();
    // Lines before this index were already added as part of a registrant block.
    std::size_t blockEnd = 0;

    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view line = lines[i];
        // The separator: the first ":", or without one the first "...".
        std::size_t sep = line.find(':');
        std::size_t sepLen = 1;
        if (sep == std::string_view::npos) {
            sep = line.find("...");
            sepLen = 3;
        }
        const bool hasSep = sep != std::string_view::npos;
        const std::string_view value = hasSep ? TrimBlanks(line.substr(sep + sepLen)) : "";
        const std::string_view nextLine = i + 1 < n ? lines[i + 1] : std::string_view();

        if (StartsWithLower(line, "registrant") && hasSep) {
            // A line inside a block added before is there already.
            if (!value.empty() && i >= blockEnd) {
                fields.Registrant.append(value);
                fields.Registrant += "\r\n";
            }
            // When the next line is itself a labelled "registrant" line, such as "Registrant City:
            // ...", the values stand on their own lines and no block is read.
            if (i + 1 < n && !(StartsWithLower(nextLine, "registrant") &&
                               nextLine.find(':') != std::string_view::npos)) {
                // The block under the label, up to an empty line; each line without its
                // label. A block is added once even when several of its lines start one.
                std::size_t j = std::max(i + 1, blockEnd);
                for (; j < n && !lines[j].empty(); ++j) {
                    std::string_view t = lines[j];
                    if (const std::size_t c = t.find(':'); c != std::string_view::npos)
                        t = TrimBlanks(t.substr(c + 1));
                    if (t.empty()) continue;
                    fields.Registrant.append(t);
                    fields.Registrant += "\r\n";
                }
                blockEnd = std::max(blockEnd, j);
            }
        } else if (StartsWithLower(line, "domain") && !StartsWithLower(line, "domain status") &&
                   hasSep) {
            // A label with nothing after it has its name on the next line. The name is compared
            // without regard to case.
            const std::string_view named = AfterLeadingDots(value.empty() ? nextLine : value);
            // The rest of the answer describes another domain.
            if (!EqualsLower(named, wanted)) break;
        }

        if (!(StartsWithLower(line, "nserver") || StartsWithLower(line, "name server")) ||
            !hasSep) {
            if (hasSep && StartsWithAnyDetailWord(line)) {
                // Unlike the lines of a block, a detail line is added whole, with its label.
                fields.Registrant.append(line);
                fields.Registrant += "\r\n";
            }
        } else if (fields.NameServer.empty()) {
            // The first name server is kept. If the next line is empty too, the field stays empty
            // and a later line can fill it.
            fields.NameServer = std::string(value.empty() ? nextLine : value);
        }

        if (StartsWithLower(line, "registrar") && hasSep && fields.Registrar.empty())
            fields.Registrar = std::string(value.empty() ? nextLine : value);
    }

    // ResultText changes only when this answer completed the pair or brought the first registrant
    // text. If one server gave the registrar and the next the name server, the second answer is
    // kept; one that adds neither leaves it alone.
    const bool hasBoth = !fields.Registrar.empty() && !fields.NameServer.empty();
    if ((!hadBoth && hasBoth) || (!hadRegistrant && !fields.Registrant.empty()))
        fields.ResultText = std::string(answer);
}

// ---- One question to one server ----

TWhoisConnection::TWhoisConnection() = default;

// An owner may drop a connection midway. No event is raised then, and the pending host request is
// cancelled before its target goes.
TWhoisConnection::~TWhoisConnection() {
    if (socket_ != kInvalidSocket) CloseSocket(socket_);
    if (target_) CancelHostRequests(target_->handle());
}

bool TWhoisConnection::Start(const std::string& Host, int Port, const std::string& Question,
                             unsigned TimeoutMs, std::size_t MaxAnswer) {
    // One exchange runs at a time. On false nothing has been started and no handler will be
    // called, so the caller has to go on by itself.
    if (running_ || !IsPlainHost(Host) || Port < 1 || Port > 65535 || Question.empty())
        return false;
    for (unsigned char c : Question)
        if (c < 0x20 || c == 0x7F) return false;  // one line, nothing that ends it early
    host_ = Host;
    port_ = Port;
    output_ = Question + "\r\n";
    answer_.clear();
    maxAnswer_ = MaxAnswer;
    target_ = std::make_unique<MessageTarget>(
        [this](MsgId Msg, WParam W, LParam L) { return WndProc(Msg, W, L); });
    // Set before the timer and the host request, because WndProc ignores messages while it is
    // false.
    running_ = true;
    target_->SetTimer(kTimeoutTimer, TimeoutMs);
    ResolveHostAsync(target_->handle(), kMsgResolved, host_, 0);
    return true;
}

LResult TWhoisConnection::WndProc(MsgId Msg, WParam W, LParam L) {
    // Messages still queued when Finish has run are dropped here.
    if (!running_) return 0;
    if (Msg == kMsgResolved) {
        if (socket_ == kInvalidSocket) OnResolved(static_cast<Ipv4Address>(W));
    } else if (Msg == kMsgSocket) {
        // An event of a socket closed since then does not match socket_ and is ignored.
        if (static_cast<SocketHandle>(W) == socket_) OnSocket(SocketEventOf(L), SocketErrorOf(L));
    } else if (Msg == WM_TIMER && static_cast<std::uintptr_t>(W) == kTimeoutTimer) {
        Finish("No answer from " + host_ + " in time.");
    }
    return 0;
}

void TWhoisConnection::OnResolved(Ipv4Address Address) {
    if (Address == kNoAddress) return Finish("Host " + host_ + " not found.");
    socket_ = CreateTcpSocket();
    if (socket_ == kInvalidSocket) return Finish("No socket for " + host_ + ".");
    // Events are requested before the connect, so its result arrives as FD_CONNECT.
    if (!AsyncSelect(socket_, target_->handle(), kMsgSocket,
                     FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE))
        return Finish("No socket for " + host_ + ".");
    if (ConnectSocket(socket_, Address, port_) != 0)
        return Finish("Could not connect to " + host_ + ".");
}

void TWhoisConnection::OnSocket(int Event, int Error) {
    if (Event & FD_CONNECT) {
        if (Error != 0) return Finish("Could not connect to " + host_ + ".");
        Flush();
        return;
    }
    if (Event & FD_WRITE) {
        Flush();
        return;
    }
    if (Event & FD_READ) {
        ReadAll();
        return;
    }
    if (Event & FD_CLOSE) {
        // Data may still wait when the close arrives, so it is read first. True means that Finish
        // has already run and this object may be deleted.
        if (!ReadAll()) Finish(std::string());
    }
}

// Sends as much as the socket takes and keeps the rest: if 5 of the 13 bytes of "example.com\r\n"
// go out, 8 wait for the next FD_WRITE.
void TWhoisConnection::Flush() {
    while (!output_.empty()) {
        const long n = SendSocket(socket_, output_.data(), output_.size());
        if (n < 0) {
            if (IsWouldBlock(LastSocketError())) return;  // FD_WRITE follows
            return Finish("Connection to " + host_ + " lost.");
        }
        output_.erase(0, static_cast<std::size_t>(n));
    }
}

// Reads until the socket has no more for now (false) or the exchange has ended (true). After true
// no member may be used, since Finish calls handlers that can delete this object.
bool TWhoisConnection::ReadAll() {
    char buffer[16384];
    for (;;) {
        const long n = RecvSocket(socket_, buffer, sizeof buffer);
        if (n < 0) {
            if (IsWouldBlock(LastSocketError())) return false;
            Finish(std::string());  // reset by the server: what arrived is the answer
            return true;
        }
        if (n == 0) {
            Finish(std::string());
            return true;
        }
        // With a limit of 20000 and 16384 bytes held, room is 3616: a read of 5000 adds 3616 bytes
        // and ends the exchange. The inner min keeps the subtraction from wrapping.
        const std::size_t room = maxAnswer_ - std::min(maxAnswer_, answer_.size());
        answer_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) >= room) {
            Finish("The answer of " + host_ + " was cut at " + std::to_string(maxAnswer_) +
                " bytes.");
            return true;
        }
    }
}

// Reports a text (when given) and ends the exchange; the one way out.
void TWhoisConnection::Finish(const std::string& Text) {
    if (!running_) return;
    // Cleared first, so a second call returns at once and the done handler runs once for each
    // exchange.
    running_ = false;
    if (target_) {
        target_->KillTimer(kTimeoutTimer);
        CancelHostRequests(target_->handle());
    }
    if (socket_ != kInvalidSocket) {
        CloseSocket(socket_);
        socket_ = kInvalidSocket;
    }
    // Handlers may delete this object: work only with copies from here on.
    DoneEvent done = std::move(OnDone);
    LogEvent log = OnLog;
    std::string answer = std::move(answer_);
    if (!Text.empty() && log) {
        // If the log handler deleted this object, its owner may be gone as well, so the done
        // handler is not called.
        std::weak_ptr<int> life = life_;
        log(Text, 0);
        if (life.expired()) return;
    }
    if (done) done(std::move(answer));
}

// ---- The look-up ----

THTTPWhois::THTTPWhois() : THTTPWhois(DefaultWhoisConfig()) {}

THTTPWhois::THTTPWhois(TWhoisConfig Config)
    : config_(std::move(Config)), life_(std::make_shared<int>(0)) {}

// The connection's handlers hold a pointer to this object, so it goes before the other members.
THTTPWhois::~THTTPWhois() { client_.reset(); }

// Calls a handler and tells whether this object survived it. The weak pointer is a local copy and
// expires when life_ is destroyed. An unset event counts as survived.
bool THTTPWhois::Raise(const NotifyEvent& Event) {
    if (!Event) return true;
    const std::weak_ptr<int> life = life_;
    const NotifyEvent call = Event;  // the handler may free this object and its events
    call(this);
    return !life.expired();
}

bool THTTPWhois::Log(const std::string& Text, int Code, int Flags) {
    if (!OnLog) return true;
    const std::weak_ptr<int> life = life_;
    const LogEvent call = OnLog;
    call(this, Text, Code, Flags);
    return !life.expired();
}

// Decides whether another server is asked; a single empty field is enough to go on.
bool THTTPWhois::Complete() const {
    return !fields_.Registrar.empty() && !fields_.NameServer.empty() &&
           !fields_.Registrant.empty();
}

void THTTPWhois::Lookup(const std::string& Url, WindowHandle Window, MsgId Message) {
    // Drops an exchange under way; OnDone is not raised for it.
    client_.reset();
    progress_ = 10;
    std::string host, folder, fileName;
    SplitUrlParts(Url, host, folder, fileName);
    // The port is not part of the name: "example.com:8080" becomes "example.com".
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    hostName_ = std::string(TrimBlanks(host));
    if (!Raise(OnProgress)) return;
    // The caller's own address request runs beside the look-up; its answer goes straight to Window
    // and not through this object.
    if (Window != kNoWindow && !hostName_.empty())
        ResolveHostAsync(Window, Message, hostName_, 0);
    if (hostName_.empty()) {
        // Old results are cleared, so Finish reports each field as not available.
        fields_ = TWhoisFields{};
        domain_.clear();
        return Finish();
    }
    Query(hostName_);
}

// Starts the round of servers anew for one domain. Fields and visited servers are emptied, so a
// parent domain does not inherit values of its subdomain and may ask the same servers again.
void THTTPWhois::Query(const std::string& Domain) {
    stage_ = 0;
    domain_ = Domain;
    fields_.Registrar.clear();
    fields_.NameServer.clear();
    fields_.Registrant.clear();
    visited_.clear();
    QueryServer(config_.FirstServer);
}

// The first server is asked "=example.com", a server with another name "example.com". The choice
// rests on the configured text, including a port.
void THTTPWhois::QueryServer(const std::string& Server) {
    const bool exact = EqualsLower(Server, config_.FirstServer);
    AskServer(Server, exact ? "=" + domain_ : domain_);
}

// Asks one server, replacing the previous connection. The host is marked as visited before the
// exchange, so a referral back to it is refused even if it never answered.
void THTTPWhois::AskServer(const std::string& Server, const std::string& Question) {
    server_ = Server;
    client_.reset();
    std::string host;
    int port = 0;
    const bool named = SplitWhoisServer(Server, config_.Port, host, port);
    if (named) visited_.insert(LowerAscii(host));
    if (!Log("Connecting to " + Server, 0, 0)) return;

    auto client = std::make_unique<TWhoisConnection>();
    client->OnLog = [this](const std::string& Text, int Code) { Log(Text, Code, 0); };
    client->OnDone = [this](std::string Answer) { ClientDone(std::move(Answer)); };
    if (named && client->Start(host, port, Question, config_.TimeoutMs, config_.MaxAnswer)) {
        client_ = std::move(client);
        return;
    }
    // A server with a bad name or a refused question counts as one with an empty answer, so the
    // look-up moves on to the next.
    answer_.clear();
    ProcessAnswer();
}

// Runs inside the connection's Finish, and what follows may delete that connection. The answer is
// held by value and outlives it.
void THTTPWhois::ClientDone(std::string Answer) {
    answer_ = NormalizeWhoisLineEnds(std::move(Answer));
    ProcessAnswer();
}

// A referral to a new server is followed at once and leaves stage_ unchanged, so the round
// continues where it was when the chain ends.
void THTTPWhois::ProcessAnswer() {
    if (const auto referral = FindWhoisReferral(answer_, domain_, fields_)) {
        const std::string host = WhoisReferralHost(*referral);
        // A server already asked for this domain is not asked again: referral loops end.
        if (!host.empty() && !visited_.count(LowerAscii(host))) {
            AskServer(host, domain_);
            return;
        }
    }
    ExtractWhoisFields(answer_, domain_, fields_);
    NextServer();
}

// Stages 0 to 3 stand for the first server, the second, the suffix table and the top-level prefix.
// stage_ advances before the question goes out, because AskServer can come back here directly when
// it cannot start.
void THTTPWhois::NextServer() {
    progress_ += 10;
    if (!Raise(OnProgress)) return;
    const bool complete = Complete();
    if (stage_ == 0 && !complete) {
        stage_ = 1;
        QueryServer(config_.SecondServer);
        return;
    }
    if (stage_ == 1 && !complete) {
        stage_ = 2;
        // Without a row the code falls through to the next check in the same call, since stage_ is
        // already 2.
        const std::string server = WhoisServerForDomain(config_.Table, domain_);
        if (!server.empty()) {
            QueryServer(server);
            return;
        }
    }
    if (stage_ == 2 && !complete) {
        stage_ = 3;
        if (const std::size_t dot = domain_.rfind('.'); dot != std::string::npos) {
            // With the built-in prefix, "example.org" leads to "whois.nic.org".
            QueryServer(config_.TldServerPrefix + domain_.substr(dot + 1));
            return;
        }
    }
    if (!hostName_.empty())
        TryParentDomain();
    else
        Finish();
}

void THTTPWhois::TryParentDomain() {
    if (!Complete()) {
        if (const std::size_t dot = hostName_.find('.'); dot != std::string::npos) {
            hostName_.erase(0, dot + 1);
            // The top-level label alone is never asked about.
            if (hostName_.find('.') != std::string::npos) {
                Query(hostName_);
                return;
            }
        }
    }
    Finish();
}

// Gives blank fields the not-available text before OnDone, so handlers find no empty ones among
// these five. That text would satisfy Complete(), which is why Query clears the fields first.
// Raise comes last, as its handler may delete this object.
void THTTPWhois::Finish() {
    for (std::string* s : {&fields_.Registrar, &fields_.NameServer, &fields_.Registrant, &server_,
                           &hostName_})
        if (TrimBlanks(*s).empty()) *s = kWhoisNotAvailable;
    Raise(OnDone);
}

}  // namespace tw
