// The Options dialog's value rules.
#include "ui/shell/options_values.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/proxy_lines.h"
#include "foundation/file_util.h"
#include "foundation/registry_values.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "ui/shell/proxy_offer.h"
#include "ui/shell/settings_table.h"

namespace tw {

namespace {

// Strips spaces and tabs but not line ends, so code that reads command output removes CR and LF
// itself. The result points into the argument's storage and must not outlive it.
std::string_view TrimBlanks(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
}

// Bytes outside A to Z pass unchanged whatever the locale, so the bytes of a UTF-8 sequence stay
// intact.
char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; }

std::string LowerAscii(std::string_view S) {
    std::string Out(S);
    for (char& C : Out) C = LowerAscii(C);
    return Out;
}

// Name and version together form preset 0. After a change to either, an agent text saved earlier
// no longer equals the preset, and MatchUserAgentPreset gives -1 for it.
constexpr std::string_view kProgramAgentName = "Tarnwell";
constexpr std::string_view kProgramVersionText = "1.0";

}  // namespace

// Takes the text as a number only as a whole: " 42 " gives 42, while "12a", an empty text and
// "3000000000" (beyond 32 bits) all give Default. Callers pick a Default that marks bad text or
// stands in for it.
std::int32_t IntOfText(std::string_view Text, std::int32_t Default) {
    Text = TrimBlanks(Text);
    // from_chars accepts a minus sign but no plus sign, so the plus has to go first.
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    if (Text.empty()) return Default;
    std::int32_t V = 0;
    const auto R = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // position has to be compared as well.
    if (R.ec != std::errc() || R.ptr != Text.data() + Text.size()) return Default;
    return V;
}

// ---- Connection page ------------------------------------------------------------------------

std::int32_t ConnectionsOfText(std::string_view Text, std::int32_t Limit) {
    // Unreadable text counts as 10 and is then limited like a typed number. The upper bound is
    // applied last, so with a Limit below 1 the Limit wins over the minimum of 1.
    std::int32_t V = IntOfText(Text, 10);
    if (V < 1) V = 1;
    if (V > Limit) V = Limit;
    return V;
}

std::string ConnectionsTextOnLeave(std::string_view Text, std::int32_t Limit) {
    // The -1 falls outside the accepted range, so unreadable text takes the same path as a number
    // out of range. Accepted text goes back exactly as typed, blanks included.
    const std::int32_t V = IntOfText(Text, -1);
    if (V >= 1 && V <= Limit) return std::string(Text);
    return std::to_string(Limit < 10 ? Limit : 10);
}

std::int32_t TimeOutOfText(std::string_view Text) {
    // The seconds are widened before the multiplication: 3000000 s are 3000000000 ms, which does
    // not fit 32 bits and is cut to INT32_MAX below. Negative input ends as 0.
    const std::int64_t Ms = std::int64_t(IntOfText(Text, 300)) * 1000;
    if (Ms < 0) return 0;
    return Ms > INT32_MAX ? INT32_MAX : std::int32_t(Ms);
}

std::string TimeOutTextOnLeave(std::string_view Text) {
    const std::int32_t V = IntOfText(Text, -1);
    // Unreadable text arrives as -1 and so falls under the same test as 0 and 1; "2" is the
    // smallest value kept.
    return V < 2 ? "60" : std::string(Text);
}

std::int32_t RetriesOfText(std::string_view Text) { return IntOfText(Text, 1000000); }

std::string RetriesTextOnLeave(std::string_view Text) {
    // Zero is a valid entry here, so the default has to be negative for unreadable text to be told
    // apart from it.
    const std::int32_t V = IntOfText(Text, -1);
    return V < 0 ? "0" : std::string(Text);
}

// The indexes are shared with UserAgentPreset and MatchUserAgentPreset, so the three have to
// change together. Item 0 is shown as "Tarnwell1.0", while its agent text has a slash between the
// two parts.
std::string UserAgentPresetName(int Index) {
    switch (Index) {
        case 0: return std::string(kProgramAgentName) + std::string(kProgramVersionText);
        case 1: return "Opera";
        case 2: return "Chrome";
        case 3: return "Internet Explorer";
        case 4: return "Anonymous";
        case 5: return "FireFox";
        default: return {};
    }
}

