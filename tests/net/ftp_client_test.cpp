// FTP transfers against real servers on loopback: pyftpdlib (with subclasses for the odd
// replies) and vsftpd, started by the tests; and scripted peers for broken replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using twtest::RecordingTransfer;

// The variant, argv[3], picks a single departure from stock pyftpdlib behaviour; "plain" matches
// no branch and leaves the stock replies. Because "user230" bypasses the base USER handler, it has
// to set authenticated, username and fs itself, or the commands that follow would find no session.
// "nolist" refuses LIST for plain files but still lists folders. "elsewhere" changes the address
// named in the 227 reply, while the server goes on listening on 127.0.0.1. Outside "deny", bob
// needs the password "secret" and anonymous gets in with any.
constexpr const char* kPyServer = R"PY(
import os, sys, time
from pyftpdlib.authorizers import DummyAuthorizer, AuthenticationFailed
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
from pyftpdlib.filesystems import AbstractedFS

port, root, variant = int(sys.argv[1]), sys.argv[2], sys.argv[3]

class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if variant == "deny" or (username != "anonymous" and password != "secret"):
            raise AuthenticationFailed("Login incorrect.")

class DosFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            st = os.stat(path)
            if os.path.isdir(path):
                line = "01-15-09  10:30AM       <DIR>          %s" % name
            else:
                line = "01-15-09  10:30AM %20d %s" % (st.st_size, name)
            yield (line + "\r\n").encode("utf8", self.cmd_channel.unicode_errors)

class Handler(FTPHandler):
    auth_failed_timeout = 0
    def ftp_USER(self, line):
        if variant == "ftpproxy":
            # An FTP proxy: the user names the server after "@".
            if "@" not in line:
                self.respond("530 Name the server as user@host.")
                return
            line = line.split("@")[0]
        if variant == "user230":
            self.authenticated = True
            self.username = "anonymous"
            self.fs = self.abstracted_fs(root, self)
            self.respond("230 Logged on without a password.")
            return
        return FTPHandler.ftp_USER(self, line)
    def ftp_RETR(self, file):
        if variant == "notplain":
            self.respond("550 %s: not a plain file." % os.path.basename(file))
            return
        return FTPHandler.ftp_RETR(self, file)
    def ftp_LIST(self, path):
        if variant == "nolist" and os.path.isfile(path):
            self.respond("550 Listing refused.")
            return
        return FTPHandler.ftp_LIST(self, path)
    def ftp_PASV(self, line):
        if variant == "bad227":
            self.respond("227 Entering Passive Mode (what,ever)")
            return
        if variant == "nopasv":
            self.respond("502 No passive mode here.")
            return
        return FTPHandler.ftp_PASV(self, line)

auth = Authorizer()
auth.add_user("bob", "secret", root, perm="elr")
auth.add_anonymous(root, perm="elr")
Handler.authorizer = auth
if variant == "dos":
    Handler.abstracted_fs = DosFS
if variant == "elsewhere":
    Handler.masquerade_address = "10.255.255.1"
Handler.banner = "Test server ready."
server = FTPServer(("127.0.0.1", port), Handler)
server.serve_forever(timeout=0.2)
)PY";

// Builds test data in which a lost, repeated or shifted block shows up. i * 31 alone would repeat
// every 256 bytes; i / 251 adds a slow drift. Byte 0 is 0, while byte 256 is (7936 + 1) & 0xFF =
// 1, so a shift of 256 does not compare equal. The result depends on n only in its length, so
// Pattern(5000).substr(1000) is what a transfer resumed at 1000 must deliver.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return s;
}

// The tree every server serves.
void MakeTree(const fs::path& root) {
    // Creates root as well as sub, so it has to come before the writes below.
    fs::create_directories(root / "sub");
    // The tests spell out these sizes in the headers they expect, such as "Content-Length: 5000",
    // so a change here has to be made there too.
    twtest::WriteFileBytes(root / "f.bin", Pattern(5000));
    twtest::WriteFileBytes(root / "big.bin", Pattern(300000));
    twtest::WriteFileBytes(root / "page.htm", "<html>hello</html>");
    twtest::WriteFileBytes(root / "sub" / "one.txt", "one");
    twtest::WriteFileBytes(root / "sub" / "two.txt", "two");
    // The name holds the characters that HTML has to escape; ListingPage looks for it both in the
    // link target and in the link text.
    twtest::WriteFileBytes(root / "sub" / "a<b&\"c.txt", "odd");
}

// Runs the Python script above on a fresh loopback port, with its own copy of the tree. The
// constructor does not throw or assert when the start fails, so each test checks Started() before
// using Url() and prints Log() to show the reason.
class PyFtpServer {
public:
    explicit PyFtpServer(const std::string& variant) {
        // Tree and script must be on disk before the process starts, since both paths are handed
        // to it as arguments.
        MakeTree(dir_.path() / "root");
        twtest::WriteFileBytes(dir_.path() / "server.py", kPyServer);
        port_ = twtest::FreeLoopbackPort();
        // The port is waited for only if the process could be started. A server that starts but
        // does not get to listening leaves started_ false, and its output is in server.log.
        started_ = proc_.Start({"/usr/bin/python3", (dir_.path() / "server.py").string(),
                                std::to_string(port_), (dir_.path() / "root").string(), variant},
                               (dir_.path() / "server.log").string()) &&
                   twtest::WaitForPort(port_);
    }
    bool Started() const { return started_; }
    // The user part carries its own "@", as in "bob:secret@"; with the default empty string the
    // URL names no user and the client logs on as anonymous.
    std::string Url(const std::string& path, const std::string& user = "") const {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(port_) + path;
    }
    fs::path Root() const { return dir_.path() / "root"; }
    std::string Log() const { return twtest::ReadFileBytes(dir_.path() / "server.log"); }

private:
    // Declared before proc_, so it is destroyed after it: the process object goes first and the
    // directory with its script, tree and log last.
    twtest::TempDir dir_;
    int port_ = 0;
    bool started_ = false;
    twtest::ChildProcess proc_;
};

