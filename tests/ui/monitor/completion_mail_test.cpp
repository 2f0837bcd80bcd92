// The mail notice against a loopback SMTP server: with STARTTLS the password goes after the
// handshake and the mail arrives whole; a server without encryption never sees the password.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>

#include "support/test_support.h"
#include "ui/monitor/completion_mail.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

// The self-signed certificate of the server, made once for the test program.
const fs::path& CertificateFolder() {
    // Both statics are built on the first call, in this order, so the folder exists before openssl
    // writes into it. It lasts until the program ends, and later calls reuse the same key and
    // certificate.
    static twtest::TempDir Dir;
    static const bool Made = [] {
        const auto R = twtest::RunProgram(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", (Dir.path() / "key.pem").string(),
             "-out", (Dir.path() / "cert.pem").string()});
        return R.exitCode == 0;
    }();
    EXPECT_TRUE(Made) << "openssl could not make the certificate";
    return Dir.path();
}

// The server of one case.
class SmtpPeer {
public:
    // The script gets the certificate folder, or "-" for a server without TLS, and the path of its
    // record. The first line it prints is its port. Port stays 0 if the script does not start or
    // prints nothing in time, which is why the tests assert a port above 0 first.
    explicit SmtpPeer(bool Tls) {
        peer_.setProgram("/usr/bin/python3");
        peer_.setArguments({TW_SOURCE_DIR "/tests/ui/monitor/smtp_peer.py",
                            Tls ? QString::fromStdString(CertificateFolder().string()) : QString("-"),
                            QString::fromStdString(Record().string())});
        // Standard output carries the port, so the script's error messages go to the test's own
        // error stream, where a failed start can be read.
        peer_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer_.start();
        if (peer_.waitForStarted(10000) && peer_.waitForReadyRead(20000)) Port = peer_.readLine().trimmed().toInt();
    }
    // The end of its standard input is the signal for the script to finish; after five seconds it
    // is killed. The last wait collects a killed process, so that no server is left when the
    // destructor returns.
    ~SmtpPeer() {
        peer_.closeWriteChannel();
        if (!peer_.waitForFinished(5000)) peer_.kill();
        peer_.waitForFinished(5000);
    }
    fs::path Record() const { return dir_.path() / "record.json"; }
    // The record is read from the disk at each call, so a test sees what the server has written up
    // to then. Text that is not valid JSON gives an empty object, in which the "auth" and "mails"
    // arrays are empty too.
    QJsonObject Seen() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(twtest::ReadFileBytes(Record()))).object();
    }
    int Port = 0;

private:
    // Declared before the process and therefore destroyed after it: the folder outlives the server
    // that writes its record there.
    twtest::TempDir dir_;
    QProcess peer_;
};

// Sends and waits for the result.
std::pair<bool, std::string> SendAndWait(TMailJob Job) {
    // Finished is kept apart from Ok because a failed sending is a result as well. The wait ends
    // when the callback has run, whatever it reported.
    bool Finished = false, Ok = false;
    std::string Log;
    SendMailNotice(std::move(Job), [&](bool R, const std::string& Text) {
        Finished = true;
        Ok = R;
        Log = Text;
    });
    EXPECT_TRUE(twtest::PumpUntil([&] { return Finished; }, 60000));
    return {Ok, Log};
}

TMailJob Notice(int Port, const std::string& User, const std::string& Password) {
    TMailJob J;
    // The address goes through ParseMailServer, as the text of the setting does. With an empty
    // User the login is left out completely, and the password argument is dropped.
    J.Server = ParseMailServer(User.empty() ? "127.0.0.1:" + std::to_string(Port)
                                            : User + ":" + Password + "@127.0.0.1:" + std::to_string(Port));
    J.Notice.Recipient = "me@x.test";
    // The line break is there on purpose: written unchanged into the mail's head, it would start a
    // Bcc header and add a recipient.
    J.Notice.Subject = "Download completion notice: Docs\r\nBcc: victim@x.test";
    J.Notice.Body = "Project download complete: Docs\r\n\r\n";
    J.Notice.Send = true;
    // The certificate is self-signed, so it is its own authority and has to be named here for the
    // TLS check to succeed.
    J.CaFile = (CertificateFolder() / "cert.pem").string();
    return J;
}

