// FTP control-connection replies on arbitrary bytes: the block reader of reply codes, the reply
// collector (which must give the same replies whatever way the bytes are split), the sizes, the
// passive-mode address, the one-time-password answer and the argument decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    int second = 0;
    const int first = tw::ParseFtpReplyCodes(text, second, Size % 2 == 0);
    if (first < 0 || first > 9 || second < 0 || second > 9) abort();

    std::vector<tw::FtpReply> whole, split;
    tw::FtpReplyReader a, b;
    a.Feed(text, whole);
    const std::size_t cut = Size ? Data[0] % (Size + 1) : 0;
    b.Feed(std::string_view(text).substr(0, cut), split);
    b.Feed(std::string_view(text).substr(cut), split);
    if (whole.size() != split.size()) abort();
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].code != split[i].code || whole[i].text != split[i].text) abort();
        if (whole[i].code < 0 || whole[i].code > 5) abort();
        if (whole[i].text.size() > tw::kMaxFtpReplyText + tw::kMaxFtpReplyLine + 2) abort();
    }

    const std::int64_t size = tw::ParseFtpSizeReply(text);
    const std::int64_t bytes = tw::ParseFtpBytesReply(text);
    if (size < -1 || bytes < -1) abort();
    std::uint32_t address = 0;
    int port = 0;
    if (tw::ParsePasvReply(text, address, port) && (port < 1 || port > 65535)) abort();
    const std::string otp = tw::OtpMd5Response(text, "password");
    if (!otp.empty() && otp.size() != 16) abort();
    std::string arg;
    if (tw::DecodeFtpArgument(text, arg) &&
        arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        abort();
    }
    (void)tw::HasLoginPhrase(text);
    (void)tw::HasNotFoundPhrase(text);
    return 0;
}
