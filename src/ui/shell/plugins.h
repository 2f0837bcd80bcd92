// Plug-ins of the program: shared libraries in the "plug-ins" folder beside the program, each
// called once at start ("ZqPInit", no arguments are handed over here and null is passed for
// each) and once at the end ("ZqPDone"). A library without them is left unloaded; one that
// cannot be opened is reported and skipped.
#pragma once

#include <string>
#include <vector>

namespace tw {

class TPluginHost {
public:
    ~TPluginHost();
    // Loads every "*.so" of Folder (the program's "plug-ins" folder when empty) and calls its
    // start entry. Answers the problems met, one text each.
    std::vector<std::string> LoadAll(const std::string& Folder = {});
    // Calls every plug-in's end entry, then unloads them.
    void UnloadAll();
    std::size_t Count() const { return handles_.size(); }

private:
    std::vector<void*> handles_;
};

}  // namespace tw
