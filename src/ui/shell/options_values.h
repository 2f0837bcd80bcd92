// The value rules of the Options dialog, without widgets: how the text of a box becomes a
// setting and a setting becomes the text shown, the user-agent presets, the speed levels, the
// RTSP bandwidth table, the download-root and server-restart rules, the proxy list's rows and
// its file "Proxy.dat", proxy detection from the environment, the image-size list of the image
// dimensions filter and the answer of the authentication prompt. The dialogs in ui/dialogs use
// these; the tests and the fuzz targets reach them without a window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TStringList;

// The integer of a text (blanks around it allowed, an optional sign), or Default when the text
// is no number or does not fit 32 bits.
std::int32_t IntOfText(std::string_view Text, std::int32_t Default);

// ---- Connection page ------------------------------------------------------------------------

// The connection count stored for a text: the number (10 when it is none), at least 1, at most
// Limit.
std::int32_t ConnectionsOfText(std::string_view Text, std::int32_t Limit);
// The text a connections box keeps when it loses the focus: a text that is no number, below 1
// or above Limit becomes "10", or the limit when the limit is below 10.
std::string ConnectionsTextOnLeave(std::string_view Text, std::int32_t Limit);
// The time-out stored for a text of seconds: (the number, 300 when it is none) x 1000 ms; a
// negative result is 0.
std::int32_t TimeOutOfText(std::string_view Text);
// A time-out text below 2 or no number becomes "60" on leaving the box.
std::string TimeOutTextOnLeave(std::string_view Text);
// Retries: the number, 1000000 (no limit) when it is none.
std::int32_t RetriesOfText(std::string_view Text);
// A negative retries text or no number becomes "0" on leaving the box.
std::string RetriesTextOnLeave(std::string_view Text);

// The user-agent presets: the list's texts and, for an index, the agent sent. Index 3 uses the
// learned agent of the built-in browser when one is known.
inline constexpr int kUserAgentPresetCount = 6;
std::string UserAgentPresetName(int Index);
std::string UserAgentPreset(int Index, std::string_view LearnedAgent);
// The preset that the agent matches, or -1 for a custom agent. An agent holding "msie " (any
// case) that does not end with the custom marker (character 1) matches 3 and is replaced by
// LearnedAgent when that is not empty.
int MatchUserAgentPreset(std::string& Agent, std::string_view LearnedAgent);
// The marker that keeps a typed agent from being taken for a preset.
inline constexpr char kCustomAgentMarker = '\x01';

// ---- Speed page -------------------------------------------------------------------------------

// A speed level's working value as stored: 0 becomes 1024.
std::int32_t SpeedLevelToStore(std::int32_t Working);
// The level shown for a level's value after the page's box and text: checked takes the number
// (Old when the text is none), unchecked keeps minus the magnitude of Old.
std::int32_t SpeedLevelFromPage(bool Limited, std::string_view Text, std::int32_t Old);

struct TRtspBandwidth {
    const char* Text;
    std::int32_t Stored;
    std::int32_t From;  // the smallest value shown by this item
};
inline constexpr std::array<TRtspBandwidth, 11> kRtspBandwidths = {{
    {"14.4K Modem", 14400, INT32_MIN},
    {"19.2K Connection", 19200, 18000},
    {"28.8K Modem", 28800, 27000},
    {"33.6K Modem", 33600, 30000},
    {"56K Modem", 57600, 55000},
    {"112K Dual ISDN", 115200, 100000},
    {"256Kbps DSL/Cable", 262200, 240000},
    {"384Kbps DSL/Cable", 393216, 350000},
    {"512Kbps DSL/Cable", 524300, 500000},
    {"T1 / LAN", 1544000, 1400000},
    {"10Mbps LAN", 10485800, 9000000},
}};
// The item shown for a stored bandwidth.
int RtspItemOfValue(std::int32_t Value);

// ---- Completion page --------------------------------------------------------------------------

// The report kind shown (0 sound, 1 e-mail, 2 ICQ; -1 none) and whether the box is checked.
struct TCompletionReportView {
    bool On = false;
    int Kind = -1;
};
TCompletionReportView CompletionReportView(std::int32_t Value);
std::int32_t CompletionReportValue(bool On, int Kind);

