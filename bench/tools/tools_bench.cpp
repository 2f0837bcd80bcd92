// Maintenance-tool benchmark tool: runs one tool once over a folder of files and prints the
// seconds the tool itself took (setting up the project and its URL map is not counted).
//
// usage:
//   tw_tools_bench backup <store folder> <archive>     one project mapping every file below
//                                                       the store, backed up into the archive
//   tw_tools_bench restore <archive> <folder>          the archive's project restored below
//                                                       the folder (made empty first)
//   tw_tools_bench scan <root> <every Nth mapped>      a clean-up scan of the root, the project's
//                                                       map listing every Nth file below it
//   tw_tools_bench search <store folder> <word> [all]  the plain content search of one project
//                                                       mapping every file below the store: its
//                                                       text files (pages by their extension),
//                                                       or with "all" every file
// "scan" and "search" print the seconds, then the number of files found on a second line.
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/backup_archive.h"
#include "tools/cleanup_scan.h"
#include "tools/content_search.h"
#include "tools/restore_archive.h"
#include "tools/tool_common.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

std::string Internal(const fs::path& P) { return tw::ToInternalSpelling(fs::absolute(P)); }

bool IsPage(const fs::path& P) { return P.extension() == ".html" || P.extension() == ".htm"; }

// The download root (the only known download directory) is Root; the data folder exists.
void SetDownloadRoot(const fs::path& Root) {
    tw::UpdateOptions([&](tw::ProgramOptions& O) {
        O.PathPrefix = Internal(Root) + "\\";
        O.DDs.Clear();
        O.DDs.Add(O.PathPrefix);
    });
    fs::create_directories(tw::ToSystemPath(tw::DefaultDataFolder()));
}

// The download root is Root; one top-level folder holds the project 1 (its map in the data
// folder), whose map lists every Every-th file below Store.
tw::TDClass* MakeProject(const fs::path& Root, const fs::path& Store, int Every) {
    SetDownloadRoot(Root);
    auto Folder = std::make_unique<tw::TDContainer>();
    Folder->Caption = "Bench";
    auto Project = std::make_unique<tw::TDClass>();
    Project->Caption = "Bench site";
    Project->IID = 1;
    Project->URL = "http://bench.example.com/";
    auto* P = static_cast<tw::TDClass*>(Folder->AddChild(std::move(Project)));
    tw::RootFolders().push_back(std::move(Folder));
    if (Every <= 0) return P;
    tw::TMapStrings Map;
    if (!Map.Open(P->UrlMapFileName())) return nullptr;
    Map.Clear();
    std::int64_t N = 0;
    for (const auto& E : fs::recursive_directory_iterator(Store)) {
        if (!E.is_regular_file()) continue;
        if (N++ % Every != 0) continue;
        Map.Add(Internal(E.path()) + "\t" + (IsPage(E.path()) ? "text/html" : "application/octet-stream") +
                "\tA=1\tFS=" + std::to_string(E.file_size()));
    }
    Map.CloseFile();
    return P;
}

int Backup(const fs::path& Store, const fs::path& Archive) {
    tw::TDClass* P = MakeProject(Store, Store, 1);
    if (!P) return 1;
    const tw::TBackupJob Job = tw::BackupJobOf({P}, nullptr, Internal(Archive));
    std::atomic<bool> Stop{false};
    const auto Start = Clock::now();
    const tw::TBackupResult R = tw::RunBackup(Job, Stop, {});
    const double S = SecondsSince(Start);
    if (!R.Ok) {
        std::fprintf(stderr, "backup failed: %s\n", R.Error.c_str());
        return 1;
    }
    std::printf("%.3f\n", S);
    return 0;
}

int Restore(const fs::path& Archive, const fs::path& Into) {
    std::error_code Ec;
    fs::remove_all(Into, Ec);
    fs::create_directories(Into);
    SetDownloadRoot(Into);
    auto Folder = std::make_unique<tw::TDContainer>();
    Folder->Caption = "Restored";
    tw::TDContainer* Target = Folder.get();
    tw::RootFolders().push_back(std::move(Folder));

    const auto Start = Clock::now();
    tw::TRestorePlan Plan;
    Plan.Set = tw::ReadBackupArchives({Internal(Archive)});
    Plan.TargetFolder = Target;
    Plan.Rows = tw::RestoreDirectoryRows(Plan.Set, true);
    if (Plan.Set.Objects.empty()) {
        std::fprintf(stderr, "nothing read from the archive\n");
        return 1;
    }
    bool Done = false;
    std::int64_t Files = 0;
    tw::TToolReceiver<tw::TRestoreEvent> Receiver([&](tw::TRestoreEvent& E) {
        if (E.Signal != tw::TRestoreSignal::Finished) return;
        Files = E.Files;
        Done = true;
    });
    tw::TRestoreHost Host;
    auto* R = new tw::TRestorer(std::move(Plan), Host, Receiver.Handle());
    R->SetFreeOnTerminate(true);
    if (!R->Start()) return 1;
    while (!Done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!Done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double S = SecondsSince(Start);
    std::printf("%.3f\n", S);
    std::fprintf(stderr, "restored files: %lld\n", static_cast<long long>(Files));
    return Files > 0 ? 0 : 1;
}

int Scan(const fs::path& Root, int Every) {
    if (!MakeProject(Root, Root, Every)) return 1;
    const tw::TCleanUpJob Job = tw::CleanUpJobOf();
    std::atomic<bool> Stop{false};
    const auto Start = Clock::now();
    const tw::TCleanUpResult R = tw::RunCleanUpScan(Job, Stop, {});
    const double S = SecondsSince(Start);
    if (!R.Ok) {
        std::fprintf(stderr, "scan failed: %s\n", R.Error.c_str());
        return 1;
    }
    std::printf("%.3f\n%zu\n", S, R.Unused.size());
    return 0;
}

int Search(const fs::path& Store, const std::string& Word, bool All) {
    tw::TDClass* P = MakeProject(Store, Store, 1);
    if (!P) return 1;
    tw::TContentSearchQuery Q;
    Q.Keywords = Word;
    Q.Flags.TextOnly = !All;
    std::atomic<bool> Stop{false};
    std::int64_t Found = 0;
    const auto Start = Clock::now();
    tw::SearchProjectFiles(tw::SearchProjectOf(*P), Q, 0, Stop, {},
                           [&Found](tw::TFoundFile) { ++Found; });
    const double S = SecondsSince(Start);
    std::printf("%.3f\n%lld\n", S, static_cast<long long>(Found));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: tw_tools_bench backup|restore|scan|search <a> <b>\n");
        return 2;
    }
    tw::DefaultOptions();
    const std::string Mode = argv[1];
    int Rc = 2;
    if (Mode == "backup") Rc = Backup(argv[2], argv[3]);
    else if (Mode == "restore") Rc = Restore(argv[2], argv[3]);
    else if (Mode == "scan") Rc = Scan(argv[2], std::atoi(argv[3]));
    else if (Mode == "search") Rc = Search(argv[2], argv[3], argc > 4 && std::string(argv[4]) == "all");
    std::error_code Ec;
    fs::remove(tw::ToSystemPath(tw::DefaultDataFolder() + "1.mpx"), Ec);
    tw::RootFolders().clear();
    return Rc;
}
