// Small rules of the Browse command that need no window: which tab it opens in, the warning
// for a project browsed offline that was not updated for the days its
// "warnifnotupdatedfordays=" line allows, and which items are streaming media that the
// desktop's media player plays instead of the browser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

// Whether Browse opens its first item in a new tab: always for several items, for the command
// that says so, or with Shift held; one item goes to a new tab with Ctrl held.
bool BrowseInNewTab(std::size_t Items, bool NewTabCommand, bool Shift, bool Ctrl);

// The limit a project's URL text sets with "warnifnotupdatedfordays=" (letter case ignored; the
// text after it up to the line's end, trimmed): -1 without the line or when it is no number.
int NotUpdatedLimitDays(std::string_view UrlText);

// The whole days (rounded) since the project's last completed run when they are more than its
// limit allows; nothing when there is no limit, the project never ran, or its last run started
// after its last end (still running or broken off).
std::optional<int> NotUpdatedWarningDays(std::string_view UrlText, TDateTime LastStart, TDateTime LastEnd,
                                         TDateTime Now);

// ---- Browse With: a project's starting URLs and its dated archive folders ----

// The lines of UrlText that begin with a scheme the browser opens (http, https, file, ftp and
// the stream schemes; letter case ignored) and hold no URL macro "{:", sorted without
// duplicates (letter case ignored); PrevUrl, when set, first.
std::vector<std::string> BrowseWithUrls(std::string_view UrlText, std::string_view PrevUrl);

// One dated archive folder of "ArchivesList": its entry ("day" or "day.hour") and its date.
struct TArchiveFolder {
    std::string Entry;
    TDateTime Date = 0;
};
// The list's folders from its last entry to its first; an entry that gives no date is skipped.
std::vector<TArchiveFolder> BrowseWithArchives(std::string_view ArchivesList);

// The path Browse With opens: the local name, below the archive folder when one is given,
// with every "//" reduced to "/".
std::string BrowseWithPath(std::string_view Archive, std::string_view LocalName);

// ---- Streaming media ----

// A stored MIME type of the RealMedia family ("vnd.rn-real", "vnd.rn-rma", "x-pn-real",
// "application/smil", "x-pn-multirate-real"; letter case ignored).
bool IsStreamingMime(std::string_view Mime);
// Whether a downloaded file may go to the desktop's media player: its name (the query after "?"
// not counted) ends in an extension of the RealMedia family, so that the desktop picks a player
// for it and never another program.
bool HasStreamingExtension(std::string_view Path);
// Whether Browse plays Path instead of opening it: a streaming extension, and, when the file's
// stored MIME type is known (MimeKnown), a streaming type.
bool PlaysAsStream(std::string_view Path, bool MimeKnown, std::string_view Mime);

}  // namespace tw
