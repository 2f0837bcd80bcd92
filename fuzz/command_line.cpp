// Command-line arguments: arbitrary bytes split at NUL into arguments, handled against a small
// project tree (switches, project selection, "/new=" parameter lists). The options and engine
// switches changed by an input are reset before the next one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/command_line.h"
#include "foundation/program_options.h"
#include "net/http_client_settings.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace {

struct QuietHost : tw::TCommandLineHost {
    tw::TQBClass* Selected = nullptr;
    void SelectObject(tw::TQBClass* O) override { Selected = O; }
    tw::TQBClass* SelectedObject() override { return Selected; }
    // Nothing touches the disk or the session from here.
    void SetSpeedLevel(std::int32_t) override {}
};

void MakeTree() {
    tw::ResetEngineGlobals();
    auto F = std::make_unique<tw::TDContainer>();
    F->Caption = "Sites";
    for (const char* C : {"a", "b"}) {
        auto P = std::make_unique<tw::TDClass>();
        P->Caption = C;
        P->IID = tw::TakeNextIID();
        F->AddChild(std::move(P));
    }
    tw::RootFolders().push_back(std::move(F));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    MakeTree();
    QuietHost Host;
    tw::TCommandLine Cmd(Host);
    std::string_view In(reinterpret_cast<const char*>(Data), Size);
    std::size_t Start = 0;
    int Count = 0;
    while (Start <= In.size() && Count++ < 16) {
        std::size_t End = In.find('\0', Start);
        if (End == std::string_view::npos) End = In.size();
        std::string Arg(In.substr(Start, End - Start));
        // Files named by an input are not read or written: those arguments are skipped.
        if (Arg.find("list=") == std::string::npos && Arg.find("textfile=") == std::string::npos &&
            Arg.rfind("/log=", 0) != 0 && Arg.rfind("/LOG=", 0) != 0)
            Cmd.HandleArg(Arg);
        Start = End + 1;
    }
    tw::ResetEngineGlobals();
    tw::DefaultOptions();
    tw::SetSkipOverflowCache(false);
    tw::ClientSettings().GracefulShutdown = false;
    return 0;
}
