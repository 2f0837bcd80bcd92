// FTP listings on arbitrary bytes: the listing page must be the same whatever way the listing
// is split into reads, and every "<" on it must be one the converter put there (names and
// other text are escaped); the length reader must give a length of -1, -1973 or above.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ftp_listing.h"

namespace {

std::string Page(const std::string& listing, std::size_t cut) {
    std::string html;
    std::string buffer = listing.substr(0, cut);
    std::size_t kept = tw::FtpListingToHtml(buffer, true, false, html);
    buffer = buffer.substr(buffer.size() - kept) + listing.substr(cut);
    kept = tw::FtpListingToHtml(buffer, false, false, html);
    tw::FtpListingToHtml(buffer.substr(buffer.size() - kept), false, true, html);
    return html;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const std::string listing(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    const std::size_t cut = Data[0] % (listing.size() + 1);
    const std::string whole = Page(listing, 0);
    if (Page(listing, cut) != whole) abort();
    if (whole.rfind("<HTML><PRE>\r\n", 0) != 0) abort();
    for (std::size_t at = whole.find('<', 11); at != std::string::npos;
         at = whole.find('<', at + 1)) {
        const std::string_view rest = std::string_view(whole).substr(at);
        if (rest.substr(0, 9) != "<a href=\"" && rest.substr(0, 4) != "</a>") abort();
    }
    const std::string name = listing.substr(0, cut).substr(0, 40);
    const tw::ListingFacts f = tw::GetLengthFromListing(listing, name, "Mon, 05 Jan 2026 10:30:00 GMT",
                                                        1767960000);
    if (f.length < -1 && f.length != tw::kListingNotModified) abort();
    if (!f.lastModified.empty() && f.lastModified.rfind("Last-Modified: ", 0) != 0) abort();
    return 0;
}
