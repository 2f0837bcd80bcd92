#include "ui/shell/window_module.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace tw {

void* WindowModuleEntry(const std::filesystem::path& Folder, const char* Name, std::string& Error) {
    const std::string File = (Folder / kWindowModuleFile).string();
    // Every symbol is bound now, so a module that does not fit this program fails here with
    // the name it misses rather than later in the middle of a run.
    void* Module = dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) {
        const char* Why = dlerror();
        Error = "the window module could not be opened: " + std::string(Why ? Why : File);
        return nullptr;
    }
    void* Entry = dlsym(Module, Name);
    if (!Entry) {
        Error = "the window module " + File + " has no entry " + Name;
        dlclose(Module);
        return nullptr;
    }
    // The module stays open to the end of the process: its objects may be referred to by
    // handlers that run while the process ends.
    return Entry;
}

int RunWindowModule(const TwWindowStart& Start, std::string& Error) {
    auto Entry = reinterpret_cast<TwWindowMainFn>(WindowModuleEntry(ProgramFolderPath(), kWindowEntryName, Error));
    if (!Entry) return -1;
    return Entry(&Start);
}

}  // namespace tw
