// Export benchmark tool: builds the URL map of a folder of downloaded files (every file below
// <store>, HTML by its extension) and exports it once to <out> with the given option string,
// printing the seconds the export took.
//
// usage: tw_export_bench <store folder> <out destination> <option string> [rewrite] [cold]
// With "rewrite" the pages go through the parse step (link conversion on). With "cold" the page
// cache is emptied (as root) after the map is made, so the export starts as cold as a "cp -r"
// run after the same emptying (the map's walk would otherwise have read every folder).
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "tools/exporter.h"

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: tw_export_bench <store> <out> <options>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    bool Rewrite = false, Cold = false;
    for (int I = 4; I < argc; ++I) {
        Rewrite = Rewrite || std::string(argv[I]) == "rewrite";
        Cold = Cold || std::string(argv[I]) == "cold";
    }
    const std::string Store = tw::FromSystemPath(fs::absolute(argv[1]).string()) + "\\";
    const std::string MapFile = tw::FromSystemPath(fs::absolute(argv[2]).string()) + ".bench.mpx";
    tw::DefaultOptions();
    {
        tw::TMapStrings Map;
        if (!Map.Open(MapFile)) return 1;
        for (const auto& E : fs::recursive_directory_iterator(argv[1])) {
            if (!E.is_regular_file()) continue;
            const std::string P = tw::FromSystemPath(E.path().string());
            const bool Html = E.path().extension() == ".html" || E.path().extension() == ".htm";
            Map.Add(P + "\t" + (Html ? "text/html" : "application/octet-stream"));
        }
        Map.CloseFile();
    }
    tw::TExportNode N;
    N.Project.IID = 1;
    N.Project.Caption = "Bench";
    N.Project.UrlText = "http://bench.example.com/index.html";
    N.Project.BaseDir = N.Project.DownloadDir = Store;
    N.Project.MapFile = MapFile;
    // Without link conversion and with keep-as-is names nothing is rewritten.
    N.Project.LTMethod = Rewrite ? 0 : 2;
    tw::TExportOptions O;
    tw::ApplyExportFlags(argv[3], O);
    tw::SetExportDestination(tw::FromSystemPath(fs::absolute(argv[2]).string()), O);
    if (Cold) {
        ::sync();
        std::ofstream Drop("/proc/sys/vm/drop_caches");
        if (!(Drop << "3" << std::flush)) {
            std::fprintf(stderr, "cannot empty the page cache (not root?)\n");
            return 2;
        }
    }
    const auto Start = std::chrono::steady_clock::now();
    tw::TExportRun Run(O, {N}, tw::DefaultContentsTemplates());
    const bool Ok = Run.Run();
    const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    tw::DeleteFile(MapFile);
    if (!Ok) {
        std::fprintf(stderr, "export failed: %s\n", Run.Message().c_str());
        return 1;
    }
    std::printf("%.3f\n", S);
    return 0;
}