// Index 4 has no case of its own: like an unknown index it yields an empty agent, which
// MatchUserAgentPreset maps back to 4. LearnedAgent matters for index 3 alone.
std::string UserAgentPreset(int Index, std::string_view LearnedAgent) {
    switch (Index) {
        case 0: return std::string(kProgramAgentName) + "/" + std::string(kProgramVersionText);
        case 1:
            return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/96.0.4664.110 Safari/537.36 OPR/82.0.4227.33";
        case 2:
            return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/96.0.4664.93 Safari/537.36";
        case 3:
            return LearnedAgent.empty() ? "Mozilla/5.0 (compatible; MSIE 11.0; Windows NT 10.0)"
                                        : std::string(LearnedAgent);
        case 5: return "Mozilla/5.0 (Windows NT 10.0; rv:26.0) Gecko/20100101 Firefox/95.0";
        default: return {};
    }
}

// Finds the preset for an agent text, or -1 for a custom one. Agent is passed by reference because
// the Internet Explorer case may replace it with the learned text.
int MatchUserAgentPreset(std::string& Agent, std::string_view LearnedAgent) {
    // Presets 3 and 4 are left out: the text of 3 depends on LearnedAgent, and 4 is the empty
    // text, so both get their own test below.
    for (int I : {0, 1, 2, 5})
        if (Agent == UserAgentPreset(I, {})) return I;
    // Any text with "msie " in any letter case counts as preset 3, unless it ends in
    // kCustomAgentMarker. With the marker it falls through to -1 and stays as typed.
    if (LowerAscii(Agent).find("msie ") != std::string::npos &&
        (Agent.empty() || Agent.back() != kCustomAgentMarker)) {
        if (!LearnedAgent.empty()) Agent = std::string(LearnedAgent);
        return 3;
    }
    if (Agent.empty()) return 4;
    return -1;
}

// ---- Speed page -------------------------------------------------------------------------------

std::int32_t SpeedLevelToStore(std::int32_t Working) { return Working == 0 ? 1024 : Working; }

// The sign carries the on/off state, so switching the limit off keeps the number: 500 becomes
// -500, and a value already negative stays. With the limit on, unreadable text gives Old back.
std::int32_t SpeedLevelFromPage(bool Limited, std::string_view Text, std::int32_t Old) {
    if (Limited) return IntOfText(Text, Old);
    if (Old == INT32_MIN) return Old;
    return Old > 0 ? -Old : Old;
}

int RtspItemOfValue(std::int32_t Value) {
    int Item = 0;
    // The loop does not stop at the first hit; the last entry whose From is not above Value wins.
    // This relies on kRtspBandwidths being in ascending order. A Value below all of them gives
    // item 0.
    for (int I = 0; I < int(kRtspBandwidths.size()); ++I)
        if (Value >= kRtspBandwidths[I].From) Item = I;
    return Item;
}

// ---- Completion page --------------------------------------------------------------------------

TCompletionReportView CompletionReportView(std::int32_t Value) {
    TCompletionReportView V;
    V.On = Value > 0;
    // Widened before the negation, since the positive of INT32_MIN does not fit 32 bits. A stored
    // -3 reads as off with Kind 2; magnitudes outside 1 to 3 leave Kind at its default.
    const std::int64_t Magnitude = Value < 0 ? -std::int64_t(Value) : Value;
    if (Magnitude >= 1 && Magnitude < 4) V.Kind = int(Magnitude - 1);
    return V;
}

// Kind is stored plus one so that the sign can still say off for the first kind: off with Kind 0
// gives -1, which CompletionReportView reads back as off, Kind 0.
std::int32_t CompletionReportValue(bool On, int Kind) {
    if (Kind < 0 || Kind > 2) Kind = 0;
    return On ? Kind + 1 : -(Kind + 1);
}

// Values from kReportMoreOff upwards mean off, with the number stored as the distance above it;
// smaller values mean on and are the number itself.
TReportMoreView ReportMoreView(std::int32_t Value) {
    if (Value < kReportMoreOff) return {true, Value};
    return {false, Value - kReportMoreOff};
}

std::int32_t ReportMoreValue(bool On, std::string_view Text) {
    std::int32_t V = IntOfText(Text, 0);
    if (On) return V;
    // With the box off, the number is held between 0 and what still fits on top of kReportMoreOff.
    // A negative one would bring the sum below the mark and read back as on; a larger one would
    // overflow.
    if (V < 0) V = 0;
    if (V > INT32_MAX - kReportMoreOff) V = INT32_MAX - kReportMoreOff;
    return V + kReportMoreOff;
}

