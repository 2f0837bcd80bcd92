// Fuzz target for the reply header a WARC response record keeps (engine/warc).
//
// Input: bytes 0-1 the stored body's length (little-endian), then the header. The header is
// copied into an exact-size heap buffer so that AddressSanitizer reports any read past it.
// Whatever the header: the first line stays; when the header is changed at all, no field line
// names a transfer coding any more and exactly one Content-Length line says the stored length;
// and the result, given again, is left as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/warc.h"
#include "foundation/strsearch.h"

namespace {

// The field lines of a header (up to its blank line), continuation lines joined.
int CountFields(std::string_view H, std::string_view LowerName, std::string* LastValue) {
    int N = 0;
    std::size_t Pos = H.find('\n');
    if (Pos == std::string_view::npos) return 0;
    ++Pos;
    while (Pos < H.size()) {
        std::size_t E = H.find('\n', Pos);
        E = E == std::string_view::npos ? H.size() : E + 1;
        const std::string_view Line = H.substr(Pos, E - Pos);
        if (Line == "\r\n" || Line == "\n") break;
        const std::size_t Colon = Line.find(':');
        if (Line[0] != ' ' && Line[0] != '\t' && Colon != std::string_view::npos &&
            tw::LowerAscii(tw::TrimBlanks(Line.substr(0, Colon))) == LowerName) {
            ++N;
            if (LastValue) *LastValue = std::string(tw::TrimBlanks(Line.substr(Colon + 1)));
        }
        Pos = E;
    }
    return N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) return 0;
    const std::uint64_t Body = Data[0] | (std::uint64_t(Data[1]) << 8);
    Data += 2;
    Size -= 2;
    std::unique_ptr<char[]> Buf(new char[Size ? Size : 1]);
    if (Size) std::memcpy(Buf.get(), Data, Size);
    const std::string_view Header(Buf.get(), Size);

    const std::string Out = tw::WarcReplyHeader(Header, Body);
    const std::size_t FirstEnd = Header.find('\n');
    if (FirstEnd != std::string_view::npos &&
        Out.compare(0, FirstEnd + 1, Header.substr(0, FirstEnd + 1)) != 0)
        std::abort();
    if (Out != Header) {
        if (CountFields(Out, "transfer-encoding", nullptr) != 0) std::abort();
        std::string Length;
        if (CountFields(Out, "content-length", &Length) != 1 || Length != std::to_string(Body))
            std::abort();
    }
    if (tw::WarcReplyHeader(Out, Body) != Out) std::abort();
    return 0;
}
