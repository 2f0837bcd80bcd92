// The single-instance conversation: frames split at any point, argument lists that carry every
// byte whole, limits, and a server on the event loop reached by the real client from another
// thread (probe, arguments in order, refused peers, stale sockets).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc.h"
#include "support/test_support.h"
#include "ui/shell/instance.h"
#include "ui/shell/setup_start.h"

using namespace tw;

namespace {

// Tests the hand-over from a new start to a running program from the bottom up: the frame reader
// on plain bytes, the coding of argument lists, a TInstanceServer facing the real client and raw
// sockets, and last the request to quit sent to several servers at once. The servers work on the
// test thread's event loop, so the blocking client calls run on a second thread while the test
// pumps; without that, both sides would wait for each other. Callbacks write what arrived into
// lists, which the tests compare after the client thread has been joined.
TEST(InstanceFrames, AnySplitGivesTheSameFrames) {
    // The frames take 7, 4 and 308 bytes: a four-byte length and then 3, 0 and 304 bytes of
    // payload, 319 in all.
    const std::string Stream = EncodeInstanceFrame("515") + EncodeInstanceFrame("") +
                               EncodeInstanceFrame(std::string(300, 'x') + "\"é,");
    for (std::size_t Cut1 = 0; Cut1 <= Stream.size(); ++Cut1) {
        // The two cuts make three pieces, some of them empty. Cut1 visits every position, inside
        // the length bytes too, while Cut2 moves in steps of 7 to keep the number of runs down.
        for (std::size_t Cut2 = Cut1; Cut2 <= Stream.size(); Cut2 += 7) {
            TInstanceFrameReader R;
            std::vector<std::string> Frames;
            // Feed adds finished frames to the list and keeps an unfinished one in the reader, so
            // one reader and one list serve all three pieces.
            ASSERT_TRUE(R.Feed(std::string_view(Stream).substr(0, Cut1), Frames));
            ASSERT_TRUE(R.Feed(std::string_view(Stream).substr(Cut1, Cut2 - Cut1), Frames));
            ASSERT_TRUE(R.Feed(std::string_view(Stream).substr(Cut2), Frames));
            ASSERT_EQ(Frames.size(), 3u) << Cut1 << " " << Cut2;
            EXPECT_EQ(Frames[0], "515");
            EXPECT_EQ(Frames[1], "");
            // 300 letters, a quote, two bytes for the accented letter in UTF-8 and a comma make
            // 304: lengths count bytes, not characters.
            EXPECT_EQ(Frames[2].size(), 304u);
        }
    }
}

TEST(InstanceFrames, AnAnnouncedLengthAboveTheLimitStopsTheStream) {
    TInstanceFrameReader R;
    std::vector<std::string> Frames;
    // Read with the highest byte first this announces 2147483647 bytes. The reader must refuse on
    // the length alone and not wait for the payload.
    std::string Huge = "\x7f\xff\xff\xff";
    EXPECT_FALSE(R.Feed(Huge + "abc", Frames));
    EXPECT_EQ(R.state(), TInstanceFrameReader::State::Failed);
    // Failure is final: a well-formed frame fed afterwards is refused too, because the reader can
    // no longer tell where a frame begins.
    EXPECT_FALSE(R.Feed(EncodeInstanceFrame("515"), Frames));
    EXPECT_TRUE(Frames.empty());
}

TEST(InstanceArguments, EveryByteTravelsWhole) {
    // The list mixes empty, quoted and comma-filled arguments with bytes that are not valid UTF-8.
    // The one with a NUL is built with an explicit length, since a bare literal would end at the
    // NUL.
    const std::vector<std::string> Args = {
        "",
        "plain",
        "with blanks and \"quotes\", commas, 'apostrophes'",
        "UTF-8: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
        std::string("latin-1 \xe9 and a NUL \0 inside", 27),
        std::string(1000, ','),
        "/new=url=http://example.com/a b,caption=x",
    };
    std::string Error;
    const auto Back = DecodeArgumentList(EncodeArgumentList(Args), Error);
    ASSERT_TRUE(Back) << Error;
    EXPECT_EQ(*Back, Args);
}

TEST(InstanceArguments, BadListsAreRefusedWithAReason) {
    // An argument is a JSON string or an object whose one key "bytes" holds Base64. "YQ==" is good
    // Base64 for "a", so that row is refused for its extra key; the long row is one byte over
    // kMaxArgumentBytes.
    struct Row {
        std::string Payload;
        const char* Why;  // a word the reason holds
    } Rows[] = {
        {"", "JSON"},
        {"515", "JSON"},
        {"{\"a\":1}", "JSON"},
        {"[1]", "neither"},
        {"[\"a\", null]", "neither"},
        {"[{\"bytes\":\"!!!\"}]", "Base64"},
        {"[{\"bytes\":\"YQ==\",\"more\":1}]", "neither"},
        {"[\"" + std::string(kMaxArgumentBytes + 1, 'a') + "\"]", "bytes long"},
        {"[\"a\"", "JSON"},
    };
    for (const Row& R : Rows) {
        std::string Error;
        // The payload is cut to 40 characters in the failure message because one row is longer
        // than a whole permitted argument.
        EXPECT_FALSE(DecodeArgumentList(R.Payload, Error)) << R.Payload.substr(0, 40);
        EXPECT_NE(Error.find(R.Why), std::string::npos) << Error;
    }
}

TEST(InstanceArguments, Numbers) {
    EXPECT_EQ(DecodeInstanceNumber("515"), 515);
    EXPECT_EQ(DecodeInstanceNumber("-1"), -1);
    // Text that is no number gives nullopt and not 0, because "0" is itself an answer the server
    // sends.
    EXPECT_EQ(DecodeInstanceNumber(""), std::nullopt);
    EXPECT_EQ(DecodeInstanceNumber("-"), std::nullopt);
    EXPECT_EQ(DecodeInstanceNumber("5x"), std::nullopt);
    EXPECT_EQ(DecodeInstanceNumber("[515]"), std::nullopt);
}

// A server on the test's event loop and a client on a thread of its own.
// A socket file as a program that has gone leaves it: bound, nobody listening.
bool LeaveStaleSocket(const std::string& Path) {
    const int S = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    // sun_path is a short fixed array. snprintf cuts a longer path and still ends it with a NUL,
    // but the socket would then be bound under another name, so the test folder's path must be
    // short.
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", Path.c_str());
    const bool Bound = bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    // Closing a bound Unix socket leaves its file in place. As listen was never called, a later
    // connect finds the name and is refused.
    close(S);
    return Bound;
}

// The server exists from the start but does not listen; a test calls Listen itself, so it can
// first try what a client meets without one.
class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Path = Dir.str() + "/instance";
        Server.OnShow = [this] { ++Shown; };
        Server.OnArgument = [this](const std::string& A) { Received.push_back(A); };
        Server.OnRefused = [this](const std::string& Why) { Refusals.push_back(Why); };
    }
    // Runs the client on its own thread and pumps here until it has finished. R and Error are
    // written by that thread and must not be read before the join.
    THandOffResult HandOff(const std::vector<std::string>& Args, std::string& Error) {
        std::atomic<bool> Done{false};
        THandOffResult R = THandOffResult::Failed;
        std::thread T([&] {
            R = HandOffToRunningInstance(Path, Args, Error, 10000);
            Done = true;
        });
        // The client is given 10000 ms and the pump 20000, so a stuck conversation should end by
        // the client's own limit and come back as a result.
        twtest::PumpUntil([&] { return Done.load(); }, 20000);
        T.join();
        return R;
    }
    twtest::TempDir Dir;
    std::string Path;
    TInstanceServer Server;
    int Shown = 0;
    std::vector<std::string> Received;
    std::vector<std::string> Refusals;
};