// ---- Program pages ----------------------------------------------------------------------------

std::string NormalizeDownloadRoot(std::string_view Text) {
    std::string S(TrimBlanks(Text));
    // Starts behind the second character so that the colon of a drive such as "D:" survives.
    // "D:/a?b /c" ends up as "D:\a_b\c\".
    for (std::size_t I = 2; I < S.size(); ++I)
        if (S[I] == '*' || S[I] == ':' || S[I] == '?') S[I] = '_';
    std::replace(S.begin(), S.end(), '/', '\\');
    // An empty text stays empty; a lone "\" would be a path of its own.
    if (!S.empty() && S.back() != '\\') S += '\\';
    std::string Out;
    Out.reserve(S.size());
    for (char C : S) {
        // Spaces at the end of a folder name are dropped before each "\". The closing "\" was
        // added above, so the last name is covered too.
        if (C == '\\')
            while (!Out.empty() && Out.back() == ' ') Out.pop_back();
        Out += C;
    }
    return Out;
}

// Stop is returned whenever the new settings have the server off, whether or not it was on before.
// Restart also covers the first start. None needs the server on in both, with the same port and
// LocalOnly.
TServerAction ServerActionOnStore(const TServerSettings& Before, const TServerSettings& After) {
    if (!After.Start) return TServerAction::Stop;
    const bool Restart =
        !Before.Start || Before.LocalOnly != After.LocalOnly || Before.Port != After.Port;
    return Restart ? TServerAction::Restart : TServerAction::None;
}

std::string ServerPortTextOnLeave(std::string_view Text) {
    const std::int32_t V = IntOfText(Text, -1);
    return (V < 1 || V > kMaxServerPort) ? "800" : std::string(Text);
}

TVersionCheckView VersionCheckView(std::int32_t NVCheck) {
    TVersionCheckView V;
    V.On = NVCheck >= 0;
    // A negative value means off and its magnitude holds the days, so -7 shows as off with 7. Zero
    // counts as on and is raised to 2 days. The widening keeps the negation of INT32_MIN in range.
    std::int64_t Days = NVCheck < 0 ? -std::int64_t(NVCheck) : NVCheck;
    V.Days = int(std::clamp<std::int64_t>(Days, 2, 90));
    return V;
}

// Days has to be above 0, because the sign alone marks the off state and 0 reads back as on.
// VersionCheckView hands out 2 to 90.
std::int32_t VersionCheckValue(bool On, int Days) { return On ? Days : -Days; }

// No value comes back both when the boxes differ and when they still start with the placeholder
// character. That is not the same as the empty string, which stands for two emptied boxes, so
// callers have to tell the two apart.
std::optional<std::string> ProtectionAfterBoxes(std::string_view Box1, std::string_view Box2) {
    if (Box1 != Box2) return std::nullopt;
    if (!Box1.empty() && Box1.front() == kPasswordPlaceholder) return std::nullopt;
    if (Box1.empty()) return std::string();
    return HashProtectionPassword(Box1);
}

// ---- Proxy list -------------------------------------------------------------------------------

namespace {

// Kind 4 has two names: "TOR" for the known host and port, "SOCKS5" otherwise. KindOfType maps
// both to 4, so the name is not stored but worked out again on each read.
std::string TypeOfKind(std::int32_t Kind, std::string_view Host, std::int32_t Port) {
    switch (Kind) {
        case 1: return "HTTP";
        case 2: return "SOCKS4";
        case 3: return "FTP";
        case 4: return (Host == kTorHost && Port == kTorPort) ? "TOR" : "SOCKS5";
        case 5: return "RTSP";
        case 6: return "CONNECT";
        default: return {};
    }
}

// The names are compared with exact case. The 0 for an unknown name is turned into kind 1 by
// ProxyLineOfRow.
int KindOfType(std::string_view Type) {
    if (Type == "HTTP") return 1;
    if (Type == "SOCKS4") return 2;
    if (Type == "FTP") return 3;
    if (Type == "SOCKS5" || Type == "TOR") return 4;
    if (Type == "RTSP") return 5;
    if (Type == "CONNECT") return 6;
    return 0;
}

// The lines of a text (CR LF, CR or LF); lines longer than the limit are dropped.
template <typename Fn>
void ForEachLine(std::string_view Text, Fn&& Each) {
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Pos);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = Text.substr(Pos, End - Pos);
        if (Line.size() <= kMaxProxyLineLength) Each(Line);
        Pos = End + 1;
        // A CR and the LF right after it are one line end. Without this step "a\r\nb" would pass
        // an empty line between "a" and "b".
        if (End < Text.size() && Text[End] == '\r' && Pos < Text.size() && Text[Pos] == '\n') ++Pos;
    }
}

}  // namespace

