/*
 * Decides what a request may do from its Host value, its headers and its credentials. ClassifyHost
 * sorts the Host value, and CommandAllowed builds on it with checks of the method, the origin and
 * the run's token. Credentials take a separate path: RequestCredential reduces the header to its
 * Base64 text, which CredentialMatches compares as it stands and ServerCredentialMatches decodes
 * and checks against a salted hash. Two things outlive a call: the token, fixed at first use, and
 * the last good credential, kept under its own mutex.
 */
#include "server/web_security.h"

#include <charconv>
#include <mutex>

#include "foundation/encodings.h"
#include "foundation/password_hash.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/digest.h"
#include "platform/socket.h"

namespace tw::web {

namespace {

// Splits "host:port", "[v6]:port", "host" into the host (brackets kept) and the port (-1
// when absent, -2 when not a number).
void SplitHostPort(std::string_view Value, std::string_view& Host, int& Port) {
    Port = -1;
    Host = Value;
    std::size_t Colon = std::string_view::npos;
    if (!Value.empty() && Value.front() == '[') {
        const std::size_t Close = Value.find(']');
        if (Close == std::string_view::npos) {
            Port = -2;
            return;
        }
        Host = Value.substr(0, Close + 1);
        if (Close + 1 < Value.size()) {
            // After the bracket only a colon may follow: "[::1]:8080" gives the host "[::1]" and
            // the port 8080, while "[::1]x" gives the port -2.
            if (Value[Close + 1] != ':') {
                Port = -2;
                return;
            }
            Colon = Close + 1;
        }
    } else {
        Colon = Value.find(':');
        if (Colon != std::string_view::npos) {
            if (Value.find(':', Colon + 1) != std::string_view::npos) {
                Port = -2;  // a bare IPv6 literal is not a Host value
                return;
            }
            Host = Value.substr(0, Colon);
        }
    }
    if (Colon == std::string_view::npos) return;
    const std::string_view Digits = Value.substr(Colon + 1);
    int P = 0;
    const auto [End, Err] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), P);
    // The whole text after the colon must be a number that fits an int: "80a", nothing at all and
    // an overflow each give -2.
    Port = (Digits.empty() || Err != std::errc() || End != Digits.data() + Digits.size()) ? -2 : P;
}

std::string Origin(std::string_view Host, int Port) {
    std::string O = "http://";
    O += Host;
    // Browsers leave http's default port out of the Origin header, and CommandAllowed compares the
    // texts exactly, so 80 must be left out here too.
    if (Port != 80) O += ":" + std::to_string(Port);
    return O;
}

}  // namespace

THostKind ClassifyHost(std::string_view Host, bool Local, int Port) {
    Host = TrimBlanks(Host);
    if (Host.empty()) return THostKind::Store;
    std::string_view Name;
    int P = 0;
    SplitHostPort(Host, Name, P);
    const std::string Lower = LowerAscii(Name);
    // A value without a port means port 80, so a bare "localhost" is right only when the server
    // itself is on 80.
    const bool PortOk = P == Port || (P == -1 && Port == 80);
    if (Lower == "localhost" && PortOk && P != -2) return THostKind::Pages;
    if (!Local) return THostKind::Store;
    if (!PortOk) return THostKind::Foreign;
    if (ParseIpAddress(Lower).Valid()) return THostKind::Store;
    return THostKind::Foreign;
}

std::string PagesOrigin(int Port) { return Origin("localhost", Port); }
std::string StoreOrigin(int Port) { return Origin("127.0.0.1", Port); }

const std::string& RunToken() {
    // The static is set up once, even when several connections ask at the same moment, and keeps
    // its value when the server is stopped and started again in the same process.
    static const std::string Token = [] {
        std::string Bytes = RandomBytes(16);
        // Without a random source no command can be confirmed: the token is then one that no
        // form carries.
        if (Bytes.size() != 16) return std::string(64, '!');
        return DigestToHex(Bytes);
    }();
    return Token;
}

