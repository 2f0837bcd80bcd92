// Proxies from the network: the auto-configuration dialog scans what a peer serves (never runs
// it), and a proxy set in the Options dialog carries a fetch through tinyproxy and microsocks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <string>

#include "engine/proxy_lines.h"
#include "foundation/program_options.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"
#include "support/test_support.h"
#include "ui/dialogs/options_dialog.h"
#include "ui/dialogs/proxy_url_detect.h"

using namespace tw;

namespace {

// Frames Body as a complete HTTP/1.1 answer. Content-Length is taken from Body.size(), so header
// and body agree for a body of any length, and Connection: close means one answer per connection.
// The origin of the fetch test uses it too, so its plain text also goes out with the autoconfig
// type.
std::string Reply(const std::string& Status, const std::string& Body) {
    return "HTTP/1.1 " + Status + "\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
           std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
}

}  // namespace

TEST(ProxyUrlDetect, TheAutoConfigurationIsScannedForProxies) {
    // Two entries share one string here and must become two list items, while DIRECT names no
    // proxy and must add none.
    const std::string Pac =
        "function FindProxyForURL(url, host) {\n"
        "  if (dnsDomainIs(host, \".lan\")) return \"DIRECT\";\n"
        "  return \"PROXY cache.example:3128; SOCKS 10.1.1.1:1080\";\n"
        "}\n";
    // Each round adds 21 bytes, so the loop ends at the first length of at least twice the bound,
    // at most 20 bytes past it.
    std::string Huge;
    while (Huge.size() < 2 * kMaxAutoConfigBytes) Huge += "PROXY h.example:8080 ";
    // Row is what SelectedRow() must return at the end of a case. For the first one, "PROXY
    // cache.example:3128" comes back as type HTTP, host cache.example, port 3128, with no user or
    // password. The 404 case sends the same script as the first, so its empty result comes from
    // the status and not from the body.
    struct Case {
        const char* Name;
        std::string Answer;
        std::vector<QString> Want;  // the list's items; empty: the placeholder stays
        std::optional<TProxyRow> Row;
    } Cases[] = {
        {"a configuration", Reply("200 OK", Pac), {"PROXY cache.example:3128", "SOCKS 10.1.1.1:1080"},
         TProxyRow{"HTTP", "cache.example", 3128, {}, {}, true}},
        {"an error status", Reply("404 Not Found", Pac), {}, std::nullopt},
        {"a file without proxies", Reply("200 OK", "function FindProxyForURL(){return \"DIRECT\";}"), {},
         std::nullopt},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        twtest::ScriptedPeer Peer([&](twtest::PeerConnection& Conn, int) {
            Conn.ReadRequest();
            Conn.Send(C.Answer);
        });
        TdlgProxyURLDetect D("http://127.0.0.1:" + std::to_string(Peer.Port()) + "/proxy.pac");
        EXPECT_TRUE(D.findChild<QLabel*>("Label1")->text().endsWith("/proxy.pac"));
        ASSERT_TRUE(D.FormShow());
        // The answer arrives through the event loop, so events must be run until the dialog
        // reports that it is done; the list is not read before that.
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return D.Finished(); }, 30000));
        auto* List = D.findChild<QListWidget*>("lbProxies");
        if (C.Want.empty()) {
            // The placeholder is itself an item, so "nothing found" is a count of 1 with the list
            // disabled, not a count of 0.
            ASSERT_EQ(List->count(), 1);
            EXPECT_EQ(List->item(0)->text(), "No proxy server settings detected.");
            EXPECT_FALSE(List->isEnabled());
            EXPECT_FALSE(D.findChild<QPushButton*>("btnOK")->isEnabled());
        } else {
            ASSERT_EQ(List->count(), int(C.Want.size()));
            for (int I = 0; I < List->count(); ++I) EXPECT_EQ(List->item(I)->text(), C.Want[std::size_t(I)]);
            EXPECT_TRUE(D.findChild<QLabel*>("Label2")->isEnabled());
            // SelectedRow() below is compared with the first entry, so that entry has to be made
            // current first.
            List->setCurrentRow(0);
            EXPECT_TRUE(D.findChild<QPushButton*>("btnOK")->isEnabled());
        }
        EXPECT_EQ(D.SelectedRow(), C.Row);
    }
    {
        // A file larger than the bound is read up to it and scanned as far as it came.
        twtest::ScriptedPeer Peer([&](twtest::PeerConnection& Conn, int) {
            Conn.ReadRequest();
            Conn.Send(Reply("200 OK", Huge));
        });
        TdlgProxyURLDetect D("http://127.0.0.1:" + std::to_string(Peer.Port()) + "/big.pac");
        ASSERT_TRUE(D.FormShow());
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return D.Finished(); }, 30000));
        // The list stops exactly at the cap. Huge repeats a single entry, so this also needs
        // repeats to be listed separately; merged, they would leave one item.
        EXPECT_EQ(std::size_t(D.findChild<QListWidget*>("lbProxies")->count()), kMaxPacEntries);
    }
}

