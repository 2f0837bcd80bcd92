// The website password wizard without its window: which address it probes, what a 401 reply
// asks for, and the text a recorded login becomes.
//
// The recorded text is the address the form is sent to, then one option per line: "POST=" with
// the submitted pairs and "Additional=ConvertPOSTToFileName" when the navigation carried a
// body, "Referer=" with the page that held the form (possibly empty), and "SetCookie=" with the
// browser's cookies for the address when there are any; lines end in CR LF, the last one
// without. The values of the form's password fields never enter the lines: each is a
// placeholder there, and the values go to the project apart from them (its PostPsws), so the
// engine can send them without the lines holding them. Everything recorded comes from a page: a value holding a line break, a file upload
// and addresses or cookies with control characters are refused, and the pairs are re-encoded
// as application/x-www-form-urlencoded text, so no value can add an option line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The address probed for StartUrl: an address holding a URL macro ("{:") loses everything from
// the macro on and then everything after the last "/" of what is left; others stay as they are.
std::string PasswordProbeAddress(std::string_view StartUrl);

// The site root of Url: up to and including the first "/" at or after the ninth character, or
// the whole address when there is none.
std::string SiteHomeAddress(std::string_view Url);

// True when the reply header of a 401 asks for NTLM (the domain is asked for then).
bool ReplyAsksForNtlm(std::string_view ReplyHeader);

// The user name the project takes: "<domain>\<user>" when a domain was given.
std::string CredentialsUserName(std::string_view Domain, std::string_view User);

// The pairs of a submitted body as urlencoded text (multipart rebuilt part by part); false with
// Error for a file part, a value holding a line break or a body that cannot be read.
bool LoginBodyPairs(std::string_view Body, std::string_view ContentType, std::string& Pairs,
                    std::string& Error);

// An address the program's own web server served ("http://127.0.0.1:<port>/...") as the site's
// own address; others as given. With CutRelay a relayed address ("<server>/https://...") is the
// text after the server's slash.
std::string SiteAddressOfServed(std::string_view Url, std::string_view LocalServer, bool CutRelay);

// One cookie of the browser's store.
struct TBrowserCookie {
    std::string Name, Value;
    std::string Domain;  // ".example.com" for a domain cookie, "example.com" host-only
    std::string Path;    // empty: "/"
    bool Secure = false;
};
// The Cookie text the browser would send to Url ("a=1; b=2"): domain, path and secure rules,
// longer paths first; empty when none applies.
std::string CookieTextFor(const std::vector<TBrowserCookie>& Cookies, std::string_view Url);

// A login as the browser page saw it.
struct TLoginSubmission {
    std::string Target;       // the address navigated or posted to
    std::string Referer;      // the page's location; may be empty
    bool HasBody = false;     // the navigation carried a body (even an empty one)
    std::string Body;
    std::string ContentType;  // the body's type; empty: told by the body
    std::string Cookies;      // CookieTextFor the target
    std::vector<std::string> SecretNames;  // the names of the form's password fields
};

struct TRecordedLogin {
    bool Recorded = false;
    std::string Error;    // why not, for the user
    // The lines the project takes, shown to the user as they are: each non-empty value of a
    // password field is a placeholder there (see PutPostSecrets, store/project.h).
    std::string Text;
    std::string Secrets;  // the project's PostPsws: the values the placeholders stand for
};

// The recorded text of Login. LocalServer is the program's own web server
// ("http://127.0.0.1:<port>"; empty when it does not run).
TRecordedLogin RecordLogin(const TLoginSubmission& Login, std::string_view LocalServer);

}  // namespace tw