TEST_F(InstanceServerTest, ArgumentsArriveWholeAndInOrder) {
    std::string Error;
    ASSERT_TRUE(Server.Listen(Path, Error)) << Error;
    struct stat St {};
    ASSERT_EQ(stat(Path.c_str(), &St), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    const std::vector<std::string> Args = {
        "/new=url=http://127.0.0.1:1/" + std::string(320, 'a') + ",caption=\"Quoted\", with blanks",
        "second \xc3\xa9\xe2\x82\xac",
        "",
        "third",
    };
    EXPECT_EQ(HandOff(Args, Error), THandOffResult::HandedOver) << Error;
    // Four arguments came over in one conversation, and the window is shown once for it, not once
    // for an argument.
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(Received, Args);
    // A start without arguments only shows the window.
    Received.clear();
    EXPECT_EQ(HandOff({}, Error), THandOffResult::HandedOver) << Error;
    EXPECT_EQ(Shown, 2);
    EXPECT_TRUE(Received.empty());
}

TEST_F(InstanceServerTest, NobodyListensMeansFirstInstance) {
    std::string Error;
    // Here the path does not exist at all; the next case has a file there without a listener. Both
    // must give NoInstance, since Failed would keep a new program from becoming the first.
    EXPECT_EQ(HandOff({"x"}, Error), THandOffResult::NoInstance);
    // A socket file left by a program that has gone.
    ASSERT_TRUE(LeaveStaleSocket(Path));
    EXPECT_EQ(HandOff({"x"}, Error), THandOffResult::NoInstance);
    // ... is taken over by the next first instance.
    ASSERT_TRUE(Server.Listen(Path, Error)) << Error;
    EXPECT_EQ(HandOff({"x"}, Error), THandOffResult::HandedOver) << Error;
}

TEST_F(InstanceServerTest, ASecondListenerIsRefusedWhileTheFirstRuns) {
    std::string Error;
    ASSERT_TRUE(Server.Listen(Path, Error)) << Error;
    TInstanceServer Other;
    EXPECT_FALSE(Other.Listen(Path, Error));
    EXPECT_NE(Error.find("another program"), std::string::npos) << Error;
    // The refused second listener must not cost the first one its place.
    EXPECT_TRUE(Server.Listening());
}

TEST_F(InstanceServerTest, ArgumentsTooLongAreRefusedBeforeTheProbe) {
    std::string Error;
    ASSERT_TRUE(Server.Listen(Path, Error)) << Error;
    // 1 << 20 is 1048576 bytes, and the message counts arguments from one, so the long one is
    // argument 2. The good "a" before it must not arrive either: the list is checked as a whole
    // before anything is sent.
    EXPECT_EQ(HandOff({"a", std::string(1 << 20, 'x')}, Error), THandOffResult::Failed);
    EXPECT_NE(Error.find("argument 2 is 1048576 bytes long"), std::string::npos) << Error;
    EXPECT_EQ(Shown, 0);
    EXPECT_TRUE(Received.empty());
}

TEST_F(InstanceServerTest, RawPeersThatBreakTheConversationAreDropped) {
    std::string Error;
    ASSERT_TRUE(Server.Listen(Path, Error)) << Error;
    // The rows break off at different points: a wrong probe, a right probe followed by a list that
    // is not JSON, and a length above the limit, which gets no answer.
    struct Row {
        std::string Bytes;
        std::string Answer;  // the frame payload the server answers, or empty for none
    } Rows[] = {
        {EncodeInstanceFrame("516"), "0"},
        {EncodeInstanceFrame("515") + EncodeInstanceFrame("not json"), "-1"},
        {std::string("\x7f\xff\xff\xff", 4), ""},
    };
    for (const Row& R : Rows) {
        int Fd = -1;
        ASSERT_EQ(IpcConnect(Path, Fd, Error), IpcConnectResult::Connected) << Error;
        ASSERT_TRUE(IpcSend(Fd, R.Bytes));
        std::string Got;
        bool Closed = false;
        // Client and server share this thread, so the socket is polled from inside the pump; a
        // read that waited would keep the server from ever answering.
        twtest::PumpUntil([&] {
            Got += IpcReceive(Fd, 0, Closed);
            return Closed;
        });
        IpcClose(Fd);
        EXPECT_TRUE(Closed);
        if (!R.Answer.empty()) {
            // The answer is searched for and not compared whole, because a peer with a right probe
            // may have been sent a reply to that probe first.
            EXPECT_NE(Got.find(EncodeInstanceFrame(R.Answer)), std::string::npos) << R.Answer;
        }
    }
    // The peer can see its connection closed before the refusal has been recorded, so the count is
    // waited for.
    twtest::PumpUntil([&] { return Refusals.size() >= 3; }, 10000);
    EXPECT_TRUE(Received.empty());
    EXPECT_GE(Refusals.size(), 3u);
}

TEST_F(InstanceServerTest, AProgramOfAnotherUserIsRefused) {
    std::string Error;
    // The folder and the socket opened to everybody, so that only the user-id check stands.
    chmod(Dir.str().c_str(), 0777);
    ASSERT_TRUE(Server.Listen(Path, Error, 0666)) << Error;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // -1 stands for "still running"; an exit code of zero or more ends the pump.
    std::atomic<int> Status{-1};
    std::string Out;
    std::thread T([&] {
        const auto R = twtest::RunProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                           "/usr/bin/python3", "-c",
                                           "import socket,struct,sys\n"
                                           "s=socket.socket(socket.AF_UNIX)\n"
                                           "s.connect(sys.argv[1])\n"
                                           "try:\n"
                                           "    s.sendall(struct.pack('>I',3)+b'515')\n"
                                           "    print(repr(s.recv(64)))\n"
                                           "except (ConnectionResetError, BrokenPipeError):\n"
                                           "    print(repr(b''))\n",
                                           Path});
        // The output is stored before the status, because the pump watches the status and may go
        // on as soon as it changes.
        Out = R.out;
        Status = R.exitCode;
    });
    twtest::PumpUntil([&] { return Status.load() >= 0; }, 20000);
    T.join();
    // The server may close a refused peer before its probe is even written (a broken pipe for
    // the client); the client may also end before the refusal has been handled on this thread.
    twtest::PumpUntil([&] { return !Refusals.empty(); }, 10000);
    EXPECT_EQ(Status.load(), 0);
    EXPECT_EQ(Out, "b''\n");  // no answer to the probe
    EXPECT_EQ(Shown, 0);
    // An assertion and not an expectation, since the next line reads the first element.
    ASSERT_FALSE(Refusals.empty());
    // 65534 is the usual user id of "nobody" on Linux, so the reason names the user that was
    // turned away.
    EXPECT_NE(Refusals[0].find("65534"), std::string::npos) << Refusals[0];
}

}  // namespace

