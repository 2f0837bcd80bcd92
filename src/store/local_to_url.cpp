// The way back from local names and saved files to URLs.
#include "store/local_to_url.h"

#include <array>
#include <mutex>

#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/engine_globals.h"
#include "store/url_db_iface.h"

namespace tw {

namespace {

constexpr size_t npos = std::string::npos;

constexpr std::array<std::string_view, 8> kUrlPrefixes = {
    "http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://", "pnm://", "flex://"};

struct FolderScheme {
    std::string_view Folder;
    std::string_view Scheme;
};
constexpr std::array<FolderScheme, 7> kFolderSchemes = {{{"ftp@", "ftp://"},
                                                         {"https@", "https://"},
                                                         {"mms@", "mms://"},
                                                         {"rtsp@", "rtsp://"},
                                                         {"flex@", "flex://"},
                                                         {"pnm@", "pnm://"},
                                                         {"file@", "file://"}}};

constexpr char kQueryMarker = 0x13;

bool IsSep(char Ch) { return Ch == '/' || Ch == '\\'; }

// The download folder remembered by LocalFileToUrl; the value lives with the engine globals.
std::mutex& RootCacheMutex() {
    static std::mutex M;
    return M;
}

// The length never changes, so a prefix matched in this form covers the same number of characters
// in the caller's own text. LocalFileToUrl relies on that when it cuts the root off by its size.
std::string Backslashed(std::string_view S) {
    std::string R(S);
    for (char& Ch : R)
        if (Ch == '/') Ch = '\\';
    return R;
}

bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
    return Prefix.size() <= S.size() &&
           LowerAscii(Backslashed(S.substr(0, Prefix.size()))) == LowerAscii(Backslashed(Prefix));
}

// Removes every overflow folder segment ("/" or "\" + Symbol up to the next separator).
void RemoveOverflowFolders(std::string& S, std::string_view Symbol) {
    // Any text starts with an empty symbol, so without this test every segment behind a separator
    // would be erased.
    if (Symbol.empty()) return;
    size_t I = 0;
    while (I < S.size()) {
        if (IsSep(S[I]) && S.compare(I + 1, Symbol.size(), Symbol) == 0) {
            size_t End = S.find_first_of("/\\", I + 1);
            if (End == npos) End = S.size();
            S.erase(I, End - I);
        } else {
            ++I;
        }
    }
}

}  // namespace

void UnescapeLocalName(std::string& Name, bool DropDefaultDocument, bool AddScheme) {
    if (Name.empty()) return;
    bool Query = false;
    bool IsUrl = false;
    for (std::string_view P : kUrlPrefixes)
        if (StartsWithLower(Name, P)) IsUrl = true;
    const size_t SchemePos = IsUrl ? Name.find("://") : npos;
    const size_t HostFrom = SchemePos == npos ? npos : SchemePos + 3;

    std::string Prefix;
    size_t Start = 0;
    if (!IsUrl && AddScheme) {
        Prefix = "http://";
        for (const FolderScheme& F : kFolderSchemes) {
            if (StartsWithLower(Name, F.Folder)) {
                Prefix = std::string(F.Scheme);
                Start = F.Folder.size();
                break;
            }
        }
    }

    std::string Out;
    Out.reserve(Name.size());
    bool HostPassed = false;
    for (size_t I = Start; I < Name.size(); ++I) {
        const char Ch = Name[I];
        if (Ch == kQueryMarker && I == 0) {  // only a leading marker; elsewhere it is a byte of the name
            Query = true;
            continue;
        }
        if (Ch == '/') {
            if (IsUrl && I >= HostFrom) HostPassed = true;
            Out += '/';
        } else if (Ch == '@') {
            if (!IsUrl || HostPassed) {
                Out += '?';
                Query = true;
            } else {
                Out += '@';
            }
        } else if (Ch == '\\') {
            if (IsUrl && I >= HostFrom) HostPassed = true;
            Out += Query ? '\\' : '/';
        } else if (Ch == '_' && I + 2 < Name.size()) {
            const std::string Code = UpperAscii(std::string_view(Name).substr(I + 1, 2));
            char Dec = 0;
            if (Code == "7C")
                Dec = '|';
            else if (Code == "2A")
                Dec = '*';
            else if (Code == "40")
                Dec = '@';
            else if (Code == "25")
                Dec = '%';
            else if (Code == "3A")
                Dec = ':';
            else if (Code == "5F")
                Dec = '_';
            else if (Query && Code == "2F")
                Dec = '/';
            else if (Query && Code == "5C")
                Dec = '\\';
            else if (Query && Code == "3C")
                Dec = '<';
            else if (Query && Code == "3E")
                Dec = '>';
            // A decoded character goes straight to Out and its two digits are skipped, so nothing
            // is decoded twice: "_5F7C" gives "_7C", and the "@" from "_40" does not become "?".
            // Without a known code only the underscore is copied, and the two characters after it
            // are read on their own.
            if (Dec != 0) {
                Out += Dec;
                I += 2;
            } else {
                Out += '_';
            }
        } else {
            Out += Ch;
        }
    }
    const auto Options = CurrentOptions();
    if (Options->TranslateCOM) {
        // An underscore before a separator forms no known code, so it comes through the loop
        // unchanged; P + 3 is its place.
        const size_t P = Out.find(".co_/");
        if (P != npos) Out[P + 3] = 'm';
    }
    if (!Query && EndsWith(Out, "/zq_def73.htm")) Out.erase(Out.size() - 12);
    if (!Query && DropDefaultDocument && !Options->DefaultDoc.empty() &&
        EndsWith(Out, "/" + Options->DefaultDoc))
        Out.erase(Out.size() - Options->DefaultDoc.size());
    Name = Prefix + Out;
}

