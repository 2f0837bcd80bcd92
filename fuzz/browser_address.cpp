// Typed, pasted and stored address-box text: what the address box opens, what its history keeps,
// and the tab caption a page title gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/browser/browser_address.h"
#include "ui/browser/browser_events.h"
#include "ui/browser/browser_history.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    for (bool Ctrl : {false, true}) {
        const TTypedAddress A = ResolveTypedAddress(Text, Ctrl);
        // Whatever was typed, an opened text holds no control character and keeps to the bound.
        if (A.What != TTypedAddress::Kind::None) {
            if (A.Url.size() > kWebSearchAddress.size() + 3 * kMaxTypedAddressBytes)
                std::abort();
            for (char Ch : A.Url)
                if (static_cast<unsigned char>(Ch) < 0x20 || Ch == 0x7F) std::abort();
        }
        if (A.What == TTypedAddress::Kind::Search && A.Url.rfind("https://", 0) != 0) std::abort();
    }
    TLocalRoute R;
    R.ServerRunning = Size % 2 == 0;
    R.Port = 800;
    R.Project = true;
    R.ProjectHasFolder = true;
    R.ProjectIid = "7";
    R.DownloadDir = "/dl/p/";
    R.FolderBaseDir = "/dl/";
    (void)LocalAddressFor(Text, R);
    (void)TabCaption(Text, "New browser");
    // A stored history of lines.
    TRecentTextModel M(25, 64);
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    for (std::size_t I = 0; I <= Text.size(); ++I)
        if (I == Text.size() || Text[I] == '\n') {
            Lines.emplace_back(Text.substr(Start, I - Start));
            Start = I + 1;
        }
    M.Load(Lines);
    for (const auto& L : Lines) M.Add(L, L.size() % 2 == 1);
    if (M.Entries().size() > 25) std::abort();
    return 0;
}
