// Data that the URL filter reads besides the project: the host tables that ship with the
// program ("hosts.ini": video hosts, scripts unsafe for offline browsing, the public web
// archive) and the process-wide URL exclusions of "urlfilter.ini".
//
// Both are published as immutable snapshots: readers on any thread take the current one and
// read it without a lock; a writer replaces it as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// ---- Shipped host tables ------------------------------------------------------------------------

// The name of the shipped host table file.
inline constexpr std::string_view kHostTablesFile = "hosts.ini";

struct THostTables {
    // [video]: "<host>/videoplayback?" anywhere in a link.
    std::vector<std::string> VideoStreamHosts;
    // "<domain>/videodownload?" anywhere.
    std::vector<std::string> VideoDownloadDomains;
    // "<domain>/embed/" or "<domain>/v/" anywhere.
    std::vector<std::string> VideoSharingDomains;
    // "https://<host>/embed/iframe/" anywhere.
    std::vector<std::string> VideoEmbedHosts;
    // A link that begins with "https://<host>/video/".
    std::vector<std::string> VideoPlayerHosts;
    // [unsafe]: "http://<host>/includes/blq/resources/gvl/" ... "/blq_core.js".
    std::vector<std::string> BroadcasterHosts;
    // "http://" or "https://" + "<host>/" ... "blq_core.js" or "barlesque.js" (any case).
    std::vector<std::string> BroadcasterStaticHosts;
    // "http://<host>/centralnotice/wikipedia/en/centralnotice.js".
    std::vector<std::string> EncyclopediaUploadHosts;
    // [archive]: the host of the public web archive; empty when none is known.
    std::string WebArchiveHost;

    // The texts the tests look for, built from the hosts by Prepare: the video patterns that
    // may occur anywhere in a lower-cased link, the player prefixes a link may begin with.
    std::vector<std::string> VideoContains;
    std::vector<std::string> VideoPrefixes;
    // Where the first "/" of each of VideoContains stands (npos: it has none): a link holds the
    // pattern only with a "/" of its own there.
    std::vector<std::size_t> VideoSlashAt;
    // The bytes that follow that "/" in some pattern; every byte when a pattern ends there.
    std::array<bool, 256> VideoAfterSlash{};
    void Prepare();
};

// Reads the text of a host table file: sections "[video]", "[unsafe]", "[archive]" with
// key=value lines (keys above; a key may repeat). Unknown sections and keys, comments (";" or
// "#") and malformed lines are ignored; values are trimmed and lower-cased. Never fails.
THostTables ParseHostTables(std::string_view Text);

// Where a shipped data file lies: beside the program, in the program's "data" folder, in the
// data folder, or in the source tree's data folder of a development build; the first that
// exists, in the internal spelling. Empty when none does.
std::string FindDataFile(std::string_view Name);

// The host tables in use: read from the shipped file on first use (empty tables when it is
// missing), or the tables last given to SetHostTables.
std::shared_ptr<const THostTables> CurrentHostTables();

// A number that changes whenever new host tables or URL exclusions are published, so that a
// reader keeping copies can tell that they are out of date with one atomic load.
std::uint64_t FilterDataGeneration();
// Replaces the host tables in use (for tests and tools). Prepare is called on them.
void SetHostTables(THostTables Tables);

// True when the lower-cased link is a link of a known video host.
bool IsKnownVideoLink(std::string_view LowerUrl, const THostTables& Tables);
// True when the URL (as written) is one of the built-in addresses of scripts that are unsafe
// for offline browsing.
bool IsBuiltInUnsafeUrl(std::string_view Url, const THostTables& Tables);

// ---- "urlfilter.ini" ---------------------------------------------------------------------------

inline constexpr std::string_view kUrlExclusionFile = "urlfilter.ini";

// The three exclusion lists of the file's "[exclude]" section.
struct TUrlExclusions {
    std::vector<std::string> Prefixes;  // lines that begin with "http://", kept whole
    std::vector<std::string> Contains;  // "*text*": text anywhere in the URL
    std::vector<std::string> Endings;   // "*text": the URL ends with text
    bool Empty() const { return Prefixes.empty() && Contains.empty() && Endings.empty(); }
};

// Reads the "[exclude]" section of the file's text: the lines after a line that is
// "[exclude]" (any case) up to the next line that begins with "[". Each line is trimmed; a
// line that begins with "http://" is a prefix; "*text*" gives a contained text and "*text"
// an ending, both dropped when the text has 3 characters or fewer; other lines are ignored.
// A text without the section gives empty lists.
TUrlExclusions ParseUrlExclusions(std::string_view IniText);

// Loads "urlfilter.ini" from the program folder (or, when it is not there, from the data
// folder) and publishes its lists; a missing or unreadable file publishes empty lists.
// Answers the number of entries read.
int LoadUrlExclusionFile();
// The exclusion lists in use (empty lists until something is published).
std::shared_ptr<const TUrlExclusions> CurrentUrlExclusions();
// Replaces the exclusion lists in use.
void PublishUrlExclusions(TUrlExclusions Lists);

// True when the URL (as written) begins with a listed prefix, contains a listed text or ends
// with a listed ending.
bool IsExcludedUrl(std::string_view Url, const TUrlExclusions& Lists);

}  // namespace tw