void LocalNameToUrl(std::string& Name, bool DropDefaultDocument, bool AddScheme) {
    for (char& Ch : Name)
        if (Ch == '\\') Ch = '/';
    TDBURLs2 Db;
    OpenUrlDatabase(Db, RandomSessionName("WS_"));
    // The result is not tested: found or not, Name goes on to UnescapeLocalName. A stored URL with
    // one of the known prefixes is treated there as a URL and keeps an "@" before its host.
    LookupUrlOfFile(Name, &Db);
    CloseUrlDatabase(Db);
    UnescapeLocalName(Name, DropDefaultDocument, AddScheme);
}

void LocalPathToUrl(std::string& Name, bool DropDefaultDocument, bool AddScheme,
                    std::string& Unescaped) {
    for (char& Ch : Name)
        if (Ch == '\\') Ch = '/';
    // Copied before the lookup, which may overwrite Name. The two parameters must be different
    // strings, or the lookup would be given the unescaped name.
    Unescaped = Name;
    UnescapeLocalName(Unescaped, DropDefaultDocument, AddScheme);
    TDBURLs2 Db;
    OpenUrlDatabase(Db, RandomSessionName("WS_"));
    if (!LookupUrlOfFile(Name, &Db)) Name = Unescaped;
    CloseUrlDatabase(Db);
}

std::string TrimToHostFolder(std::string_view Path) {
    size_t Start = 0;
    while (Start <= Path.size()) {
        size_t End = Path.find_first_of("/\\", Start);
        if (End == std::string_view::npos) End = Path.size();
        size_t Dots = 0;
        for (size_t I = Start; I < End; ++I)
            if (Path[I] == '.') ++Dots;
        if (Dots >= 2) return std::string(Path.substr(Start));
        Start = End + 1;
    }
    return {};
}

std::string LocalFileToUrl(std::string_view PathIn) {
    // Path[1] is read below, so at least two characters are needed.
    if (PathIn.size() <= 1) return {};
    const auto Options = CurrentOptions();
    std::string Path(PathIn);
    // Absolute: a drive path, a network path, or (on this system) a path from the root.
    const bool Absolute = Path[1] == ':' || IsSep(Path[0]);
    if (Absolute) {
        std::string Root;
        {
            // Held over both the test of the remembered folder and the search that replaces it,
            // since all callers share that string. Root is a copy that can be used after the lock
            // is gone.
            std::lock_guard<std::mutex> Lock(RootCacheMutex());
            std::string& Cache = Engine().LastDownloadRootFound;
            if (!Cache.empty() && StartsWithNoCase(Path, Cache)) {
                Root = Cache;
            } else {
                Cache.clear();
                const TStringList& DDs = Options->DDs;
                // Going backwards lets the last of several matching folders win, though a
                // remembered folder that still matches is taken before any search.
                for (int I = DDs.Count() - 1; I >= 0; --I) {
                    const std::string& D = DDs[I];
                    // An entry as short as "C:" would match every path on its drive.
                    if (D.size() <= 2) continue;
                    if (StartsWithNoCase(Path, D)) {
                        Cache = D;
                        Root = D;
                        break;
                    }
                }
            }
        }
        if (!Root.empty()) {
            Path.erase(0, Root.size());
        } else {
            Path = TrimToHostFolder(Path);
            if (Path.empty()) return {};
        }
        // A root may be listed with or without a closing separator; either way the lookup gets a
        // relative name.
        if (!Path.empty() && IsSep(Path[0])) Path.erase(0, 1);
    }
    // An overflow folder holds files of its parent folder: the name is looked up without it.
    RemoveOverflowFolders(Path, Options->OvrSymbol);
    std::string Url = Path;
    if (!LookupUrlOfFile(Url, &GlobalUrlDatabase())) {
        Url = Path;
        UnescapeLocalName(Url, false, true);
    }
    const std::string Doc = "/" + Options->DefaultDoc;
    if (!Options->DefaultDoc.empty() && EndsWith(Url, Doc))
        Url.erase(Url.size() - Options->DefaultDoc.size());
    // A URL from the database has not been through the first removal, so it is done on the result
    // as well.
    RemoveOverflowFolders(Url, Options->OvrSymbol);
    return Url;
}

}  // namespace tw
