// The Options dialog's value rules without a window: texts of boxes to settings and back, the
// user-agent presets, speed levels, RTSP items, the report values, the download root and the
// server restart rule, proxy rows, "Proxy.dat", proxies of the environment and the desktop, the
// bypass list, image sizes and the authentication answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/string_list.h"
#include "support/test_support.h"
#include "ui/shell/options_values.h"
#include "ui/shell/settings_table.h"

using namespace tw;

// Each row calls its function while the table is built, so the rows hold plain results. Text that
// is no number gets a default, while a number outside the range is moved to the nearest bound:
// "abc" gives 10 connections, "0" gives 1, and "501" gives the limit 500.
TEST(OptionsValues, BoxTextsBecomeSettings) {
    struct Case {
        const char* Name;
        std::int32_t Got;
        std::int32_t Want;
    };
    // Several settings keep a check box and a number in one integer, so the number survives
    // unchecking. Unchecked "report more" adds 1000000000 (5 becomes 1000000005), and an unchecked
    // version check negates the days (30 becomes -30). A completion report stores the kind plus
    // one, negated when off: kind 2 on is 3, kind 1 off is -2. For the time-out, 2147483 s times
    // 1000 still fits in 32 bits, but 99999999 s does not and is held at INT32_MAX.
    const std::vector<Case> Cases = {
        {"connections: no number", ConnectionsOfText("abc", 500), 10},
        {"connections: 0 becomes 1", ConnectionsOfText("0", 500), 1},
        {"connections: 501 held at the limit", ConnectionsOfText("501", 500), 500},
        {"connections: limit 5", ConnectionsOfText("7", 5), 5},
        {"time-out: seconds to ms", TimeOutOfText("300"), 300000},
        {"time-out: no number is 300 s", TimeOutOfText("abc"), 300000},
        {"time-out: negative is 0", TimeOutOfText("-4"), 0},
        {"time-out: huge held at 32 bits", TimeOutOfText("2147483"), 2147483000},
        {"time-out: beyond 32 bits", TimeOutOfText("99999999"), INT32_MAX},
        {"retries: no number is no limit", RetriesOfText("x"), 1000000},
        {"retries: blanks around", RetriesOfText(" 12 "), 12},
        {"report more: checked", ReportMoreValue(true, "5"), 5},
        {"report more: unchecked", ReportMoreValue(false, "5"), 1000000005},
        {"report more: unchecked, no number", ReportMoreValue(false, "x"), 1000000000},
        {"completion: e-mail off", CompletionReportValue(false, 1), -2},
        {"completion: ICQ on", CompletionReportValue(true, 2), 3},
        {"speed: 0 stored as 1024", SpeedLevelToStore(0), 1024},
        {"speed: unchecked 5000", SpeedLevelFromPage(false, "5000", 5000), -5000},
        {"speed: checked, no number keeps old", SpeedLevelFromPage(true, "x", 300), 300},
        {"speed: unchecked keeps a negative", SpeedLevelFromPage(false, "9", -1024), -1024},
        {"version check: unchecked", VersionCheckValue(false, 30), -30},
        {"int: overflow is the default", IntOfText("99999999999", 7), 7},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
    // failed.
    for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Name;
}

// Leaving a box follows stricter rules than the conversion to a setting. "501" with the limit 500
// goes back to "10" here, where ConnectionsOfText would give 500, and a time-out of "1" or "abc"
// becomes "60". The replacement respects the limit as well: with the limit 5, "0" becomes "5" and
// not "10".
TEST(OptionsValues, BoxesPutBadTextRightOnLeaving) {
    struct Case {
        const char* Name;
        std::string Got;
        const char* Want;
    };
    // A port must lie in 1 to 65535, otherwise it becomes 800. Negative retries become 0, and a
    // time-out of 2 is kept while 1 is not.
    const std::vector<Case> Cases = {
        {"connections 0", ConnectionsTextOnLeave("0", 500), "10"},
        {"connections 0, limit 5", ConnectionsTextOnLeave("0", 5), "5"},
        {"connections 501", ConnectionsTextOnLeave("501", 500), "10"},
        {"connections fine", ConnectionsTextOnLeave("25", 500), "25"},
        {"time-out 1", TimeOutTextOnLeave("1"), "60"},
        {"time-out abc", TimeOutTextOnLeave("abc"), "60"},
        {"time-out 2", TimeOutTextOnLeave("2"), "2"},
        {"retries -1", RetriesTextOnLeave("-1"), "0"},
        {"port 0", ServerPortTextOnLeave("0"), "800"},
        {"port 70000", ServerPortTextOnLeave("70000"), "800"},
        {"port 32000", ServerPortTextOnLeave("32000"), "32000"},
    };
    for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Name;
}

// MatchUserAgentPreset returns the preset's number, or -1 for a custom agent, and may also rewrite
// the agent passed to it. Both effects are checked for each row.
TEST(OptionsValues, UserAgentPresetsMatch) {
    struct Case {
        const char* Name;
        std::string Agent;
        const char* Learned;
        int Preset;
        std::string AgentAfter;
    };
    // The preset's own text is used instead of a literal, so the row holds even when the wording
    // of the preset changes.
    const std::string Chrome = UserAgentPreset(2, "");
    // MSIE is found anywhere in the text and in any case. If a learned agent is given, it replaces
    // the text: "x MSIE 7.0" becomes "Learned/1". A trailing \x01 marks an agent typed as custom,
    // which stops both the match and the replacement, and the mark stays in the text.
    const std::vector<Case> Cases = {
        {"Chrome", Chrome, "", 2, Chrome},
        {"own", UserAgentPreset(0, ""), "", 0, "Tarnwell/1.0"},
        {"Firefox", UserAgentPreset(5, ""), "", 5, UserAgentPreset(5, "")},
        {"MSIE in any case", "Mozilla/4.0 (compatible; mSiE 8.0)", "", 3, "Mozilla/4.0 (compatible; mSiE 8.0)"},
        {"MSIE replaced by the learned agent", "x MSIE 7.0", "Learned/1", 3, "Learned/1"},
        {"MSIE typed as custom", "x MSIE 7.0\x01", "Learned/1", -1, "x MSIE 7.0\x01"},
        {"empty is anonymous", "", "", 4, ""},
        {"custom", "MyBot/2", "", -1, "MyBot/2"},
    };
    for (const Case& C : Cases) {
        // The function changes its argument in place, so it gets a copy and the const row keeps
        // its input.
        std::string Agent = C.Agent;
        EXPECT_EQ(MatchUserAgentPreset(Agent, C.Learned), C.Preset) << C.Name;
        EXPECT_EQ(Agent, C.AgentAfter) << C.Name;
    }
}

TEST(OptionsValues, RtspItemsAndReportViews) {
    // A stored bandwidth need not equal an entry of the list, so ranges map to items: 18000, 20000
    // and 26999 all show item 1, and 27000 starts item 2. Values below the first range, negative
    // ones included, show item 0, and very large ones show item 10.
    const std::vector<std::pair<std::int32_t, int>> Rtsp = {
        {0, 0}, {17999, 0}, {18000, 1}, {20000, 1}, {26999, 1}, {27000, 2}, {1544000, 9}, {9000000, 10}, {-5, 0}};
    for (auto [Value, Item] : Rtsp) EXPECT_EQ(RtspItemOfValue(Value), Item) << Value;
    // Item 1 stands for 19200 in the table, so a setting of 20000 is shown as an entry that holds
    // a different number.
    EXPECT_EQ(kRtspBandwidths[RtspItemOfValue(20000)].Stored, 19200);

    // This is the way back from CompletionReportValue: -2 is off with kind 1. A value that matches
    // no kind, such as 7, gives -1. INT32_MIN has no positive counterpart in 32 bits, so it must
    // not simply be negated.
    const TCompletionReportView Off = CompletionReportView(-2);
    EXPECT_FALSE(Off.On);
    EXPECT_EQ(Off.Kind, 1);
    EXPECT_EQ(CompletionReportView(7).Kind, -1);
    EXPECT_EQ(CompletionReportView(INT32_MIN).Kind, -1);
    // Taking 1000000000 off again yields the count 5 with the box unchecked, the reverse of
    // ReportMoreValue.
    const TReportMoreView More = ReportMoreView(1000000005);
    EXPECT_FALSE(More.On);
    EXPECT_EQ(More.Count, 5);
    EXPECT_TRUE(ReportMoreView(5).On);

    EXPECT_EQ(VersionCheckView(-30).Days, 30);
    EXPECT_FALSE(VersionCheckView(-30).On);
    // The days shown do not go below 2, so a stored 1 appears as 2. INT32_MIN cannot be negated
    // and shows 90.
    EXPECT_EQ(VersionCheckView(1).Days, 2);
    EXPECT_EQ(VersionCheckView(INT32_MIN).Days, 90);
}

TEST(OptionsValues, DownloadRootAndServerRules) {
    // Slashes become backslashes, outer blanks and blanks before a backslash go, and one backslash
    // ends the path. The colon after the drive letter stays, but later colons and the characters ?
    // and * become underscores: "C:\x:y?z*" gives "C:\x_y_z_\". Empty text stays empty and does
    // not turn into a lone backslash.
    const std::vector<std::pair<const char*, const char*>> Roots = {
        {"/home/u/sites", "\\home\\u\\sites\\"},
        {"  C:/a/b/  ", "C:\\a\\b\\"},
        {"C:\\x:y?z*", "C:\\x_y_z_\\"},
        {"C:\\a \\b  ", "C:\\a\\b\\"},
        {"", ""},
    };
    for (auto [In, Out] : Roots) EXPECT_EQ(NormalizeDownloadRoot(In), Out) << In;

    struct Case {
        const char* Name;
        TServerSettings Before, After;
        TServerAction Want;
    };
    // The action follows from comparing the settings before and after. Identical settings need
    // nothing, and switching off needs only a stop. Switching on, or changing the port or the
    // local-only flag of a server that is on, needs a restart.
    const std::vector<Case> Cases = {
        {"unchanged", {true, 800, true}, {true, 800, true}, TServerAction::None},
        {"port", {true, 800, true}, {true, 801, true}, TServerAction::Restart},
        {"local only", {true, 800, true}, {true, 800, false}, TServerAction::Restart},
        {"switched on", {false, 800, true}, {true, 800, true}, TServerAction::Restart},
        {"switched off", {true, 800, true}, {false, 800, true}, TServerAction::Stop},
    };
    for (const Case& C : Cases) EXPECT_EQ(ServerActionOnStore(C.Before, C.After), C.Want) << C.Name;
}

// The optional separates two outcomes that must not be mixed up. No value means there is nothing
// to store, as with differing boxes or untouched placeholders, while an empty string is a value to
// store and comes from two empty boxes.
TEST(OptionsValues, PasswordBoxesStoreAHashOrNothing) {
    EXPECT_FALSE(ProtectionAfterBoxes("a", "b").has_value());
    EXPECT_FALSE(ProtectionAfterBoxes("\x01\x01\x01", "\x01\x01\x01").has_value()) << "placeholders";
    EXPECT_EQ(ProtectionAfterBoxes("", ""), std::string());
    const std::optional<std::string> Stored = ProtectionAfterBoxes("secret", "secret");
    // The lines below dereference the optional, which is undefined when it holds no value, so the
    // test has to stop here.
    ASSERT_TRUE(Stored.has_value());
    EXPECT_EQ(Stored->find("secret"), std::string::npos);
    // rfind with position 0 can only match at the very start, so this checks the prefix.
    EXPECT_EQ(Stored->rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_TRUE(ProtectionPasswordMatches(*Stored, "secret"));
}

TEST(OptionsValues, ProxyRowsAndLines) {
    struct Case {
        const char* Line;
        std::optional<TProxyRow> Row;
        const char* Written;  // the line written back for the row
    };
    const std::vector<Case> Cases = {
        {"4,127.0.0.1:9150", TProxyRow{"TOR", "127.0.0.1", 9150, "", "", true}, "4,127.0.0.1:9150"},
        {"-1,bob:pw@proxy.lan:3128", TProxyRow{"HTTP", "proxy.lan", 3128, "bob", "pw", false},
         "-1,bob:pw@proxy.lan:3128"},
        {"2,socks.lan:1080", TProxyRow{"SOCKS4", "socks.lan", 1080, "", "", true}, "2,socks.lan:1080"},
        {"4,s5.lan:1080", TProxyRow{"SOCKS5", "s5.lan", 1080, "", "", true}, "4,s5.lan:1080"},
        {"6,c.lan:443", TProxyRow{"CONNECT", "c.lan", 443, "", "", true}, "6,c.lan:443"},
        {"5,r.lan:x", TProxyRow{"RTSP", "r.lan", 80, "", "", true}, "5,r.lan:80"},
        {"9,odd.lan:81", TProxyRow{"", "odd.lan", 81, "", "", true}, "1,odd.lan:81"},
        {"http://example.com/", std::nullopt, ""},
        {"no colon here", std::nullopt, ""},
        {"1,:80", std::nullopt, ""},
        {"460,,host:80", std::nullopt, ""},
        {"1,ho st:80", std::nullopt, ""},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(ProxyRowOfLine(C.Line), C.Row) << C.Line;
        // The written line may differ from the one read: "5,r.lan:x" comes back with port 80, and
        // the unknown code 9 comes back as 1.
        if (C.Row) EXPECT_EQ(ProxyLineOfRow(*C.Row), C.Written) << C.Line;
    }
    // A SOCKS5 row at the TOR address is stored with 4 and reads back as TOR.
    EXPECT_EQ(ProxyRowOfLine(ProxyLineOfRow({"SOCKS5", "127.0.0.1", 9150, "", "", true}))->Type, "TOR");
    // A row without a type reads back as HTTP.
    EXPECT_EQ(ProxyRowOfLine(ProxyLineOfRow({"", "h", 8, "", "", true}))->Type, "HTTP");
}

TEST(OptionsValues, ProxyFilesLoadTheirAddresses) {
    // A host of 2000 letters is refused although a valid port follows it, so this line adds
    // nothing to the four rows expected.
    const std::string Long(2000, 'a');
    // Addresses are picked out of surrounding words, with both kinds of line end and with no line
    // end after the last. The line of raw bytes has a colon and so counts as a row, which is why
    // the port check below finds 80.
    const std::string Text = "word 10.0.0.1:3128 other words\r\n"
                             "proxy.lan:8080\n"
                             "garbage without a port\n" +
                             Long + ":80\n" +
                             "\x01\xff\xfe:\x80\n"
                             "u:p@auth.lan:81";
    const std::vector<TProxyRow> Rows = ProxyRowsOfText(Text);
    // The checks below index the vector, so a wrong count must end the test first.
    ASSERT_EQ(Rows.size(), 4u);
    EXPECT_EQ(Rows[0], (TProxyRow{"HTTP", "10.0.0.1", 3128, "", "", true}));
    EXPECT_EQ(Rows[1].Host, "proxy.lan");
    EXPECT_EQ(Rows[2].Port, 80) << "a port that is no number is 80";
    EXPECT_EQ(Rows[3].User, "u");
    // The exported list has no type code: each line is only the address, with user and password if
    // present, and every line ends in CR LF, including the last.
    EXPECT_EQ(ProxyListText({Rows[0], Rows[3]}), "10.0.0.1:3128\r\nu:p@auth.lan:81\r\n");
}

// One folder and one list go through the whole test, so each step starts from what the previous
// one left in Back.
TEST(OptionsValues, ProxyFileIsOwnerOnlyAndBoundedOnReading) {
    twtest::TempDir Dir;
    const std::string Folder = Dir.path().string();
    TStringList List;
    List.Add("1,u:secret@a.lan:3128");
    List.Add("-4,127.0.0.1:9150");
    std::string Error;
    ASSERT_TRUE(SaveProxyFile(Folder, List, Error)) << Error;
    struct stat St {};
    ASSERT_EQ(::stat((Dir.path() / "Proxy.dat").c_str(), &St), 0);
    // The mask drops the file type bits and keeps the permissions. Only the owner may read or
    // write, because the file holds proxy passwords in plain text, as the first line added above
    // shows.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    TStringList Back;
    ASSERT_TRUE(LoadProxyFile(Folder, Back, Error)) << Error;
    ASSERT_EQ(Back.Count(), 2);
    EXPECT_EQ(Back[0], "1,u:secret@a.lan:3128");

    // Garbage and 1 MB lines: the long line is skipped, the rest kept as lines.
    twtest::WriteFileBytes(Dir.path() / "Proxy.dat", std::string(1 << 20, 'x') + "\n\x01\x02 junk\n1,ok.lan:80\n");
    ASSERT_TRUE(LoadProxyFile(Folder, Back, Error)) << Error;
    // The two lines are the junk line and the good one. Loading drops lines by length, not by
    // syntax, and leaves parsing to ProxyRowOfLine. Back already held two lines, so a load that
    // appended instead of replacing would give four.
    ASSERT_EQ(Back.Count(), 2);
    EXPECT_EQ(Back[1], "1,ok.lan:80");
    // A file beyond the limit is refused and the list left as it was.
    twtest::WriteFileBytes(Dir.path() / "Proxy.dat", std::string(kMaxProxyFileBytes + 1, '\n'));
    // The file is just one byte over the limit, so this pins the exact bound.
    EXPECT_FALSE(LoadProxyFile(Folder, Back, Error));
    EXPECT_NE(Error.find("larger than 4 MB"), std::string::npos);
    EXPECT_EQ(Back.Count(), 2);
}

TEST(OptionsValues, ProxiesOfTheEnvironmentAndDesktop) {
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Env;
        std::vector<TProxyRow> Want;
    };
    const std::vector<Case> Cases = {
        {"none", {}, {}},
        {"http, credentials not taken", {{"http_proxy", "http://u:p@10.0.0.2:3128/"}},
         {{"HTTP", "10.0.0.2", 3128, "", "", true}}},
        {"upper case", {{"HTTP_PROXY", "proxy.lan:8080"}}, {{"HTTP", "proxy.lan", 8080, "", "", true}}},
        {"lower case first", {{"http_proxy", "a.lan:1"}, {"HTTP_PROXY", "b.lan:2"}},
         {{"HTTP", "a.lan", 1, "", "", true}}},
        {"socks at the TOR address", {{"http_proxy", "socks5://127.0.0.1:9150"}},
         {{"TOR", "127.0.0.1", 9150, "", "", true}}},
        {"socks elsewhere", {{"http_proxy", "socks5://s.lan:1080"}}, {{"SOCKS4", "s.lan", 1080, "", "", true}}},
    };
    for (const Case& C : Cases) {
        // The variables are looked up in the row's map, so the result does not depend on the
        // environment the tests run in. A missing name yields an empty string, the same as a
        // variable set to nothing.
        auto Get = [&](const char* N) {
            auto It = C.Env.find(N);
            return It == C.Env.end() ? std::string() : It->second;
        };
        EXPECT_EQ(ProxiesOfEnvironment(Get), C.Want) << C.Name;
    }
    struct TextCase {
        const char* Text;
        std::vector<TProxyRow> Want;
    };
    // Text without a key counts as an HTTP proxy. With keys, http and socks are read in any case,
    // ftp is ignored, and a key with an empty address gives no row.
    const std::vector<TextCase> Texts = {
        {"proxy.lan:3128", {{"HTTP", "proxy.lan", 3128, "", "", true}}},
        {"HTTP=h.lan:80 socks=127.0.0.1:9150", {{"HTTP", "h.lan", 80, "", "", true}, {"TOR", "127.0.0.1", 9150, "", "", true}}},
        {"ftp=f.lan:21", {}},
        {"http=", {}},
        {"", {}},
    };
    for (const TextCase& T : Texts) EXPECT_EQ(ProxyRowsOfProxyText(T.Text), T.Want) << T.Text;
    // The two hosts come first and then their two ports, HTTP before SOCKS in each pair.
    TDesktopProxy D{"manual", "h.lan", "127.0.0.1", 3128, 9150};
    EXPECT_EQ(ProxiesOfDesktop(D), (std::vector<TProxyRow>{{"HTTP", "h.lan", 3128, "", "", true},
                                                          {"TOR", "127.0.0.1", 9150, "", "", true}}));
    // The hosts and ports are still filled in, so the empty result comes from the mode alone.
    D.Mode = "none";
    EXPECT_TRUE(ProxiesOfDesktop(D).empty());
    // The line end and the quotes around a string are removed, while a number is printed without
    // quotes and only loses its line end.
    EXPECT_EQ(GsettingsValue("'manual'\n"), "manual");
    EXPECT_EQ(GsettingsValue("3128\n"), "3128");
}

TEST(OptionsValues, BypassListGetsTheLocalAddress) {
    const std::vector<std::pair<const char*, const char*>> Cases = {
        {"", "127.0.0.1"},
        {"*.lan", "127.0.0.1\r\n*.lan"},
        {"127.0.0.10", "127.0.0.10;127.0.0.1"},
        {"127.0.0.1;*.lan", "127.0.0.1;*.lan"},
        {"*.lan;127.0.0.1", "*.lan;127.0.0.1"},
    };
    for (auto [In, Out] : Cases) EXPECT_EQ(AddLocalhostToBypassList(In), Out) << In;
}

// The result is the new list to write, and an empty string means that nothing is to be written,
// either because the address is there already or because the text is no well-formed list.
TEST(OptionsValues, TheDesktopBypassListGetsTheLocalAddress) {
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"['localhost', '127.0.0.0/8', '::1']\n", "['localhost', '127.0.0.0/8', '::1', '127.0.0.1']"},
        {"@as []\n", "['127.0.0.1']"},
        {"[]", "['127.0.0.1']"},
        {"['127.0.0.1', 'a.lan']", ""},        // there already: nothing to set
        {"['127.0.0.10']", "['127.0.0.10', '127.0.0.1']"},
        {"['it\\'s', \"q\\\\x\"]", "['it\\'s', 'q\\\\x', '127.0.0.1']"},  // quotes stay escaped
        {"'none'", ""},                         // no list: nothing is written
        {"['open", ""},
        {"['a' 'b']", ""},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(IgnoreHostsWithLocalhost(In), Out) << In;
}