// Counts log entries that contain part, not occurrences: an entry holding it twice adds 1. Because
// the log of a RecordingTransfer runs on over several fetches, a count of 1 for "USER " after two
// fetches proves that there was a single logon.
int CountLogged(const RecordingTransfer& t, const std::string& part) {
    int n = 0;
    for (const auto& l : t.log) n += l.text.find(part) != std::string::npos;
    return n;
}

TEST(FtpPyServer, PassiveFileWithLengthAndDate) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // Fetch returning true says that the transfer came to an end, not that it succeeded; tests
    // below get true with Timeout or NoConnection as well. The outcome has to be read from Done()
    // and Status().
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000));
    EXPECT_EQ(t.client.Status(), 200);
    const std::string& h = t.client.HeaderText();
    // rfind with position 0 can match only at the start, so this checks a prefix: the status line
    // first, then the date directly after it.
    EXPECT_EQ(h.rfind("HTTP/1.0 200 OK\r\nLast-Modified: ", 0), 0u) << h;
    EXPECT_NE(h.find("Content-Length: 5000\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("Content-type: application/ftp-data\r\n"), std::string::npos) << h;
    // The client asks for a listing of the single file before RETR; length and date in the header
    // above come from there.
    EXPECT_TRUE(t.Logged("LIST f.bin", 3)) << t.AllLog();
    EXPECT_TRUE(t.Logged("PASV", 3));
    EXPECT_TRUE(t.Logged("RETR f.bin", 3));
    EXPECT_TRUE(t.Logged("Length=5000.", 0));
    EXPECT_FALSE(t.client.IsBusy());

    // The date of the listing as If-Modified-Since: 304 without a RETR.
    const std::size_t b = h.find("Last-Modified: ") + 15;
    const std::string stamp = h.substr(b, h.find("\r\n", b) - b);
    // A second client, so that neither the log nor the data of the first transfer can satisfy the
    // checks below.
    RecordingTransfer again;
    again.client.TimeOut = 10000;
    again.client.IfModifiedSince = stamp;
    ASSERT_TRUE(again.Fetch(server.Url("/f.bin"))) << again.AllLog();
    EXPECT_EQ(again.client.Status(), 304) << again.AllLog();
    EXPECT_EQ(again.Done(), tw::TDoneCode::Complete);
    // The listing alone settles the question. The 304 is a complete answer with no body, hence
    // Complete together with empty data.
    EXPECT_FALSE(again.Logged("RETR", 3));
    EXPECT_TRUE(again.data.empty());
}

TEST(FtpPyServer, ActiveMode) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // The client now listens and the server connects to it. The PORT command carries the address
    // as comma-separated bytes, followed by two numbers for the port, which differs from run to
    // run and is left out of the check.
    t.client.FtpPassive = false;
    ASSERT_TRUE(t.Fetch(server.Url("/big.bin"))) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(300000));
    EXPECT_TRUE(t.Logged("PORT 127,0,0,1,", 3)) << t.AllLog();
    EXPECT_FALSE(t.Logged("PASV", 3));
    EXPECT_TRUE(t.Logged("FTP connection accepted.", 3));
}

TEST(FtpPyServer, PassiveRefusedFallsBackToActive) {
    PyFtpServer server("nopasv");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // FtpPassive is left at its default, which is passive: the fallback message could not appear
    // otherwise. The 502 reply to PASV costs only that attempt; the same transfer goes on with
    // PORT and delivers the whole file.
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000)) << t.AllLog();
    EXPECT_TRUE(t.Logged("Passive mode failed. Trying active mode.", 0));
    EXPECT_TRUE(t.Logged("PORT ", 3));
}

