// The website password wizard's decisions: see psw_wizard.h.
#include "ui/browser/psw_wizard.h"

#include <algorithm>

#include "foundation/strsearch.h"
#include "net/cookie_store.h"
#include "parse/start_url_lines.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/url_clean.h"
#include "ui/browser/form_capture.h"

namespace tw {

namespace {

// Bytes are read as unsigned, so those of UTF-8 text (0x80 and up) pass; as signed chars they
// would be negative and count as control bytes.
bool HasControlByte(std::string_view S) {
    for (unsigned char C : S)
        if (C < 0x20 || C == 0x7F) return true;
    return false;
}

bool IsWebAddress(std::string_view Url) {
    return (StartsWithLower(Url, "http://") && Url.size() > 7) ||
           (StartsWithLower(Url, "https://") && Url.size() > 8);
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// A name of the form encoding as the page knew it.
std::string FormDecode(std::string_view S) {
    // A full escape becomes its byte: "%5B" gives 5 * 16 + 11 = 91, the '['. An incomplete or
    // non-hex escape, such as the '%' ending "100%", is copied as it stands.
    std::string Out;
    for (std::size_t I = 0; I < S.size(); ++I) {
        if (S[I] == '+') {
            Out += ' ';
        } else if (S[I] == '%' && I + 2 < S.size() && HexValue(S[I + 1]) >= 0 && HexValue(S[I + 2]) >= 0) {
            Out += char(HexValue(S[I + 1]) * 16 + HexValue(S[I + 2]));
            I += 2;
        } else {
            Out += S[I];
        }
    }
    return Out;
}

// Pairs with the non-empty values of the named fields taken out: each becomes a placeholder of
// its own, its value (as the form sent it) an entry of Secrets. False when there are more such
// values than a project keeps.
bool TakeSecrets(std::string_view Pairs, const std::vector<std::string>& SecretNames, std::string& Out,
                 std::string& Secrets) {
    // For "user=ann&pw=a%26b" with "pw" named, Out gets "user=ann&pw=" plus placeholder 1, and
    // Secrets gets "a%26b" under number 1, still encoded. Names are decoded just for the
    // comparison. A false return leaves both outputs half filled, so the caller must drop them.
    Out.clear();
    Secrets.clear();
    int Number = 0;
    std::size_t Start = 0;
    // The test is <= so that an empty last pair is handled too: "a=1&" gets a second round at
    // Start 4, which keeps its closing '&'.
    while (Start <= Pairs.size()) {
        std::size_t End = Pairs.find('&', Start);
        if (End == std::string_view::npos) End = Pairs.size();
        const std::string_view Pair = Pairs.substr(Start, End - Start);
        const std::size_t Eq = Pair.find('=');
        if (Start > 0) Out += '&';
        if (Eq != std::string_view::npos && Eq + 1 < Pair.size() &&
            std::find(SecretNames.begin(), SecretNames.end(), FormDecode(Pair.substr(0, Eq))) !=
                SecretNames.end()) {
            if (++Number > kMaxPostSecrets) return false;
            Out.append(Pair.substr(0, Eq + 1));
            Out += PostSecretPlaceholder(Number);
            AddPostSecret(Secrets, Number, Pair.substr(Eq + 1));
        } else {
            Out.append(Pair);
        }
        Start = End + 1;
    }
    return true;
}

}  // namespace

// Cuts at the "{:" and then back to the last slash: "host/dir/p{:1}" gives "host/dir/". An address
// without that mark is returned unchanged.
std::string PasswordProbeAddress(std::string_view StartUrl) {
    const std::size_t Macro = StartUrl.find("{:");
    if (Macro == std::string_view::npos) return std::string(StartUrl);
    std::string_view Left = StartUrl.substr(0, Macro);
    const std::size_t Slash = Left.rfind('/');
    if (Slash != std::string_view::npos) Left = Left.substr(0, Slash + 1);
    return std::string(Left);
}

std::string SiteHomeAddress(std::string_view Url) {
    if (Url.size() <= 8) return std::string(Url);
    const std::size_t Slash = Url.find('/', 8);
    if (Slash == std::string_view::npos) return std::string(Url);
    return std::string(Url.substr(0, Slash + 1));
}

bool ReplyAsksForNtlm(std::string_view ReplyHeader) {
    return ReplyHeader.find("NTLM") != std::string_view::npos;
}

// An empty domain adds no backslash, so the user name stands alone.
std::string CredentialsUserName(std::string_view Domain, std::string_view User) {
    if (Domain.empty()) return std::string(User);
    std::string Out(Domain);
    Out += '\\';
    Out.append(User);
    return Out;
}

// Pairs is emptied on both failures, so no half-built text reaches the caller.
bool LoginBodyPairs(std::string_view Body, std::string_view ContentType, std::string& Pairs,
                    std::string& Error) {
    if (!FormBodyPairs(Body, ContentType, Pairs, Error)) {
        Pairs.clear();
        return false;
    }
    // Every byte outside the form encoding's own comes out escaped, so a line break of any value
    // (sent raw in a multipart part or escaped in an urlencoded body) shows as %0D or %0A.
    if (PosLower("%0d", Pairs) > 0 || PosLower("%0a", Pairs) > 0) {
        Pairs.clear();
        Error = "A field of the form holds a line break; such a login cannot be recorded.";
        return false;
    }
    return true;
}

std::string SiteAddressOfServed(std::string_view Url, std::string_view LocalServer, bool CutRelay) {
    if (LocalServer.empty() || !StartsWithLower(Url, LowerAscii(LocalServer))) return std::string(Url);
    const std::string_view Rest = Url.substr(LocalServer.size());
    // LocalServer has to come without a closing slash, as the rest must be empty or begin with
    // '/'. With "host:80" as the server, "host:8080/x" leaves "80/x" and is returned unchanged.
    if (!Rest.empty() && Rest.front() != '/') return std::string(Url);  // another port
    // Here the site's whole address is embedded in the path, and dropping the one leading slash
    // yields it.
    if (CutRelay && (StartsWithLower(Rest, "/https://") || StartsWithLower(Rest, "/http://")))
        return std::string(Rest.substr(1));
    std::string Out(Url);
    CleanEnteredUrls(Out, false);
    NormalizeStartUrlLine(Out);
    UnescapeLocalName(Out, false, false);
    return Out;
}

std::string CookieTextFor(const std::vector<TBrowserCookie>& Cookies, std::string_view Url) {
    const bool Https = StartsWithLower(Url, "https://");
    if (!Https && !StartsWithLower(Url, "http://")) return {};
    std::string_view Rest = Url.substr(Https ? 8 : 7);
    const std::size_t HostEnd = Rest.find_first_of("/?#");
    std::string_view Authority = Rest.substr(0, HostEnd);
    std::string_view Path = HostEnd == std::string_view::npos ? "/" : Rest.substr(HostEnd);
    if (const std::size_t Q = Path.find_first_of("?#"); Q != std::string_view::npos) Path = Path.substr(0, Q);
    if (Path.empty() || Path.front() != '/') Path = "/";
    if (const std::size_t At = Authority.rfind('@'); At != std::string_view::npos) Authority.remove_prefix(At + 1);
    std::string Host;
    if (!Authority.empty() && Authority.front() == '[') {
        // The brackets are kept so the colons inside an IPv6 address are not taken for the port.
        // Without a closing bracket, npos + 1 wraps to 0 and Host is empty.
        Host = std::string(Authority.substr(0, Authority.find(']') + 1));
    } else {
        Host = std::string(Authority.substr(0, Authority.find(':')));
    }
    Host = LowerAscii(Host);
    std::vector<const TBrowserCookie*> Sent;
    for (const TBrowserCookie& C : Cookies) {
        if (C.Secure && !Https) continue;
        const std::string Domain = LowerAscii(C.Domain);
        // A leading dot selects the domain match, done with the dot removed; any other cookie
        // needs exactly the same host.
        const bool DomainCookie = !Domain.empty() && Domain.front() == '.';
        const bool HostOk = DomainCookie ? CookieDomainMatch(Host, std::string_view(Domain).substr(1))
                                         : Host == Domain;
        if (!HostOk) continue;
        if (!CookiePathMatch(Path, C.Path.empty() ? std::string_view("/") : std::string_view(C.Path))) continue;
        Sent.push_back(&C);
    }
    // Longer paths go first and equal lengths keep their given order, hence the stable sort. Sent
    // points into Cookies, so no cookie is copied.
    std::stable_sort(Sent.begin(), Sent.end(), [](const TBrowserCookie* A, const TBrowserCookie* B) {
        return A->Path.size() > B->Path.size();
    });
    std::string Out;
    for (const TBrowserCookie* C : Sent) {
        if (!Out.empty()) Out += "; ";
        Out += C->Name;
        Out += '=';
        Out += C->Value;
    }
    return Out;
}

// The record is lines joined by CR LF, which is why control bytes are refused in the addresses and
// cookies: a line break inside a value would start a line of its own.
TRecordedLogin RecordLogin(const TLoginSubmission& Login, std::string_view LocalServer) {
    TRecordedLogin R;
    auto Refuse = [&R](std::string Why) {
        R.Error = std::move(Why);
        return R;
    };
    if (HasControlByte(Login.Target)) return Refuse("The address holds control characters.");
    const std::string Target = SiteAddressOfServed(Login.Target, LocalServer, true);
    // Control bytes are looked for again after the conversion, whose unescaping may bring them
    // back.
    if (!IsWebAddress(Target) || HasControlByte(Target))
        return Refuse("Only the login of a web address can be recorded.");
    if (HasControlByte(Login.Referer)) return Refuse("The referring address holds control characters.");
    const std::string Referer = SiteAddressOfServed(Login.Referer, LocalServer, false);
    if (HasControlByte(Referer)) return Refuse("The referring address holds control characters.");
    if (HasControlByte(Login.Cookies)) return Refuse("The cookies hold control characters.");
    std::string Text = Target, Secrets;
    if (Login.HasBody) {
        std::string Pairs, Kept, Error;
        if (!LoginBodyPairs(Login.Body, Login.ContentType, Pairs, Error)) return Refuse(Error);
        if (!TakeSecrets(Pairs, Login.SecretNames, Kept, Secrets))
            return Refuse("The form has too many password fields to be recorded.");
        // Kept carries placeholders where the password values were; the values themselves travel
        // apart in Secrets.
        Text += "\r\nPOST=" + Kept + "\r\nAdditional=ConvertPOSTToFileName";
    }
    Text += "\r\nReferer=" + Referer;
    if (!Login.Cookies.empty()) Text += "\r\nSetCookie=" + Login.Cookies;
    // The results are filled in after the last check, so a refusal returns its Error without Text
    // or Secrets.
    R.Recorded = true;
    R.Text = std::move(Text);
    R.Secrets = std::move(Secrets);
    return R;
}

}  // namespace tw
