// The stream recorder on libavformat: an RTSP input over TCP, its MP3 audio stream copied into
// an MP3 file whose bytes go back to the program as they are written.
#include "streamrec/stream_recorder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

// Unmangled names with default visibility let the entry points be looked up by name in the built
// library.
#define TW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// How long the input may stay silent before the recording gives up (microseconds).
constexpr const char* kInputTimeoutUs = "10000000";
// Size of the buffer in which libavformat gathers output before handing it to WritePacket.
constexpr int kWriteBufferSize = 32 * 1024;

// Shared by the thread inside OpenMFile and the one calling CloseMFile. The latter touches only
// stop, which is why that field alone is atomic.
struct Recording {
    std::uintptr_t window = 0;
    TwStreamPostFn post = nullptr;
    std::string url;
    std::atomic<bool> stop{false};
};

std::mutex gMutex;
std::map<std::int32_t, std::shared_ptr<Recording>> gRecordings;  // guarded by gMutex
std::int32_t gNext = 0;                                           // guarded by gMutex

// Returns an owning copy, so the recording lives on after the lock is released and even after its
// entry is erased. Null for an unknown handle.
std::shared_ptr<Recording> Find(std::int32_t h) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gRecordings.find(h);
    return it == gRecordings.end() ? nullptr : it->second;
}

// The text is passed with its length and is valid only during the call, so a receiver has to copy
// what it keeps.
void PostText(const Recording& r, const std::string& text) {
    r.post(r.window, TW_STREAM_PIECE_TEXT, text.data(), text.size());
}

// Sends 16 bytes, both numbers little-endian whatever the machine: 1500 ms begins DC 05 and
// continues with zeros, and a duration of -1 becomes eight FF bytes.
void PostTime(const Recording& r, std::int64_t elapsedMs, std::int64_t durationMs) {
    char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(static_cast<std::uint64_t>(elapsedMs) >> (8 * i));
        bytes[8 + i] = static_cast<char>(static_cast<std::uint64_t>(durationMs) >> (8 * i));
    }
    r.post(r.window, TW_STREAM_PIECE_TIME, bytes, sizeof bytes);
}

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// libavformat polls this during blocking input calls; 1 makes them give up, so CloseMFile can end
// a wait on a silent server.
int Interrupt(void* opaque) { return static_cast<Recording*>(opaque)->stop.load() ? 1 : 0; }

// Claims the full size as written, so the muxer never sees a write error from the receiver.
int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* r = static_cast<Recording*>(opaque);
    if (size > 0) r->post(r->window, TW_STREAM_PIECE_DATA, reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
}