TEST(FtpPyServer, ListingPage) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // The final "/" asks for the folder itself; without it the client answers 302, as
    // NotFoundAndFolders shows.
    ASSERT_TRUE(t.Fetch(server.Url("/sub/"))) << t.AllLog();
    // A listing page ends with Closed, whereas the whole files fetched in the other tests end with
    // Complete.
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 200);
    EXPECT_NE(t.client.HeaderText().find("Content-type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(t.data.rfind("<HTML><PRE>\r\n", 0), 0u) << t.data;
    EXPECT_NE(t.data.find("<a href=\"one.txt\">one.txt</a>"), std::string::npos) << t.data;
    EXPECT_NE(t.data.find("<a href=\"two.txt\">two.txt</a>"), std::string::npos) << t.data;
    // Escaping has to be applied in both places. An unescaped quote would end the href early, and
    // an unescaped "<" would open a tag in the text.
    EXPECT_NE(t.data.find("<a href=\"a&lt;b&amp;&quot;c.txt\">a&lt;b&amp;&quot;c.txt</a>"),
              std::string::npos)
        << t.data;
    // The folder is entered with CWD, and the listing is fetched as text with TYPE A; files are
    // fetched with TYPE I.
    EXPECT_TRUE(t.Logged("CWD sub", 3)) << t.AllLog();
    EXPECT_TRUE(t.Logged("TYPE A", 3));
}

TEST(FtpPyServer, RestAndRanges) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        // RangeStart is a zero-based offset, sent to the server as REST 1000. What remains is 5000
        // - 1000 = 4000 bytes, and the inclusive range in the header reads 1000-4999 of 5000.
        t.client.RangeStart = 1000;
        ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 206) << t.AllLog();
        EXPECT_TRUE(t.data == Pattern(5000).substr(1000));
        EXPECT_TRUE(t.Logged("REST 1000", 3));
        EXPECT_NE(t.client.HeaderText().find("Content-Length: 4000\r\n"), std::string::npos);
        EXPECT_NE(t.client.HeaderText().find("Content-Range: bytes 1000-4999/5000\r\n"),
                  std::string::npos)
            << t.client.HeaderText();
    }
    // A file much larger than the socket buffers: the server is still sending when the range
    // has arrived.
    const std::string huge = Pattern(24 << 20);
    // Written while the server is already running; it looks into the folder at each request, so no
    // restart is needed.
    twtest::WriteFileBytes(server.Root() / "huge.bin", huge);
    // FTP has a command for where to start but none for where to stop, so the client has to cut
    // the transfer off itself. The two passes cover the two ways out: dropping the control
    // connection, or ABOR when it is to be kept.
    for (bool keep : {false, true}) {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        // The end is inclusive: 0 to 999 makes 1000 bytes.
        t.client.RangeEnd = 999;
        t.client.FtpKeepConnection = keep;
        ASSERT_TRUE(t.Fetch(server.Url("/huge.bin"))) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 206);
        EXPECT_TRUE(t.data == huge.substr(0, 1000));
        EXPECT_NE(t.client.HeaderText().find("Content-Length: 1000\r\n"), std::string::npos);
        EXPECT_NE(t.client.HeaderText().find("Content-Range: bytes 0-999/25165824\r\n"),
                  std::string::npos);
        // ABOR must appear exactly when the connection is kept; with keep false its presence would
        // fail the test too.
        EXPECT_EQ(t.Logged("ABOR", 3), keep) << t.AllLog();
        if (!keep) continue;
        // The kept connection finishes the aborted exchange, then serves the next request.
        t.data.clear();
        // Both are collected across fetches, so without clearing them the second result would be
        // appended to the first.
        t.doneCodes.clear();
        // 0 means no upper limit, as the full 5000 bytes below show. Left at 999, the setting
        // would cut the second file short as well.
        t.client.RangeEnd = 0;
        ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        EXPECT_TRUE(t.data == Pattern(5000)) << t.AllLog();
        // The log was not cleared above, so it covers both fetches: one USER means that the
        // connection survived the ABOR.
        EXPECT_EQ(CountLogged(t, "USER "), 1) << t.AllLog();
    }
}

TEST(FtpPyServer, KeptConnectionIsReused) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // Has to be set before the first fetch, because that is the transfer whose connection must
    // stay open at its end.
    t.client.FtpKeepConnection = true;
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000));
    t.data.clear();
    t.doneCodes.clear();
    ASSERT_TRUE(t.Fetch(server.Url("/page.htm"))) << t.AllLog();
    EXPECT_EQ(t.data, "<html>hello</html>") << t.AllLog();
    // The type follows the new file: text/html for page.htm, where f.bin gets
    // application/ftp-data. A header left over from the first request would fail here.
    EXPECT_NE(t.client.HeaderText().find("Content-type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(CountLogged(t, "USER "), 1) << t.AllLog();
}

TEST(FtpPyServer, SizeWhenListingRefused) {
    PyFtpServer server("nolist");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000)) << t.AllLog();
    // With LIST answered by 550 the length has to come from SIZE. The refusal must not be taken
    // for a missing file, which would give 404.
    EXPECT_TRUE(t.Logged("SIZE f.bin", 3));
    EXPECT_NE(t.client.HeaderText().find("Content-Length: 5000\r\n"), std::string::npos);
}

TEST(FtpPyServer, LoggedOnAfterUser) {
    PyFtpServer server("user230");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000)) << t.AllLog();
    // A 230 reply to USER means that the logon is complete, so the client has to skip PASS and go
    // straight on to TYPE.
    EXPECT_FALSE(t.Logged("PASS", 3));
    EXPECT_FALSE(t.Logged("CWD", 3));
    EXPECT_TRUE(t.Logged("TYPE I", 3));
}

TEST(FtpPyServer, RefusedLogonIs401AndPasswordMasked) {
    PyFtpServer server("deny");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // The variant refuses every name and password; this password is a word that occurs nowhere
    // else, so the search of the log below is conclusive.
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin", "bob:topsecret@"))) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 401) << t.AllLog();
    EXPECT_EQ(t.client.HeaderText(),
              "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"FTP 127.0.0.1\"\r\n\r\n");
    // A refused logon is presented as an HTTP answer with status 401, so the transfer itself
    // counts as complete; a caller that looks at Done() alone would miss the refusal.
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete);
    EXPECT_TRUE(t.Logged("PASS ****", 3));
    // Searches the whole log, not just the PASS line, because the URL with its user part could be
    // logged as well.
    EXPECT_EQ(t.AllLog().find("topsecret"), std::string::npos) << t.AllLog();
}

TEST(FtpPyServer, UserAndPassword) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // Bob's password is checked by the script's authorizer, so getting the file proves that both
    // parts of the user field were split and sent correctly.
    ASSERT_TRUE(t.Fetch(server.Url("/sub/one.txt", "bob:secret@"))) << t.AllLog();
    EXPECT_EQ(t.data, "one") << t.AllLog();
    EXPECT_TRUE(t.Logged("USER bob", 3));
    EXPECT_EQ(t.AllLog().find("secret"), std::string::npos) << t.AllLog();
}

