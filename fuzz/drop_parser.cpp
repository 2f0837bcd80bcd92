// Drops over arbitrary bytes: the first byte picks which formats the drag offers, the rest is
// cut at 0xff bytes into their data (HTML, plain text, uri-list, moz-url, moz-url-priv).
// Besides running clean: a fragment holds between one and the limit of links, each URL once
// and without line breaks, each text within its bound; a URL result is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include <QMimeData>

#include "ui/shell/drop_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    static const char* const kFormats[] = {"text/html", "text/plain", "text/uri-list",
                                           "text/x-moz-url", "text/x-moz-url-priv"};
    const std::uint8_t Offer = Data[0];
    const std::string Rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
    QMimeData M;
    std::size_t From = 0;
    for (int I = 0; I < 5; ++I) {
        std::size_t End = Rest.find('\xff', From);
        if (End == std::string::npos) End = Rest.size();
        if (Offer & (1u << I))
            M.setData(kFormats[I], QByteArray(Rest.data() + From, qsizetype(End - From)));
        From = End < Rest.size() ? End + 1 : Rest.size();
    }
    (void)tw::DropEffectFor(tw::DropFormatsOf(M), true);
    const tw::TDropResult R = tw::ParseDrop(M);
    switch (R.kind) {
        case tw::TDropResult::Kind::None:
            if (!R.Links.empty()) std::abort();
            break;
        case tw::TDropResult::Kind::Url:
            if (R.Url.empty() || !R.Links.empty()) std::abort();
            break;
        case tw::TDropResult::Kind::Fragment: {
            if (R.Links.empty() || R.Links.size() > tw::kMaxDropLinks || R.Url.empty()) std::abort();
            std::set<std::string> Seen;
            for (const auto& L : R.Links) {
                if (L.Url.find_first_of("\r\n\t") != std::string::npos) std::abort();
                if (L.Text.size() > tw::kMaxLinkTextBytes) std::abort();
                if (!Seen.insert(L.Url).second) std::abort();
            }
            break;
        }
    }
    return 0;
}
