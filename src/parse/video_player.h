// Video players in saved pages: the video a page plays is queued for download and its player
// is replaced, in place, by an HTML video element that plays the saved file.
//
// Edits before the tag walk keep the page's length, except the replacement of a player, which
// may move the rest of the text within the reserve kept behind the text; a new element that
// does not fit in the old one and the reserve leaves the page alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

struct ParseState;
struct TVideoSites;

// The first line of Url; a video-info request of the configured host from a page not on that
// host gets "&eurl=" and the escaped page URL appended.
std::string ExtractVideoInfoLinks(std::string_view Url, std::string_view PageUrl, const TVideoSites& Sites);

// An element found in a text: offsets of its opening text, of the marker inside it, and one
// past its closing text.
struct TFoundElement {
    std::size_t Open = 0, Marker = 0, End = 0;
};
// The first element from From (before Limit) opened by Open and closed by Close (or AltClose,
// whichever comes first; empty AltClose: none) that holds one of Markers (tried in list order).
// Elements without a marker are passed over.
std::optional<TFoundElement> FindElementWithAnyMarker(std::string_view Text, std::size_t From, std::string_view Open,
                                                      std::string_view Close, std::size_t Limit,
                                                      const std::vector<std::string_view>& Markers,
                                                      std::string_view AltClose = {});

// The size attributes of the new element (with a blank on either side, or empty): the element's
// own width and height, else the page's "(max-width: " with UseMaxWidth, else SizeText.
std::string VideoSizeText(std::string_view Element, std::string_view SizeText, bool UseMaxWidth,
                          bool KeepGivenSize, std::string_view PageFromPos);
// The video element that plays Src.
std::string VideoElementMarkup(std::string_view Src, std::string_view SizeText);

// Writes Markup over [Start, End) of the page text (offsets in the working text, at or after
// TextPos): the rest of the old element becomes blanks; a longer Markup moves the rest of the
// text right within the reserve (an empty range inserts Markup at Start). False (nothing
// changed) when it does not fit.
bool ReplacePageElement(ParseState& State, std::size_t Start, std::size_t End, std::string_view Markup);
// The replacement of a player element by a video element for Src, with its size attributes.
bool ReplaceVideoEmbeds(ParseState& State, std::size_t Start, std::size_t End, std::string_view Src,
                        std::string_view SizeText, bool UseMaxWidth, bool KeepGivenSize);

// The generic player of a page (offsets in the working text, from From): the hidden
// "video_player" div, else the first object, up to the end of the script that follows it within
// kMaxPlayerGap bytes, else up to the end of the object.
inline constexpr std::size_t kMaxPlayerGap = 512;
std::optional<std::pair<std::size_t, std::size_t>> GenericPlayerRange(std::string_view Low, std::size_t From);

// The player of a watch page of the configured video site (the page text from TextPos): the
// first layout marker found decides the player area, which becomes a comment, and the element
// that the video element for Src replaces (with the page's "(max-width: " size). False, with the
// page left as it was, when no marker is found, the element's end is missing or it does not fit.
// A comment that would hold the new element, or be cut by it, is left out.
bool ReplaceWatchPagePlayer(ParseState& State, std::string_view Src);

// Queues Url as a video of the page (link kind of a video element); Marker's first line becomes
// the record's video rule, so the page that comes back continues the rule's chain. With
// TakePageName the record is saved under the parsed page's own local name (a further step of a
// rule chain: the media at its end then lands where the player's link points).
void QueueVideoDownload(ParseState& State, const std::string& Url, std::string_view Marker, bool TakePageName = false);

// The stage before the tag walk: finds the page's video, queues it and replaces the player.
void VideoPlayerSubstitution(ParseState& State);
// The media URL of a video page that came back for a queued video record (the record's video
// rule as session id); empty: none.
std::string VideoPageMediaUrl(ParseState& State, std::string_view Rule);

// Installs the stage and the video-page hook into the parse step (keeping every other stage);
// the rule files are read from the "rules" folder and the site data from "video-sites.txt" of
// DataFolder (internal spelling) on first use. Without them, rules and site recognisers are off.
void InstallVideoPlayerStages(const std::string& DataFolder);

}  // namespace tw