TEST(FtpPyServer, NotFoundAndFolders) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server.Url("/missing.bin"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 404) << t.AllLog();
        // The header ends right after the status line, with neither a length nor a type.
        EXPECT_EQ(t.client.HeaderText(), "HTTP/1.0 404 Not Found\r\n\r\n");
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete);
    }
    {
        // A folder named without its "/": the first 302.
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server.Url("/sub"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 302) << t.AllLog();
        // The Location is the full URL with "/" added, so following it leads to the listing page.
        EXPECT_EQ(t.client.HeaderText(), "HTTP/1.0 302 Moved\r\nLocation: " + server.Url("/sub") +
                                             "/\r\nContent-Length: 0\r\n\r\n");
    }
}

TEST(FtpPyServer, NotAPlainFileIs302) {
    PyFtpServer server("notplain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // The other way to a 302. LIST shows f.bin as an ordinary file, so the client sends RETR, and
    // it is the 550 reply with "not a plain file" that makes it a folder. Here the Location holds
    // the path alone, not the full URL.
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 302) << t.AllLog();
    EXPECT_EQ(t.client.HeaderText(), "HTTP/1.0 302 Moved\r\nLocation: /f.bin/\r\n\r\n");
}

TEST(FtpPyServer, DosListings) {
    PyFtpServer server("dos");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    ASSERT_TRUE(t.Fetch(server.Url("/"))) << t.AllLog();
    // The folder's link gets a "/" at its end, so following it asks for the listing directly
    // instead of going through a 302. The mark comes from the <DIR> column of the DOS line.
    EXPECT_NE(t.data.find("[DIR]          <a href=\"sub/\">sub</a>"), std::string::npos) << t.data;
    EXPECT_NE(t.data.find("<a href=\"f.bin\">f.bin</a>"), std::string::npos) << t.data;
    // For a single file the same DOS format is the source of the length, so the size column has to
    // be read correctly too.
    RecordingTransfer file;
    file.client.TimeOut = 10000;
    ASSERT_TRUE(file.Fetch(server.Url("/f.bin"))) << file.AllLog();
    EXPECT_TRUE(file.data == Pattern(5000));
    EXPECT_NE(file.client.HeaderText().find("Content-Length: 5000\r\n"), std::string::npos);
}

TEST(FtpPyServer, PasvNamingAnotherAddress) {
    PyFtpServer server("elsewhere");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000)) << t.AllLog();
    EXPECT_TRUE(t.Logged("(10,255,255,1,", 3)) << t.AllLog();
    EXPECT_TRUE(t.Logged("another address", 3));
}

TEST(FtpPyServer, MalformedPasvFails) {
    PyFtpServer server("bad227");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    // Unlike the 502 in the fallback test, a 227 whose numbers cannot be read ends the transfer
    // with NoConnection instead of moving on to active mode.
    EXPECT_EQ(t.Done(), tw::TDoneCode::NoConnection) << t.AllLog();
    EXPECT_TRUE(t.Logged("Passive mode failed", 2));
}

TEST(FtpBadInput, LineBreakInPathNeverSent) {
    // The script does nothing; the peer is there to count connections.
    twtest::ScriptedPeer peer([](twtest::PeerConnection&, int) {});
    RecordingTransfer t;
    // Decoded, %0d%0a is CR LF and %20 a space, so the path would put a second command line, "DELE
    // x", on the control connection.
    t.client.SetURL("ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/a%0d%0aDELE%20x");
    // Start itself refuses the URL. Since no transfer began, no done code is reported, and a
    // caller must take the false as the whole answer.
    EXPECT_FALSE(t.client.Start(false));
    EXPECT_TRUE(t.doneCodes.empty());
    EXPECT_FALSE(t.client.IsBusy());
    // Gives a connection that was started in spite of the refusal time to arrive before the count
    // is read.
    twtest::PumpFor(100);
    EXPECT_EQ(peer.Connections(), 0);
}

