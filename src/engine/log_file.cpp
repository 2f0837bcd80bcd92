#include "engine/log_file.h"

#include <atomic>
#include <mutex>

#include "engine/get_rec.h"
#include "foundation/datetime.h"
#include "foundation/version.h"
#include "net/http_client.h"
#include "store/log_writer.h"
#include "store/project.h"

namespace tw {

namespace {

std::mutex& SettingsMutex() {
    static std::mutex M;
    return M;
}

std::shared_ptr<const TLogFileSettings>& SettingsSlot() {
    static std::shared_ptr<const TLogFileSettings> S = std::make_shared<TLogFileSettings>();
    return S;
}

// Whether the published settings name a program log file: every connection line asks this
// first, so a run without a log file builds and copies nothing for its lines.
std::atomic<bool>& ProgramLogNamed() {
    static std::atomic<bool> Named{false};
    return Named;
}

// Whether they name one whose filter takes the protocol dialogue of connections.
std::atomic<bool>& ProgramLogTakesDialogue() {
    static std::atomic<bool> Takes{false};
    return Takes;
}

// The source column of a line: the connection's protocol and number, or the queue or server.
std::string LineSource(THTTPClient* Client, int Code, bool ConnectionGroup) {
    if (ConnectionGroup && Client) return GetProtocolName(*Client) + std::to_string(Client->PoolIndex);
    if (Code == int(TLogGroup::Queue)) return "QUEUE";
    if (Code == int(TLogGroup::WebServer)) return "SERVER";
    return {};
}

bool FilterAdmits(std::string_view Filter, int Code) {
    const int Pos = LogFilterPosition(Code);
    return Pos > 0 && std::size_t(Pos) <= Filter.size() && Filter[std::size_t(Pos) - 1] == '1';
}

void WriteProgramLog(const TLogFileSettings& S, std::string Line) {
    LogWriter().Append(
        TLogLine{S.FileName, S.MaxBytes, LogFileHeader(), RedactLogSecrets(Line)});
}

}  // namespace

void PublishLogFileSettings(TLogFileSettings Settings) {
    auto Snapshot = std::make_shared<const TLogFileSettings>(std::move(Settings));
    std::lock_guard<std::mutex> Lock(SettingsMutex());
    ProgramLogNamed().store(!Snapshot->FileName.empty(), std::memory_order_release);
    ProgramLogTakesDialogue().store(!Snapshot->FileName.empty() && Snapshot->WriteAll &&
                                        FilterAdmits(Snapshot->Filter, int(TLogGroup::Protocol)),
                                    std::memory_order_release);
    SettingsSlot() = std::move(Snapshot);
}

std::shared_ptr<const TLogFileSettings> CurrentLogFileSettings() {
    std::lock_guard<std::mutex> Lock(SettingsMutex());
    return SettingsSlot();
}

std::string LogFileHeader() { return "Tarnwell." + std::string(kProgramVersion); }

void LogToFiles(THTTPClient* Client, const std::string& Text, int Code) {
    const bool ConnectionGroup = (Code >= 0 && Code <= 4) || Code == 10;
    TDClass* Project = nullptr;
    if (ConnectionGroup && Client)
        if (auto* Rec = static_cast<TGetRec*>(Client->OwnerRecord)) Project = Rec->Project;
    // A project with its own log file takes its connections' lines.
    if (Project && !Project->LogFile.empty() && ((Code >= 0 && Code <= 3) || Code == 10)) {
        Project->WriteLog(LineSource(Client, Code, ConnectionGroup), Client->GetURL(), Code, Text);
        return;
    }
    if (!ProgramLogNamed().load(std::memory_order_acquire)) return;
    const auto S = CurrentLogFileSettings();
    if (S->FileName.empty()) return;
    if (Code == int(TLogGroup::EngineError)) {
        WriteProgramLog(*S, "ERROR\t" + FormatDateTimeText(Now()) + "\t" + Text);
        return;
    }
    if (Code < 0 || Code > 20) return;
    const std::string Source = LineSource(Client, Code, ConnectionGroup);
    if (!S->WriteAll) {
        // Only ends of transfers that failed.
        const std::string Whole = Source + ": " + Text;
        if (Code != 2 || Whole.find("Status:") == std::string::npos ||
            Whole.find("200") != std::string::npos || Whole.find("206") != std::string::npos)
            return;
    }
    if (!FilterAdmits(S->Filter, Code)) return;
    WriteProgramLog(*S, Source + "\t" + FormatDateTimeText(Now()) + "\t" + Text);
}

bool LogFilesTakeDialogue(const THTTPClient& Client) {
    if (const auto* Rec = static_cast<const TGetRec*>(Client.OwnerRecord))
        if (Rec->Project && !Rec->Project->LogFile.empty()) return true;
    return ProgramLogTakesDialogue().load(std::memory_order_acquire);
}

}  // namespace tw
