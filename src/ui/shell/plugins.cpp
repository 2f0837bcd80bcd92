/*
 * Opens the shared libraries of one folder in path order, keeps the handles of those that export
 * both entry points, and later calls their end entries and closes them. Trouble with opening a
 * library becomes text for the caller, and the remaining libraries still get their turn.
 */
#include "ui/shell/plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "platform/paths.h"

namespace tw {

namespace {

using TPluginInit = int (*)(void* Application, void* QueueManager, void* Options);
using TPluginDone = void (*)();

}  // namespace

TPluginHost::~TPluginHost() { UnloadAll(); }

std::vector<std::string> TPluginHost::LoadAll(const std::string& Folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> Problems;
    const fs::path Dir = Folder.empty() ? ProgramFolderPath() / "plug-ins" : fs::path(Folder);
    std::error_code Ec;
    if (!fs::is_directory(Dir, Ec)) return Problems;
    std::vector<fs::path> Files;
    for (const auto& E : fs::directory_iterator(Dir, Ec))
        if (E.path().extension() == ".so" && E.is_regular_file(Ec)) Files.push_back(E.path());
    // Directory order is unspecified; sorting makes the start order repeatable, and UnloadAll ends
    // the plug-ins in that same order.
    std::sort(Files.begin(), Files.end());
    for (const auto& F : Files) {
        void* H = dlopen(F.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!H) {
            const char* Why = dlerror();
            Problems.push_back("the plug-in " + F.string() + " could not be loaded: " + (Why ? Why : "?"));
            continue;
        }
        auto Init = reinterpret_cast<TPluginInit>(dlsym(H, "ZqPInit"));
        if (!Init || !dlsym(H, "ZqPDone")) {
            dlclose(H);
            continue;
        }
        handles_.push_back(H);
        Init(nullptr, nullptr, nullptr);
    }
    return Problems;
}

void TPluginHost::UnloadAll() {
    for (void* H : handles_) {
        if (auto Done = reinterpret_cast<TPluginDone>(dlsym(H, "ZqPDone"))) Done();
        dlclose(H);
    }
    // Emptying the list makes a second call, such as the destructor's after an explicit unload, do
    // nothing.
    handles_.clear();
}

}  // namespace tw
