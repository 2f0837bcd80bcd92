// The stream library's loader and the worker thread that drives a recording through it.
#include "net/stream_library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/paths.h"

namespace tw {

StreamLibraryEntries LoadStreamLibrary(const std::filesystem::path& folder) {
    StreamLibraryEntries e;
    if (folder.empty()) return e;
    const std::string path = (folder / TW_STREAM_RECORDER_FILE).string();
    // RTLD_LOCAL: the module's own libraries stay out of the program's symbol look-ups.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return e;
    e.InitMFile = reinterpret_cast<TwInitMFileFn>(::dlsym(module, "InitMFile"));
    e.OpenMFile = reinterpret_cast<TwOpenMFileFn>(::dlsym(module, "OpenMFile"));
    e.CloseMFile = reinterpret_cast<TwCloseMFileFn>(::dlsym(module, "CloseMFile"));
    if (!e.Loaded()) {
        ::dlclose(module);
        return {};
    }
    // Kept mapped: a recording thread may still be inside the module when the program ends.
    return e;
}

const StreamLibraryEntries& StreamLibrary() {
    static std::once_flag once;
    static StreamLibraryEntries entries;
    std::call_once(once, [] { entries = LoadStreamLibrary(ProgramFolderPath()); });
    return entries;
}

void FreeStreamMessage(MsgId msg, WParam w, LParam) {
    if ((msg == WM_STREAM_DATA || msg == WM_STREAM_TEXT || msg == WM_STREAM_TIME) && w != 0)
        delete reinterpret_cast<std::string*>(w);
}

bool ReadStreamTime(const std::string& Block, std::int64_t& ElapsedMs, std::int64_t& DurationMs) {
    if (Block.size() != 16) return false;
    auto At = [&](std::size_t From) {
        std::uint64_t V = 0;
        for (int I = 7; I >= 0; --I) V = (V << 8) | static_cast<unsigned char>(Block[From + std::size_t(I)]);
        return static_cast<std::int64_t>(V);
    };
    const std::int64_t Elapsed = At(0), Duration = At(8);
    if (Elapsed < 0 || Duration < -1) return false;
    ElapsedMs = Elapsed;
    DurationMs = Duration;
    return true;
}

void PostStreamPiece(std::uintptr_t window, std::uint32_t piece, const char* bytes, std::size_t count) {
    MsgId msg;
    switch (piece) {
        case TW_STREAM_PIECE_DATA: msg = WM_STREAM_DATA; break;
        case TW_STREAM_PIECE_TEXT: msg = WM_STREAM_TEXT; break;
        case TW_STREAM_PIECE_TIME: msg = WM_STREAM_TIME; break;
        default: return;
    }
    if (!bytes) count = 0;
    auto* block = new std::string(bytes ? bytes : "", count);
    PostMessage(static_cast<WindowHandle>(window), msg, reinterpret_cast<WParam>(block),
                static_cast<LParam>(block->size()), &FreeStreamMessage);
}

TMP3RTSPThread::TMP3RTSPThread(WindowHandle window, std::string url, std::string user,
                               std::string password, std::shared_ptr<Shared> shared,
                               const StreamLibraryEntries* library)
    : window_(window),
      url_(std::move(url)),
      user_(std::move(user)),
      password_(std::move(password)),
      shared_(std::move(shared)),
      library_(library) {}

void TMP3RTSPThread::Stop(Shared& shared) {
    shared.stopRequested.store(true);
    const MFileHandle h = shared.handle.load();
    const TwCloseMFileFn close = shared.close.load();
    if (h != 0 && close) close(h);
}

void TMP3RTSPThread::Execute() {
    const StreamLibraryEntries& lib = library_ ? *library_ : StreamLibrary();
    if (lib.Loaded()) {
        const MFileHandle h = lib.InitMFile(window_, url_.c_str(), user_.c_str(), password_.c_str(), &PostStreamPiece);
        password_.assign(password_.size(), '\0');
        if (h != 0) {
            shared_->close.store(lib.CloseMFile);
            shared_->handle.store(h);
            // A stop that came before the handle was known.
            if (shared_->stopRequested.load()) lib.CloseMFile(h);
            lib.OpenMFile(h);
            shared_->handle.store(0);
        }
        shared_->running.store(false);
        PostMessage(window_, WM_STREAM_ENDED, 0, 0);
        return;
    }
    // Without the library nothing is recorded and nothing is posted.
    password_.assign(password_.size(), '\0');
    shared_->running.store(false);
}

}  // namespace tw
