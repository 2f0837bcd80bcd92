// The stream library as a module loaded at run time: found next to the program, missing or
// broken modules leave the entry points unset, and a thread without one records nothing and
// posts nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "net/stream_library.h"
#include "net/support/servers.h"
#include "support/test_support.h"

namespace {

// The text is a copy of the posted block, so it can be checked after the block itself is freed.
struct Received {
    tw::MsgId msg;
    std::string text;
};

// Collects what a stream thread posts. The handler captures this, so a Window must stay where it
// was built until its destructor has released the handle.
struct Window {
    std::vector<Received> got;
    tw::WindowHandle handle = tw::kNoWindow;
    Window() {
        handle = tw::AllocateMessageTarget([this](tw::MsgId msg, tw::WParam w, tw::LParam) -> tw::LResult {
            // WParam carries a heap string that the receiver has to free. The unique_ptr does so
            // on every path, and a null block is recorded as empty text.
            std::unique_ptr<std::string> block(reinterpret_cast<std::string*>(w));
            got.push_back({msg, block ? *block : std::string()});
            return 0;
        });
    }
    ~Window() { tw::DeallocateMessageTarget(handle); }
};

TEST(StreamLibrary, ModuleNextToTheProgramIsLoaded) {
    const tw::StreamLibraryEntries& e = tw::StreamLibrary();
    EXPECT_TRUE(e.Loaded()) << tw::ProgramFolderPath();
    // The same entries on every call.
    EXPECT_EQ(&e, &tw::StreamLibrary());
    // A separate load from the same folder must resolve to the same function address as the shared
    // entries.
    EXPECT_EQ(tw::LoadStreamLibrary(tw::ProgramFolderPath()).InitMFile, e.InitMFile);
}

TEST(StreamLibrary, MissingOrBrokenModuleLeavesTheEntryPointsUnset) {
    twtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "empty");
    std::filesystem::create_directories(dir.path() / "text");
    // The file carries the module's own name, so the load finds it and has to fail on its content
    // instead.
    std::ofstream(dir.path() / "text" / TW_STREAM_RECORDER_FILE) << "not a library";
    struct Case {
        const char* name;
        std::filesystem::path folder;
    } cases[] = {
        {"no folder", {}},
        {"folder missing", dir.path() / "missing"},
        {"module missing", dir.path() / "empty"},
        {"not a library", dir.path() / "text"},
    };
    for (const Case& c : cases) {
        const tw::StreamLibraryEntries e = tw::LoadStreamLibrary(c.folder);
        EXPECT_FALSE(e.Loaded()) << c.name;
        EXPECT_EQ(e.InitMFile, nullptr) << c.name;
        EXPECT_EQ(e.OpenMFile, nullptr) << c.name;
        EXPECT_EQ(e.CloseMFile, nullptr) << c.name;
    }
}

TEST(StreamLibrary, WithoutTheModuleNothingIsRecordedAndNothingPosted) {
    Window w;
    // The thread gets a pointer to this object, so it must outlive the run; the wait for running
    // to turn false comes before the scope ends.
    const tw::StreamLibraryEntries none;
    auto shared = std::make_shared<tw::TMP3RTSPThread::Shared>();
    auto* t = new tw::TMP3RTSPThread(w.handle, "rtsp://127.0.0.1:1/clip.mp3", "", "", shared, &none);
    // The thread object deletes itself when it ends, so t is not touched after Start. The test
    // follows the run through shared, which it co-owns.
    t->SetFreeOnTerminate(true);
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(twtest::PumpUntil([&] { return !shared->running.load(); }, 10000));
    // A stop after the end finds no handle to close.
    tw::TMP3RTSPThread::Stop(*shared);
    // Leaves time for a late message to arrive before the list is checked for being empty.
    twtest::PumpFor(200);
    EXPECT_TRUE(w.got.empty());
}

