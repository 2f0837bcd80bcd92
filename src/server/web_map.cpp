/*
 * Turns a rewritten request path into a file beneath a download root, reading an immutable
 * snapshot of the project tree. PublishWebTree flattens the tree into vectors and swaps the shared
 * pointer under gTreeMutex, so a reader keeps the snapshot it took while a newer one replaces it.
 * MapToLocalFile resolves the first segment through FindProjectRoot, decodes the rest and tries it
 * with FindInRoot, first in the chosen root and then in the other download roots. The last segment
 * found and the last alternative root that answered are remembered under gCacheMutex.
 */
#include "server/web_map.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "server/web_security.h"
#include "server/web_target.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/local_path.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw::web {

namespace {

std::mutex gTreeMutex;
std::shared_ptr<const TWebTree> gTree = std::make_shared<TWebTree>();
// The first publication gets number 1. The initial empty tree and the empty cache both carry 0,
// but that cache entry can't match, because FindProjectRoot skips the cache for an empty segment.
std::uint64_t gGeneration = 0;

// The last first segment looked up, for the next request of the same project.
struct TRootCache {
    std::uint64_t Generation = 0;
    std::string Segment;
    TProjectRoot Entry;
};
// Guards both gRootCache and gAltRoot. It isn't held during a disk lookup or together with
// gTreeMutex.
std::mutex gCacheMutex;
TRootCache gRootCache;
// The download root where the last file outside its own root was found.
std::string gAltRoot;

std::string WithBackslash(std::string S) {
    if (!S.empty() && S.back() != '\\') S += '\\';
    return S;
}

std::string FolderCredential(const TDContainer& F) {
    return F.HTTPPasswordProtect ? BasicCredential(F.HTTPUsername, F.HTTPPassword) : std::string();
}

// Adds the folder, then its projects, then its sub-folders. Where two folders share a caption,
// this order decides which one LookUpSegment finds.
void AddFolder(TWebTree& T, TDContainer& F) {
    T.Folders.push_back({LowerAscii(F.Caption), F.Caption, WithBackslash(F.GetBaseDir()),
                         FolderCredential(F)});
    for (const auto& C : F.Children) {
        if (auto* P = dynamic_cast<TDClass*>(C.get())) {
            TWebTree::Project E;
            E.IID = P->IID;
            E.PrevDownloadDir = WithBackslash(P->GetPrevDownloadDir());
            E.DownloadDir = WithBackslash(P->GetDownloadDir());
            E.FolderCaption = F.Caption;
            E.Credential = FolderCredential(F);
            E.Torrent = !P->TorrentProject.empty();
            T.Projects.push_back(std::move(E));
        }
    }
    for (const auto& C : F.Children)
        if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) AddFolder(T, *Sub);
}

// The whole text must be a number that fits: "12x", "+12" and an overflowing value are refused,
// "-5" is accepted.
bool ParseIid(std::string_view S, std::int32_t& Out) {
    if (S.empty()) return false;
    const auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), Out);
    return Err == std::errc() && End == S.data() + S.size();
}

// Folders are tried before projects, so a folder captioned "12" hides the project with IID 12. The
// ANSI form of the segment is compared first, then the segment as received if it differs.
TProjectRoot LookUpSegment(const TWebTree& T, std::string_view Segment) {
    TProjectRoot R;
    if (Segment.empty()) return R;
    const std::string Converted = Utf8ToAnsiSafe(Segment);
    for (const std::string& Name : {Converted, std::string(Segment)}) {
        for (const auto& F : T.Folders) {
            if (F.LowerCaption == Name) {
                R.Found = true;
                R.Root = F.BaseDir;
                R.Credential = F.Credential;
                R.Realm = std::string(Segment);
                return R;
            }
        }
        if (Converted == Segment) break;
    }
    std::int32_t IID = 0;
    if (ParseIid(Segment, IID)) {
        if (const TWebTree::Project* P = T.FindProject(IID)) {
            R.Found = true;
            R.Root = P->PrevDownloadDir;
            R.Credential = P->Credential;
            R.Realm = P->FolderCaption;
            R.ProjectIID = IID;
            R.Torrent = P->Torrent;
        }
    }
    return R;
}

}  // namespace

// The binary search needs Projects sorted by IID, which publishing ensures. With duplicate IIDs
// the first entry wins, and the stable sort makes that the one added first.
const TWebTree::Project* TWebTree::FindProject(std::int32_t IID) const {
    auto It = std::lower_bound(Projects.begin(), Projects.end(), IID,
                               [](const Project& P, std::int32_t I) { return P.IID < I; });
    return It != Projects.end() && It->IID == IID ? &*It : nullptr;
}