// "ReportMore": below 1e9 the box is checked with the value; otherwise unchecked with the
// value - 1e9.
inline constexpr std::int32_t kReportMoreOff = 1000000000;
struct TReportMoreView {
    bool On = false;
    std::int32_t Count = 0;
};
TReportMoreView ReportMoreView(std::int32_t Value);
std::int32_t ReportMoreValue(bool On, std::string_view Text);

// ---- Program pages ----------------------------------------------------------------------------

// The download root as stored: blanks around removed; "*", ":" and "?" from the third character
// on become "_"; "/" becomes "\"; a trailing "\" added; blanks before a "\" removed.
std::string NormalizeDownloadRoot(std::string_view Text);

// What storing the Internal Server page does to the running web server.
enum class TServerAction : std::uint8_t { None, Stop, Restart };
struct TServerSettings {
    bool Start = false;
    std::int32_t Port = 800;
    bool LocalOnly = true;
};
// Stop when the server is switched off; a restart when it was off before, the port or the
// local-only setting changed. User and password alone restart nothing.
TServerAction ServerActionOnStore(const TServerSettings& Before, const TServerSettings& After);
// A port text above 32000, below 1 or no number becomes "800" on leaving the box.
std::string ServerPortTextOnLeave(std::string_view Text);
inline constexpr std::int32_t kMaxServerPort = 32000;

// Days between new-version checks: the track bar (2..90) and the box.
struct TVersionCheckView {
    bool On = true;
    int Days = 30;
};
TVersionCheckView VersionCheckView(std::int32_t NVCheck);
std::int32_t VersionCheckValue(bool On, int Days);

// The password boxes show the length of the stored password as this many placeholders.
inline constexpr char kPasswordPlaceholder = '\x01';
// The stored form after the two boxes: nullopt when they differ or the text is the untouched
// placeholder (nothing changes); else the hash of the text (empty for an empty text).
std::optional<std::string> ProtectionAfterBoxes(std::string_view Box1, std::string_view Box2);

// ---- Proxy list -------------------------------------------------------------------------------

// Longest line read from a proxy file or "Proxy.dat"; longer lines are skipped.
inline constexpr std::size_t kMaxProxyLineLength = 1024;
// Most rows taken from one file.
inline constexpr std::size_t kMaxProxyRows = 10000;
// Largest proxy file read.
inline constexpr std::size_t kMaxProxyFileBytes = std::size_t(4) << 20;

// A row of the proxy list view.
struct TProxyRow {
    std::string Type;  // "HTTP", "SOCKS4", "FTP", "SOCKS5", "TOR", "RTSP", "CONNECT" or empty
    std::string Host;
    std::int32_t Port = 80;
    std::string User;
    std::string Password;
    bool On = true;
    bool operator==(const TProxyRow&) const = default;
};
inline constexpr std::string_view kTorHost = "127.0.0.1";
inline constexpr std::int32_t kTorPort = 9150;

// The row of a proxy line; nullopt for a line without ":" or one that is no proxy line.
std::optional<TProxyRow> ProxyRowOfLine(std::string_view Line);
// The proxy line of a row: "-" when off, the kind digit and "," (1 for a row without a type,
// which reads back as HTTP), credentials and "@", host, ":", port. Rows of hosts that could not be
// written back the same (blanks, ",", "@", ":", "#", "/") are never made by ProxyRowOfLine.
std::string ProxyLineOfRow(const TProxyRow& Row);
// The rows of a text file of proxies (one per line; a word before the address and anything
// after it are dropped; "host:port" lines are HTTP rows). Lines too long are skipped.
std::vector<TProxyRow> ProxyRowsOfText(std::string_view Text);
// The text written by "Save...": one line per row, credentials "@" host ":" port.
std::string ProxyListText(const std::vector<TProxyRow>& Rows);

// "Proxy.dat" in the data folder: read into List (lines too long skipped; a file too large is
// refused with Error and List untouched); written owner-only by temporary file and rename.
inline constexpr std::string_view kProxyFileName = "Proxy.dat";
bool LoadProxyFile(const std::string& DataFolder, TStringList& List, std::string& Error);
bool SaveProxyFile(const std::string& DataFolder, const TStringList& List, std::string& Error);

