// The video page address finder: looks at a downloaded page (a video site's watch page, a player
// page, or any page with an embedded player) and answers the address of the video file, or a
// further page to request first. Site recognisers are keyed by configured URL prefixes (data;
// an empty one is off); what no recogniser takes goes to the video-site rule files.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TVideoRuleEngine;

// Configured site data ("name=value" lines of the data file; "#" starts a comment).
struct TVideoSites {
    std::string PlayerSiteA;        // a player path in the page URL ("encoded_location")
    std::string SiteBPrefix;        // video-page prefix ("flv_url=")
    std::string SiteCFragment;      // movie-page fragment, any case ("file: '")
    std::string SiteDWatchPrefix;   // watch pages of site D
    std::string SiteDPlayerPrefix;  // player pages of site D (also the iframe sources)
    std::string SiteDRedirect;      // the redirect template of site D's built address
    // Watch pages of video site E (two prefixes) whose file address is computed from the video
    // id: its base address, its three character tables and the order of the file name's ten
    // characters, ten space-separated items: "t1" and "t2" are the digits of the check number;
    // "TP" (T a table 1 to 3, P a digit place 1 to 9 of the padded id) is the character of
    // table T at that digit plus the digit sum of the check number.
    std::string SiteEPrefix1, SiteEPrefix2, SiteEBase, SiteETable1, SiteETable2, SiteETable3, SiteENameOrder;
    std::string SiteFPlayerPrefix;  // iframe player pages of player site F
    std::string SiteFDelivery;      // site F's delivery address prefix
    std::string SiteFFlashPlayer;   // site F's Flash player file name
    // The embedded players of the player substitution.
    std::string ScriptPlayerPath;   // a player script path of a video-hosting service (marker "3")
    std::string IFramePlayerPrefix; // an iframe source prefix of a video-hosting service (marker "2")
    std::string VideoInfoHost;      // host of the video-info request ("get_video_info?")
    // The video site whose players other pages embed: its host, embed and player paths, and the
    // internal host of the watch-page address an embedded player is looked up under.
    std::string VideoSiteHost, VideoSiteEmbedPath, VideoSitePlayerPath, VideoSiteWatchHost;
    // A video-hosting service whose players the substitution knows: its page prefix, its two
    // player-page prefixes, its domain and the name its player objects' ids begin with.
    std::string HostingPagePrefix, HostingPlayerPrefix1, HostingPlayerPrefix2, HostingDomain, HostingObjectName;
    // Post pages of an image-sharing site (a URL prefix found in the page URL), and the site whose
    // pages keep their other players (a fragment of the page URL).
    std::string ImagePostPrefix, GenericPlayerExcluded;
    // A news site whose players open from a link, and two sites whose player is a div (hosts).
    std::string NewsSiteHost, PlayerDivSite1, PlayerDivSite2;
};
inline constexpr std::size_t kMaxVideoSiteValue = 1024;
TVideoSites ParseVideoSites(std::string_view Text);
// Video site E's file address for the watch page Url ("" when the id or the site's data do not
// give one).
std::string SiteEVideoAddress(std::string_view Url, const TVideoSites& S);
// The published site data (an immutable snapshot; empty until set: every recogniser is off).
void SetVideoSites(TVideoSites Sites);
std::shared_ptr<const TVideoSites> CurrentVideoSites();

// What the finder answers. DownloadUrl lines end CR LF; a line that does not begin "http://" or
// "https://" is a request address in standard Base64. ElementStart and ElementEnd (1-based
// positions in the page text, the end one past the element) name the player element when a
// recogniser found it; -1 otherwise.
struct TVideoFind {
    std::string DownloadUrl;
    std::string Marker;  // a site marker ("vimeo", "vimeoframe" lines) or a rule session id
    long ElementStart = -1, ElementEnd = -1;
};

// Caps of hostile pages.
inline constexpr std::size_t kMaxVideoUrl = 8192;
inline constexpr int kMaxEmbeddedPlayers = 64;

// The stream-map reader of the video site's pages: when Url's first line ends "videoplayback?"
// (the placeholder "http:///videoplayback?", optionally followed by CR and a suffix that is set
// aside and appended again), it is replaced by the stream address the page offers. Nothing found
// leaves Url unchanged.
inline constexpr std::string_view kStreamPlaceholder = "http:///videoplayback?";
inline constexpr int kMaxStreamEntries = 256;
void ExtractStreamUrlsFromPlayer(std::string& Url, std::string_view PageText);

// Whether a video record's mark sends its page to the finder before the tag walk (any mark but
// "vimeoframe", whose pages are looked at as plain pages). Such a page has had its rules then.
bool IsVideoPageMark(std::string_view Mark);

// SessionId is the mark of the record whose page this is: a rule session id continues its chain
// (whatever the page's address), anything else (a site marker, or nothing) leaves the rules to
// pages whose address has a rule key. Rules may be null (the rule files are off). LowPageText,
// when the caller holds it, is PageText with its ASCII letters lowered (the same length); without
// it the finder lowers a copy of the page itself. PlayerSwfAt, when the caller knows it (with
// LowPageText), is the first place of the Flash player's file name (TPageMark::PlayerSwf) in
// LowPageText, npos for none.
TVideoFind FindVideoDownloadUrl(std::string_view PageText, std::string_view PageUrl, std::string_view SessionId,
                                const TVideoSites& Sites, TVideoRuleEngine* Rules,
                                std::string_view LowPageText = {},
                                std::optional<std::size_t> PlayerSwfAt = std::nullopt);

}  // namespace tw