// Reads one line as ProxyLineOfRow writes it. A leading "-" marks the row as off and has to go
// before ParseProxySpec sees the rest.
std::optional<TProxyRow> ProxyRowOfLine(std::string_view Line) {
    if (Line.find(':') == std::string_view::npos) return std::nullopt;
    TProxyRow Row;
    if (!Line.empty() && Line.front() == '-') {
        Row.On = false;
        Line.remove_prefix(1);
    }
    std::int32_t Kind = 0;
    ParseProxySpec(Line, Row.Host, Row.User, Kind, Row.Port, Row.Password);
    if (Kind <= 0) return std::nullopt;
    // A host that could not be written back as the same line is no host.
    for (const char C : Row.Host)
        if (static_cast<unsigned char>(C) <= ' ' || C == ',' || C == '@' || C == ':' || C == '#' || C == '/')
            return std::nullopt;
    // Set last, since the choice between "TOR" and "SOCKS5" needs the parsed host and port.
    Row.Type = TypeOfKind(Kind, Row.Host, Row.Port);
    return Row;
}

// An off SOCKS5 row for host h, port 1080, user u and password p becomes "-4,u:p@h:1080". A
// password without a user is written as ":p@".
std::string ProxyLineOfRow(const TProxyRow& Row) {
    std::string Line;
    if (!Row.On) Line += '-';
    // A row without a type is written as the HTTP proxy it reads back as; without the digit,
    // a "," in its credentials would make the line unreadable.
    const int Kind = KindOfType(Row.Type);
    Line += std::to_string(Kind > 0 ? Kind : 1) + ",";
    if (!Row.User.empty() || !Row.Password.empty()) {
        Line += Row.User;
        if (!Row.Password.empty()) Line += ":" + Row.Password;
        Line += "@";
    }
    Line += Row.Host + ":" + std::to_string(Row.Port);
    return Line;
}

std::vector<TProxyRow> ProxyRowsOfText(std::string_view Text) {
    std::vector<TProxyRow> Rows;
    ForEachLine(Text, [&](std::string_view Line) {
        if (Rows.size() >= kMaxProxyRows) return;
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string_view::npos) return;
        // The last blank before the colon is where the entry starts; a user name in front of the
        // host comes after that blank and is kept.
        const std::size_t Blank = Line.substr(0, Colon).find_last_of(" \t");
        if (Blank != std::string_view::npos) Line.remove_prefix(Blank + 1);
        if (const std::size_t Cut = Line.find(' '); Cut != std::string_view::npos)
            Line = Line.substr(0, Cut);
        std::optional<TProxyRow> Row = ProxyRowOfLine(Line);
        if (!Row) return;
        // A "-" in the text would have switched the row off; rows taken from text are all on.
        Row->On = true;
        Rows.push_back(std::move(*Row));
    });
    return Rows;
}

// Writes neither the kind digit nor the "-" mark, so type and on/off state are lost here.
// ProxyLineOfRow is the form that keeps them.
std::string ProxyListText(const std::vector<TProxyRow>& Rows) {
    std::string Text;
    for (const TProxyRow& Row : Rows) {
        if (!Row.User.empty() || !Row.Password.empty()) {
            Text += Row.User;
            if (!Row.Password.empty()) Text += ":" + Row.Password;
            Text += "@";
        }
        Text += Row.Host + ":" + std::to_string(Row.Port) + "\r\n";
    }
    return Text;
}

