// The stream library on libavformat: an RTSP input over TCP, its MP3 audio stream copied into
// an MP3 file whose bytes go to the client's window as they are written.
#include "net/stream_library.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

namespace tw {

namespace {

// How long the input may stay silent before the recording gives up (microseconds).
constexpr const char* kInputTimeoutUs = "10000000";
constexpr int kWriteBufferSize = 32 * 1024;

struct Recording {
    WindowHandle window = kNoWindow;
    std::string url;
    std::atomic<bool> stop{false};
};

std::mutex gMutex;
std::map<MFileHandle, std::shared_ptr<Recording>> gRecordings;  // guarded by gMutex
MFileHandle gNext = 0;                                          // guarded by gMutex

std::shared_ptr<Recording> Find(MFileHandle h) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gRecordings.find(h);
    return it == gRecordings.end() ? nullptr : it->second;
}

void PostOwned(WindowHandle window, MsgId msg, std::string bytes) {
    const auto count = static_cast<LParam>(bytes.size());
    auto* block = new std::string(std::move(bytes));
    PostMessage(window, msg, reinterpret_cast<WParam>(block), count, &FreeStreamMessage);
}

void PostText(const Recording& r, const std::string& text) { PostOwned(r.window, WM_STREAM_TEXT, text); }

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

int Interrupt(void* opaque) { return static_cast<Recording*>(opaque)->stop.load() ? 1 : 0; }

int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* r = static_cast<Recording*>(opaque);
    if (size > 0) PostOwned(r->window, WM_STREAM_DATA, std::string(reinterpret_cast<const char*>(data), size));
    return size;
}

// The URL with the credentials in it, as libavformat takes them.
std::string WithCredentials(const std::string& url, const std::string& user, const std::string& password) {
    if (user.empty() || user == "\x01") return url;
    std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    auto escape = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char b[4];
                std::snprintf(b, sizeof b, "%%%02X", c);
                out += b;
            }
        }
        return out;
    };
    return url.substr(0, scheme + 3) + escape(user) + ":" + escape(password) + "@" + url.substr(scheme + 3);
}

void Record(Recording& r, const std::string& url) {
    AVFormatContext* in = avformat_alloc_context();
    if (!in) return;
    in->interrupt_callback.callback = &Interrupt;
    in->interrupt_callback.opaque = &r;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "timeout", kInputTimeoutUs, 0);
    int err = avformat_open_input(&in, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        PostText(r, "Stream library: cannot open the stream: " + AvError(err));
        return;
    }
    AVFormatContext* out = nullptr;
    AVIOContext* io = nullptr;
    int audio = -1;
    err = avformat_find_stream_info(in, nullptr);
    if (err >= 0) audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0 || in->streams[audio]->codecpar->codec_id != AV_CODEC_ID_MP3) {
        PostText(r, "Stream library: the stream holds no MP3 audio.");
        avformat_close_input(&in);
        return;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kWriteBufferSize));
    io = buffer ? avio_alloc_context(buffer, kWriteBufferSize, 1, &r, nullptr, &WritePacket, nullptr) : nullptr;
    if (!io) av_free(buffer);
    if (io) io->seekable = 0;
    if (io && avformat_alloc_output_context2(&out, nullptr, "mp3", nullptr) >= 0 && out) {
        out->pb = io;
        out->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* os = avformat_new_stream(out, nullptr);
        if (os && avcodec_parameters_copy(os->codecpar, in->streams[audio]->codecpar) >= 0) {
            os->codecpar->codec_tag = 0;
            AVDictionary* mux = nullptr;
            av_dict_set(&mux, "write_xing", "0", 0);
            err = avformat_write_header(out, &mux);
            av_dict_free(&mux);
            if (err >= 0) {
                PostText(r, "Stream library: recording " + r.url);
                AVPacket* pkt = av_packet_alloc();
                std::int64_t lastDts = AV_NOPTS_VALUE;
                while (pkt && !r.stop.load()) {
                    err = av_read_frame(in, pkt);
                    if (err < 0) break;
                    if (pkt->stream_index == audio) {
                        av_packet_rescale_ts(pkt, in->streams[audio]->time_base, os->time_base);
                        if (pkt->dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts)
                            pkt->dts = pkt->pts = lastDts + 1;
                        if (pkt->dts != AV_NOPTS_VALUE) lastDts = pkt->dts;
                        pkt->stream_index = 0;
                        pkt->pos = -1;
                        av_write_frame(out, pkt);
                    }
                    av_packet_unref(pkt);
                }
                av_packet_free(&pkt);
                av_write_trailer(out);
                avio_flush(io);
                if (err < 0 && err != AVERROR_EOF && !r.stop.load())
                    PostText(r, "Stream library: " + AvError(err));
            }
        }
        avformat_free_context(out);
    }
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    avformat_close_input(&in);
}

}  // namespace

void FreeStreamMessage(MsgId msg, WParam w, LParam) {
    if ((msg == WM_STREAM_DATA || msg == WM_STREAM_TEXT) && w != 0) delete reinterpret_cast<std::string*>(w);
}

MFileHandle InitMFile(WindowHandle window, const char* url, const char* user, const char* password) {
    if (!url) return 0;
    auto r = std::make_shared<Recording>();
    r->window = window;
    r->url = WithCredentials(url, user ? user : "", password ? password : "");
    std::lock_guard<std::mutex> lock(gMutex);
    if (++gNext <= 0) gNext = 1;
    gRecordings[gNext] = r;
    return gNext;
}

void OpenMFile(MFileHandle handle) {
    std::shared_ptr<Recording> r = Find(handle);
    if (r) {
        // The URL in texts never shows the password.
        const std::string full = r->url;
        const std::size_t at = full.find('@'), scheme = full.find("://");
        if (at != std::string::npos && scheme != std::string::npos && at > scheme)
            r->url = full.substr(0, scheme + 3) + full.substr(at + 1);
        Record(*r, full);
    }
    std::lock_guard<std::mutex> lock(gMutex);
    gRecordings.erase(handle);
}

void CloseMFile(MFileHandle handle) {
    if (std::shared_ptr<Recording> r = Find(handle)) r->stop.store(true);
}

TMP3RTSPThread::TMP3RTSPThread(WindowHandle window, std::string url, std::string user,
                               std::string password, std::shared_ptr<Shared> shared)
    : window_(window),
      url_(std::move(url)),
      user_(std::move(user)),
      password_(std::move(password)),
      shared_(std::move(shared)) {}

void TMP3RTSPThread::Stop(Shared& shared) {
    shared.stopRequested.store(true);
    if (MFileHandle h = shared.handle.load()) CloseMFile(h);
}

void TMP3RTSPThread::Execute() {
    const MFileHandle h = InitMFile(window_, url_.c_str(), user_.c_str(), password_.c_str());
    password_.assign(password_.size(), '\0');
    if (h != 0) {
        shared_->handle.store(h);
        // A stop that came before the handle was known.
        if (shared_->stopRequested.load()) CloseMFile(h);
        OpenMFile(h);
        shared_->handle.store(0);
    }
    shared_->running.store(false);
    PostMessage(window_, WM_STREAM_ENDED, 0, 0);
}

}  // namespace tw
