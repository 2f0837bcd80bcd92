// The whois and IP-location panel: the IP-location answer read from exact bytes, the addresses
// the panel asks and opens, and whole look-ups against a local whois server and a local
// IP-location server that send exact bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "net/support/servers.h"
#include "support/test_support.h"
#include "ui/browser/whois_panel.h"
#include "ui/browser/whois_panel_view.h"

using namespace tw;

namespace {

// Each label stands in one cell and its bold value in the next, so the reader has to skip the
// markup between them. The blanks around Canada must be trimmed for the row to read "Canada,
// Ontario, Ottawa".
const std::string kHtml =
    "<html><body><table>"
    "<tr><td>IP Country:</td><td><b> Canada </b></td></tr>"
    "<tr><td>IP Region:</td><td><b>Ontario</b></td></tr>"
    "<tr><td>IP City:</td><td><b>Ottawa</b></td></tr>"
    "<tr><td>IP Latitude:</td><td><b>45.4112</b></td></tr>"
    "<tr><td>IP Longitude:</td><td><b>-75.6981</b></td></tr>"
    "<tr><td>Organization:</td><td><b>Example Org</b></td></tr>"
    "<tr><td>ISP Provider:</td><td><b>Example ISP</b></td></tr>"
    "</table></body></html>";
// The tag name_en occurs under three parents, so only the parent tells city, region and country
// apart. The country's tags are in capitals to exercise matching in any case. Nothing here names a
// provider, so that row comes out as "Not available".
const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<ip value=\"127.0.0.1\"><city><id>1</id><lat>37.38605</lat><lon>-122.08385</lon>"
    "<name_ru>x</name_ru><name_en>Mountain View</name_en></city>"
    "<region><name_en>California</name_en></region>"
    "<country><NAME_EN>United States</NAME_EN></country></ip>";

}  // namespace

// The dotted rows pin how far a bold value may be from its label. With 99 dots and the blank, 100
// characters lie between the colon and the bold tag, and the value is taken; with 120 dots it is
// 121, and it is refused. In the "two lines" row CR and LF each become a blank, which gives two
// blanks, and the one made from \x01 is trimmed at the end. A value of 2000 characters is cut to
// kMaxGeoValue.
TEST(GeoAnswer, BoldValuesAndTags) {
    struct Case {
        std::string Answer, Label, Want;
    } Bold[] = {
        {"IP City: <b> Ottawa </b>", "ip city:", "Ottawa"},
        {"ip city:<B>Ottawa</B>", "IP City:", "Ottawa"},
        {"ip city: <b>Ottawa", "ip city:", ""},  // no end
        {"nothing here", "ip city:", ""},
        {"ip city: and no bold", "ip city:", ""},
        // The bold value too far after the first label: the label's next place is used.
        {"ip city: " + std::string(120, '.') + "ip city: <b>Second</b>", "ip city:", "Second"},
        {"ip city: " + std::string(120, '.') + "<b>Far</b>", "ip city:", ""},
        {"ip city: " + std::string(99, '.') + "<b>Near</b>", "ip city:", "Near"},
        {"ip city: <b>two\r\nlines\x01</b>", "ip city:", "two  lines"},
        {"ip city: <b>" + std::string(2000, 'x') + "</b>", "ip city:", std::string(kMaxGeoValue, 'x')},
    };
    // Only the first 60 characters go into a failure message, since one answer holds a value of
    // 2000.
    for (const Case& C : Bold) EXPECT_EQ(ExtractBoldValue(C.Answer, C.Label), C.Want) << C.Answer.substr(0, 60);
    // The parent only sets where the search for the tag begins. With <region> it starts there and
    // finds California; with <district>, which is absent, it falls back to the first name_en of
    // the answer, Mountain View.
    struct TagCase {
        std::string Answer, Tag, Parent, Want;
    } Tags[] = {
        {kXml, "<name_en>", "", "Mountain View"},
        {kXml, "<name_en>", "<region>", "California"},
        {kXml, "<name_en>", "<country>", "United States"},  // tags in any case
        {kXml, "<name_en>", "<district>", "Mountain View"},  // no parent: from the beginning
        {kXml, "<lat>", "", "37.38605"},
        {"<lat> 1.5 ", "<lat>", "", "1.5"},  // to the end without a "<"
        {kXml, "<zip>", "", ""},
    };
    for (const TagCase& C : Tags) EXPECT_EQ(ExtractTagValue(C.Answer, C.Tag, C.Parent), C.Want) << C.Tag << C.Parent;
    // Only the first kMaxGeoAnswer bytes are read.
    EXPECT_EQ(ExtractBoldValue(std::string(kMaxGeoAnswer, ' ') + "ip city: <b>late</b>", "ip city:"), "");
}