// The list is cleared only after the file has been opened, so the failures reported before that
// point leave the old entries in place.
bool LoadProxyFile(const std::string& DataFolder, TStringList& List, std::string& Error) {
    namespace fs = std::filesystem;
    std::string Name = DataFolder;
    if (!Name.empty() && Name.back() != '\\' && Name.back() != '/') Name += '\\';
    const fs::path File = ToSystemPath(Name + std::string(kProxyFileName));
    std::error_code Ec;
    const auto Size = fs::file_size(File, Ec);
    if (Ec) {
        if (!fs::exists(File, Ec)) return true;  // no file: the list stays as it is
        Error = "Cannot read " + File.string() + ": " + Ec.message();
        return false;
    }
    // Checked before reading, so an oversized file is not pulled into memory.
    if (Size > kMaxProxyFileBytes) {
        Error = File.string() + " is larger than 4 MB and was not read";
        return false;
    }
    std::ifstream In(File, std::ios::binary);
    if (!In) {
        Error = "Cannot open " + File.string();
        return false;
    }
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    List.Clear();
    ForEachLine(Text, [&](std::string_view Line) {
        // Lines are stored as they stand, without being parsed. Empty ones are skipped, and those
        // beyond kMaxProxyRows are dropped.
        if (!Line.empty() && std::size_t(List.Count()) < kMaxProxyRows) List.Add(std::string(Line));
    });
    return true;
}