TEST(MailNotice, StartTlsCarriesTheLoginAndTheMailArrivesWhole) {
    SmtpPeer Peer(true);
    ASSERT_GT(Peer.Port, 0) << "smtp_peer.py did not start";
    const auto [Ok, Log] = SendAndWait(Notice(Peer.Port, "ann", "s3cret"));
    EXPECT_TRUE(Ok) << Log;
    EXPECT_EQ(Log, "SMTP: Mail sent to me@x.test");
    const QJsonObject Seen = Peer.Seen();
    const QJsonArray Auth = Seen["auth"].toArray();
    ASSERT_EQ(Auth.size(), 1);
    EXPECT_EQ(Auth[0]["user"].toString(), "ann");
    EXPECT_EQ(Auth[0]["password"].toString(), "s3cret");
    EXPECT_TRUE(Auth[0]["tls"].toBool());
    const QJsonArray Mails = Seen["mails"].toArray();
    ASSERT_EQ(Mails.size(), 1);
    EXPECT_EQ(Mails[0]["from"].toString(), "tarnwell@localhost");
    EXPECT_EQ(Mails[0]["to"].toArray()[0].toString(), "me@x.test");
    const std::string Data = Mails[0]["data"].toString().toStdString();
    // The caption's line break does not start a header line of its own.
    EXPECT_NE(Data.find("Subject: Download completion notice: DocsBcc: victim@x.test\r\n"), std::string::npos) << Data;
    EXPECT_EQ(Data.find("\nBcc:"), std::string::npos);
    EXPECT_NE(Data.find("\r\n\r\nProject download complete: Docs\r\n"), std::string::npos) << Data;
    // The log text is shown to the user, so the password must not appear in it even after a
    // successful login.
    EXPECT_EQ(Log.find("s3cret"), std::string::npos);
}

TEST(MailNotice, WithoutEncryptionThePasswordIsNeverSent) {
    SmtpPeer Peer(false);
    ASSERT_GT(Peer.Port, 0) << "smtp_peer.py did not start";
    struct Case {
        const char* User;
        bool Ok;
        std::size_t Mails;
    } Cases[] = {
        {"ann", false, 0},  // a login needs encryption: nothing is sent
        {"", true, 1},      // no login: the notice goes in the clear
    };
    // Both cases talk to the same server. The login case comes first, so its count of 0 mails is
    // checked before the second case puts a mail on the record.
    for (const auto& C : Cases) {
        const auto [Ok, Log] = SendAndWait(Notice(Peer.Port, C.User, "s3cret"));
        EXPECT_EQ(Ok, C.Ok) << C.User << ": " << Log;
        const QJsonObject Seen = Peer.Seen();
        EXPECT_TRUE(Seen["auth"].toArray().isEmpty()) << C.User;
        EXPECT_EQ(std::size_t(Seen["mails"].toArray().size()), C.Mails) << C.User;
        EXPECT_EQ(Log.find("s3cret"), std::string::npos);
    }
}

TEST(MailNotice, NoServerIsAConnectionFailure) {
    // A port nothing listens on: the peer's, after it ended.
    int Port = 0;
    {
        SmtpPeer Peer(false);
        // The port is copied out before the scope closes. The destructor waits for the server to
        // end, so by the time of the sending nothing listens on that port.
        Port = Peer.Port;
    }
    ASSERT_GT(Port, 0);
    const auto [Ok, Log] = SendAndWait(Notice(Port, "", ""));
    EXPECT_FALSE(Ok);
    EXPECT_EQ(Log, "SMTP: Connection failed.");
}

}  // namespace
