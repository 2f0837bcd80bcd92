// Export benchmark tool: builds the URL map of a folder of downloaded files (every file below
// <store>, HTML by its extension) and exports it once to <out> with the given option string,
// printing the seconds the export took.
//
// usage: tw_export_bench <store folder> <out destination> <option string> [rewrite]
// With "rewrite" the pages go through the parse step (link conversion on).
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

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
    N.Project.LTMethod = argc > 4 && std::string(argv[4]) == "rewrite" ? 0 : 2;
    tw::TExportOptions O;
    tw::ApplyExportFlags(argv[3], O);
    tw::SetExportDestination(tw::FromSystemPath(fs::absolute(argv[2]).string()), O);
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