std::string FormField(std::string_view Body, std::string_view Name) {
    std::size_t From = 0;
    // For "a=1&b=2" From goes 0, 4, 8 and the loop ends, as 8 is past the size of 7.
    while (From <= Body.size()) {
        std::size_t End = Body.find('&', From);
        if (End == std::string_view::npos) End = Body.size();
        const std::string_view Pair = Body.substr(From, End - From);
        const std::size_t Eq = Pair.find('=');
        // The first match wins, and the name is compared as it was sent, undecoded. A piece
        // without "=" is all name and has an empty value.
        if (Pair.substr(0, Eq) == Name) {
            std::string Value;
            if (Eq != std::string_view::npos) {
                const std::string_view V = Pair.substr(Eq + 1);
                for (std::size_t I = 0; I < V.size(); ++I) {
                    // A "%" that two hexadecimal digits do not follow stays as text, as in "%zz"
                    // or a "%4" at the end. The "| 0x20" turns 'A' to 'F' into lower case and
                    // leaves digits unchanged.
                    if (V[I] == '+') {
                        Value += ' ';
                    } else if (V[I] == '%' && I + 2 < V.size() &&
                               HexDigitValue(char(V[I + 1] | 0x20)) >= 0 &&
                               HexDigitValue(char(V[I + 2] | 0x20)) >= 0) {
                        Value += char(HexPairToByte(V.substr(I + 1, 2)));
                        I += 2;
                    } else {
                        Value += V[I];
                    }
                }
            }
            return Value;
        }
        From = End + 1;
    }
    return {};
}

bool CommandAllowed(const TRequest& Request, bool Local, int Port) {
    if (!Local || Request.Method != "post") return false;
    if (ClassifyHost(Request.Header("host"), Local, Port) != THostKind::Pages) return false;
    // Origin and Sec-Fetch-Site are checked only when present, because some browsers do not send
    // them; the token is needed in either case.
    if (Request.HasHeader("origin") && Request.Header("origin") != PagesOrigin(Port)) return false;
    if (Request.HasHeader("sec-fetch-site") && Request.Header("sec-fetch-site") != "same-origin")
        return false;
    std::string Given(Request.Header(kTokenHeader));
    if (Given.empty()) Given = FormField(Request.Body, kTokenField);
    return ConstantTimeEquals(Given, RunToken());
}

bool IsCrossSiteRequest(const TRequest& Request) {
    return LowerAscii(Request.Header("sec-fetch-site")) == "cross-site";
}

std::string BasicCredential(std::string_view User, std::string_view Password) {
    std::string Pair(User);
    Pair += ':';
    Pair += Password;
    return Base64Encode(Pair);
}

std::string RequestCredential(const TRequest& Request) {
    std::string_view V = TrimBlanks(Request.Header("authorization"));
    if (StartsWithLower(V, "basic")) V = TrimBlanks(V.substr(5));
    return std::string(V);
}

bool CredentialMatches(std::string_view Given, std::string_view Expected) {
    // Without this line a request with no credential would match a place that has none set.
    if (Expected.empty()) return false;
    return ConstantTimeEquals(Given, Expected);
}

namespace {

// The last credential that matched, as digests of the user and hash it matched and of the
// credential itself.
struct TGoodCredential {
    std::mutex Mutex;
    std::string Account, Credential;
};

TGoodCredential& GoodCredential() {
    static TGoodCredential G;
    return G;
}

}  // namespace

bool ServerCredentialMatches(std::string_view Given, std::string_view User, std::string_view PasswordHash) {
    if (User.empty() || Given.empty() || !IsPasswordHash(PasswordHash)) return false;
    std::string AccountText(User);
    // The line break marks where the user ends, so moving characters between user and hash changes
    // the digest.
    AccountText += '\n';
    AccountText += PasswordHash;
    const std::string Account = Sha256Digest(AccountText), Credential = Sha256Digest(Given);
    {
        // The lock is held for the comparison only, so the costly hash below does not hold up
        // other connections. A changed user or password gives another Account digest, and the
        // remembered credential stops matching.
        std::lock_guard<std::mutex> Lock(GoodCredential().Mutex);
        if (GoodCredential().Account == Account && ConstantTimeEquals(GoodCredential().Credential, Credential))
            return true;
    }
    const std::string Pair = Base64Decode(Given);
    // The first colon divides the pair, so a password may contain colons: "ann:a:b" has the
    // password "a:b".
    const std::size_t Colon = Pair.find(':');
    if (Colon == std::string::npos) return false;
    const bool UserOk = ConstantTimeEquals(std::string_view(Pair).substr(0, Colon), User);
    // The hash is worked out before UserOk is looked at, so the time taken does not tell whether
    // the user name was right.
    if (!PasswordHashMatches(PasswordHash, std::string_view(Pair).substr(Colon + 1)) || !UserOk) return false;
    std::lock_guard<std::mutex> Lock(GoodCredential().Mutex);
    GoodCredential().Account = Account;
    GoodCredential().Credential = Credential;
    return true;
}

}  // namespace tw::web
