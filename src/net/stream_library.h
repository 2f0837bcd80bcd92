// The stream library: a module of its own in the program's folder (libtw_streamrec.so) that
// records MP3 streams from RTSP servers and hands the recorded bytes to a client's window. It is
// loaded once, on first use, and its three entry points are taken by name; without the module
// the entry points stay unset and nothing is recorded. The worker thread drives a recording so
// that the main thread stays free.
//
// While OpenMFile runs, the window receives:
//   WM_STREAM_DATA (wParam: a std::string* of recorded bytes, lParam: their count) and
//   WM_STREAM_TEXT (wParam: a std::string* of a text to show) and
//   WM_STREAM_TIME (wParam: a std::string* of the 16 bytes of TW_STREAM_PIECE_TIME; see
//   ReadStreamTime). The window's handler owns the
//   string and frees it (a message that is not delivered is freed by its drop handler).
// The thread posts WM_STREAM_ENDED when OpenMFile has returned. Without the module it posts
// nothing: the client's time-out ends the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/message.h"
#include "platform/thread.h"
#include "streamrec/stream_recorder.h"

namespace tw {

inline constexpr MsgId WM_STREAM_ENDED = 0x8014;
inline constexpr MsgId WM_STREAM_DATA = 0x8016;
inline constexpr MsgId WM_STREAM_TEXT = 0x8017;
inline constexpr MsgId WM_STREAM_TIME = 0x8018;

using MFileHandle = std::int32_t;

// The entry points of a loaded stream library; all unset when it is missing.
struct StreamLibraryEntries {
    TwInitMFileFn InitMFile = nullptr;
    TwOpenMFileFn OpenMFile = nullptr;
    TwCloseMFileFn CloseMFile = nullptr;
    bool Loaded() const { return InitMFile && OpenMFile && CloseMFile; }
};

// Loads the stream library from `folder` and takes its entry points (all or none). A module
// once loaded stays mapped until the process ends.
StreamLibraryEntries LoadStreamLibrary(const std::filesystem::path& folder);
// The process's stream library: loaded from the program's folder on the first call, from
// any thread; later calls answer the same entries.
const StreamLibraryEntries& StreamLibrary();

// Hands a piece from the library to `window` as WM_STREAM_DATA or WM_STREAM_TEXT.
void PostStreamPiece(std::uintptr_t window, std::uint32_t piece, const char* bytes, std::size_t count);

// The time recorded and the stream's length (-1: not known) of a WM_STREAM_TIME block; false
// for a block that is not one (its size, a negative time).
bool ReadStreamTime(const std::string& Block, std::int64_t& ElapsedMs, std::int64_t& DurationMs);

// Frees the payload of a stream library message (after handling it, or when dropped).
void FreeStreamMessage(MsgId msg, WParam w, LParam l);

// The worker that drives one recording. The client keeps the shared state; the thread knows
// only the window handle and copies of the texts it needs.
class TMP3RTSPThread : public Thread {
public:
    struct Shared {
        std::atomic<TwCloseMFileFn> close{nullptr};  // set with the handle
        std::atomic<MFileHandle> handle{0};
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> running{true};
    };
    // `library`: the entry points to drive; the process's stream library when null.
    TMP3RTSPThread(WindowHandle window, std::string url, std::string user, std::string password,
                   std::shared_ptr<Shared> shared, const StreamLibraryEntries* library = nullptr);

    // Stops the recording from the main thread (CloseMFile when it has a handle).
    static void Stop(Shared& shared);

protected:
    void Execute() override;

private:
    WindowHandle window_;
    std::string url_, user_, password_;
    std::shared_ptr<Shared> shared_;
    const StreamLibraryEntries* library_;
};

}  // namespace tw
