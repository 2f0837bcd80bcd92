// The stream library: records MP3 streams from RTSP servers in-process (on libavformat) and
// hands the recorded bytes to a client's window. Three entry points, as a library of its own
// would offer them, and the worker thread that drives a recording so that the main thread
// stays free.
//
// While OpenMFile runs, the window receives:
//   WM_STREAM_DATA (wParam: a std::string* of recorded bytes, lParam: their count) and
//   WM_STREAM_TEXT (wParam: a std::string* of a text to show). The window's handler owns the
//   string and frees it (a message that is not delivered is freed by its drop handler).
// The thread posts WM_STREAM_ENDED when OpenMFile has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/message.h"
#include "platform/thread.h"

namespace tw {

inline constexpr MsgId WM_STREAM_ENDED = 0x8014;
inline constexpr MsgId WM_STREAM_DATA = 0x8016;
inline constexpr MsgId WM_STREAM_TEXT = 0x8017;

using MFileHandle = std::int32_t;

// Prepares a recording of `url` for `window`; 0 when none can be made.
MFileHandle InitMFile(WindowHandle window, const char* url, const char* user, const char* password);
// Records until the stream ends, fails or CloseMFile is called; then forgets the handle.
void OpenMFile(MFileHandle handle);
// Makes a running OpenMFile return soon; any thread; an unknown handle is ignored.
void CloseMFile(MFileHandle handle);

// Frees the payload of a stream library message (after handling it, or when dropped).
void FreeStreamMessage(MsgId msg, WParam w, LParam l);

// The worker that drives one recording. The client keeps the shared state; the thread knows
// only the window handle and copies of the texts it needs.
class TMP3RTSPThread : public Thread {
public:
    struct Shared {
        std::atomic<MFileHandle> handle{0};
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> running{true};
    };
    TMP3RTSPThread(WindowHandle window, std::string url, std::string user, std::string password,
                   std::shared_ptr<Shared> shared);

    // Stops the recording from the main thread (CloseMFile when it has a handle).
    static void Stop(Shared& shared);

protected:
    void Execute() override;

private:
    WindowHandle window_;
    std::string url_, user_, password_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tw