TEST(FtpBadInput, ReplyWithoutLineEndTimesOut) {
    twtest::ScriptedPeer peer([](twtest::PeerConnection& c, int) {
        c.Send("220 Ready");  // no CR LF, ever
        // Holds the connection open for longer than the client's TimeOut of 800, so that the
        // timeout ends the transfer and not a close by the peer.
        c.WaitForClose(5000);
    });
    RecordingTransfer t;
    t.client.TimeOut = 800;
    EXPECT_TRUE(t.Fetch("ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/f", 10000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Timeout) << t.AllLog();
    // Without CR LF the greeting is not a finished reply, even though its code can already be
    // read, so nothing may be sent in answer to it.
    EXPECT_FALSE(t.Logged("USER", 3)) << t.AllLog();
}

TEST(FtpBadInput, ServerClosesEarly) {
    twtest::ScriptedPeer peer([](twtest::PeerConnection& c, int) {
        c.Send("220 Ready\r\n");
        // Waits for the client's first command, so that the 421 comes as the answer to it and not
        // together with the greeting.
        c.ReadSome(100, 2000);
        c.Send("421 Bye\r\n");
    });
    RecordingTransfer t;
    t.client.TimeOut = 5000;
    ASSERT_TRUE(t.Fetch("ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/f", 10000));
    // Which code is reported is left open; what matters is that a transfer cut short does not pass
    // for a complete one and that the client is idle again.
    EXPECT_NE(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_FALSE(t.client.IsBusy());
}

// ---- vsftpd ---------------------------------------------------------------------------------

class VsftpdServer {
public:
    VsftpdServer() {
        root_ = dir_.path() / "root";
        MakeTree(root_);
        // Named as secure_chroot_dir below; vsftpd wants an empty directory there, so nothing may
        // be put into it.
        fs::create_directories(dir_.path() / "empty");
        port_ = twtest::FreeLoopbackPort();
        const bool root = geteuid() == 0;
        // background=NO keeps vsftpd in the foreground, so that proc_ holds the server itself and
        // not a parent that has already left. connect_from_port_20=NO matters for active mode:
        // binding port 20 takes rights that the server does not have here.
        std::string conf =
            "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
            "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
            "anon_root=" + root_.string() + "\nno_anon_password=YES\n"
            "secure_chroot_dir=" + (dir_.path() / "empty").string() + "\n"
            "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
            "pasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
            "xferlog_enable=NO\nvsftpd_log_file=" + (dir_.path() / "vsftpd.log").string() +
            "\ndual_log_enable=NO\nuse_localtime=NO\ncheck_shell=NO\n"
            "pasv_address=127.0.0.1\n";
        // vsftpd runs as the user that starts it; as root the test drops to "nobody" first,
        // which then must be able to read the tree and own the configuration.
        conf += "run_as_launching_user=YES\n";
        const fs::path confFile = dir_.path() / "vsftpd.conf";
        twtest::WriteFileBytes(confFile, conf);
        const std::string program = twtest::FindProgram("vsftpd");
        std::vector<std::string> argv = {program, confFile.string()};
        if (root) {
            // Reaching a file takes search permission on every directory above it, so the loop
            // climbs from the temporary directory to just below "/". It only adds read and search
            // bits for group and others: 0700 becomes 0755, and a sticky 01777 stays 01777 because
            // the mask 07777 keeps the special bits.
            for (fs::path p = dir_.path(); p.has_relative_path() && p != p.root_path();
                 p = p.parent_path()) {
                struct stat st {};
                if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0055);
            }
            // The files were created by root, so the modes are set outright: readable for all,
            // writable for the owner alone.
            for (const auto& e : fs::recursive_directory_iterator(root_)) {
                chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
            }
            if (chown(confFile.c_str(), 65534, 65534) != 0) program_missing_ = true;
            // setpriv changes the ids and then executes the rest of the line in the same process,
            // so proc_ still refers to vsftpd. The configuration file stays the last argument.
            argv.insert(argv.begin(), {twtest::FindProgram("setpriv"), "--reuid=65534",
                                       "--regid=65534", "--clear-groups"});
        }
        // The checks run from left to right: with no vsftpd found, or after a failed chown,
        // nothing is started and no time is spent waiting for the port.
        started_ = !program.empty() && !program_missing_ &&
                   proc_.Start(argv, (dir_.path() / "out.log").string()) &&
                   twtest::WaitForPort(port_);
    }
    bool Started() const { return started_; }
    std::string Url(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string Log() const {
        std::string text;
        // Either log may be absent, depending on how far the start got, so each is looked for
        // before it is read.
        for (const char* name : {"out.log", "vsftpd.log"}) {
            if (fs::exists(dir_.path() / name)) text += twtest::ReadFileBytes(dir_.path() / name);
        }
        return text;
    }

private:
    twtest::TempDir dir_;
    fs::path root_;
    int port_ = 0;
    bool started_ = false;
    // Set when the chown of the configuration fails; a vsftpd that was not found shows as an empty
    // path instead. Both keep the server from being started.
    bool program_missing_ = false;
    twtest::ChildProcess proc_;
};

TEST(FtpVsftpd, PassiveActiveRestSizeList) {
    VsftpdServer server;
    ASSERT_TRUE(server.Started()) << server.Log();
    // One server serves both modes, with a new client for each, so the second pass begins with a
    // fresh logon.
    for (bool passive : {true, false}) {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        t.client.FtpPassive = passive;
        ASSERT_TRUE(t.Fetch(server.Url("/big.bin"))) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << server.Log();
        EXPECT_TRUE(t.data == Pattern(300000)) << passive;
        EXPECT_NE(t.client.HeaderText().find("Content-Length: 300000\r\n"), std::string::npos);
    }
    {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        // Leaves the last 1000 bytes, offsets 4000 to 4999.
        t.client.RangeStart = 4000;
        ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
        EXPECT_EQ(t.client.Status(), 206) << t.AllLog();
        EXPECT_TRUE(t.data == Pattern(5000).substr(4000));
    }
    {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server.Url("/sub/"))) << t.AllLog();
        EXPECT_NE(t.data.find("<a href=\"one.txt\">one.txt</a>"), std::string::npos) << t.data;
    }
}

}  // namespace

// ---- Proxies --------------------------------------------------------------------------------

