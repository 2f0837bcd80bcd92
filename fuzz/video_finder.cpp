// The video page address finder over an arbitrary page, with every site recogniser configured,
// and the size text of a player element taken from the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parse/video_finder.h"
#include "parse/video_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const tw::TVideoSites Sites = tw::ParseVideoSites(
        "PlayerSiteA=/a/\nSiteBPrefix=http://b/\nSiteCFragment=/c/\nSiteDWatchPrefix=http://d/\n"
        "SiteDPlayerPrefix=http://pd/\nSiteDRedirect=http://pd/r?\nSiteFPlayerPrefix=http://f/\n"
        "SiteFDelivery=http://cf/\nIFramePlayerPrefix=http://i/\nVideoSiteHost=g\n"
        "SiteEPrefix1=http://e/w/\nSiteEBase=http://me/\nSiteETable1=ab\nSiteETable2=cde\nSiteETable3=f\n"
        "SiteENameOrder=11 22 t1 33 14 25 t2 36 17 29\n");
    const std::string_view Page(reinterpret_cast<const char*>(Data), Size);
    for (const char* Url : {"http://x/a/1", "http://b/1", "http://x/C/1", "http://d/1", "http://pd/1?x",
                            "http://f/1", "http://other/", "https://g/watch?v=1"})
        (void)tw::FindVideoDownloadUrl(Page, Url, "", Sites, nullptr);
    for (const char* Url : {"http:///videoplayback?", "http:///videoplayback?\rs"}) {
        std::string U = Url;
        tw::ExtractStreamUrlsFromPlayer(U, Page);
    }
    // Site E's address from a fuzzed id, and from fuzzed site data.
    (void)tw::FindVideoDownloadUrl(Page, "http://e/w/" + std::string(Page.substr(0, 24)), "", Sites, nullptr);
    (void)tw::SiteEVideoAddress("http://e/w/98765432109", tw::ParseVideoSites(Page));
    (void)tw::VideoSizeText(Page, Page.substr(0, 16), true, false, Page);
    (void)tw::FindElementWithAnyMarker(Page, 0, "<iframe", "</iframe>", Size, {"src=", "data"}, "<\\/iframe>");
    return 0;
}
