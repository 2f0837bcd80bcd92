// Readable host names over arbitrary URL text: besides running clean, everything outside the
// host comes back byte for byte, a URL without an "xn--" label comes back unchanged, and a
// converted label is well-formed UTF-8 without control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/utf8.h"
#include "ui/shell/idn_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Url(reinterpret_cast<const char*>(Data), Size);
    const std::string Out = tw::UrlToUnicodeHost(Url);
    std::size_t Start = Url.find("://");
    Start = Start == std::string::npos ? 0 : Start + 3;
    std::size_t End = Url.find_first_of("#/:?", Start);
    if (End == std::string::npos) End = Url.size();
    const std::string Host = Url.substr(Start, End - Start);
    if (Host.find("xn--") == std::string::npos && Out != Url) std::abort();
    if (Out.compare(0, Start, Url, 0, Start) != 0) std::abort();
    const std::string Tail = Url.substr(End);
    if (Out.size() < Tail.size() || Out.compare(Out.size() - Tail.size(), Tail.size(), Tail) != 0)
        std::abort();
    // Each label on its own: unchanged, or UTF-8 without controls.
    std::size_t From = 0;
    while (From <= Host.size()) {
        std::size_t Dot = Host.find('.', From);
        if (Dot == std::string::npos) Dot = Host.size();
        const std::string Label = Host.substr(From, Dot - From);
        const std::string Readable = tw::LabelToUnicode(Label);
        if (Readable != Label) {
            if (tw::Utf8Kind(Readable) == 2) std::abort();
            for (unsigned char C : Readable)
                if (C < 0x20 || C == 0x7f) std::abort();
        }
        From = Dot + 1;
    }
    return 0;
}