namespace proxies {

// squid, which fetches "ftp://" URLs for its HTTP clients (proxy kind 1).
class SquidServer {
public:
    // A squid that does not answer within its wait is stopped and started again on another
    // port: on a busy machine a start now and then never gets to listening.
    SquidServer() {
        for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
            // Replaces and thereby destroys the directory of the failed attempt. Its logs have
            // been copied to log_ by then and its process has been released below.
            dir_ = std::make_unique<twtest::TempDir>();
            proc_ = std::make_unique<twtest::ChildProcess>();
            started_ = TryStart();
            if (!started_) {
                // Has to run before the next attempt, which changes port_ and replaces the
                // directory these files are in.
                log_ += "attempt " + std::to_string(attempt + 1) + " on port " + std::to_string(port_) +
                        ":\n" + ReadIfThere(dir_->path() / "out.log") +
                        ReadIfThere(dir_->path() / "cache.log");
                // Releases the failed process before its directory is replaced, so it does not go
                // on using files that are being removed.
                proc_.reset();
            }
        }
    }
    bool Started() const { return started_; }
    int Port() const { return port_; }
    // What the failed starts printed.
    const std::string& Log() const { return log_; }

private:
    // A start that fails early may leave no log behind; that counts as empty text and not as an
    // error.
    static std::string ReadIfThere(const fs::path& p) {
        return fs::exists(p) ? twtest::ReadFileBytes(p) : std::string();
    }
    bool TryStart() {
        // Squid started as root works as "nobody" and has to create its pid file and logs in here,
        // so the directory must be writable for everyone.
        chmod(dir_->path().c_str(), 0777);
        port_ = twtest::FreeLoopbackPort();
        const std::string d = dir_->path().string();
        // "allow all" also covers CONNECT to any port, which the tunnel test needs, since its FTP
        // ports are picked at run time. "cache deny all" makes each request go to the FTP server
        // instead of being answered from a stored copy.
        std::string conf = "http_port 127.0.0.1:" + std::to_string(port_) +
                           "\nhttp_access allow all\ncache deny all\npid_filename " + d +
                           "/squid.pid\ncache_log " + d + "/cache.log\naccess_log " + d +
                           "/access.log\ncoredump_dir " + d +
                           "\nshutdown_lifetime 0 seconds\n";
        if (geteuid() == 0) conf += "cache_effective_user nobody\n";
        twtest::WriteFileBytes(dir_->path() / "squid.conf", conf);
        const std::string program = twtest::FindProgram("squid");
        return !program.empty() &&
               // A service name of its own: squid names its shared memory after it, and two
               // instances with the default name (test programs run side by side) clash.
               proc_->Start({program, "-N", "-n", "tw" + std::to_string(getpid()) + "p" + std::to_string(port_),
                             "-f", (dir_->path() / "squid.conf").string()},
                            (dir_->path() / "out.log").string()) &&
               twtest::WaitForPort(port_, 20000);
    }

    std::unique_ptr<twtest::TempDir> dir_;
    int port_ = 0;
    bool started_ = false;
    // Stays empty when the first attempt succeeds.
    std::string log_;
    std::unique_ptr<twtest::ChildProcess> proc_;
};

// dante, a SOCKS 4 and 5 server.
class DanteServer {
public:
    DanteServer() {
        port_ = twtest::FreeLoopbackPort();
        std::string conf = "logoutput: " + (dir_.path() / "dante.log").string() +
                           "\ninternal: 127.0.0.1 port = " + std::to_string(port_) +
                           "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
        // Dante changes between these two users when it runs as root; started by an ordinary user
        // it has no rights to switch, so the lines are left out.
        if (geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
        conf +=
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
            "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
        twtest::WriteFileBytes(dir_.path() / "danted.conf", conf);
        const std::string program = twtest::FindProgram("danted");
        started_ = !program.empty() &&
                   proc_.Start({program, "-f", (dir_.path() / "danted.conf").string(), "-p",
                                (dir_.path() / "danted.pid").string()},
                               (dir_.path() / "out.log").string()) &&
                   twtest::WaitForPort(port_);
    }
    bool Started() const { return started_; }
    int Port() const { return port_; }
    // Reads Dante's own log, not out.log, where anything it prints before opening that log would
    // end up.
    std::string Log() const {
        const fs::path p = dir_.path() / "dante.log";
        return fs::exists(p) ? twtest::ReadFileBytes(p) : std::string();
    }

private:
    twtest::TempDir dir_;
    int port_ = 0;
    bool started_ = false;
    twtest::ChildProcess proc_;
};

}  // namespace proxies

TEST(FtpProxies, HttpProxyKind1) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    proxies::SquidServer squid;
    ASSERT_TRUE(squid.Started()) << squid.Log();
    RecordingTransfer t;
    t.client.TimeOut = 15000;
    t.client.ProxyKind = tw::PROXY_HTTP;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = squid.Port();
    // The wait is longer than the client's TimeOut, so a stalled proxy is reported by the client
    // with its log and not cut off by the test.
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"), 30000)) << t.AllLog();
    EXPECT_EQ(t.client.Status(), 200) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000)) << t.data.size();
    EXPECT_TRUE(t.Logged("GET ftp://127.0.0.1:", 3)) << t.AllLog();
}

TEST(FtpProxies, SocksForControlAndData) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    proxies::DanteServer dante;
    ASSERT_TRUE(dante.Started());
    for (tw::TProxyKind kind : {tw::PROXY_SOCKS5, tw::PROXY_SOCKS4}) {
        SCOPED_TRACE(kind);
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        t.client.ProxyKind = kind;
        t.client.ProxyHost = "127.0.0.1";
        t.client.ProxyPort = dante.Port();
        // Control and data connections both have to pass the proxy's handshake. The large file
        // makes it likely that handshake bytes left in the stream, or lost data, show up in the
        // comparison.
        ASSERT_TRUE(t.Fetch(server.Url("/big.bin"))) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << kind << "\n" << t.AllLog() << dante.Log();
        const std::string want = Pattern(300000);
        // Ends as the length of the common prefix and serves the failure message alone: 300000
        // when all is equal, 0 when nothing arrived, otherwise the offset of the first wrong or
        // missing byte.
        std::size_t diff = 0;
        while (diff < want.size() && diff < t.data.size() && want[diff] == t.data[diff]) ++diff;
        EXPECT_TRUE(t.data == want) << kind << " size " << t.data.size() << " differs at " << diff << " head " << testing::PrintToString(t.data.substr(0, 24)) << " want " << testing::PrintToString(want.substr(0, 24));
        EXPECT_TRUE(t.Logged("Proxy server connected. Waiting for reply.", 0));
        EXPECT_TRUE(t.Logged("Connecting to Proxy server (127.0.0.1:", 0));
    }
}

