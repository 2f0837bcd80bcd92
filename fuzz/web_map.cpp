// Fuzz target for the store lookup: any target, rewritten and mapped as a request's, names a
// file beneath the root it chose or nothing. A small store lies next to a secret file and a link
// to it; neither may ever be opened.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "platform/paths.h"
#include "server/web_map.h"
#include "server/web_target.h"

namespace {

namespace fs = std::filesystem;

// Lays the store out on disk and registers the same two folders in the program options and in the
// published web tree; the destructor removes the directory again. Root and Docs stay as members
// because the fuzz target compares the chosen base folder with them.
struct TStore {
    fs::path Base;
    std::string Root, Docs;
    TStore() {
        // The process id keeps fuzzers running side by side out of each other's directories.
        Base = fs::temp_directory_path() / ("tw-fuzz-web-map-" + std::to_string(::getpid()));
        fs::create_directories(Base / "root" / "host" / "dir" / "%&ovr0");
        fs::create_directories(Base / "docs" / "host");
        fs::create_directories(Base / "outside");
        std::ofstream(Base / "outside" / "secret") << "SECRET";
        std::ofstream(Base / "root" / "host" / "index.html") << "page";
        std::ofstream(Base / "root" / "host" / "dir" / "%&ovr0" / "f.html") << "page";
        std::ofstream(Base / "docs" / "host" / "a b.html") << "page";
        std::error_code Ec;
        // Both links lead out of the store, one as a file and one as a folder, so a path can be
        // spelled inside a root and still end at the secret. A failure to create them is ignored.
        fs::create_symlink(Base / "outside" / "secret", Base / "root" / "host" / "link", Ec);
        fs::create_directory_symlink(Base / "outside", Base / "docs" / "host" / "out", Ec);
        Root = tw::ToInternalSpelling(Base / "root") + "\\";
        Docs = tw::ToInternalSpelling(Base / "docs") + "\\";
        tw::UpdateOptions([this](tw::ProgramOptions& O) {
            O.PathPrefix = Root;
            O.DDs.Clear();
            O.DDs.Add(Root);
            O.DDs.Add(Docs);
        });
        tw::web::TWebTree T;
        T.Folders.push_back({"docs", "Docs", Docs, ""});
        tw::web::TWebTree::Project P;
        P.IID = 3;
        P.PrevDownloadDir = Docs;
        P.DownloadDir = Docs;
        T.Projects.push_back(P);
        tw::web::PublishWebTree(std::move(T));
    }
    ~TStore() {
        std::error_code Ec;
        fs::remove_all(Base, Ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Static, so the store is built at the first input and shared by the later ones.
    static TStore Store;
    tw::web::TTargetParts P;
    P.Target = "/" + std::string(reinterpret_cast<const char*>(Data), Size);
    tw::web::RewriteTarget(P, {});
    std::string Path = P.Target;
    while (!Path.empty() && (Path.front() == '/' || Path.front() == '\\')) Path.erase(0, 1);
    const tw::web::TLookup L = tw::web::MapToLocalFile(Path);
    // A target that maps to nothing, or outside its base folder, counts as a refusal and ends the
    // run normally.
    if (L.LocalPath.empty() || !tw::web::IsInsideRoot(L.LocalPath, L.BaseFolder)) return 0;
    if (L.BaseFolder != Store.Root && L.BaseFolder != Store.Docs) std::abort();
    const tw::FileHandle H = tw::OpenFileBeneath(L.BaseFolder, L.LocalPath, tw::BeneathAccess::Read);
    if (H == tw::InvalidHandle) return 0;
    // The secret is six bytes long, so the first 64 bytes are enough to recognise it.
    const std::string Bytes = tw::ReadStrFromHandle(H, 64);
    tw::CloseFile(H);
    if (Bytes.find("SECRET") != std::string::npos) std::abort();
    return 0;
}