void PublishWebTree() {
    TWebTree T;
    for (const auto& F : RootFolders()) AddFolder(T, *F);
    PublishWebTree(std::move(T));
}

void PublishWebTree(TWebTree Tree) {
    std::stable_sort(Tree.Projects.begin(), Tree.Projects.end(),
                     [](const auto& A, const auto& B) { return A.IID < B.IID; });
    std::lock_guard<std::mutex> Lock(gTreeMutex);
    Tree.Generation = ++gGeneration;
    gTree = std::make_shared<const TWebTree>(std::move(Tree));
}

std::shared_ptr<const TWebTree> CurrentWebTree() {
    std::lock_guard<std::mutex> Lock(gTreeMutex);
    return gTree;
}

// The generation is compared with that of the snapshot just taken, so an entry made from another
// tree counts as a miss. Segments that name nothing aren't cached and are looked up again each
// time.
TProjectRoot FindProjectRoot(std::string_view Segment) {
    const std::shared_ptr<const TWebTree> Tree = CurrentWebTree();
    {
        std::lock_guard<std::mutex> Lock(gCacheMutex);
        if (!Segment.empty() && gRootCache.Generation == Tree->Generation &&
            gRootCache.Segment == Segment) {
            TProjectRoot R = gRootCache.Entry;
            R.Realm = std::string(Segment);
            return R;
        }
    }
    TProjectRoot R = LookUpSegment(*Tree, Segment);
    if (R.Found) {
        std::lock_guard<std::mutex> Lock(gCacheMutex);
        gRootCache = {Tree->Generation, std::string(Segment), R};
    }
    return R;
}

TPathKind PathKindBeneath(std::string_view Root, std::string_view Path) {
    const FileHandle H = OpenFileBeneath(Root, Path, BeneathAccess::Read);
    if (H != InvalidHandle) {
        CloseFile(H);
        return TPathKind::File;
    }
    return FolderExistsBeneath(Root, Path) ? TPathKind::Folder : TPathKind::None;
}

bool FindInRoot(std::string_view Root, std::string& Rel, std::string_view DefaultDocDir) {
    const std::string Base(Root);
    auto IsFile = [&](std::string_view R) {
        const FileHandle H = OpenFileBeneath(Base, Base + std::string(R), BeneathAccess::Read);
        if (H == InvalidHandle) return false;
        CloseFile(H);
        return true;
    };
    auto IsFolder = [&](std::string_view R) { return FolderExistsBeneath(Base, Base + std::string(R)); };
    if (IsFile(Rel)) return true;
    // A query whose "/" the store kept as "_2F".
    const std::size_t At = Rel.find('@');
    const std::size_t LastSep = Rel.rfind('\\');
    // Separators from the "@" on become "_2F": "site\page@q=a\b" is tried as "site\page@q=a_2Fb".
    // Without an "@" the whole name is converted, so "a\b" becomes "a_2Fb".
    if (LastSep != std::string::npos && (At == std::string::npos || At < LastSep)) {
        std::string Variant = Rel.substr(0, At == std::string::npos ? 0 : At);
        const std::string_view Rest =
            std::string_view(Rel).substr(At == std::string::npos ? 0 : At);
        Variant += FastStringReplace(Rest, "\\", "_2F", rfReplaceAll);
        if (Variant != Rel && IsFile(Variant)) {
            Rel = Variant;
            return true;
        }
    }
    auto FolderAnswer = [&] { return IsFolder(DefaultDocDir.empty() ? std::string_view(Rel) : DefaultDocDir); };
    if (LastSep == std::string::npos) return FolderAnswer();
    const std::string D = Rel.substr(0, LastSep + 1);
    const std::string F = Rel.substr(LastSep + 1);
    const std::string Ovr = D + CurrentOptions()->OvrSymbol + "ovr";
    if (!IsFolder(Ovr + "0")) return FolderAnswer();
    // Tries the file name in "...ovr0", "...ovr1" and so on, and gives up at the first number
    // whose folder doesn't exist, so a gap in the numbering hides the folders after it.
    for (int N = 0; N < kMaxOverflowFolders; ++N) {
        const std::string Folder = Ovr + std::to_string(N);
        if (IsFile(Folder + "\\" + F)) {
            Rel = Folder + "\\" + F;
            return true;
        }
        if (!IsFolder(Folder)) return false;
    }
    return false;
}