// The little-endian 64-bit numbers of a time piece.
std::string TimePiece(std::int64_t Elapsed, std::int64_t Duration) {
    std::string Bytes(16, '\0');
    for (int I = 0; I < 8; ++I) {
        Bytes[std::size_t(I)] = static_cast<char>(static_cast<std::uint64_t>(Elapsed) >> (8 * I));
        Bytes[std::size_t(8 + I)] = static_cast<char>(static_cast<std::uint64_t>(Duration) >> (8 * I));
    }
    return Bytes;
}

TEST(StreamLibrary, TimePiecesAreReadWithTheirBounds) {
    // A length of -1 is accepted as unknown while -2 is refused, and only a block of exactly 16
    // bytes is read: 15 and 17 both fail.
    struct Case {
        const char* Name;
        std::string Block;
        bool Read;
        std::int64_t Elapsed, Duration;
    } Cases[] = {
        {"a minute of two", TimePiece(60000, 120000), true, 60000, 120000},
        {"no length", TimePiece(1500, -1), true, 1500, -1},
        {"past 32 bits", TimePiece(5000000000LL, 6000000000LL), true, 5000000000LL, 6000000000LL},
        {"negative time", TimePiece(-1, 1000), false, 0, 0},
        {"length below -1", TimePiece(10, -2), false, 0, 0},
        {"short", TimePiece(1, 2).substr(0, 15), false, 0, 0},
        {"long", TimePiece(1, 2) + "x", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& C : Cases) {
        // Both outputs start at zero and the refused cases expect zero, so a value left behind by
        // a failed read would show up here.
        std::int64_t Elapsed = 0, Duration = 0;
        EXPECT_EQ(tw::ReadStreamTime(C.Block, Elapsed, Duration), C.Read) << C.Name;
        EXPECT_EQ(Elapsed, C.Elapsed) << C.Name;
        EXPECT_EQ(Duration, C.Duration) << C.Name;
    }
    // A time piece of the module reaches the window as its own message.
    Window w;
    const std::string Piece = TimePiece(2500, 60000);
    // The piece contains zero bytes, so its size is passed along; the comparison of the whole text
    // below would catch a copy that stopped at the first zero.
    tw::PostStreamPiece(w.handle, TW_STREAM_PIECE_TIME, Piece.data(), Piece.size());
    ASSERT_TRUE(twtest::PumpUntil([&] { return !w.got.empty(); }));
    EXPECT_EQ(w.got[0].msg, tw::WM_STREAM_TIME);
    EXPECT_EQ(w.got[0].text, Piece);
}

TEST(StreamLibrary, FailureOfTheModuleArrivesAsTextThenTheEnd) {
    // Nothing listens on the port: the module reports it in a text of its own; the thread
    // posts the end once OpenMFile has returned.
    const int port = twtest::FreeLoopbackPort();
    Window w;
    auto shared = std::make_shared<tw::TMP3RTSPThread::Shared>();
    auto* t = new tw::TMP3RTSPThread(w.handle, "rtsp://127.0.0.1:" + std::to_string(port) + "/clip.mp3",
                                     "user", "secret", shared);
    t->SetFreeOnTerminate(true);
    ASSERT_TRUE(t->Start());
    // The end message is the last one expected, so waiting for it at the back lets the count below
    // prove that exactly one text came before it.
    ASSERT_TRUE(twtest::PumpUntil([&] { return !w.got.empty() && w.got.back().msg == tw::WM_STREAM_ENDED; }, 20000));
    ASSERT_EQ(w.got.size(), 2u);
    EXPECT_EQ(w.got[0].msg, tw::WM_STREAM_TEXT);
    EXPECT_EQ(w.got[0].text.rfind("Stream library: cannot open the stream", 0), 0u) << w.got[0].text;
    // The password given to the thread must not leak into the text shown for the failure.
    EXPECT_EQ(w.got[0].text.find("secret"), std::string::npos);
    EXPECT_FALSE(shared->running.load());
}

}  // namespace
