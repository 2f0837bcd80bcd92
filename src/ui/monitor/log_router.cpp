/*
 * Routes each reported line to the status callback, the connection's row or the on-screen log.
 * HandleQueueLog reduces the client to a TLogOrigin and passes everything on to HandleLine, which
 * deals with the special codes first, then the delay state and the row, and last the log filters.
 * That order lets a row follow its connection even while logging is off. HandlePostedLine is a
 * shorter path that ends in the log alone. The state kept between lines is one delay flag per pool
 * index.
 */
#include "ui/monitor/log_router.h"

#include "foundation/program_options.h"
#include "net/http_client.h"
#include "ui/monitor/color_log.h"

namespace tw {

namespace {

// Groups whose lines carry the reporting connection.
bool CarriesConnection(int Code) {
    // The range test relies on the enum keeping Connect to ConnectionOther contiguous; a group
    // inserted between them would count as a connection group too.
    return (Code >= int(TLogGroup::Connect) && Code <= int(TLogGroup::ConnectionOther)) ||
           Code == int(TLogGroup::Delay);
}
// Groups whose lines update the connection's row.
bool UpdatesRow(int Code) { return CarriesConnection(Code) && Code != int(TLogGroup::Protocol); }

// The last 1-based position at which a colon still ends a posted line's source.
constexpr std::size_t kMaxPostedSourceEnd = 9;

}  // namespace

TLogOrigin LogOriginOf(const THTTPClient& Client) {
    TLogOrigin O;
    O.PoolIndex = Client.PoolIndex;
    O.Source = GetProtocolName(Client) + std::to_string(Client.PoolIndex);
    O.Url = const_cast<THTTPClient&>(Client).GetURL();
    return O;
}

bool LogGroupShown(const ProgramOptions& O, int Code, bool OpensDelay) {
    switch (Code) {
        case int(TLogGroup::Connect): return O.FConnect;
        case int(TLogGroup::Progress): return O.FProgress;
        case int(TLogGroup::EndOfTransfer): return O.FDisconnect;
        case int(TLogGroup::Protocol): return O.FDetails;
        case int(TLogGroup::Delay): return O.FConnect && OpensDelay;
        case int(TLogGroup::Queue): return O.FQueue;
        case int(TLogGroup::WebServer): return O.FIntWebSrv;
        // Groups without a filter of their own stay out of the log, though HandleLine may still
        // have updated the row for them.
        default: return false;
    }
}

void SplitPostedLogLine(std::string_view Line, std::string& Source, std::string& Text) {
    const std::size_t Colon = Line.find(':');
    // Colon counts from 0, so indexes 0 to 8 pass. "HTTP3:Connected" has its colon at index 5 and
    // splits into "HTTP3" and "Connected"; further colons stay in the text.
    if (Colon != std::string_view::npos && Colon < kMaxPostedSourceEnd) {
        Source = Line.substr(0, Colon);
        Text = Line.substr(Colon + 1);
        return;
    }
    Source.clear();
    Text = Line;
}

TLogRouter::TLogRouter(TColorLog& Log) : log_(Log) {}

void TLogRouter::HandleQueueLog(THTTPClient* Client, const std::string& Text, int Flags, int Code) {
    if (Client && CarriesConnection(Code)) {
        const TLogOrigin O = LogOriginOf(*Client);
        HandleLine(&O, Text, Flags, Code);
        return;
    }
    HandleLine(nullptr, Text, Flags, Code);
}

void TLogRouter::HandleLine(const TLogOrigin* Origin, const std::string& Text, int Flags, int Code) {
    switch (Code) {
        case int(TLogGroup::Status):
            if (SetStatusText) SetStatusText(Text);
            return;
        case int(TLogGroup::EngineError):
            // Errors are shown whatever logging and the filters say.
            log_.AddLine(Text, "ERROR", 0);
            return;
        case int(TLogGroup::Paused):
            if (PauseChanged) PauseChanged();
            return;
        default:
            break;
    }
    if (Code < 0 || Code > 20) return;
    // Other groups lose their origin here, so they cannot touch a connection's delay flag or row.
    if (!CarriesConnection(Code)) Origin = nullptr;
    std::string Source;
    if (Origin) Source = Origin->Source;
    if (Code == int(TLogGroup::Queue)) Source = "QUEUE";
    if (Code == int(TLogGroup::WebServer)) Source = "SERVER";

    bool OpensDelay = false;
    if (Origin && Origin->PoolIndex >= 0) {
        const std::size_t I = std::size_t(Origin->PoolIndex);
        if (I >= inDelay_.size()) inDelay_.resize(I + 1, false);
        const bool IsDelay = Code == int(TLogGroup::Delay);
        // Dialogue lines come between the notices of one transfer and change nothing here.
        if (Code != int(TLogGroup::Protocol)) {
            // The old flag must be read before it is overwritten. Delay, Delay, Connect, Delay on
            // one connection give true, false, false, true, so a countdown puts one line in the
            // log.
            OpensDelay = IsDelay && !inDelay_[I];
            inDelay_[I] = IsDelay;
        }
        if (UpdatesRow(Code) && UpdateConnectionRow) UpdateConnectionRow(Origin->PoolIndex, Source + ":", Text);
    }

    const auto O = CurrentOptions();
    if (!O->UseLog || !LogGroupShown(*O, Code, OpensDelay)) return;
    std::string Shown = Text;
    // A lone end line still names its file.
    if (Code == int(TLogGroup::EndOfTransfer) && !O->FConnect && !O->FProgress && Origin)
        Shown += " URL: " + Origin->Url;
    log_.AddLine(Shown, Source, Flags);
}

void TLogRouter::HandlePostedLine(int Code, std::string_view Line) {
    const auto O = CurrentOptions();
    if (!O->UseLog) return;
    switch (Code) {
        case int(TLogGroup::Connect):
        case int(TLogGroup::Progress):
        case int(TLogGroup::EndOfTransfer):
        case int(TLogGroup::Protocol):
        case int(TLogGroup::Queue):
        case int(TLogGroup::WebServer):
            // None of these groups looks at OpensDelay, so false is enough; a posted delay notice
            // falls to the default and is dropped.
            if (!LogGroupShown(*O, Code, false)) return;
            break;
        default:
            return;
    }
    std::string Source, Text;
    SplitPostedLogLine(Line, Source, Text);
    log_.AddLine(Text, Source, 0);
}

}  // namespace tw