// The rows of a proxy text ("host:port" for all, or "http=host:port socks=host:port ..."): an
// HTTP row for "http=" (or the one proxy), a SOCKS4 row for "socks=" (TOR at the TOR address).
// Detected rows carry no credentials and are checked.
std::vector<TProxyRow> ProxyRowsOfProxyText(std::string_view ProxyText);
// The rows of the environment's proxy text (SystemProxyText, as libproxy reads it).
std::vector<TProxyRow> ProxiesOfEnvironment(const std::function<std::string(const char*)>& GetEnv);
// The desktop's proxy settings, as "gsettings get" prints them for the schema
// "org.gnome.system.proxy": mode, and for "http" and "socks" host and port.
struct TDesktopProxy {
    std::string Mode;  // "none", "manual", "auto"
    std::string HttpHost, SocksHost;
    std::int32_t HttpPort = 0, SocksPort = 0;
};
std::vector<TProxyRow> ProxiesOfDesktop(const TDesktopProxy& Desktop);
// Reads one value printed by gsettings ("'text'" or "42").
std::string GsettingsValue(std::string_view Printed);

// The bypass list with the local address in it.
std::string AddLocalhostToBypassList(std::string_view List);
// The desktop's bypass list ("gsettings get org.gnome.system.proxy ignore-hosts": "['a', 'b']"
// or "@as []") with "127.0.0.1" added as its last entry: the new list in the same notation, or
// empty when the address is there already or the text is no list of strings.
std::string IgnoreHostsWithLocalhost(std::string_view Printed);

// Entries offered by a proxy auto-configuration text: each "PROXY " or "SOCKS " (exact case)
// with the host and port after it (tabs, blanks, "-", ".", digits, ":", "@", letters and "_"),
// trimmed, at most kMaxPacEntryLength characters; entries shorter than 6 characters or ending
// with ":443" are skipped. The text is
// only scanned, never run. At most kMaxPacEntries entries.
inline constexpr std::size_t kMaxPacEntries = 1000;
inline constexpr std::size_t kMaxPacEntryLength = 300;
std::vector<std::string> ProxiesOfAutoConfig(std::string_view Text);
// The row of an entry ("PROXY host:port" an HTTP row, "SOCKS host:port" a SOCKS4 row, or TOR at
// the TOR address); nullopt when it names no host.
std::optional<TProxyRow> ProxyRowOfAutoConfigEntry(std::string_view Entry);

// ---- External tools list -----------------------------------------------------------------------

// One line of the tools list ("Browsers"): the name, optionally a tab and the hot key as a
// decimal shortcut value, "=", the program's path and one flag character: "x" offered, "o" not.
struct TToolLine {
    std::string Name;
    std::int32_t HotKey = 0;
    std::string Path;
    bool Offered = true;
};
// A line without a flag character is offered (its text gets "x" when written again).
TToolLine ParseToolLine(std::string_view Line);
std::string ToolLineText(const TToolLine& Tool);
// The stored list: lines separated by CR LF (empty lines dropped).
std::vector<std::string> ToolLinesOfText(std::string_view Text);
std::string ToolListText(const std::vector<std::string>& Lines);
// Appends a line (name, "=", path, "x") for each found program whose path is not the path of a
// line yet; Found holds (name, path) pairs in the order they are offered.
void AddDetectedTools(std::vector<std::string>& Lines, const std::vector<std::pair<std::string, std::string>>& Found);
// The browsers and viewers installed on this system, in the order the list offers them.
std::vector<std::pair<std::string, std::string>> DetectInstalledBrowsers();

// ---- Image dimensions filter ------------------------------------------------------------------

extern const std::string_view kBuiltinImageSizes;
// The size list as typed, normalised: "X" to "x", separators next to a "," dropped, others
// become ","; a non-empty result has a "," at both ends.
std::string NormalizeImageSizes(std::string_view Text);
// What the project keeps: empty when the list equals the built-in one.
std::string StoredImageSizes(std::string_view Typed);

// ---- Authentication prompt --------------------------------------------------------------------

// "user:password" on OK (":" for two empty boxes), empty on Cancel.
std::string AuthenticationAnswer(bool Accepted, std::string_view User, std::string_view Password);

}  // namespace tw
