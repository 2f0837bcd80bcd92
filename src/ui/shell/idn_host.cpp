#include "ui/shell/idn_host.h"

#include <cstdlib>
#include <memory>

#include "foundation/utf8.h"
#include "platform/host_name_libraries.h"

namespace tw {

namespace {

// Longest host we convert: a DNS name holds at most 253 characters; anything longer is not a
// host a resolver would take, so it is left as it is.
constexpr std::size_t kMaxHostLength = 1024;

bool HoldsControlCharacter(std::string_view Utf8) {
    for (std::size_t I = 0; I < Utf8.size();) {
        std::size_t Len = 0;
        const char32_t C = DecodeUtf8At(Utf8, I, Len);
        if (Len == 0) return true;  // not UTF-8: never shown
        if (C < 0x20 || (C >= 0x7f && C < 0xa0) || C == 0xfffd) return true;
        I += Len;
    }
    return false;
}

}  // namespace

std::string LabelToUnicode(std::string_view Label) {
    if (Label.size() < 5 || Label.substr(0, 4) != "xn--") return std::string(Label);
    const std::string In(Label);
    // Without the library the label is shown as it is written.
    const Idn2Api* Idn = Idn2();
    if (!Idn) return In;
    char* Out = nullptr;
    if (Idn->to_unicode_8z8z(In.c_str(), &Out, 0) != IDN2_OK || Out == nullptr) {
        Idn->free(Out);
        return In;
    }
    std::unique_ptr<char, void (*)(void*)> Hold(Out, Idn->free);
    std::string_view Result(Out);
    if (Result.empty() || HoldsControlCharacter(Result) ||
        Result.find_first_of("./:?#@\\") != std::string_view::npos)
        return In;
    return std::string(Result);
}

std::string UrlToUnicodeHost(std::string_view Url) {
    std::size_t HostStart = Url.find("://");
    HostStart = HostStart == std::string_view::npos ? 0 : HostStart + 3;
    std::size_t HostEnd = Url.find_first_of("#/:?", HostStart);
    if (HostEnd == std::string_view::npos) HostEnd = Url.size();
    const std::string_view Host = Url.substr(HostStart, HostEnd - HostStart);
    if (Host.empty() || Host.size() > kMaxHostLength) return std::string(Url);
    std::string Out(Url.substr(0, HostStart));
    std::size_t From = 0;
    while (true) {
        const std::size_t Dot = Host.find('.', From);
        Out += LabelToUnicode(Host.substr(From, Dot == std::string_view::npos ? Dot : Dot - From));
        if (Dot == std::string_view::npos) break;
        Out += '.';
        From = Dot + 1;
    }
    Out += Url.substr(HostEnd);
    return Out;
}

}  // namespace tw
