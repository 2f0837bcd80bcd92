// RTSP replies on arbitrary bytes: taking replies and interleaved frames from a buffer never
// reads outside it, every byte is either taken or left, and the header readers stay inside
// the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/rtsp_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace tw::rtsp;
    std::string buffer(reinterpret_cast<const char*>(Data), Size);
    for (int guard = 0; guard < 10000; ++guard) {
        const std::size_t before = buffer.size();
        std::string message;
        const Take t = TakeMessage(buffer, message);
        if (t == Take::Wait) {
            if (buffer.size() != before || !message.empty()) std::abort();
            break;
        }
        if (buffer.size() >= before) std::abort();
        if (t == Take::Message) {
            if (message.size() + buffer.size() != before) std::abort();
            (void)IsSuccess(message);
            const int status = ReplyStatus(message);
            if (status < 0 || status > 999) std::abort();
            (void)ContentLength(message);
            (void)SessionId(message);
            (void)HeaderValue(message, "realchallenge1");
            const std::string auth = HeaderValue(message, "www-authenticate").value_or("");
            (void)GetQuotedParam(auth, "nonce=");
        }
    }
    return 0;
}
