// The first start's side of the single-instance conversation: arbitrary bytes of a peer, cut
// into pieces at points the input chooses, through the whole conversation (frames, probe,
// argument list). Every piecing of the same bytes must give the same events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/instance.h"

namespace {

std::string Summary(const std::vector<tw::TInstanceConversation::Event>& Events) {
    std::string S;
    for (const auto& E : Events) {
        S += std::to_string(int(E.kind)) + ":" + E.Answer + ":" + std::to_string(E.Arguments.size());
        for (const auto& A : E.Arguments) S += "|" + A;
        S += ";";
    }
    return S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    const std::size_t Step = 1 + Data[0] % 16;
    const std::string_view Bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);
    tw::TInstanceConversation Whole;
    std::vector<tw::TInstanceConversation::Event> A;
    Whole.Feed(Bytes, A);
    tw::TInstanceConversation Pieces;
    std::vector<tw::TInstanceConversation::Event> B;
    for (std::size_t I = 0; I < Bytes.size(); I += Step) Pieces.Feed(Bytes.substr(I, Step), B);
    if (Summary(A) != Summary(B)) __builtin_trap();
    // What the client side would send for these arguments is read back the same.
    for (const auto& E : A)
        if (E.kind == tw::TInstanceConversation::Event::Kind::Arguments) {
            std::string Error;
            const auto Back = tw::DecodeArgumentList(tw::EncodeArgumentList(E.Arguments), Error);
            if (!Back || *Back != E.Arguments) __builtin_trap();
        }
    return 0;
}
