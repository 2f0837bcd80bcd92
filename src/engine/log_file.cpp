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
    SettingsSlot() = std::move(Snapshot);
}

std::shared_ptr<const TLogFileSettings> CurrentLogFileSettings() {
    std::lock_guard<std::mutex> Lock(SettingsMutex());
    return SettingsSlot();
}

std::string LogFileHeader() { return "Tarnwell." + std::string(kProgramVersion); }

void LogToFiles(THTTPClient* Client, const std::string& Text, int Code) {
    const bool ConnectionGroup = (Code >= 0 && Code <= 4) || Code == 10;
    std::string Source;
    std::string Url;
    TDClass* Project = nullptr;
    if (ConnectionGroup && Client) {
        Source = GetProtocolName(*Client) + std::to_string(Client->PoolIndex);
        Url = Client->GetURL();
        if (auto* Rec = static_cast<TGetRec*>(Client->OwnerRecord)) Project = Rec->Project;
    } else if (Code == 18) {
        Source = "QUEUE";
    } else if (Code == 19) {
        Source = "SERVER";
    }
    // A project with its own log file takes its connections' lines.
    if (Project && !Project->LogFile.empty() && ((Code >= 0 && Code <= 3) || Code == 10)) {
        Project->WriteLog(Source, Url, Code, Text);
        return;
    }
    const auto S = CurrentLogFileSettings();
    if (S->FileName.empty()) return;
    const std::string Time = FormatDateTimeText(Now());
    if (Code == int(TLogGroup::EngineError)) {
        WriteProgramLog(*S, "ERROR\t" + Time + "\t" + Text);
        return;
    }
    if (Code < 0 || Code > 20) return;
    if (!S->WriteAll) {
        // Only ends of transfers that failed.
        const std::string Whole = Source + ": " + Text;
        if (Code != 2 || Whole.find("Status:") == std::string::npos ||
            Whole.find("200") != std::string::npos || Whole.find("206") != std::string::npos)
            return;
    }
    if (!FilterAdmits(S->Filter, Code)) return;
    WriteProgramLog(*S, Source + "\t" + Time + "\t" + Text);
}

}  // namespace tw