// LocalPath stays empty when nothing follows the first segment, except for a torrent's project.
// Credential and Realm remain those of the first segment even when another download root supplies
// the file.
TLookup MapToLocalFile(std::string_view Path) {
    TLookup L;
    const std::shared_ptr<const ProgramOptions> O = CurrentOptions();
    const std::size_t Sep = Path.find_first_of("/\\");
    // Without a separator the segment is empty and finds no root, so "12" is looked up as a file
    // beneath PathPrefix while "12/" names the project. A root found therefore implies that Sep is
    // a real position.
    const std::string Segment =
        DecodeSegment(LowerAscii(Sep == std::string_view::npos ? std::string_view() : Path.substr(0, Sep)));
    const TProjectRoot R = FindProjectRoot(Segment);
    std::string Rel;
    if (R.Found) {
        L.BaseFolder = R.Root;
        L.Credential = R.Credential;
        L.Realm = R.Realm;
        L.ProjectIID = R.ProjectIID;
        Rel = std::string(Path.substr(Sep + 1));
    } else {
        L.BaseFolder = WithBackslash(O->PathPrefix);
        Rel = std::string(Path);
    }
    if (Rel.empty()) {
        // A torrent's project is answered as its folder.
        if (R.Found && R.ProjectIID >= 0 && R.Torrent) L.LocalPath = R.Root;
        return L;
    }
    Rel = DecodeStorePath(Rel);
    for (char& C : Rel)
        if (C == '/') C = '\\';
    JoinLocalPath(Rel);
    while (!Rel.empty() && Rel.front() == '\\') Rel.erase(0, 1);
    std::string DefaultDocDir;
    // With the default document "index.htm", "site\docs\index.htm" gives the folder "site\docs",
    // which FindInRoot accepts when the document itself is missing.
    if (!O->DefaultDoc.empty() && EndsWith(Rel, O->DefaultDoc)) {
        DefaultDocDir = Rel.substr(0, Rel.size() - O->DefaultDoc.size());
        if (!DefaultDocDir.empty() && DefaultDocDir.back() == '\\') DefaultDocDir.pop_back();
    }
    if (FindInRoot(L.BaseFolder, Rel, DefaultDocDir)) {
        L.LocalPath = L.BaseFolder + Rel;
        return L;
    }
    // The other download roots, the one that answered last time first.
    std::string Alt;
    {
        std::lock_guard<std::mutex> Lock(gCacheMutex);
        Alt = gAltRoot;
    }
    std::vector<std::string> Roots;
    if (!Alt.empty()) Roots.push_back(Alt);
    for (int I = 0; I < O->DDs.Count(); ++I) Roots.push_back(WithBackslash(O->DDs[I]));
    for (const std::string& Root : Roots) {
        // Skips an empty root and a bare "\", which would search from the top of the drive.
        if (Root.size() <= 1) continue;
        std::string Try = Rel;
        if (FindInRoot(Root, Try, DefaultDocDir)) {
            std::lock_guard<std::mutex> Lock(gCacheMutex);
            gAltRoot = Root;
            L.BaseFolder = Root;
            L.LocalPath = Root + Try;
            return L;
        }
    }
    {
        std::lock_guard<std::mutex> Lock(gCacheMutex);
        gAltRoot.clear();
    }
    L.LocalPath = Rel;  // relative: the containment check refuses it
    return L;
}

// Compares whole components, so "\store2\a" is not inside "\store", although a plain prefix test
// would accept it. This looks at the spelling alone and doesn't touch the disk.
bool IsInsideRoot(std::string_view LocalPath, std::string_view BaseFolder) {
    if (BaseFolder.empty() || LocalPath.empty()) return false;
    if (LocalPath.find('\0') != std::string_view::npos) return false;
    auto Split = [](std::string_view P, std::vector<std::string>& Out) {
        std::size_t From = 0;
        while (From <= P.size()) {
            std::size_t End = P.find_first_of("\\/", From);
            if (End == std::string_view::npos) End = P.size();
            const std::string_view Part = P.substr(From, End - From);
            if (Part == "..") {
                if (Out.empty()) return false;
                Out.pop_back();
            } else if (!Part.empty() && Part != ".") {
                Out.push_back(LowerAscii(Part));
            }
            From = End + 1;
        }
        return true;
    };
    const bool AbsPath = LocalPath.front() == '\\' || LocalPath.front() == '/';
    const bool AbsBase = BaseFolder.front() == '\\' || BaseFolder.front() == '/';
    // Split drops a leading separator, so without this test the relative "store\a" would pass as
    // lying inside "\store".
    if (AbsPath != AbsBase) return false;
    std::vector<std::string> P, B;
    if (!Split(LocalPath, P) || !Split(BaseFolder, B)) return false;
    // Must come before std::equal, which reads as many components from P as B has.
    if (P.size() < B.size()) return false;
    return std::equal(B.begin(), B.end(), P.begin());
}

}  // namespace tw::web