bool SaveProxyFile(const std::string& DataFolder, const TStringList& List, std::string& Error) {
    std::string Text;
    for (int I = 0; I < List.Count(); ++I) Text += List[I] + "\r\n";
    std::string Name = DataFolder;
    if (!Name.empty() && Name.back() != '\\' && Name.back() != '/') Name += '\\';
    Name += kProxyFileName;
    // A new file is made owner-only first: the replacement keeps an existing file's bits.
    const std::string SystemPath = ToSystemPath(Name);
    // The lines may hold passwords, so the mode is 0600 before any text is written. O_EXCL makes
    // the call fail when the name already exists, which leads to the branch below, and O_NOFOLLOW
    // refuses a symbolic link.
    int Fd = ::open(SystemPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0 && errno == EEXIST) {
        // An existing file is tightened through its descriptor, so the mode change hits the very
        // file that was opened. Read access is enough for fchmod.
        Fd = ::open(SystemPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (Fd >= 0 && ::fchmod(Fd, 0600) != 0) {
            ::close(Fd);
            Error = "Cannot make " + SystemPath + " owner-only";
            return false;
        }
    }
    // Other open failures are not reported here; the result of the replacement below decides.
    if (Fd >= 0) ::close(Fd);
    if (!ReplaceFileBeneath(DataFolder, Name, Text, true)) {
        Error = "Cannot write " + SystemPath;
        return false;
    }
    return true;
}

namespace {

// Host, port and type make two rows equal. User, password and on/off state are not compared, and
// the row that came first stays.
void AddDistinct(std::vector<TProxyRow>& Rows, TProxyRow Row) {
    for (const TProxyRow& R : Rows)
        if (R.Host == Row.Host && R.Port == Row.Port && R.Type == Row.Type) return;
    Rows.push_back(std::move(Row));
}

}  // namespace

std::vector<TProxyRow> ProxyRowsOfProxyText(std::string_view ProxyText) {
    std::vector<TProxyRow> Rows;
    if (ProxyText.empty()) return Rows;
    // Lower case lets "HTTP=" match the keys searched below; host names come out in lower case as
    // well.
    const std::string Text = LowerAscii(ProxyText) + " ";
    std::string Host, Port;
    auto Row = [&](std::string Type) {
        // An empty, unreadable or out-of-range port becomes 80.
        const std::int32_t P = IntOfText(Port, 80);
        AddDistinct(Rows, {std::move(Type), Host, (P < 1 || P > 65535) ? 80 : P, {}, {}, true});
    };
    // An "=" means the keyed form, such as "http=h:8080;socks=s:1080", which can give two rows.
    // Each of them needs both a host and a port.
    if (Text.find('=') != std::string::npos) {
        if (ParseProxyEntry(Text, "http=", Host, Port) && !Host.empty() && !Port.empty()) Row("HTTP");
        if (ParseProxyEntry(Text, "socks=", Host, Port) && !Host.empty() && !Port.empty()) {
            // The text does not name the SOCKS version, so SOCKS4 is assumed unless host and port
            // are those of Tor.
            const bool Tor = Host == kTorHost && IntOfText(Port, 0) == kTorPort;
            Row(Tor ? "TOR" : "SOCKS4");
        }
        return Rows;
    }
    // The bare address gets an "=" in front so that the same parser can read it with "=" as its
    // key. The port may be missing here and is then 80.
    if (ParseProxyEntry("=" + Text, "=", Host, Port) && !Host.empty()) Row("HTTP");
    return Rows;
}

std::vector<TProxyRow> ProxiesOfEnvironment(const std::function<std::string(const char*)>& GetEnv) {
    return ProxyRowsOfProxyText(SystemProxyText(GetEnv));
}

std::vector<TProxyRow> ProxiesOfDesktop(const TDesktopProxy& Desktop) {
    std::vector<TProxyRow> Rows;
    // Hosts and ports can be filled in while another mode is active; they count in manual mode
    // alone.
    if (Desktop.Mode != "manual") return Rows;
    if (!Desktop.HttpHost.empty() && Desktop.HttpPort > 0)
        AddDistinct(Rows, {"HTTP", Desktop.HttpHost, Desktop.HttpPort, {}, {}, true});
    if (!Desktop.SocksHost.empty() && Desktop.SocksPort > 0) {
        const bool Tor = Desktop.SocksHost == kTorHost && Desktop.SocksPort == kTorPort;
        AddDistinct(Rows, {Tor ? "TOR" : "SOCKS5", Desktop.SocksHost, Desktop.SocksPort, {}, {}, true});
    }
    return Rows;
}

std::string GsettingsValue(std::string_view Printed) {
    Printed = TrimBlanks(Printed);
    while (!Printed.empty() && (Printed.back() == '\n' || Printed.back() == '\r')) Printed.remove_suffix(1);
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    // "'manual'" followed by a line end gives "manual".
    if (Printed.size() >= 2 && Printed.front() == '\'' && Printed.back() == '\'')
        Printed = Printed.substr(1, Printed.size() - 2);
    return std::string(Printed);
}

std::string AddLocalhostToBypassList(std::string_view List) {
    constexpr std::string_view Local = "127.0.0.1";
    if (List.empty()) return std::string(Local);
    const std::size_t At = List.find(Local);
    if (At == std::string_view::npos) return std::string(Local) + "\r\n" + std::string(List);
    const std::size_t After = At + Local.size();
    if (After == List.size() || List[After] == '\r' || List[After] == '\n' || List[After] == ';')
        return std::string(List);
    return std::string(List) + ";127.0.0.1";
}

namespace {

// The strings of a GVariant string-array text as gsettings prints it; false when the text is no
// such array.
bool ParseStringArray(std::string_view T, std::vector<std::string>& Out) {
    T = TrimBlanks(T);
    while (!T.empty() && (T.back() == '\n' || T.back() == '\r')) T.remove_suffix(1);
    // An empty array is printed with its type in front, as "@as []", because its element type
    // could not be told otherwise.
    if (T.substr(0, 4) == "@as ") T = TrimBlanks(T.substr(4));
    if (T.size() < 2 || T.front() != '[' || T.back() != ']') return false;
    std::size_t I = 1;
    const std::size_t End = T.size() - 1;
    auto SkipBlanks = [&] {
        while (I < End && (T[I] == ' ' || T[I] == '\t')) ++I;
    };
    SkipBlanks();
    while (I < End) {
        const char Quote = T[I];
        if (Quote != '\'' && Quote != '"') return false;
        std::string Item;
        for (++I;; ++I) {
            if (I >= End) return false;
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the item.
            if (T[I] == '\\' && I + 1 < End) {
                Item += T[++I];
            } else if (T[I] == Quote) {
                ++I;
                break;
            } else {
                Item += T[I];
            }
        }
        Out.push_back(std::move(Item));
        SkipBlanks();
        if (I < End) {
            if (T[I] != ',') return false;
            ++I;
            SkipBlanks();
        }
    }
    return true;
}

bool PacEntryChar(char C) {
    return C == '\t' || C == ' ' || C == '-' || C == '.' || C == ':' || C == '@' || C == '_' ||
           (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

}  // namespace

std::string IgnoreHostsWithLocalhost(std::string_view Printed) {
    std::vector<std::string> Hosts;
    if (!ParseStringArray(Printed, Hosts)) return {};
    if (std::find(Hosts.begin(), Hosts.end(), "127.0.0.1") != Hosts.end()) return {};
    Hosts.push_back("127.0.0.1");
    std::string Out = "[";
    for (std::size_t I = 0; I < Hosts.size(); ++I) {
        if (I) Out += ", ";
        Out += '\'';
        for (const char C : Hosts[I]) {
            // ParseStringArray removed the escapes, so quotes and backslashes need them again or
            // the array would break apart.
            if (C == '\'' || C == '\\') Out += '\\';
            Out += C;
        }
        Out += '\'';
    }
    return Out + "]";
}

std::vector<std::string> ProxiesOfAutoConfig(std::string_view Text) {
    std::vector<std::string> Entries;
    std::size_t From = 0;
    while (Entries.size() < kMaxPacEntries) {
        const std::size_t P = Text.find("PROXY ", From), S = Text.find("SOCKS ", From);
        // npos is the largest value, so the minimum is the nearer keyword, and it is npos only
        // when neither is left.
        const std::size_t At = std::min(P, S);
        if (At == std::string_view::npos) break;
        // An entry runs at most kMaxPacEntryLength characters: a text of entry characters alone
        // would otherwise be walked again from every keyword in it.
        const std::size_t Limit = std::min(Text.size(), At + kMaxPacEntryLength);
        std::size_t End = At + 6;
        while (End < Limit && PacEntryChar(Text[End])) ++End;
        // The search goes on behind the keyword, not behind the entry. In "PROXY a:80 SOCKS
        // b:1080" blanks are entry characters, so the first entry runs over the second, which is
        // still found this way.
        From = At + 6;
        const std::string_view Entry = TrimBlanks(Text.substr(At, End - At));
        // A keyword with nothing after it is trimmed to 5 characters and skipped, as is an entry
        // ending in port 443.
        if (Entry.size() < 6 || (Entry.size() >= 4 && Entry.substr(Entry.size() - 4) == ":443")) continue;
        Entries.emplace_back(Entry);
    }
    return Entries;
}

std::optional<TProxyRow> ProxyRowOfAutoConfigEntry(std::string_view Entry) {
    const bool Socks = Entry.substr(0, 6) == "SOCKS ";
    // substr throws when the start lies beyond the end, hence the limit for entries shorter than a
    // keyword.
    std::string_view Address = TrimBlanks(Entry.substr(std::min<std::size_t>(6, Entry.size())));
    // Only the first address: the scan may run over blanks into the next word.
    const std::size_t Blank = Address.find_first_of(" \t");
    if (Blank != std::string_view::npos) Address = Address.substr(0, Blank);
    if (Address.empty()) return std::nullopt;
    const std::vector<TProxyRow> Rows =
        ProxyRowsOfProxyText(std::string(Socks ? "socks=" : "http=") + std::string(Address));
    if (Rows.empty()) return std::nullopt;
    return Rows.front();
}

// ---- External tools list -----------------------------------------------------------------------

TToolLine ParseToolLine(std::string_view Line) {
    // A line has the form name, optional tab and hot key, "=", path, flag. Without "=" the whole
    // line serves as the name part and the path stays empty.
    TToolLine T;
    const std::size_t Eq = Line.find('=');
    std::string_view Name = Line.substr(0, Eq);
    if (const std::size_t Tab = Name.find('\t'); Tab != std::string_view::npos) {
        T.HotKey = IntOfText(Name.substr(Tab + 1), 0);
        Name = Name.substr(0, Tab);
    }
    T.Name = std::string(Name);
    if (Eq == std::string_view::npos) return T;
    std::string_view Path = Line.substr(Eq + 1);
    // A last "x" means offered and "o" not offered; exactly one character is removed. Lines
    // therefore have to carry the flag: "A=/bin/foo" would be read as the path "/bin/fo".
    if (!Path.empty() && (Path.back() == 'x' || Path.back() == 'o')) {
        T.Offered = Path.back() == 'x';
        Path.remove_suffix(1);
    }
    T.Path = std::string(Path);
    return T;
}

// The flag is always written, so a path that itself ends in "x" or "o" reads back whole. The name
// must hold no tab or "=", since ParseToolLine splits there.
std::string ToolLineText(const TToolLine& Tool) {
    std::string Line = Tool.Name;
    if (Tool.HotKey != 0) Line += "\t" + std::to_string(Tool.HotKey);
    return Line + "=" + Tool.Path + (Tool.Offered ? "x" : "o");
}

std::vector<std::string> ToolLinesOfText(std::string_view Text) {
    std::vector<std::string> Lines;
    std::size_t From = 0;
    // When From equals the size, one last empty line is looked at and dropped, and From then moves
    // past the end.
    while (From <= Text.size()) {
        std::size_t End = Text.find('\n', From);
        if (End == std::string_view::npos) End = Text.size();
        std::string_view L = Text.substr(From, End - From);
        if (!L.empty() && L.back() == '\r') L.remove_suffix(1);
        if (!L.empty()) Lines.emplace_back(L);
        From = End + 1;
    }
    return Lines;
}

std::string ToolListText(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\r\n";
    return Text;
}

void AddDetectedTools(std::vector<std::string>& Lines, const std::vector<std::pair<std::string, std::string>>& Found) {
    for (const auto& F : Found) {
        if (F.second.empty()) continue;
        const std::string Path = LowerAscii(F.second);
        // Tools are matched by path, ignoring ASCII case, so a renamed entry is not added again.
        // Lines added earlier in this loop are compared too.
        const bool Known = std::any_of(Lines.begin(), Lines.end(),
                                       [&](const std::string& L) { return LowerAscii(ParseToolLine(L).Path) == Path; });
        if (!Known) Lines.push_back(F.first + "=" + F.second + "x");
    }
}

std::vector<std::pair<std::string, std::string>> DetectInstalledBrowsers() {
    std::vector<std::pair<std::string, std::string>> Found;
    // Paths are passed on unchecked; AddDetectedTools skips the empty ones. The order here is the
    // order in which new tools are appended.
    Found.emplace_back("Opera", FindOperaExe());
    const TStringList Netscape = ListNetscapeBrowsers();
    for (int I = 0; I < Netscape.Count(); ++I) {
        const std::string& L = Netscape[I];
        const std::size_t Eq = L.find('=');
        if (Eq != std::string::npos) Found.emplace_back(L.substr(0, Eq), L.substr(Eq + 1));
    }
    Found.emplace_back("Real Player", FindRealPlayerExe());
    Found.emplace_back("Acrobat Reader", FindAcrobatReaderExe());
    Found.emplace_back("Mozilla Firefox", FindFirefoxExe());
    Found.emplace_back("Google Chrome", FindChromeExe());
    return Found;
}

// ---- Image dimensions filter ------------------------------------------------------------------

const std::string_view kBuiltinImageSizes =
    ",60x52,80x340,88x31,100x70,120x60,120x90,120x240,125x44,125x90,125x125,130x40,130x80,137x60,"
    "140x40,150x74,155x40,156x60,175x45,180x60,196x46,200x42,200x50,220x40,230x33,234x60,240x160,"
    "250x50,275x80,300x60,300x130,357x40,370x50,392x72,400x40,400x50,400x60,400x62,400x64,400x68,"
    "420x80,432x50,450x75,460x60,460x55,466x54,468x55,468x60,468x64,468x68,468x70,472x64,486x60,"
    "554x90,450x50,450x80,479x98,420x60,460x68,460x90,100x450,600x90,120x600,100x100,";

// Brings typed sizes into the form of kBuiltinImageSizes: "88X31; 60x60" becomes ",88x31,60x60,".
// Here ";" turns into a comma, and the blank after it is dropped because a comma already stands
// there.
std::string NormalizeImageSizes(std::string_view Text) {
    auto IsSep = [](char C) { return C == ' ' || C == ',' || C == ':' || C == ';'; };
    std::string Out;
    Out.reserve(Text.size() + 2);
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C == 'X') {
            Out += 'x';
        } else if (IsSep(C)) {
            if (C == ',') {
                // A separator just before this "," was already dropped or turned into one.
                if (!Out.empty() && Out.back() == ',') continue;
                Out += ',';
            } else {
                // Looking ahead matters as well: in "a ,b" the blank gives way to the comma that
                // follows, so only one is written.
                const bool NextToComma = (!Out.empty() && Out.back() == ',') ||
                                         (I + 1 < Text.size() && Text[I + 1] == ',');
                if (!NextToComma) Out += ',';
            }
        } else {
            Out += C;
        }
    }
    if (Out.empty()) return Out;
    if (Out.front() != ',') Out.insert(Out.begin(), ',');
    if (Out.back() != ',') Out += ',';
    return Out;
}

std::string StoredImageSizes(std::string_view Typed) {
    std::string S = NormalizeImageSizes(Typed);
    // The built-in list is stored as an empty text, the same as an emptied field. The comparison
    // is exact, so the same sizes in another order are stored in full.
    return S == kBuiltinImageSizes ? std::string() : S;
}

// ---- Authentication prompt --------------------------------------------------------------------

std::string AuthenticationAnswer(bool Accepted, std::string_view User, std::string_view Password) {
    // A refused prompt gives an empty text, while accepting with both fields empty gives ":", so
    // the two can be told apart.
    if (!Accepted) return {};
    return std::string(User) + ":" + std::string(Password);
}

}  // namespace tw