TEST(FtpProxies, ConnectTunnelKind6) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    proxies::SquidServer squid;
    ASSERT_TRUE(squid.Started()) << squid.Log();
    RecordingTransfer t;
    t.client.TimeOut = 15000;
    t.client.ProxyKind = tw::PROXY_HTTP_CONNECT;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = squid.Port();
    ASSERT_TRUE(t.Fetch(server.Url("/big.bin"), 30000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(300000)) << t.data.size();
    // One matching entry is enough, and the port is left open, so this shows that tunnelling was
    // used but not how many tunnels there were.
    EXPECT_TRUE(t.Logged("CONNECT 127.0.0.1:", 3)) << t.AllLog();
}

TEST(FtpProxies, FtpProxyKind3) {
    PyFtpServer proxy("ftpproxy");
    ASSERT_TRUE(proxy.Started()) << proxy.Log();
    const std::string url = proxy.Url("/f.bin");
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    t.client.ProxyKind = tw::PROXY_FTP;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = port;
    // Nothing needs to listen on port 2121. The script plays the proxy: it cuts the user name at
    // "@" and serves f.bin from its own tree.
    ASSERT_TRUE(t.Fetch("ftp://127.0.0.1:2121/f.bin")) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000)) << t.AllLog();
    // The real server travels in the user name, with its port, since the proxy has no other way to
    // learn where to connect.
    EXPECT_TRUE(t.Logged("USER anonymous@127.0.0.1:2121", 3)) << t.AllLog();
    EXPECT_TRUE(t.Logged("Proxy server connected. Waiting for ftp://127.0.0.1:2121/f.bin.", 0));
}

TEST(FtpPyServer, SizeLimit) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    // 2 KB against a file of 5000 bytes. The length is known from the listing, so the limit takes
    // effect before any data is handed to the owner.
    t.client.SizeLimitKb = 2;
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::SizeLimit) << t.AllLog();
    EXPECT_TRUE(t.Logged("File size limit exceed.", 2));
    EXPECT_TRUE(t.data.empty());
}

// The owner aborts from a data callback; the client then serves the next FTP URL.
TEST(FtpPyServer, AbortThenNextTransfer) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    RecordingTransfer t;
    t.client.TimeOut = 10000;
    t.client.FtpKeepConnection = true;
    bool aborted = false;
    t.onData = [&](tw::THTTPClient* c, bool& stop) {
        // Makes the abort happen once, even if the callback should run again.
        if (aborted) return;
        aborted = true;
        stop = true;
        c->Abort();
    };
    ASSERT_TRUE(t.Fetch(server.Url("/big.bin"))) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Aborted) << t.AllLog();
    ASSERT_EQ(t.doneCodes.size(), 1u);
    // Leaves time for a late second report; an aborted transfer has to report its end exactly
    // once.
    twtest::PumpFor(300);
    EXPECT_EQ(t.doneCodes.size(), 1u);
    // The second fetch has to run without the callback, whose work is done.
    t.onData = nullptr;
    t.data.clear();
    t.doneCodes.clear();
    ASSERT_TRUE(t.Fetch(server.Url("/f.bin"))) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_TRUE(t.data == Pattern(5000));
}

TEST(FtpPyServer, PauseHoldsTheDataAndDisconnectEnds) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        // Pausing from the header callback stops the transfer at a known point: the header is
        // there, and no data has been handed over yet.
        t.onHeader = [](tw::THTTPClient* c, bool&) { c->SetPaused(true); };
        // SetURL and Start are used instead of Fetch because the test has to act while the
        // transfer is still under way.
        t.client.SetURL(server.Url("/big.bin"));
        ASSERT_TRUE(t.client.Start(false));
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return t.headers == 1; }, 10000)) << t.AllLog();
        twtest::PumpFor(500);
        EXPECT_TRUE(t.data.empty());
        // A paused transfer must neither deliver data nor report an end, although the server may
        // already have sent part of the file.
        EXPECT_TRUE(t.doneCodes.empty());
        t.client.SetPaused(false);
        ASSERT_TRUE(t.Wait()) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        EXPECT_TRUE(t.data == Pattern(300000)) << t.data.size();
    }
    {
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        t.onHeader = [](tw::THTTPClient* c, bool&) { c->SetPaused(true); };
        t.client.SetURL(server.Url("/big.bin"));
        ASSERT_TRUE(t.client.Start(false));
        ASSERT_TRUE(twtest::RunEventsUntil([&] { return t.headers == 1; }, 10000)) << t.AllLog();
        // Called while still paused: the end has to be reported without SetPaused(false) being
        // called first. It arrives as Closed, where Abort gives Aborted.
        t.client.Disconnect();
        ASSERT_TRUE(t.Wait(5000)) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
        EXPECT_FALSE(t.client.IsBusy());
    }
}