// The URL with the credentials in it, as libavformat takes them.
std::string WithCredentials(const std::string& url, const std::string& user, const std::string& password) {
    // No user, a user that is the single byte 1, or a URL without "://" leaves the URL as it is,
    // password included in what is ignored.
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

// Runs a whole recording on the calling thread and returns when the stream ends, fails or is
// stopped. The url parameter is the address to connect to, while r.url is the one shown in texts.
void Record(Recording& r, const std::string& url) {
    // Allocated by hand so that the interrupt callback is in place before avformat_open_input,
    // which can already block.
    AVFormatContext* in = avformat_alloc_context();
    if (!in) return;
    in->interrupt_callback.callback = &Interrupt;
    in->interrupt_callback.opaque = &r;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "timeout", kInputTimeoutUs, 0);
    int err = avformat_open_input(&in, url.c_str(), nullptr, &options);
    // Opening leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    // A failed open has already freed the context, hence no close here.
    if (err < 0) {
        PostText(r, "Stream library: cannot open the stream: " + AvError(err));
        return;
    }
    AVFormatContext* out = nullptr;
    AVIOContext* io = nullptr;
    int audio = -1;
    err = avformat_find_stream_info(in, nullptr);
    if (err >= 0) audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // audio is still -1 when reading the stream information failed, and testing it first keeps it
    // from being used as an index.
    if (audio < 0 || in->streams[audio]->codecpar->codec_id != AV_CODEC_ID_MP3) {
        PostText(r, "Stream library: the stream holds no MP3 audio.");
        avformat_close_input(&in);
        return;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kWriteBufferSize));
    io = buffer ? avio_alloc_context(buffer, kWriteBufferSize, 1, &r, nullptr, &WritePacket, nullptr) : nullptr;
    // Once io exists it owns the buffer; only when making io failed must it be freed here.
    if (!io) av_free(buffer);
    // The bytes are gone once posted, so the muxer must not try to go back and rewrite them.
    if (io) io->seekable = 0;
    if (io && avformat_alloc_output_context2(&out, nullptr, "mp3", nullptr) >= 0 && out) {
        out->pb = io;
        out->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* os = avformat_new_stream(out, nullptr);
        if (os && avcodec_parameters_copy(os->codecpar, in->streams[audio]->codecpar) >= 0) {
            // The tag belongs to the input's container; 0 lets the MP3 muxer choose its own.
            os->codecpar->codec_tag = 0;
            AVDictionary* mux = nullptr;
            // A Xing frame holds totals known only at the end and would have to be filled in by
            // seeking back.
            av_dict_set(&mux, "write_xing", "0", 0);
            err = avformat_write_header(out, &mux);
            av_dict_free(&mux);
            if (err >= 0) {
                PostText(r, "Stream library: recording " + r.url);
                // The length when the server tells one (a live stream has none); the time
                // recorded is told once a second of the stream.
                const std::int64_t durationMs =
                    in->duration != AV_NOPTS_VALUE && in->duration > 0 ? in->duration / (AV_TIME_BASE / 1000) : -1;
                const AVRational timeBase = in->streams[audio]->time_base;
                // toldSecond starts at -1 so that the first timed packet reports second 0. With a
                // time base of 1/90000, a pts 90000 past firstPts gives 1000 ms.
                std::int64_t firstPts = AV_NOPTS_VALUE, elapsedMs = 0, toldSecond = -1;
                PostTime(r, 0, durationMs);
                AVPacket* pkt = av_packet_alloc();
                std::int64_t lastDts = AV_NOPTS_VALUE;
                while (pkt && !r.stop.load()) {
                    err = av_read_frame(in, pkt);
                    if (err < 0) break;
                    if (pkt->stream_index == audio) {
                        if (pkt->pts != AV_NOPTS_VALUE) {
                            if (firstPts == AV_NOPTS_VALUE) firstPts = pkt->pts;
                            if (pkt->pts > firstPts)
                                elapsedMs = av_rescale_q(pkt->pts - firstPts, timeBase, AVRational{1, 1000});
                            if (elapsedMs / 1000 != toldSecond) {
                                toldSecond = elapsedMs / 1000;
                                PostTime(r, elapsedMs, durationMs);
                            }
                        }
                        // Must precede the order check below, because lastDts is kept in the
                        // output's time base.
                        av_packet_rescale_ts(pkt, in->streams[audio]->time_base, os->time_base);
                        // The muxer wants rising time stamps: after a dts of 500, a packet with
                        // 500 or less is sent as 501.
                        if (pkt->dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts)
                            pkt->dts = pkt->pts = lastDts + 1;
                        if (pkt->dts != AV_NOPTS_VALUE) lastDts = pkt->dts;
                        // The output has a single stream, whatever index the audio had in the
                        // input, and the input's byte position means nothing there.
                        pkt->stream_index = 0;
                        pkt->pos = -1;
                        av_write_frame(out, pkt);
                    }
                    // Also reached for packets of other streams, whose data would otherwise be
                    // kept.
                    av_packet_unref(pkt);
                }
                av_packet_free(&pkt);
                // Tells the exact end, as the loop reports only when the second changes: a stop at
                // 61400 ms would otherwise leave the last report near 61000.
                PostTime(r, elapsedMs, durationMs);
                av_write_trailer(out);
                // Pushes the remaining bytes through WritePacket while io still exists.
                avio_flush(io);
                // The end of the stream and an interrupted read after CloseMFile are normal ends
                // and get no message.
                if (err < 0 && err != AVERROR_EOF && !r.stop.load())
                    PostText(r, "Stream library: " + AvError(err));
            }
        }
        avformat_free_context(out);
    }
    if (io) {
        // Frees io->buffer and not the buffer variable, since libavformat may have replaced the
        // block meanwhile. Freeing out before this does not release io, which is the caller's.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    avformat_close_input(&in);
}

}  // namespace

// Only registers the recording and returns its handle, or 0 without a URL or callback; nothing
// connects until OpenMFile.
TW_EXPORT std::int32_t InitMFile(std::uintptr_t window, const char* url, const char* user, const char* password,
                                 TwStreamPostFn post) {
    if (!url || !post) return 0;
    auto r = std::make_shared<Recording>();
    r->window = window;
    r->post = post;
    r->url = WithCredentials(url, user ? user : "", password ? password : "");
    std::lock_guard<std::mutex> lock(gMutex);
    if (++gNext <= 0) gNext = 1;
    gRecordings[gNext] = r;
    return gNext;
}

// Blocks for the length of the recording, so CloseMFile has to come from another thread or from
// within the callback. The handle is spent afterwards.
TW_EXPORT void OpenMFile(std::int32_t handle) {
    std::shared_ptr<Recording> r = Find(handle);
    if (r) {
        // The URL in texts never shows the password.
        std::string full = r->url;
        const std::size_t at = full.find('@'), scheme = full.find("://");
        if (at != std::string::npos && scheme != std::string::npos && at > scheme)
            r->url = full.substr(0, scheme + 3) + full.substr(at + 1);
        Record(*r, full);
        full.assign(full.size(), '\0');
    }
    // Taken only after Record has returned; holding it during the recording would block CloseMFile
    // in Find.
    std::lock_guard<std::mutex> lock(gMutex);
    gRecordings.erase(handle);
}

// Raises the flag without waiting; OpenMFile erases the entry. A flag raised before OpenMFile runs
// stays set and interrupts the opening.
TW_EXPORT void CloseMFile(std::int32_t handle) {
    if (std::shared_ptr<Recording> r = Find(handle)) r->stop.store(true);
}

// The entry points must keep the types the program takes them by.
static_assert(std::is_same_v<decltype(&InitMFile), TwInitMFileFn>);
static_assert(std::is_same_v<decltype(&OpenMFile), TwOpenMFileFn>);
static_assert(std::is_same_v<decltype(&CloseMFile), TwCloseMFileFn>);