TEST(OptionsValues, AutoConfigTextsAreScannedForProxies) {
    const std::string Pac =
        "function FindProxyForURL(url, host) {\n"
        "  if (isPlainHostName(host)) return \"DIRECT\";\n"
        "  if (shExpMatch(host, \"*.corp\")) return \"PROXY proxy.corp:8080; SOCKS socks.corp:1080\";\n"
        "  return \"PROXY 10.0.0.1:3128\tDIRECT\"; // PROXY a:443\n"
        "  // PROXY ab; PROXY ;\n"
        "}\n";
    // The scan looks for keywords and does not run or parse the script, so "PROXY ab;" counts even
    // inside a comment. An entry ends at a semicolon or a closing quote, so the one with a tab
    // keeps its DIRECT. "PROXY a:443", which meets neither before its line ends, and the bare
    // "PROXY ;" give nothing.
    EXPECT_EQ(ProxiesOfAutoConfig(Pac),
              (std::vector<std::string>{"PROXY proxy.corp:8080", "SOCKS socks.corp:1080", "PROXY 10.0.0.1:3128\tDIRECT",
                                        "PROXY ab"}));
    EXPECT_TRUE(ProxiesOfAutoConfig("proxy a:1 socks b:2 PROXY").empty()) << "the keywords are case-exact";
    // A text of keywords alone stays within its bound.
    std::string Many;
    // 5000 keywords are more than the bound, so an exact match below shows that the scan stops
    // there and keeps what it found.
    for (int I = 0; I < 5000; ++I) Many += "PROXY h:1 ";
    EXPECT_EQ(ProxiesOfAutoConfig(Many).size(), kMaxPacEntries);

    // This second step turns a scanned entry into a row. The tab ends the address, so DIRECT is
    // dropped, and SOCKS means SOCKS4 except at the TOR address. A keyword without an address
    // gives no row.
    struct Row {
        const char* Entry;
        std::optional<TProxyRow> Want;
    } Rows[] = {
        {"PROXY proxy.corp:8080", TProxyRow{"HTTP", "proxy.corp", 8080, {}, {}, true}},
        {"PROXY 10.0.0.1:3128\tDIRECT", TProxyRow{"HTTP", "10.0.0.1", 3128, {}, {}, true}},
        {"SOCKS socks.corp:1080", TProxyRow{"SOCKS4", "socks.corp", 1080, {}, {}, true}},
        {"SOCKS 127.0.0.1:9150", TProxyRow{"TOR", "127.0.0.1", 9150, {}, {}, true}},
        {"PROXY ", std::nullopt},
    };
    for (const Row& R : Rows) EXPECT_EQ(ProxyRowOfAutoConfigEntry(R.Entry), R.Want) << R.Entry;
}