// The owner may free the client from any callback; nothing of it is touched afterwards.
TEST(FtpPyServer, OwnerFreesTheClientFromCallbacks) {
    PyFtpServer server("plain");
    ASSERT_TRUE(server.Started()) << server.Log();
    // Each pass frees the client at another point: 0 in OnHeader, 1 in OnFirstData, 2 in OnDone
    // after a folder listing, 3 in OnLog at the "Length=" entry. The odd passes also keep the
    // connection, so there is more state to let go of.
    for (int where = 0; where < 4; ++where) {
        SCOPED_TRACE(where);
        auto* c = new tw::THTTPClient;
        bool freed = false;
        // Deletes the client once, whichever callbacks follow. The closure and its flag are locals
        // of the test and not part of the client, so they outlive the delete.
        auto free = [&] {
            if (!freed) {
                freed = true;
                delete c;
            }
        };
        c->TimeOut = 10000;
        c->FtpKeepConnection = where % 2 == 1;
        c->OnHeader = [&](tw::THTTPClient*, bool& stop) {
            if (where == 0) {
                // Written before the delete, so that nothing is stored through the reference once
                // the client is gone.
                stop = true;
                free();
            }
        };
        c->OnFirstData = [&](tw::THTTPClient*, const char*, bool& stop, std::int64_t) {
            if (where == 1) {
                stop = true;
                free();
            }
        };
        // Frees in every pass that gets this far, which makes it the intended place for pass 2 and
        // the fallback for the others.
        c->OnDone = [&](tw::THTTPClient*, tw::TDoneCode, std::intptr_t) { free(); };
        c->OnLog = [&](tw::THTTPClient*, const std::string& text, int, int) {
            if (where == 3 && text.find("Length=") != std::string::npos) free();
        };
        c->SetURL(server.Url(where == 2 ? "/sub/" : "/big.bin"));
        ASSERT_TRUE(c->Start(false));
        EXPECT_TRUE(twtest::RunEventsUntil([&] { return freed; }, 10000));
        // Events still queued for the deleted client get their chance to run here, inside the
        // test, where touching freed memory can show.
        twtest::PumpFor(200);
        // Reached with the client alive only if the wait above failed; its callbacks refer to
        // locals of this pass, so it may not outlive it.
        if (!freed) delete c;
    }
}

namespace active {

// A data connection to 127.0.0.1:port made from the local address `from`; -1 on failure.
int ConnectFrom(const char* from, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns the port from a PORT command: "PORT 127,0,0,1,156,64" gives 156 * 256 + 64 = 40000. With
// fewer than six numbers, as for the empty string after a read that timed out, the result is 0.
int PortOf(const std::string& command) {
    // "PORT h1,h2,h3,h4,p1,p2"
    std::vector<int> n;
    // Skips "PORT " with its space.
    std::size_t i = 5;
    while (i < command.size() && n.size() < 6) {
        // atoi stops at the comma, or at the CR after the last number, so the pieces need not be
        // cut out first.
        n.push_back(std::atoi(command.c_str() + i));
        i = command.find(',', i);
        if (i == std::string::npos) break;
        ++i;
    }
    return n.size() == 6 ? n[4] * 256 + n[5] : 0;
}

}  // namespace active

// In active mode the data connection is taken only from the server's own address: a connection
// from another address is closed, the server's own is used.
TEST(FtpBadInput, ActiveModeAcceptsOnlyThePeer) {
    // Atomic because the peer's script sets it while the test itself is running the client's
    // events.
    std::atomic<bool> strangerClosed{false};
    twtest::ScriptedPeer peer([&](twtest::PeerConnection& c, int) {
        // Collects input up to a line end and returns it as one command. If the peer sends nothing
        // for the length of the wait or closes, what has come so far is returned, so the script
        // cannot hang here.
        auto command = [&c] {
            std::string line;
            while (line.find("\r\n") == std::string::npos) {
                std::string more = c.ReadSome(1024, 5000);
                if (more.empty()) return line;
                line += more;
            }
            return line;
        };
        c.Send("220 Ready\r\n");
        command();  // USER
        // 230 directly after USER spares the script a PASS step.
        c.Send("230 In\r\n");
        // Two rounds of the same exchange: first the listing, then the file. The listing gives a
        // size of 5, which has to agree with "hello", and its name has to agree with the "/f" of
        // the URL.
        for (const std::string& data : {std::string("-rw-r--r-- 1 o g 5 Jan 15 2009 f\r\n"),
                                       std::string("hello")}) {
            command();  // TYPE
            c.Send("200 Type\r\n");
            const int port = active::PortOf(command());
            c.Send("200 Port\r\n");
            command();  // LIST or RETR
            // True in the first round only, as "hello" has 5 characters; the stranger therefore
            // tries the data port of the LIST.
            if (data.size() != 5) {
                // A stranger first: it must be shut out.
                int s = active::ConnectFrom("127.0.0.2", port);
                if (s >= 0) {
                    pollfd p{s, POLLIN, 0};
                    char b;
                    // Waits for the client to shut the stranger out before the real connection is
                    // made. Both an orderly close (0) and a reset (below 0) count; a byte received
                    // would mean that the connection was in use. If nothing happens in time, the
                    // flag stays false and the check at the end fails.
                    if (::poll(&p, 1, 3000) == 1 && ::recv(s, &b, 1, 0) <= 0) strangerClosed = true;
                    ::close(s);
                }
            }
            // The same port again: the client has to go on listening after it has refused the
            // stranger.
            int d = active::ConnectFrom("127.0.0.1", port);
            c.Send("150 Opening\r\n");
            // Closing the socket after the send marks the end of the data, as FTP gives no length
            // on the data connection.
            if (d >= 0) {
                ::send(d, data.data(), data.size(), MSG_NOSIGNAL);
                ::close(d);
            }
            c.Send("226 Done\r\n");
        }
        // Keeps the control connection open until the client ends it, so an early close cannot
        // disturb the last replies.
        c.WaitForClose(3000);
    });
    RecordingTransfer t;
    // Longer than the 3000 the script may spend on the stranger, so the client does not time out
    // first.
    t.client.TimeOut = 8000;
    t.client.FtpPassive = false;
    ASSERT_TRUE(t.Fetch("ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/f")) << t.AllLog();
    EXPECT_EQ(t.data, "hello") << t.AllLog();
    EXPECT_TRUE(strangerClosed);
    EXPECT_TRUE(t.Logged("A data connection from 127.0.0.2 was refused.", 3)) << t.AllLog();
}