TEST(ProxyUrlDetect, AProxySetInTheOptionsCarriesTheFetch) {
    // The origin the fetches ask for.
    twtest::ScriptedPeer Origin([](twtest::PeerConnection& Conn, int) {
        // A connection that closes without sending a request gives an empty string and gets no
        // answer.
        const std::string Request = Conn.ReadRequest();
        if (!Request.empty()) Conn.Send(Reply("200 OK", "through the proxy"));
    });
    // The origin has to exist first, because its port is handed to tinyproxy. Both proxies are
    // started before the table below reads their ports.
    twtest::TinyproxyServer Http("tarn", "s3cret", Origin.Port());
    ASSERT_TRUE(Http.Start());
    twtest::Socks5Server Socks("tarn", "s0cks");
    ASSERT_TRUE(Socks.Start());
    struct Case {
        const char* Name;
        TProxyRow Row;
    } Cases[] = {
        {"HTTP proxy with a password", {"HTTP", "127.0.0.1", Http.Port(), "tarn", "s3cret", true}},
        {"SOCKS5 with a password", {"SOCKS5", "127.0.0.1", Socks.Port(), "tarn", "s0cks", true}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The options are global to the process. Resetting them on each pass keeps the HTTP row of
        // the first case out of the SOCKS5 case.
        DefaultOptions();
        twtest::TempDir Dir;
        TShellSettings Settings(Dir.path().string());
        TOptionsContext Ctx;
        Ctx.Settings = &Settings;
        Ctx.DataFolder = Dir.path().string();
        {
            // The dialog is gone before the fetch starts, so the proxy can reach the transfer only
            // through the options that OK stored. Settings and Dir are declared outside because
            // the dialog uses them.
            TdlgOptions D(std::move(Ctx));
            D.FormShow();
            D.Tree()->setCurrentItem(D.NodeOfPage(kPageProxy));
            D.SetProxyRows({C.Row});
            D.findChild<QPushButton*>("btnOK")->click();
        }
        // The engine's choice for an HTTP request is the line the dialog stored.
        const std::string Line = NextProxyForProtocol(PROTO_HTTP);
        // The origin would answer a direct fetch with the same body, so the body alone does not
        // prove that a proxy was used; a line must have been stored.
        ASSERT_FALSE(Line.empty());
        twtest::RecordingTransfer T;
        ApplyProxySpec(T.client, Line);
        ASSERT_TRUE(T.Fetch("http://127.0.0.1:" + std::to_string(Origin.Port()) + "/via-proxy")) << T.AllLog();
        EXPECT_EQ(T.Done(), TDoneCode::Complete) << T.AllLog();
        EXPECT_EQ(T.data, "through the proxy") << T.AllLog();
        EXPECT_EQ(T.AllLog().find(C.Row.Password), std::string::npos) << "no proxy password in the log";
    }
    // The origin saw both requests; tinyproxy's log shows the one it carried.
    const auto Seen = Origin.Requests();
    // One request for each case, in table order: Seen[0] came by way of tinyproxy, Seen[1] by way
    // of the SOCKS server.
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_NE(Seen[0].find("/via-proxy"), std::string::npos);
    EXPECT_NE(Http.Log().find("via-proxy"), std::string::npos) << Http.Log();
    // Leaves no proxy row behind for tests that run later in the same process.
    DefaultOptions();
}
