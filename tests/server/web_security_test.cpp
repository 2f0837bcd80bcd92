// Host names, form fields, credentials and the proof a command needs.
#include <gtest/gtest.h>

#include "server/web_request.h"
#include "foundation/encodings.h"
#include "foundation/password_hash.h"
#include "platform/digest.h"
#include "server/web_security.h"

namespace tw::web {
namespace {

// Plain strings, with no sockets, check what is decided before a request is served: which host it
// named, what a form field holds, whether a command may run and whether credentials match.
// ClassifyHost sorts a Host value by name, port and whether the client is local. CommandAllowed
// then wants several things right at once, and works on a TRequest filled by ParseRequestHead. The
// password check remembers a match, so the rows of the last table depend on their order.
TEST(WebClassifyHost, Names) {
    struct Case {
        const char* Host;
        bool Local;
        THostKind Want;
    };
    // For a local client, localhost means the own pages and an address in numbers, or no host, the
    // stored files. Other names are foreign, because a name from outside can be made to resolve to
    // this machine. The port must be present and be the server's own.
    const Case Cases[] = {
        {"localhost:8000", true, THostKind::Pages},
        {"LOCALHOST:8000", true, THostKind::Pages},
        {"127.0.0.1:8000", true, THostKind::Store},
        {"[::1]:8000", true, THostKind::Store},
        {"", true, THostKind::Store},
        {"localhost", true, THostKind::Foreign},  // not our port
        {"localhost:80", true, THostKind::Foreign},
        {"localhost.:8000", true, THostKind::Foreign},
        {"evil.example:8000", true, THostKind::Foreign},
        {"127.0.0.1:8001", true, THostKind::Foreign},
        {"127.0.0.1:8000x", true, THostKind::Foreign},
        {"::1:8000", true, THostKind::Foreign},
        {"[::1", true, THostKind::Foreign},
        {"192.168.1.5:8000", true, THostKind::Store},
        {"mypc.lan:8000", false, THostKind::Store},  // remote clients give credentials
        {"localhost:8000", false, THostKind::Pages},
    };
    for (const Case& C : Cases) EXPECT_EQ(ClassifyHost(C.Host, C.Local, 8000), C.Want) << C.Host;
    // 80 is the default port of http, so a host without a port means 80, and the origin is written
    // without it.
    EXPECT_EQ(ClassifyHost("localhost", true, 80), THostKind::Pages);
    EXPECT_EQ(PagesOrigin(80), "http://localhost");
    EXPECT_EQ(StoreOrigin(8000), "http://127.0.0.1:8000");
}

TEST(WebFormField, Values) {
    // %2B stands for a real plus and a bare + for a blank. The blanks have to be put in before the
    // escapes are decoded, or the real plus would be lost.
    EXPECT_EQ(FormField("a=1&token=ab%2Bc+d&b=2", "token"), "ab+c d");
    // Only the whole name counts, so tokenx does not answer for token.
    EXPECT_EQ(FormField("tokenx=1&token=2", "token"), "2");
    EXPECT_EQ(FormField("a=1", "token"), "");
    EXPECT_EQ(FormField("token", "token"), "");
    // Escapes that are broken or cut off stay as they are instead of failing the field.
    EXPECT_EQ(FormField("token=%zz%4", "token"), "%zz%4");
}

TEST(WebCommandAllowed, Proofs) {
    const std::string Token = RunToken();
    ASSERT_EQ(Token.size(), 32u);
    // Head holds whole lines, each with its line end; the one added here closes the head. The body
    // is set by hand, so no length is needed.
    auto Req = [](std::string Method, std::string Head, std::string Body) {
        TRequest Q;
        ParseRequestHead(Method + " /nostartpage HTTP/1.1\r\n" + Head + "\r\n", Q);
        Q.Body = std::move(Body);
        return Q;
    };
    const std::string Host = "Host: localhost:9000\r\n";
    EXPECT_TRUE(CommandAllowed(Req("post", Host, "token=" + Token), true, 9000));
    // A header can carry the token in place of the form field, here with an empty body.
    EXPECT_TRUE(CommandAllowed(Req("post", Host + "x-tarnwell-token: " + Token + "\r\n", ""), true, 9000));
    // Origin and Sec-Fetch-Site may be missing, but when they are sent they must name the own
    // pages.
    EXPECT_TRUE(CommandAllowed(Req("post", Host + "Origin: http://localhost:9000\r\nSec-Fetch-Site: same-origin\r\n",
                                   "token=" + Token),
                               true, 9000));
    // Each refusal from here on breaks one condition and keeps the others right, so a failing line
    // tells which check was lost.
    EXPECT_FALSE(CommandAllowed(Req("get", Host, "token=" + Token), true, 9000));
    EXPECT_FALSE(CommandAllowed(Req("post", Host, "token=" + Token), false, 9000));
    EXPECT_FALSE(CommandAllowed(Req("post", "Host: 127.0.0.1:9000\r\n", "token=" + Token), true, 9000));
    EXPECT_FALSE(CommandAllowed(Req("post", Host + "Origin: http://127.0.0.1:9000\r\n", "token=" + Token), true, 9000));
    EXPECT_FALSE(CommandAllowed(Req("post", Host + "Sec-Fetch-Site: same-site\r\n", "token=" + Token), true, 9000));
    // One character short: a part of the token must not pass.
    EXPECT_FALSE(CommandAllowed(Req("post", Host, "token=" + Token.substr(1)), true, 9000));
    EXPECT_FALSE(CommandAllowed(Req("post", Host, ""), true, 9000));
}

TEST(WebCredentials, BasicForms) {
    EXPECT_EQ(BasicCredential("user", "pw"), "dXNlcjpwdw==");
    TRequest Q;
    // The scheme is matched in any case, and the blanks around the credential are dropped.
    ParseRequestHead("GET / HTTP/1.1\r\nAuthorization:   BASIC   dXNlcjpwdw==  \r\n\r\n", Q);
    EXPECT_EQ(RequestCredential(Q), "dXNlcjpwdw==");
    EXPECT_TRUE(CredentialMatches(RequestCredential(Q), "dXNlcjpwdw=="));
    EXPECT_FALSE(CredentialMatches("", ""));  // no credential set: nothing matches
    EXPECT_FALSE(CredentialMatches("dXNlcjpwdw=", "dXNlcjpwdw=="));
}

// A stored hash of the program's form with few iterations, so that the table runs fast.
std::string LightHash(std::string_view Password, std::string_view Salt) {
    // Four parts with $ between them: the method, the rounds, the salt in hex and the 32-byte key
    // in hex. The rounds stand in the text, so 1000 works where real hashes take more.
    return "pbkdf2-sha256$1000$" + DigestToHex(Salt) + "$" + DigestToHex(Pbkdf2Sha256(Password, Salt, 1000, 32));
}

TEST(WebCredentials, TheServerPasswordIsCheckedAgainstItsHash) {
    // The password holds a colon, so the credential has to be split at its first colon only; a
    // split at the last would compare "s3cret" or "x".
    const std::string Hash = LightHash("s3cret:x", "salt-one");
    ASSERT_TRUE(IsPasswordHash(Hash));
    struct Row {
        const char* Name;
        std::string Given, User, Hash;
        bool Match;
    } Rows[] = {
        {"right user and password", BasicCredential("admin", "s3cret:x"), "admin", Hash, true},
        {"wrong password", BasicCredential("admin", "s3cret:y"), "admin", Hash, false},
        {"password cut at its colon", BasicCredential("admin", "s3cret"), "admin", Hash, false},
        {"wrong user", BasicCredential("Admin", "s3cret:x"), "admin", Hash, false},
        {"no credential", "", "admin", Hash, false},
        {"not Base64", "%%%%", "admin", Hash, false},
        {"no colon", Base64Encode("admins3cret:x"), "admin", Hash, false},
        {"no user set", BasicCredential("", "s3cret:x"), "", Hash, false},
        {"a stored password that is no hash never matches", BasicCredential("admin", "plain"), "admin", "plain",
         false},
        {"no password set", BasicCredential("admin", ""), "admin", "", false},
        // After a match is remembered, other credentials are still checked in full.
        {"right again", BasicCredential("admin", "s3cret:x"), "admin", Hash, true},
        {"wrong after a match", BasicCredential("admin", "wrong"), "admin", Hash, false},
        {"the remembered credential for another hash", BasicCredential("admin", "s3cret:x"), "admin",
         LightHash("other", "salt-two"), false},
        {"a real stored hash", BasicCredential("admin", "pw"), "admin", HashProtectionPassword("pw"), true},
    };
    // The rows run in order within one process: the ones after a match show that a remembered
    // success covers neither another password nor another hash.
    for (const Row& R : Rows) EXPECT_EQ(ServerCredentialMatches(R.Given, R.User, R.Hash), R.Match) << R.Name;
}

}  // namespace
}  // namespace tw::web
