#include "tools_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"

namespace twtools {

namespace fs = std::filesystem;

std::string In(const fs::path& P) { return tw::ToInternalSpelling(P); }

void WriteMapFile(const std::string& MapFile, const std::vector<std::string>& Lines) {
    tw::TMapStrings Map;
    ASSERT_TRUE(Map.Open(MapFile));
    Map.Clear();
    for (const std::string& L : Lines) Map.Add(L);
    Map.CloseFile();
}

std::vector<std::string> ReadMapFile(const std::string& MapFile) {
    std::vector<std::string> Out;
    if (!fs::exists(tw::ToSystemPath(MapFile))) return Out;
    tw::TMapStrings Map;
    if (!Map.Open(MapFile)) return Out;
    for (std::int32_t I = 0; I < Map.Count(); ++I) {
        std::string L;
        Map.Get(I, L);
        Out.push_back(L);
    }
    return Out;
}

void SetAge(const fs::path& P, std::int64_t DeltaSeconds) {
    const auto T = fs::file_time_type::clock::now() + std::chrono::seconds(DeltaSeconds);
    fs::last_write_time(P, T);
}

std::vector<std::pair<std::string, std::string>> Manifest(const fs::path& Root) {
    std::vector<std::pair<std::string, std::string>> Out;
    if (!fs::exists(Root)) return Out;
    for (auto It = fs::recursive_directory_iterator(Root); It != fs::recursive_directory_iterator();
         ++It) {
        const std::string Rel = fs::relative(It->path(), Root).string();
        if (It->is_symlink()) {
            Out.emplace_back(Rel, "link:" + fs::read_symlink(It->path()).string());
        } else if (It->is_directory()) {
            Out.emplace_back(Rel, "dir");
        } else {
            Out.emplace_back(Rel, tw::DigestToHex(tw::Sha256Digest(twtest::ReadFileBytes(It->path()))));
        }
    }
    std::sort(Out.begin(), Out.end());
    return Out;
}

void ToolsTest::SetUp() {
    tw::RootFolders().clear();
    Root = Temp.path() / "Download";
    fs::create_directories(Root);
    Data = tw::ToSystemPath(tw::DefaultDataFolder());
    fs::create_directories(Data);
    tw::UpdateOptions([this](tw::ProgramOptions& O) {
        O.PathPrefix = In(Root) + "\\";
        O.DDs.Clear();
        O.DDs.Add(O.PathPrefix);
    });
}

void ToolsTest::TearDown() {
    std::vector<std::string> Maps;
    std::function<void(tw::TDContainer&)> Walk = [&](tw::TDContainer& F) {
        for (const auto& C : F.Children) {
            if (auto* P = dynamic_cast<tw::TDClass*>(C.get())) Maps.push_back(P->UrlMapFileName());
            if (auto* Sub = dynamic_cast<tw::TDContainer*>(C.get())) Walk(*Sub);
        }
    };
    for (const auto& F : tw::RootFolders()) Walk(*F);
    tw::RootFolders().clear();
    for (const std::string& M : Maps) {
        std::error_code Ec;
        fs::remove(tw::ToSystemPath(M), Ec);
    }
    tw::DefaultOptions();
}

tw::TDContainer* ToolsTest::AddFolder(const std::string& Caption, const std::string& Dir) {
    auto F = std::make_unique<tw::TDContainer>();
    F->Caption = Caption;
    F->Dir = Dir;
    tw::TDContainer* Raw = F.get();
    tw::RootFolders().push_back(std::move(F));
    return Raw;
}

tw::TDClass* ToolsTest::AddProject(tw::TDContainer* Folder, const std::string& Caption,
                                   std::int32_t IID) {
    auto P = std::make_unique<tw::TDClass>();
    P->Caption = Caption;
    P->IID = IID;
    std::error_code Ec;
    fs::remove(tw::ToSystemPath(P->UrlMapFileName()), Ec);
    return static_cast<tw::TDClass*>(Folder->AddChild(std::move(P)));
}

namespace {
std::string Slashes(std::string S) {
    std::replace(S.begin(), S.end(), '\\', '/');
    return S;
}
}  // namespace

std::string ToolsTest::PutFile(const std::string& Relative, const std::string& Bytes) {
    const fs::path P = Root / Slashes(Relative);
    fs::create_directories(P.parent_path());
    twtest::WriteFileBytes(P, Bytes);
    return In(P);
}

std::string ToolsTest::MapLine(const std::string& Relative, const std::string& Type) {
    const fs::path P = Root / Slashes(Relative);
    std::error_code Ec;
    const auto Size = fs::file_size(P, Ec);
    return In(P) + "\t" + Type + "\tA=1\tFS=" + std::to_string(Ec ? 0 : Size);
}

void ToolsTest::SetMap(tw::TDClass* Project, const std::vector<std::string>& Lines) {
    WriteMapFile(Project->UrlMapFileName(), Lines);
}

}  // namespace twtools