// An install or uninstall finds the window's socket and the socket of every run without a
// window (a killed run's left-over socket and files that only look like one are no copies), asks
// each to quit, and waits until all have gone; a copy that stays makes the wait fail.
class RunningCopiesConcurrent : public ::testing::Test {
protected:
    // Stays marks a copy that receives the request but goes on listening.
    struct Copy {
        std::string Path;
        std::unique_ptr<TInstanceServer> Server;
        std::vector<std::string> Received;
        bool Stays = false;
    };
    // The callback and its timer hold a reference to C, so the Copy must stay at its address for
    // as long as its server may run.
    void Start(Copy& C) {
        C.Server = std::make_unique<TInstanceServer>();
        C.Server->OnArgument = [&C](const std::string& A) {
            C.Received.push_back(A);
            // The copy saves for a moment before its socket goes.
            if (!C.Stays) QTimer::singleShot(300, [&C] { C.Server->Close(); });
        };
        std::string Error;
        ASSERT_TRUE(C.Server->Listen(C.Path, Error)) << Error;
    }
    // Like HandOff, this runs the blocking call on its own thread. The pump gets 20 seconds more
    // than the wait under test, so that the wait ends by its own limit.
    bool Ask(const std::vector<std::string>& Sockets, int TimeoutMs) {
        std::atomic<bool> Done{false};
        bool Gone = false;
        std::thread T([&] {
            Gone = AskRunningCopiesToQuit(Sockets, TimeoutMs);
            Done = true;
        });
        twtest::PumpUntil([&] { return Done.load(); }, TimeoutMs + 20000);
        T.join();
        return Gone;
    }
    twtest::TempDir Dir;
};

