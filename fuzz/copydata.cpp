// Hand-offs from other programs over arbitrary bytes: a browser's name=value lines with their
// Base64 request headers, an extension's text, the add-link address, the hand-off argument of
// the single-instance conversation and the native-messaging host's input (whole and in pieces).
// Besides running clean: the URL text a link makes holds the URL and at most one "Referer=",
// "POST=" and "Cookie=" line each, whatever the values held; a decoded project argument encodes
// back to one that decodes to the same request; any cut of the host's input gives the same
// messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/handoff_request.h"

namespace {

using namespace tw;

void CheckProjectLines(const THandoffLink& L) {
    const std::string Text = HandoffProjectUrlText(L);
    std::size_t From = Text.find("\r\n");
    const char* Names[] = {"Referer=", "POST=", "Cookie="};
    int Next = 0;
    while (From != std::string::npos) {
        From += 2;
        std::size_t End = Text.find("\r\n", From);
        const std::string_view Line =
            std::string_view(Text).substr(From, End == std::string::npos ? End : End - From);
        bool Known = false;
        while (Next < 3 && !Known) {
            const std::string_view Name = Names[Next++];
            Known = Line.substr(0, Name.size()) == Name;
        }
        if (!Known) std::abort();
        if (Line.find_first_of("\r\n") != std::string_view::npos) std::abort();
        From = End;
    }
}

bool Same(const THandoffRequest& A, const THandoffRequest& B) {
    return A.kind == B.kind && A.ProjectText == B.ProjectText && A.Link.Url == B.Link.Url &&
           A.Link.Caption == B.Link.Caption && A.Link.Referer == B.Link.Referer &&
           A.Link.Post == B.Link.Post && A.Link.Cookies == B.Link.Cookies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    const std::string_view Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    switch (Data[0] % 5) {
        case 0:
            CheckProjectLines(ParseBrowserLinkLines(Text));
            break;
        case 1: {
            const THandoffLink L = SplitExtensionText(Text);
            if (L.Referer.size() > kMaxHandoffReferer) std::abort();
            CheckProjectLines(L);
            (void)DecodeAddLinkUrl(L.Url);
            break;
        }
        case 2: {
            std::string Error;
            auto R = DecodeHandoffArgument(std::string(kHandoffArgumentPrefix) + std::string(Text), Error);
            if (!R) break;
            CheckProjectLines(R->Link);
            auto Again = DecodeHandoffArgument(EncodeHandoffArgument(*R), Error);
            // Texts that are not UTF-8 change on the way through JSON; everything else survives.
            if (Again && R->kind == THandoffRequest::Kind::Project && !Same(*R, *Again)) std::abort();
            break;
        }
        case 3: {
            // The native-messaging host's input, whole and cut into pieces of a chosen size.
            const std::size_t Step = 1 + Data[0] / 5 % 7;
            TNativeMessageReader Whole, Pieces;
            std::vector<std::string> A, B;
            const bool OkA = Whole.Feed(Text, A);
            bool OkB = true;
            for (std::size_t I = 0; I < Text.size() && OkB; I += Step)
                OkB = Pieces.Feed(Text.substr(I, Step), B);
            if (OkA != OkB || A != B) std::abort();
            for (const auto& M : A) {
                std::string Error;
                if (auto R = HandoffFromNativeMessage(M, Error)) CheckProjectLines(R->Link);
            }
            break;
        }
        default: {
            std::string Error;
            (void)DecodeHandoffArgument(Text, Error);
            (void)DecodeProjectHandoff(Text);
            break;
        }
    }
    return 0;
}