// Location joins country, region and city, in that order. One known part is enough to keep all the
// separators: a city alone gives ", , Kanata", while three empty parts give "Not available".
// Provider shows a name once when organization and ISP are the same, and an organization without
// an ISP counts as not available.
TEST(GeoAnswer, RowsOfAnAnswer) {
    struct Case {
        std::string Answer;
        std::string Location, Coordinates, Provider;
    } Cases[] = {
        {kHtml, "Canada, Ontario, Ottawa", "45.4112, -75.6981", "Example Org, Example ISP"},
        {kXml, "United States, California, Mountain View", "37.38605, -122.08385", "Not available"},
        {"", "Not available", "Not available", "Not available"},
        {"<html>no labels</html>", "Not available", "Not available", "Not available"},
        // The guessed city comes first; the latitude alone keeps its separator.
        {"Guessed City: <b>Kanata</b> IP City: <b>Ottawa</b> IP Latitude: <b>45</b>", ", , Kanata", "45, ",
         "Not available"},
        {"Organization: <b>Same</b> ISP Provider: <b>Same</b>", "Not available", "Not available", "Same"},
        {"Organization: <b>Only Org</b>", "Not available", "Not available", "Not available"},
        // Markup in a value stays text; control characters become blanks.
        {"IP City: <b>&lt;x&gt;<i></b>", ", , &lt;x&gt;<i>", "Not available", "Not available"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(ParseGeoAnswer(C.Answer, TGeoRow::Location), C.Location) << C.Answer;
        EXPECT_EQ(ParseGeoAnswer(C.Answer, TGeoRow::Coordinates), C.Coordinates) << C.Answer;
        EXPECT_EQ(ParseGeoAnswer(C.Answer, TGeoRow::Provider), C.Provider) << C.Answer;
    }
}

// Only the first line counts, trimmed of blanks. Text that begins with a line break therefore has
// an empty address, even though a host follows on the second line. A bare scheme in either case is
// returned as the address but does not enable the start.
TEST(WhoisPanelText, AddressesAndCopiedText) {
    struct Case {
        const char* Text;
        const char* Address;
        bool Enabled;
    } Cases[] = {
        {"", "", false},
        {"http://", "http://", false},
        {"HTTP://", "HTTP://", false},
        {"  example.com  ", "example.com", true},
        {"http://example.com/a\r\nhttp://second.org/", "http://example.com/a", true},
        {"one.org\nsecond.org", "one.org", true},
        {"\r\nexample.com", "", false},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(WhoisAddressOf(C.Text), C.Address) << C.Text;
        EXPECT_EQ(WhoisStartEnabled(C.Text), C.Enabled) << C.Text;
    }
    EXPECT_EQ(GeoRequestUrl("geo.test:8080", "10.0.0.1"), "http://geo.test:8080/xml/10.0.0.1");
    // Whatever the rows hold, the map address carries it encoded.
    EXPECT_EQ(BuildMapUrl("https://map.test", "45.4, -75.6", "a&b.test#x", "10.0.0.1"),
              "https://map.test/maps?q=45.4%2C%20-75.6%20%28a%26b.test%23x%20-%2010.0.0.1%29&iwloc=A&hl=en");
    // Rows end in CR LF, while a break inside a value stays as it is. The registrant's value
    // begins on a line of its own, even when it is a single line, as the clipboard test below
    // shows. An empty value still leaves its label and the blank after it.
    EXPECT_EQ(WhoisCopyText({{"ICANN Registrar:", "R"}, {"Registrant:", "Jane\nOrg"}, {"Updated:", ""}}),
              "ICANN Registrar: R\r\nRegistrant:\r\nJane\nOrg\r\nUpdated: \r\n");
}

namespace {

// The registrar carries markup on purpose: the panel must show the tags as text and not turn them
// into bold type.
const std::string kWhoisAnswer =
    "Domain Name: 127.0.0.1\r\n"
    "Registrar: Loopback Registrar <b>Inc</b>\r\n"
    "Registrant Name: Jane Doe\r\n"
    "Registrant Organization: Example Org\r\n"
    "\r\n"
    "Name Server: ns1.loop.test\r\n";

// Content-Length counts the bytes of the body, so a client can tell when the reply is complete.
// The type is text/xml around the HTML answers too.
std::string HttpReply(const std::string& Body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(Body.size()) +
           "\r\nConnection: close\r\n\r\n" + Body;
}

// A whois server that answers every question with the same bytes, and an IP-location server.
struct Peers {
    twtest::ScriptedPeer Whois;
    twtest::ScriptedPeer Geo;
    // A Piece of 0 sends the reply in one go; any other value sends it in pieces of that many
    // bytes, so 1 makes the client put the answer together byte by byte. The handler owns its copy
    // of the reply, which was moved into the lambda.
    explicit Peers(std::string GeoReply, std::size_t Piece = 0)
        : Whois([](twtest::PeerConnection& C, int) {
              // The question is read before the answer goes out, but its text does not matter
              // here.
              std::string Question = C.ReadSome(4096);
              C.Send(kWhoisAnswer);
          }),
          Geo([Reply = std::move(GeoReply), Piece](twtest::PeerConnection& C, int) {
              C.ReadRequest();
              if (Piece) C.SendSlowly(Reply, Piece, 0);
              else C.Send(Reply);
          }) {}
    // Call this before a look-up starts, as it replaces the panel's server addresses with the two
    // local ports. The map address is a placeholder host that the tests never open; they only
    // check whether its button is enabled.
    void SetUp(TWhoisPanel& P) {
        P.WhoisConfig = TWhoisConfig{};
        P.WhoisConfig.FirstServer = "127.0.0.1:" + std::to_string(Whois.Port());
        P.WhoisConfig.TimeoutMs = 10000;
        P.GeoService = "127.0.0.1:" + std::to_string(Geo.Port());
        P.MapService = "https://map.test";
    }
};

// A label that cannot be found yields "<missing>", so a renamed label shows up as a failed
// comparison and not as a null pointer crash.
QString Value(const TWhoisPanel& P, const char* Name) {
    auto* L = P.findChild<QLabel*>(Name);
    return L ? L->text() : QString("<missing>");
}

}  // namespace

// The whois rows are expected to be the same in every case, so a useless or failed location answer
// must not spoil them. The map button follows the coordinates: it is enabled only in the two cases
// that have them. The endless body is 1 << 20, or 1048576, bytes without a Content-Length and
// without any label.
TEST(WhoisPanel, LookUpFillsTheRowsFromBothServers) {
    struct Case {
        std::string Name;
        std::string GeoReply;
        std::size_t Piece;
        QString Location, Coordinates, Isp;
        bool Map;
    } Cases[] = {
        {"xml", HttpReply(kXml), 0, "United States, California, Mountain View", "37.38605, -122.08385",
         "Not available", true},
        {"html byte by byte", HttpReply(kHtml), 1, "Canada, Ontario, Ottawa", "45.4112, -75.6981",
         "Example Org, Example ISP", true},
        {"no labels", HttpReply("<html><script>alert(1)</script></html>"), 0, "Not available", "Not available",
         "Not available", false},
        {"error page", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 0, "Not available", "Not available",
         "Not available", false},
        {"endless body", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1 << 20, 'x'), 0, "Not available", "Not available",
         "Not available", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The servers are declared before the panel, so the panel is destroyed first, while its
        // peers still exist.
        Peers S(C.GeoReply, C.Piece);
        TWhoisPanel P;
        S.SetUp(P);
        QSignalSpy Done(&P, &TWhoisPanel::Finished);
        // Scheme, path and second line all have to be dropped, as both address rows below expect
        // plain 127.0.0.1.
        P.AddressBox()->setText("http://127.0.0.1/page.htm\r\nsecond line");
        QTest::keyClick(P.AddressBox(), Qt::Key_Return);
        // No events have been pumped since the key press, so the look-up must count as running,
        // and the button be disabled, before any reply can be handled.
        EXPECT_TRUE(P.Running());
        EXPECT_FALSE(P.StartButton()->isEnabled());
        P.Start();  // a second start while one runs does nothing
        ASSERT_TRUE(twtest::PumpUntil([&] { return Done.size() > 0; }, 30000));
        EXPECT_EQ(Done.size(), 1);
        EXPECT_EQ(Value(P, "lblIPAddressVal"), "127.0.0.1");
        EXPECT_EQ(Value(P, "lblWebHostVal"), "127.0.0.1");
        EXPECT_EQ(Value(P, "lblIPLocationVal"), C.Location);
        EXPECT_EQ(Value(P, "lblIPLocationGeoVal"), C.Coordinates);
        EXPECT_EQ(Value(P, "lblIPISPVal"), C.Isp);
        EXPECT_EQ(Value(P, "lblRegistrarVal"), "Loopback Registrar <b>Inc</b>");
        // With its default format QLabel would detect the tags and render them as rich text,
        // though text() would still return the same string. Hence the format is checked as well as
        // the value.
        EXPECT_EQ(P.findChild<QLabel*>("lblRegistrarVal")->textFormat(), Qt::PlainText);
        EXPECT_EQ(Value(P, "lblNameServerVal"), "ns1.loop.test");
        EXPECT_TRUE(Value(P, "lblRegistrantVal").contains("Jane Doe"));
        EXPECT_EQ(P.findChild<QPushButton*>("sbWhoisMap")->isEnabled(), C.Map);
        EXPECT_TRUE(P.StartButton()->isEnabled());
        // The IP-location server was asked exactly this, once.
        ASSERT_TRUE(twtest::PumpUntil([&] { return S.Geo.Connections() == 1; }));
        const auto Asked = S.Geo.Requests();
        ASSERT_EQ(Asked.size(), 1u);
        // Cutting at the first CR LF leaves just the request line, so the headers may change
        // without breaking the test.
        EXPECT_EQ(Asked[0].substr(0, Asked[0].find("\r\n")), "GET /xml/127.0.0.1 HTTP/1.1");
    }
}

TEST(WhoisPanel, StartNeedsAnAddressAndCopyTakesTheRows) {
    TWhoisPanel P;
    QSignalSpy Done(&P, &TWhoisPanel::Finished);
    // The third text has a host on its second line only, and its first line is blank once trimmed.
    // The Return key is tried too, because it reaches the start without going through the disabled
    // button.
    for (const char* Text : {"", "http://", " \r\nexample.com"}) {
        P.AddressBox()->setText(Text);
        EXPECT_FALSE(P.StartButton()->isEnabled()) << Text;
        QTest::keyClick(P.AddressBox(), Qt::Key_Return);
        EXPECT_FALSE(P.Running()) << Text;
    }
    EXPECT_EQ(Done.size(), 0);
    // The labels are filled by hand, so the copy is shown to come from what the rows display and
    // to need no look-up. Only the beginning and the end of the copied text are compared.
    P.findChild<QLabel*>("lblIPAddressVal")->setText("10.0.0.1");
    P.findChild<QLabel*>("lblRegistrantVal")->setText("Jane");
    P.CopyToClipboard();
    const QString Copied = QApplication::clipboard()->text();
    EXPECT_TRUE(Copied.startsWith("ICANN Registrar: \r\nRegistrant:\r\nJane\r\nUpdated: \r\nIP Address: 10.0.0.1\r\n"))
        << Copied.toStdString();
    EXPECT_TRUE(Copied.endsWith("Name Server: \r\n"));
}