TEST_F(RunningCopiesConcurrent, TheWindowAndEveryRunWithoutOneAreAskedToQuit) {
    const std::string Folder = Dir.str();
    Copy Window{InstanceSocketPath(Folder)}, First{HeadlessSocketPath(Folder, 4100)},
        Second{HeadlessSocketPath(Folder, 77)};
    for (Copy* C : {&Window, &First, &Second}) Start(*C);
    // Three left-overs: a dead socket with a proper name, which the search lists; one with a
    // letter after the number; and an ordinary file with a proper name. The last two must not be
    // listed.
    ASSERT_TRUE(LeaveStaleSocket(HeadlessSocketPath(Folder, 9)));
    ASSERT_TRUE(LeaveStaleSocket(HeadlessSocketPath(Folder, 12) + "x"));
    twtest::WriteFileBytes(HeadlessSocketPath(Folder, 13), "not a socket");

    const std::vector<std::string> Found = HeadlessSocketPaths(Folder);
    const std::vector<std::string> Expected = {HeadlessSocketPath(Folder, 4100),
                                               HeadlessSocketPath(Folder, 77),
                                               HeadlessSocketPath(Folder, 9)};
    // Compared as sets, because the order in which a folder lists its files is not fixed.
    EXPECT_EQ(std::set<std::string>(Found.begin(), Found.end()),
              std::set<std::string>(Expected.begin(), Expected.end()));

    std::vector<std::string> Sockets{Window.Path};
    Sockets.insert(Sockets.end(), Found.begin(), Found.end());
    EXPECT_TRUE(AnyRunningCopyListens(Sockets));
    // The dead socket of number 9 is among those asked and must count as gone, or the wait would
    // run into its limit.
    EXPECT_TRUE(Ask(Sockets, 10000));
    for (Copy* C : {&Window, &First, &Second}) {
        // Exactly one "/exit" each: the copies take 300 ms to close, and the wait must not send
        // the request again meanwhile.
        EXPECT_EQ(C->Received, std::vector<std::string>{"/exit"}) << C->Path;
        EXPECT_FALSE(C->Server->Listening()) << C->Path;
    }
    EXPECT_FALSE(AnyRunningCopyListens(Sockets));
}

TEST_F(RunningCopiesConcurrent, ACopyThatStaysMakesTheWaitFail) {
    const std::string Folder = Dir.str();
    Copy Window{InstanceSocketPath(Folder)}, Stuck{HeadlessSocketPath(Folder, 500)};
    Stuck.Stays = true;
    Start(Window);
    Start(Stuck);
    // 1500 ms is well beyond the 300 ms Window needs to close, so the failure comes from Stuck
    // alone and Window has still gone.
    EXPECT_FALSE(Ask({Window.Path, Stuck.Path}, 1500));
    EXPECT_EQ(Stuck.Received, std::vector<std::string>{"/exit"});
    EXPECT_FALSE(Window.Server->Listening());
    EXPECT_TRUE(Stuck.Server->Listening());
}
