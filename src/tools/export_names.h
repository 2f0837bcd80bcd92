// The names files get in an export, and the link mapping that the parse step calls for every
// link it rewrites in an exported page.
//
// A stored path (relative to its download root, lower case, backslashes) becomes its exported
// name by: the rename map (a path seen before keeps its name), standard extensions for known
// content types, flattening into one folder ("docs\a.htm" -> "docs_a.htm", counters for repeated
// names), and the Joliet form for CD media (64 characters, a restricted character set, "~n"
// suffixes that stay unique per folder). Every decision is registered, so a link to a file gets
// the same name as the file itself.
//
// The link mapping also follows the program's redirect stubs (small pages that point to where a
// redirected URL was saved), finds files moved into overflow folders, appends the default
// document to folder links and, for MHT, turns links back into online URLs. Existence tests go
// through caches, since a large site produces millions of links. Everything runs on the
// exporter's thread; one object serves one run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw {

class TGetRec;

// Export targets.
enum class TExportTarget : int {
    Folder = 0,
    Zip = 1,
    Mht = 2,
    BrowserCache = 3,
    Chm = 4,
    ViewerExe = 5,
    ChmWithContents = 6,
    FtpUpload = 7,
    Maff = 8,
    TextOnly = 9,
};

// The characters a name on CD media (Joliet) may hold.
bool InJolietSet(unsigned char C);

// What the naming reads of the run and the current project.
struct TNamingSettings {
    TExportTarget Target = TExportTarget::Folder;
    int NamesFormat = 0;  // 0 keep as is, 2 Joliet
    bool NoSubfolders = false;
    bool StandardExtensions = false;
    bool FasterExport = false;
    char SuffixChar = '~';
    bool AspAsHtml = false;
    std::string DefaultDoc = "default.htm";
    std::string OvrSymbol = "%&";
    bool DirOverload = true;
    std::vector<std::string> DownloadFolders;  // the options' further download folders (DDs)
};

class TExportNaming {
public:
    explicit TExportNaming(TNamingSettings Settings);

    // Per project.
    void SetProject(std::string DownloadDir, std::string BaseDir, bool KeepAmp, bool OnlineFallback,
                    bool Utf8Names);
    // The part of a stored path below its download root (the project's download folder, a
    // further download folder, or the folder before the first component with two dots).
    std::string RelativeToDownloadRoot(std::string_view Path);
    // Fix-ups, flattening and the standard extension; true when the name was registered.
    bool StandardizeName(std::string_view SourcePath, std::string& Name, std::string& ContentType);
    // The Joliet form of every part of Name not yet registered; each prefix is registered.
    void ConvertPathNames(std::string& Name, std::string_view StoredName);
    // The exported name of a stored relative path (lower case, backslashes).
    std::string ExportedName(std::string_view StoredRel, std::string_view SourcePath,
                             std::string ContentType);
    // The link mapping (record may be null for the exporter's own calls).
    void MapExportedLink(TGetRec* Rec, std::string& Link, std::int32_t Kind, bool NoRedirect);

    // The Joliet form of one segment whose converted folder is Parent.
    std::string JolietSegment(std::string Segment, std::string_view Parent);

    // Stop: links are left alone and records told to stop parsing.
    void SetStop(const std::atomic<bool>* Stop) { stop_ = Stop; }
    // The file-existence sets live during the main walk only.
    void SetWalkCaches(bool On);

    // Reads the target of a redirect stub file's first bytes; empty when it is no stub.
    static std::string StubTarget(std::string_view Head);

private:
    void Register(std::string_view Stored, std::string& Exported);
    bool FileKnown(const std::string& Full);
    bool IsDirectory(const std::string& Full);
    void ResolveRedirects(std::string& Path, const std::string& Base, int Level);
    std::string ContentTypeOf(std::string_view SourcePath);

    TNamingSettings s_;
    std::string downloadDir_, baseDir_, root_;
    bool keepAmp_ = false, onlineFallback_ = false, utf8_ = false;
    std::map<std::string, std::string> renames_;     // stored (prefix) -> exported
    std::unordered_set<std::string> usedNames_;
    std::unordered_map<std::string, int> flatNames_;
    std::unordered_map<std::string, std::string> redirects_;
    std::unordered_set<std::string> notRedirects_;
    std::unordered_map<std::string, bool> dirCache_;
    std::unique_ptr<std::unordered_set<std::string>> knownFiles_, missingFiles_;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace tw
