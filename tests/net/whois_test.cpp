/*
 * Tests the whois client from its parts up to whole lookups: configuration text and the shipped
 * suffix table, server names and referrals, fields read from answers, then conversations over
 * loopback connections. For the last group one python3 process plays several servers on 127.0.0.x
 * addresses, all on one port, and logs the questions it receives. A lookup is judged by the fields
 * it ends with and by the exact list of servers and questions that led there. That log keeps
 * growing through the suite, so a test notes its length first and looks at what follows.
 */
#include "net/whois.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/dns.h"
#include "net/support/servers.h"
#include "platform/digest.h"
#include "support/test_support.h"

namespace {

using tw::TWhoisFields;

// ---- Configuration and the shipped table ----

TEST(WhoisConfig, ParsesServersAndRows) {
    // The text mixes both line ends, spaces around "=", tabs and trailing comments. Of the four
    // suffix rows, ".bad" has no server and ".hash" has a comment in its place, so both are
    // dropped and two rows remain in their written order.
    const tw::TWhoisConfig c = tw::ParseWhoisConfig(
        "; comment\r\n"
        "[servers]\n"
        "first = one.test:4343\n"
        "second=two.test\n"
        "tld-prefix=nic.\n"
        "[suffixes]\n"
        ".co.uk     uk.test      # second level\n"
        ".uk\tuk2.test\n"
        ".bad\n"
        ".hash      # nothing but a comment\n"
        "\n");
    // The port stays part of the text here; SplitWhoisServer takes it apart later.
    EXPECT_EQ(c.FirstServer, "one.test:4343");
    EXPECT_EQ(c.SecondServer, "two.test");
    EXPECT_EQ(c.TldServerPrefix, "nic.");
    ASSERT_EQ(c.Table.size(), 2u);
    EXPECT_EQ(c.Table[0].Suffix, ".co.uk");
    EXPECT_EQ(c.Table[0].Server, "uk.test");
    EXPECT_EQ(c.Table[1].Suffix, ".uk");
    EXPECT_EQ(c.Table[1].Server, "uk2.test");
}

// The data file: 199 rows, 163 of one label and 36 of more; a longer suffix always stands
// before the shorter one it ends with, so that the first match is the most specific.
TEST(WhoisConfig, ShippedTable) {
    const tw::TWhoisConfig& c = tw::DefaultWhoisConfig();
    ASSERT_EQ(c.Table.size(), 199u);
    int oneLabel = 0;
    for (std::size_t i = 0; i < c.Table.size(); ++i) {
        const std::string& s = c.Table[i].Suffix;
        ASSERT_TRUE(s.size() > 1 && s[0] == '.') << s;
        // The search starts behind the leading dot: ".uk" has no further dot and counts as one
        // label, while ".co.uk" has one at index 3 and does not.
        if (s.find('.', 1) == std::string::npos) ++oneLabel;
        // Compares a row with all rows before it. For 199 rows that is 199 * 198 / 2 = 19701
        // pairs, few enough for a plain double loop.
        for (std::size_t j = 0; j < i; ++j) {
            const std::string& earlier = c.Table[j].Suffix;
            EXPECT_FALSE(s.size() > earlier.size() && s.ends_with(earlier))
                << s << " comes after " << earlier << " and can never match";
        }
    }
    EXPECT_EQ(oneLabel, 163);
    EXPECT_FALSE(c.FirstServer.empty());
    EXPECT_FALSE(c.SecondServer.empty());

    // "oxford.ac.uk" and "shop.co.uk" get different servers although both end in ".uk", so the
    // longer suffix must win. "fooco.uk" ends in "co.uk" but not in ".co.uk", so it has to fall
    // through to the ".uk" row. Upper case must not matter.
    const struct {
        const char* domain;
        const char* server;
    } cases[] = {
        {"example.com", "whois.verisign-grs.com"},
        {"EXAMPLE.DE", "whois.denic.de"},
        {"shop.co.uk", "whois.nic.uk"},
        {"oxford.ac.uk", "whois.ja.net"},
        {"firm.uk.com", "whois.centralnic.com"},
        {"firm.co.za", "whois.registry.net.za"},
        {"xn--d1acufc.xn--p1ai", "whois.tcinet.ru"},
        {"example.org", ""},  // no row for .org: the chain goes on
        {"com", ""},          // a suffix matches only after a dot
        {"fooco.uk", "whois.nic.uk"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(tw::WhoisServerForDomain(c.Table, t.domain), t.server) << t.domain;
}

TEST(WhoisConfig, ServerNamesAndReferrals) {
    // Without a port the given default of 43 applies. Ports run from 1 to 65535, so 0 and 65536
    // are both refused, as are an empty port and one with a letter in it. Spaces around the name
    // are dropped, but white space or line ends inside it refuse the whole text.
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } servers[] = {
        {"whois.test", true, "whois.test", 43},
        {" whois.test:4343 ", true, "whois.test", 4343},
        {"127.0.0.2:1", true, "127.0.0.2", 1},
        {"whois.test:0", false, "", 0},
        {"whois.test:65536", false, "", 0},
        {"whois.test:", false, "", 0},
        {"whois.test:12a", false, "", 0},
        {"who is.test", false, "", 0},
        {"", false, "", 0},
        {"evil.test\r\nQUIT", false, "", 0},
    };
    for (const auto& s : servers) {
        std::string host;
        int port = 0;
        EXPECT_EQ(tw::SplitWhoisServer(s.text, 43, host, port), s.ok) << s.text;
        // After a refusal the test makes no demand on host and port, so callers should look at the
        // result first.
        if (s.ok) {
            EXPECT_EQ(host, s.host) << s.text;
            EXPECT_EQ(port, s.port) << s.text;
        }
    }
    // A referral comes from a remote answer and is read more strictly than a configured name: a
    // port, a scheme other than whois or an inner space makes it an empty string. The letter case
    // is kept.
    const struct {
        const char* referral;
        const char* host;
    } referrals[] = {
        {"whois.registrar.test", "whois.registrar.test"},
        {"  Whois.Registrar.Test  ", "Whois.Registrar.Test"},
        {"whois://whois.registrar.test/", "whois.registrar.test"},
        {"whois.registrar.test:4321", ""},  // an answer does not pick our port
        {"rwhois://whois.registrar.test:4321", ""},
        {"http://www.registrar.test/whois", ""},
        {"", ""},
        {"two words", ""},
    };
    for (const auto& r : referrals)
        EXPECT_EQ(tw::WhoisReferralHost(r.referral), r.host) << r.referral;
}

// ---- Reading answers ----

TEST(WhoisAnswer, LineEnds) {
    // It is all or nothing: one "\r\n" anywhere leaves the text as it is, so the bare line feed
    // after "b" in the second case survives.
    EXPECT_EQ(tw::NormalizeWhoisLineEnds("a\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(tw::NormalizeWhoisLineEnds("a\r\nb\n"), "a\r\nb\n");  // has "\r\n": kept
    EXPECT_EQ(tw::NormalizeWhoisLineEnds(""), "");
    EXPECT_EQ(tw::NormalizeWhoisLineEnds("\n\n"), "\r\n\r\n");
}

// The referral has three outcomes that callers must tell apart: nullopt when no referral line was
// found, an empty string when the line has no value, and otherwise the server. A record of the
// asked domain wins over one of another name, even when the other comes first.
TEST(WhoisAnswer, Referrals) {
    const struct {
        const char* answer;
        const char* domain;
        std::optional<std::string> referral;
        const char* registrar;
        const char* nameServer;
        const char* what;
    } cases[] = {
        {"No match for \"X.COM\".\r\n", "x.com", std::nullopt, "", "", "no referral"},
        {"   Domain Name: EXAMPLE.COM\r\n"
         "   Registrar WHOIS Server: whois.registrar.test\r\n"
         "   Registrar: Example Registrar\r\n"
         "   Name Server: NS1.EXAMPLE.COM\r\n"
         "   Name Server: NS2.EXAMPLE.COM\r\n",
         "example.com", "whois.registrar.test", "Example Registrar", "NS1.EXAMPLE.COM",
         "the domain's record"},
        {"Server Name: EXAMPLE.COM.EVIL.TEST\r\n"
         "Whois Server: whois.evil.test\r\n"
         "Registrar: Evil\r\n"
         "\r\n"
         "Domain Name: EXAMPLE.COM\r\n"
         "Whois Server: whois.good.test\r\n"
         "Registrar: Good\r\n"
         "Name Server: ns.good.test\r\n",
         "example.com", "whois.good.test", "Good", "ns.good.test",
         "two records, the first for another name"},
        {"Domain Name: OTHER.COM\r\nWhois Server: one.test\r\n"
         "Domain Name: THIRD.COM\r\nWhois Server: two.test\r\n",
         "example.com", "two.test", "", "", "records of other domains: the last referral"},
        {"Whois Server: early.test\r\nDomain Name: EXAMPLE.COM\r\n", "example.com", "early.test",
         "", "", "no record label before the line"},
        {"Domain Name: EXAMPLE.COM\r\nWHOIS SERVER:\r\nRegistrar: R\r\n", "example.com", "", "R",
         "", "an empty referral"},
        {"Domain Name: EXAMPLE.COM\nWhois Server: lf.test\nRegistrar: R\n", "example.com",
         "lf.test", "R", "", "bare line feeds end a value too"},
    };
    for (const auto& c : cases) {
        // Starts empty for every case, because a field that is already set is not overwritten.
        TWhoisFields f;
        EXPECT_EQ(tw::FindWhoisReferral(c.answer, c.domain, f), c.referral) << c.what;
        EXPECT_EQ(f.Registrar, c.registrar) << c.what;
        EXPECT_EQ(f.NameServer, c.nameServer) << c.what;
        // ResultText must be filled exactly when both registrar and name server were found. The
        // stars test the first character: with registrar "R" and name server "" the right side is
        // true, so ResultText has to be empty.
        EXPECT_EQ(f.ResultText.empty(), !(*c.registrar && *c.nameServer)) << c.what;
    }
}

// In a registrant block the label is dropped and the value kept, so "Registrant Name: Jane Doe"
// adds "Jane Doe\r\n". Detail lines outside such a block, like "Phone: +1.555", are kept whole
// with their label. Values collected from lines with other endings still end in "\r\n".
TEST(WhoisAnswer, Fields) {
    const struct {
        const char* answer;
        const char* domain;
        const char* registrar;
        const char* nameServer;
        const char* registrant;
        const char* what;
    } cases[] = {
        {"Domain Name: example.com\r\n"
         "Registrar: Example Registrar, Inc.\r\n"
         "Registrant Name: Jane Doe\r\n"
         "Registrant Organization: Example Org\r\n"
         "Registrant Country: DE\r\n"
         "Admin Name: Admin Person\r\n"
         "\r\n"
         "Name Server: ns1.example.net\r\n"
         "Name Server: ns2.example.net\r\n",
         "example.com", "Example Registrar, Inc.", "ns1.example.net",
         "Jane Doe\r\nExample Org\r\nDE\r\nAdmin Person\r\n", "registrar style"},
        {"Domain: example.de\r\n"
         "Nserver: ns1.example.de\r\n"
         "Status: connect\r\n"
         "Changed: 2020-01-01\r\n",
         "example.de", "", "ns1.example.de", "", "registry style"},
        {"    Domain name:\r\n"
         "        example.co.uk\r\n"
         "\r\n"
         "    Registrant:\r\n"
         "        Example Ltd\r\n"
         "\r\n"
         "    Registrar:\r\n"
         "        Foo Ltd [Tag = FOO]\r\n"
         "\r\n"
         "    Name servers:\r\n"
         "        ns1.foo.test\r\n",
         "example.co.uk", "Foo Ltd [Tag = FOO]", "ns1.foo.test", "Example Ltd\r\n",
         "values on the next line"},
        {"Domain Name: example.com\r\n"
         "Domain Status: ok\r\n"
         "Registrar: First\r\n"
         "Domain Name: other.com\r\n"
         "Registrar: Second\r\n"
         "Name Server: ns.other.com\r\n",
         "example.com", "First", "", "", "another domain's lines end the extraction"},
        {"Domain Name: .EXAMPLE.COM\r\n"
         "Registrar.....: Dots Registrar\r\n"
         "Created......: 2001-01-01\r\n"
         "Phone: +1.555\r\n",
         "example.com", "Dots Registrar", "", "Created......: 2001-01-01\r\nPhone: +1.555\r\n",
         "\":\" before \"...\", leading dots of the name, detail lines"},
        {"Registrant: A\r\n"
         "x: one\r\n"
         "Registrant: B\r\n"
         "y: two\r\n"
         "\r\n",
         "example.com", "", "", "A\r\none\r\nB\r\ntwo\r\n", "a block is added once"},
        {"Name Server: ns1.x.test\rRegistrar: CR\r\n", "x.test", "CR", "ns1.x.test", "",
         "a lone carriage return ends a line"},
    };
    for (const auto& c : cases) {
        TWhoisFields f;
        tw::ExtractWhoisFields(c.answer, c.domain, f);
        EXPECT_EQ(f.Registrar, c.registrar) << c.what;
        EXPECT_EQ(f.NameServer, c.nameServer) << c.what;
        EXPECT_EQ(f.Registrant, c.registrant) << c.what;
    }
}

// One TWhoisFields passes through four answers, as in a lookup that asks several servers, so the
// steps depend on their order. ResultText moves on when an answer completes something new: first
// the pair of registrar and name server, then the registrant. The last answer finds all of them
// set and changes nothing.
TEST(WhoisAnswer, ResultTextIsTheAnswerThatCompletedFields) {
    TWhoisFields f;
    tw::ExtractWhoisFields("Registrar: R\r\n", "x.com", f);
    EXPECT_EQ(f.ResultText, "");  // registrar alone completes nothing
    tw::ExtractWhoisFields("Name Server: ns.x.com\r\n", "x.com", f);
    EXPECT_EQ(f.ResultText, "Name Server: ns.x.com\r\n");
    tw::ExtractWhoisFields("Registrant: Z\r\n", "x.com", f);
    EXPECT_EQ(f.ResultText, "Registrant: Z\r\n");
    tw::ExtractWhoisFields("Registrant: Y\r\nRegistrar: Q\r\n", "x.com", f);
    EXPECT_EQ(f.ResultText, "Registrant: Z\r\n");  // nothing new completed
    EXPECT_EQ(f.Registrar, "R");                   // a set field stays
}

// Answers built to make a careless scan quadratic: many labels on one line, many registrant
// lines in one block. Both must finish promptly (checked only by the test's own time limit).
TEST(WhoisAnswer, HostileShapesStayLinear) {
    // The piece is 25 bytes long, so this is a single line of 1,000,000 bytes and then 100,000
    // spaces, without a line end. A scan that ran to the end of the line for each label would do
    // so tens of thousands of times.
    std::string oneLine;
    for (int i = 0; i < 40000; ++i) oneLine += "domain name:whois server:";
    oneLine += std::string(100000, ' ');
    TWhoisFields f;
    // Just the presence of a referral is checked, not its text.
    EXPECT_TRUE(tw::FindWhoisReferral(oneLine, "x.com", f).has_value());
    std::string block;
    for (int i = 0; i < 40000; ++i) block += "registrant:a\nb: c\n";
    tw::ExtractWhoisFields(block, "x.com", f);
    // The block is 40000 * 18 = 720,000 bytes, so the limit is 2,880,000. If each registrant line
    // added the rest of the block again, the result would go far beyond that.
    EXPECT_LT(f.Registrant.size(), 4 * block.size());
}

// ---- Against scripted servers ----

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // The escape takes six characters and the closing zero one, so eight are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// What one address says: a question is looked up by its exact text, and one without an entry gets
// the fallback. Fallbacks that start with "@" ask the script for a behaviour instead of a text, as
// Servers() does for the timeout and size tests.
struct FakeServer {
    std::map<std::string, std::string> answers;
    std::string fallback = "No match.\r\n";
};

// Scripted whois servers on several loopback addresses, all on one port.
class FakeWhois {
public:
    // Writes the script's configuration, starts it and waits for the port number it leaves in a
    // file. A constructor has no result to return, so a failed start shows as Port() still being
    // 0, which the fixture's SetUp checks.
    explicit FakeWhois(const std::map<std::string, FakeServer>& servers) {
        std::string json = "{\"port_file\": " + JsonString(dir_.str() + "/port") +
                           ", \"log\": " + JsonString(Log()) + ", \"servers\": {";
        // The comma goes before an entry, not after it, because JSON allows none behind the last
        // one. The flag a1 does the same for the answers.
        bool first = true;
        for (const auto& [address, server] : servers) {
            json += (first ? "" : ", ") + JsonString(address) + ": {\"answers\": {";
            first = false;
            bool a1 = true;
            for (const auto& [q, a] : server.answers) {
                json += (a1 ? "" : ", ") + JsonString(q) + ": " + JsonString(a);
                a1 = false;
            }
            json += "}, \"default\": " + JsonString(server.fallback) + "}";
        }
        json += "}}";
        twtest::WriteFileBytes(dir_.path() / "config.json", json);
        proc_.Start({"/usr/bin/python3", std::string(TW_TEST_SCRIPTS) + "/fake_whois.py",
                     dir_.str() + "/config.json"},
                    dir_.str() + "/stderr");
        // Up to 200 tries 50 ms apart give the script about ten seconds. The file is opened afresh
        // each time, and a missing or still empty one leaves port_ at 0, so the loop goes on.
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::ifstream in(dir_.str() + "/port");
            if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    int Port() const { return port_; }
    std::string Log() const { return dir_.str() + "/asked"; }
    // "address question" of each question, in order.
    std::vector<std::string> Asked() const { return Column(false); }
    // The raw question lines as received.
    std::vector<std::string> RawLines() const { return Column(true); }
    std::string Errors() const { return twtest::ReadFileBytes(dir_.path() / "stderr"); }

private:
    std::vector<std::string> Column(bool raw) const {
        std::vector<std::string> out;
        std::ifstream in(Log());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t t1 = line.find('\t');
            const std::size_t t2 = line.find('\t', t1 + 1);
            // When the first tab is missing, t1 + 1 wraps to 0 and the second search just starts
            // at the front, so testing both afterwards is enough.
            if (t1 == std::string::npos || t2 == std::string::npos) continue;
            if (raw) {
                std::string bytes;
                const std::string hex = line.substr(t2 + 1);
                // The bound i + 1 keeps a lone last digit from being read as a pair.
                for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                out.push_back(bytes);
            } else {
                out.push_back(line.substr(0, t1) + " " + line.substr(t1 + 1, t2 - t1 - 1));
            }
        }
        return out;
    }

    // Members are destroyed in reverse order, so proc_ goes before the folder its script reads and
    // writes.
    twtest::TempDir dir_;
    twtest::ChildProcess proc_;
    int port_ = 0;
};

// A registry's short record: it has a registrar and a name server but no registrant, and refers to
// 127.0.0.6. Its registrar differs from the one in kThick, so a lookup that kept these values
// would fail in Chains.
const std::string kThin =
    "   Domain Name: EXAMPLE.COM\r\n"
    "   Registry Domain ID: 2336799_DOMAIN_COM-VRSN\r\n"
    "   Registrar WHOIS Server: 127.0.0.6\r\n"
    "   Registrar: RESERVED-Internet Assigned Numbers Authority\r\n"
    "   Name Server: A.IANA-SERVERS.NET\r\n"
    "   Name Server: B.IANA-SERVERS.NET\r\n";
const std::string kThick =
    "Domain Name: example.com\r\n"
    "Registrar WHOIS Server: 127.0.0.6\r\n"
    "Registrar: Example Registrar, Inc.\r\n"
    "Registrant Name: Jane Doe\r\n"
    "Registrant Organization: Example Org\r\n"
    "Registrant Country: DE\r\n"
    "Admin Name: Admin Person\r\n"
    "\r\n"
    "Name Server: ns1.example.net\r\n"
    ">>> Last update of WHOIS database: 2026-12-01T00:00:00Z <<<\r\n";
// The same record for two.com, served by 127.0.0.7.
const std::string kThickTwo =
    "Domain Name: TWO.COM\r\n"
    "Registrar WHOIS Server: 127.0.0.7\r\n"
    "Registrar: Example Registrar, Inc.\r\n"
    "Registrant Name: Jane Doe\r\n"
    "Registrant Organization: Example Org\r\n"
    "Registrant Country: DE\r\n"
    "Admin Name: Admin Person\r\n"
    "\r\n"
    "Name Server: ns1.example.net\r\n";
// Has neither carriage returns nor a referral. "person" is not a registrant label, so its line is
// expected whole in the registrant text, with "\r\n" at its end.
const std::string kLineFeeds =
    "domain:      lf.com\n"
    "nserver:     ns1.lf.com\n"
    "nserver:     ns2.lf.com\n"
    "registrar:   LF Registrar\n"
    "person:      Lee Fox\n"
    "\n";

// The first server is asked with "=" before the name, so its keys carry that sign, while the
// others are asked with the plain name. An address missing from this map has no scripted server.
std::map<std::string, FakeServer> Servers() {
    std::map<std::string, FakeServer> s;
    // The first registry server (exact-match questions).
    s["127.0.0.2"].answers = {
        {"=example.com", kThin},
        {"=two.com",
         "Server Name: TWO.COM.EVIL.TEST\r\nWhois Server: 127.0.0.8\r\n\r\n"
         "Domain Name: TWO.COM\r\nRegistrar WHOIS Server: 127.0.0.7\r\n"},
        {"=loop.com", "Domain Name: LOOP.COM\r\nWhois Server: 127.0.0.6\r\n"},
        // Asked again with the plain question it would refer on for ever.
        {"loop.com", "Domain Name: LOOP.COM\r\nWhois Server: 127.0.0.6\r\n"},
    };
    // The second fixed server.
    s["127.0.0.3"].answers = {{"lf.com", kLineFeeds}};
    // The suffix table's server for ".example" and the tld server "tld.example".
    s["127.0.0.4"];
    // Naming the address is enough to create its entry, which then gives the standard "No match."
    // to any question.
    s["127.0.0.5"];
    // Registrars.
    s["127.0.0.6"].answers = {
        {"example.com", kThick},
        {"loop.com", "Domain Name: loop.com\r\nWhois Server: 127.0.0.2\r\n"},
    };
    s["127.0.0.7"].answers = {{"two.com", kThickTwo}};
    // Reached if the client follows the referral of the first record in the answer for two.com,
    // which belongs to another name. The registrar "Evil" would then show the mistake.
    s["127.0.0.8"].fallback = "Domain Name: two.com\r\nRegistrar: Evil\r\n";
    s["127.0.0.9"].fallback = "@silent";
    s["127.0.0.10"].fallback = "@huge:200000";
    return s;
}

// Shares one set of servers among its tests and gives each of them a stubbed resolver and an empty
// address cache. Since the question log is shared too, tests read it through AskedNow.
class WhoisServers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake_ = new FakeWhois(Servers()); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with port
        // 0.
        ASSERT_NE(fake_->Port(), 0) << "the python3 whois servers did not start: "
                                    << fake_->Errors();
        // Cleared here and again in TearDown, so that an address found with one resolver is not
        // used under another.
        tw::dns_testing::ClearCache();
        // "tld.example" is the one name with an address. Any other, such as "tld.com" in the
        // loop.com case, counts as not found and the lookup has to move on without it.
        tw::dns_testing::SetResolver([](const std::string& host) {
            if (host == "tld.example") return tw::ParseIpv4("127.0.0.5");
            return tw::kNoAddress;
        });
        asked0_ = fake_->Asked().size();
    }
    void TearDown() override {
        tw::dns_testing::SetResolver({});
        tw::dns_testing::ClearCache();
    }

    // The chain built from this is first server, second server, the table's server for the suffix,
    // then the prefix joined to the top label: "tld." and "example" give "tld.example". The
    // addresses carry no port of their own, so Port applies to them all.
    static tw::TWhoisConfig Config() {
        tw::TWhoisConfig c;
        c.FirstServer = "127.0.0.2";
        c.SecondServer = "127.0.0.3";
        c.TldServerPrefix = "tld.";
        c.Port = fake_->Port();
        c.TimeoutMs = 3000;
        c.Table = {{".example", "127.0.0.4"}};
        return c;
    }
    // The questions asked since the test began.
    std::vector<std::string> AskedNow() const {
        // Reads the whole log again and drops the first asked0_ entries, which relies on the log
        // never getting shorter.
        const auto all = fake_->Asked();
        return std::vector<std::string>(all.begin() + static_cast<long>(asked0_), all.end());
    }

    // Collects the events of one lookup. The callbacks hold it by reference, so it must live as
    // long as the lookup can still fire them.
    struct Run {
        bool done = false;
        std::vector<std::string> logs;
        std::vector<int> progress;
    };
    // Looks the URL up and waits for the end.
    static void LookupAndWait(tw::THTTPWhois& w, const std::string& url, Run& run) {
        // The callbacks are set before Lookup so that its very first log line and progress value
        // are recorded too.
        w.OnDone = [&run](tw::THTTPWhois*) { run.done = true; };
        w.OnProgress = [&run](tw::THTTPWhois* s) { run.progress.push_back(s->Progress()); };
        w.OnLog = [&run](tw::THTTPWhois*, const std::string& t, int, int) { run.logs.push_back(t); };
        w.Lookup(url);
        EXPECT_TRUE(twtest::PumpUntil([&run] { return run.done; }, 20000)) << url;
    }

    static FakeWhois* fake_;
    std::size_t asked0_ = 0;
};
FakeWhois* WhoisServers::fake_ = nullptr;

TEST_F(WhoisServers, Chains) {
    // The table below keeps pointers into this string, so it has to outlive the loop.
    const std::string na = tw::kWhoisNotAvailable;
    const struct {
        const char* url;
        std::vector<std::string> asked;
        const char* registrar;
        const char* nameServer;
        const char* registrant;
        const char* server;
        const char* hostName;
        int progress;
        const char* what;
    } cases[] = {
        {"http://example.com/index.html",
         {"127.0.0.2 =example.com", "127.0.0.6 example.com"},
         "Example Registrar, Inc.", "ns1.example.net",
         "Jane Doe\r\nExample Org\r\nDE\r\nAdmin Person\r\n", "127.0.0.6", "example.com", 20,
         "a registry's referral to the registrar"},
        {"two.com",
         {"127.0.0.2 =two.com", "127.0.0.7 two.com"},
         "Example Registrar, Inc.", "ns1.example.net",
         "Jane Doe\r\nExample Org\r\nDE\r\nAdmin Person\r\n", "127.0.0.7", "two.com", 20,
         "two records: the referral of the asked domain's record"},
        {"http://lf.com:8080/",
         {"127.0.0.2 =lf.com", "127.0.0.3 lf.com"},
         "LF Registrar", "ns1.lf.com", "person:      Lee Fox\r\n", "127.0.0.3", "lf.com", 30,
         "an answer with bare line feeds"},
        {"loop.com",
         {"127.0.0.2 =loop.com", "127.0.0.6 loop.com", "127.0.0.3 loop.com"},
         na.c_str(), na.c_str(), na.c_str(), "tld.com", "com", 40,
         "a referral back to a server asked before ends the walk"},
        {"http://www.shop.example/",
         {"127.0.0.2 =www.shop.example", "127.0.0.3 www.shop.example",
          "127.0.0.4 www.shop.example", "127.0.0.5 www.shop.example", "127.0.0.2 =shop.example",
          "127.0.0.3 shop.example", "127.0.0.4 shop.example", "127.0.0.5 shop.example"},
         na.c_str(), na.c_str(), na.c_str(), "tld.example", "example", 90,
         "no server knows it: the whole chain, then the parent, never the top label"},
    };
    for (const auto& c : cases) {
        // The mark is moved for each case, because SetUp sets it once for the whole test.
        asked0_ = fake_->Asked().size();
        tw::THTTPWhois w(Config());
        Run run;
        LookupAndWait(w, c.url, run);
        EXPECT_EQ(AskedNow(), c.asked) << c.what;
        EXPECT_EQ(w.Registrar(), c.registrar) << c.what;
        EXPECT_EQ(w.NameServer(), c.nameServer) << c.what;
        EXPECT_EQ(w.Registrant(), c.registrant) << c.what;
        EXPECT_EQ(w.Server(), c.server) << c.what;
        EXPECT_EQ(w.HostName(), c.hostName) << c.what;
        // 10 at the start and 10 more after each answer that did not refer on.
        EXPECT_EQ(w.Progress(), c.progress) << c.what;
        EXPECT_EQ(run.progress.back(), c.progress) << c.what;
        EXPECT_EQ(run.logs.front(), "Connecting to 127.0.0.2") << c.what;
    }
}

// The server sends bare line feeds, so both texts must equal the normalized form and not the bytes
// on the wire. The lookup ends at the second server, where Stage gives 1.
TEST_F(WhoisServers, ResultTextAndLineEnds) {
    tw::THTTPWhois w(Config());
    Run run;
    LookupAndWait(w, "lf.com", run);
    EXPECT_EQ(w.ResultText(), tw::NormalizeWhoisLineEnds(kLineFeeds));
    EXPECT_EQ(w.Answer(), tw::NormalizeWhoisLineEnds(kLineFeeds));
    EXPECT_EQ(w.Stage(), 1);
}

// A server that accepts the question but stays silent must cost one timeout and no more: the walk
// goes on to the second server and still finds the record. The short limit of 300 ms keeps the
// test quick.
TEST_F(WhoisServers, SilentServerTimesOut) {
    tw::TWhoisConfig c = Config();
    c.FirstServer = "127.0.0.9";
    c.TimeoutMs = 300;
    tw::THTTPWhois w(c);
    Run run;
    LookupAndWait(w, "lf.com", run);
    const auto asked = AskedNow();
    // Fatal, because the next lines index the first two entries.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "127.0.0.9 =lf.com");
    EXPECT_EQ(asked[1], "127.0.0.3 lf.com");
    EXPECT_EQ(w.Registrar(), "LF Registrar");
    EXPECT_NE(std::find(run.logs.begin(), run.logs.end(), "No answer from 127.0.0.9 in time."),
              run.logs.end());
}

TEST_F(WhoisServers, FreeingTheObjectFromAnEventStopsEverything) {
    auto* w = new tw::THTTPWhois(Config());
    bool freed = false;
    w->OnProgress = [&](tw::THTTPWhois* s) {
        if (s->Progress() == 30) {
            delete s;
            freed = true;
        }
    };
    w->OnDone = [](tw::THTTPWhois*) { ADD_FAILURE() << "no end after the object was freed"; };
    w->Lookup("www.shop.example");
    ASSERT_TRUE(twtest::PumpUntil([&] { return freed; }, 10000));
    // Gives leftover events time to show themselves. The full chain for this name has eight
    // questions, so a count of two proves that the walk stopped.
    twtest::PumpFor(300);
    EXPECT_EQ(AskedNow().size(), 2u);
}

// The URL carries a user, a port and a path around the address, and the host alone must reach both
// the posted message and the whois question. The message number is the caller's own and comes back
// unchanged.
TEST_F(WhoisServers, LookupPostsTheHostAddressToTheWindow) {
    tw::WParam got = 0;
    tw::MsgId gotMsg = 0;
    tw::MessageTarget window([&](tw::MsgId m, tw::WParam wp, tw::LParam) -> tw::LResult {
        gotMsg = m;
        got = wp;
        return 0;
    });
    tw::THTTPWhois w(Config());
    bool done = false;
    w.OnDone = [&](tw::THTTPWhois*) { done = true; };
    w.Lookup("http://user@127.0.0.77:8080/a/b", window.handle(), 0x8026);
    // Waits for both, since the test assumes no order between the posted address and the end of
    // the lookup.
    ASSERT_TRUE(twtest::PumpUntil([&] { return done && gotMsg != 0; }, 20000));
    EXPECT_EQ(gotMsg, 0x8026u);
    EXPECT_EQ(static_cast<tw::Ipv4Address>(got), tw::ParseIpv4("127.0.0.77"));
    EXPECT_EQ(AskedNow().front(), "127.0.0.2 =127.0.0.77");
}

// One question to one server: the answer as the server sent it, or what could be had.
TEST_F(WhoisServers, Connection) {
    const int port = fake_->Port();
    // Nothing is expected to listen on this port, so connecting to it fails.
    const int closed = twtest::FreeLoopbackPort();
    // Two kinds of failure are kept apart. A question that is empty or holds a line end, port 0
    // and a host with a space are refused by Start itself. An unknown host, a failed connection
    // and a silent server come later, through OnDone with an empty answer and a log line with the
    // reason.
    const struct {
        const char* host;
        int port;
        const char* question;
        unsigned timeoutMs;
        std::size_t maxAnswer;
        bool starts;
        std::string answer;
        const char* log;
    } cases[] = {
        {"127.0.0.6", port, "example.com", 3000, tw::kMaxWhoisAnswer, true, kThick, ""},
        {"127.0.0.3", port, "lf.com", 3000, tw::kMaxWhoisAnswer, true, kLineFeeds, ""},
        {"127.0.0.10", port, "big.com", 3000, 10000, true, std::string(1, '%'),
         "The answer of 127.0.0.10 was cut at 10000 bytes."},
        {"127.0.0.9", port, "slow.com", 300, tw::kMaxWhoisAnswer, true, "",
         "No answer from 127.0.0.9 in time."},
        {"127.0.0.1", closed, "x.com", 3000, tw::kMaxWhoisAnswer, true, "",
         "Could not connect to 127.0.0.1."},
        {"nowhere.test", port, "x.com", 3000, tw::kMaxWhoisAnswer, true, "",
         "Host nowhere.test not found."},
        {"127.0.0.6", port, "x.com\r\nsecond question", 3000, tw::kMaxWhoisAnswer, false, "", ""},
        {"127.0.0.6", port, "", 3000, tw::kMaxWhoisAnswer, false, "", ""},
        {"127.0.0.6", 0, "x.com", 3000, tw::kMaxWhoisAnswer, false, "", ""},
        {"bad host", port, "x.com", 3000, tw::kMaxWhoisAnswer, false, "", ""},
    };
    for (const auto& c : cases) {
        tw::TWhoisConnection conn;
        std::optional<std::string> answer;
        std::string log;
        conn.OnDone = [&](std::string a) { answer = std::move(a); };
        conn.OnLog = [&](const std::string& t, int) { log = t; };
        ASSERT_EQ(conn.Start(c.host, c.port, c.question, c.timeoutMs, c.maxAnswer), c.starts)
            << c.question;
        // A refused start promises no OnDone, so waiting for one would run into the time limit.
        if (!c.starts) continue;
        ASSERT_TRUE(twtest::PumpUntil([&] { return answer.has_value(); }, 10000)) << c.host;
        // The server is told to send 200000 bytes and the limit is 10000, so the answer must have
        // exactly 10000. Its content is checked by the first character alone.
        if (c.maxAnswer < tw::kMaxWhoisAnswer) {
            EXPECT_EQ(answer->size(), c.maxAnswer);
            EXPECT_EQ(answer->substr(0, 1), c.answer);
        } else {
            EXPECT_EQ(*answer, c.answer) << c.host << " " << c.question;
        }
        // The variable holds the last line logged, so an empty expectation means that the
        // connection logged nothing, or nothing but an empty text.
        EXPECT_EQ(log, c.log) << c.host;
    }
}

// The system's whois program, asked the same questions of the same servers, sends the same
// question line and prints the same answer (it drops carriage returns).
TEST_F(WhoisServers, SameAsTheWhoisProgram) {
    // A missing program fails the test instead of skipping it, so a machine without it does not
    // pass unnoticed.
    const std::string whois = twtest::FindProgram("whois");
    ASSERT_FALSE(whois.empty()) << "the whois program is needed (Debian package whois)";
    const struct {
        const char* host;
        const char* question;
    } cases[] = {{"127.0.0.2", "=example.com"}, {"127.0.0.6", "example.com"},
                 {"127.0.0.3", "lf.com"}, {"127.0.0.2", "two.com"}};
    for (const auto& c : cases) {
        // Our connection has finished before the program starts, so the two new log lines come in
        // a known order: ours at index before, the program's right after it.
        const std::size_t before = fake_->RawLines().size();
        tw::TWhoisConnection conn;
        std::optional<std::string> ours;
        conn.OnDone = [&](std::string a) { ours = std::move(a); };
        ASSERT_TRUE(conn.Start(c.host, fake_->Port(), c.question));
        ASSERT_TRUE(twtest::PumpUntil([&] { return ours.has_value(); }, 10000));
        // Without --no-recursion the program could follow the referral in kThin and ask a second
        // server, which would add a line to the log and text to its output.
        const auto theirs = twtest::RunProgram({whois, "--no-recursion", "-h", c.host, "-p",
                                                std::to_string(fake_->Port()), c.question});
        EXPECT_EQ(theirs.exitCode, 0) << c.question;
        // Carriage returns are taken out of our answer alone, because the program has already
        // dropped them from its output.
        std::string plain;
        for (char ch : *ours)
            if (ch != '\r') plain += ch;
        EXPECT_EQ(plain, theirs.out) << c.host << " " << c.question;
        const auto raw = fake_->RawLines();
        // Exactly two new lines, one from each side. This is fatal because the entries are indexed
        // below.
        ASSERT_EQ(raw.size(), before + 2);
        EXPECT_EQ(raw[before], std::string(c.question) + "\r\n");
        EXPECT_EQ(raw[before + 1], raw[before]) << "the whois program sent another line";
    }
}

}  // namespace
