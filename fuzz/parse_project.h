// Shared set-up of the fuzz targets that run pages through the parse step: a scratch folder of
// the target's own, a disk that never fills, a bounded text size, the program's parse stages
// with one stage changed by the target, and a project whose pages belong to example.com.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "parse/parse_files.h"
#include "parse/parse_step.h"
#include "store/project.h"

namespace fuzzparse {

// A folder made once per process under /tmp, named after Prefix.
inline std::string Folder(const char* Prefix) {
    static std::string Dir = [Prefix] {
        std::string Tmpl = std::string("/tmp/") + Prefix + "XXXXXX";
        const char* D = mkdtemp(Tmpl.data());
        return D ? std::string(D) : std::string("/tmp");
    }();
    return Dir;
}

// The stages and the project; Change edits the program's stages before they are set.
inline tw::TDClass* MakeProject(const std::string& Dir, const std::function<void(tw::TParseStages&)>& Change) {
    tw::SetDiskFreeProbe([](std::string_view) { return std::int64_t(1) << 40; });
    tw::SetParseTextLimit(1 << 20);
    tw::TParseStages S = tw::DefaultParseStages();
    Change(S);
    tw::SetParseStages(S);
    auto* P = new tw::TDClass;
    P->IID = 1;
    P->URL = "http://example.com/";
    P->DownloadDir = Dir + "/dl/";
    return P;
}

}  // namespace fuzzparse