// A line is a name, optionally a tab and a hot key, then "=", the path and one flag letter: x for
// offered, o for not offered. The first "=" splits the line, so "/opt/v=1o" gives the path
// "/opt/v=1" and not offered.
TEST(OptionsValues, ToolLinesAndDetectedBrowsers) {
    struct Row {
        const char* Line;
        const char* Name;
        std::int32_t HotKey;
        const char* Path;
        bool Offered;
        const char* Written;
    } Rows[] = {
        {"Firefox=/usr/bin/firefoxx", "Firefox", 0, "/usr/bin/firefox", true, "Firefox=/usr/bin/firefoxx"},
        {"Viewer\t16456=/opt/v=1o", "Viewer", 16456, "/opt/v=1", false, "Viewer\t16456=/opt/v=1o"},
        {"Plain=/bin/links2", "Plain", 0, "/bin/links2", true, "Plain=/bin/links2x"},  // no flag: offered
        // A path that ends in a flag letter is only read right with its flag (as written).
        {"Lynx=/bin/lynx", "Lynx", 0, "/bin/lyn", true, "Lynx=/bin/lynx"},
        {"NoPath", "NoPath", 0, "", true, "NoPath=x"},
    };
    for (const Row& R : Rows) {
        const TToolLine T = ParseToolLine(R.Line);
        EXPECT_EQ(T.Name, R.Name) << R.Line;
        EXPECT_EQ(T.HotKey, R.HotKey) << R.Line;
        EXPECT_EQ(T.Path, R.Path) << R.Line;
        EXPECT_EQ(T.Offered, R.Offered) << R.Line;
        EXPECT_EQ(ToolLineText(T), R.Written) << R.Line;
    }
    // Both kinds of line end are accepted and blank lines are dropped, whereas writing puts CR LF
    // after each line.
    EXPECT_EQ(ToolLinesOfText("a=bx\r\n\r\nc=do\n"), (std::vector<std::string>{"a=bx", "c=do"}));
    EXPECT_EQ(ToolListText({"a=bx", "c=do"}), "a=bx\r\nc=do\r\n");

    std::vector<std::string> Lines = {"My Firefox=/usr/bin/firefoxo"};
    // Opera has no path and is skipped. Firefox is already listed under another name, since its
    // path differs only in case. Only Chrome is added, with the flag x.
    AddDetectedTools(Lines, {{"Opera", ""}, {"Mozilla Firefox", "/USR/bin/firefox"}, {"Google Chrome", "/usr/bin/chromium"}});
    EXPECT_EQ(Lines, (std::vector<std::string>{"My Firefox=/usr/bin/firefoxo", "Google Chrome=/usr/bin/chromiumx"}));
}

TEST(OptionsValues, ImageSizesAreNormalised) {
    // Sizes are put in lower case, and semicolons, colons, blanks and repeated commas all become
    // single commas. With a comma on both sides, a search for ",88x31," can only hit a whole size.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"468X60; 120x600", ",468x60,120x600,"},
        {"88x31,,100x100", ",88x31,100x100,"},
        {" , 1x2 , ", ",1x2,"},
        {"1x2:3x4 5x6", ",1x2,3x4,5x6,"},
        {"", ""},
    };
    for (const auto& [In, Out] : Cases) EXPECT_EQ(NormalizeImageSizes(In), Out) << In;
    // The first and last comma are cut off to get the list as a user would see it in the box.
    // Storing must recognise it in that form too.
    const std::string Shown(kBuiltinImageSizes.substr(1, kBuiltinImageSizes.size() - 2));
    EXPECT_EQ(StoredImageSizes(Shown), "") << "the built-in list is kept as empty";
    EXPECT_EQ(StoredImageSizes(""), "");
    EXPECT_EQ(StoredImageSizes("1x1"), ",1x1,");
}

TEST(OptionsValues, AuthenticationAnswers) {
    // A lone colon is an answer with an empty user and password, which has to stay distinct from
    // the empty string of a dialog that was not confirmed.
    EXPECT_EQ(AuthenticationAnswer(true, "", ""), ":");
    EXPECT_EQ(AuthenticationAnswer(false, "u", "p"), "");
    EXPECT_EQ(AuthenticationAnswer(true, "a:b", "c"), "a:b:c");
}
