/*
 * Translates between the rows of the site map, the files in the download store and the addresses a
 * browser shows. The functions keep nothing between calls: a row's path, MIME type or map fields
 * come in as text, and a picture type, an item to open, a status line or a stored path goes out.
 * Two of them go beyond text: the folder search walks the disk with a small state object that
 * lives for one search, and the address lookup asks the local web server's mapping. An empty
 * result is the common answer for "nothing to show".
 */
#include "ui/browser/site_map.h"

#include <QUrl>
#include <algorithm>
#include <charconv>
#include <optional>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "server/web_map.h"
#include "server/web_target.h"
#include "tools/cleanup_scan.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

bool Contains(std::string_view S, std::string_view Part) { return S.find(Part) != std::string_view::npos; }

// MIME fragments that decide the type, in order.
struct TMimeRule {
    // Written in lower case, because it is looked for in the lower-cased MIME type.
    std::string_view Fragment;
    std::string_view Type;
};
// The first fragment found wins, so the order counts when a MIME type holds two of them.
constexpr std::array<TMimeRule, 7> kMimeRules{{
    {"script", "js"},
    {"css", "css"},
    {"text/html", "htm"},
    {"image/", "gif"},
    {"text/plain", "txt"},
    {"/zip", "zip"},
    {"/rar", "rar"},
}};

}  // namespace

std::string SiteMapFileType(std::string_view Mime, std::string_view FileName) {
    // The query is no part of the name: "page.asp?v=1.2" is an asp page.
    const std::string_view Name = FileName.substr(0, FileName.find('?'));
    const std::size_t Dot = Name.rfind('.');
    std::string Type = Dot == std::string_view::npos ? std::string() : LowerAscii(Name.substr(Dot + 1));
    const std::string LowerMime = LowerAscii(Mime);
    // The MIME type goes before the extension: "page.asp" served as "text/html" is "htm", and only
    // a type that fits no rule leaves "asp".
    for (const TMimeRule& R : kMimeRules)
        if (Contains(LowerMime, R.Fragment)) return std::string(R.Type);
    if (LowerAscii(Name).ends_with(".jar")) return "jar";
    if (Type.ends_with('/') || Type.ends_with('\\')) return "htm";
    return Type;
}

int SiteMapImageForType(std::string_view Type) { return CleanUpImageIndex(LowerAscii(Type)); }

// Works on a copy of the row's path in a fixed order: trailing separator, then slashes, then
// overflow segments, whose search relies on "/" being the only separator left.
std::string SiteMapBrowseItem(std::string_view NodePath, bool IsRoot, bool HasChildren,
                              std::string_view OverflowPrefix) {
    if (IsRoot) return std::string(kSiteMapRootItem);
    std::string Item(NodePath);
    // Only a row without children loses the separator, so "site\page.htm\" opens "site/page.htm"
    // while a folder "site\docs\" stays "site/docs/".
    if (!HasChildren && !Item.empty() && (Item.back() == '/' || Item.back() == '\\')) Item.pop_back();
    for (char& C : Item)
        if (C == '\\') C = '/';
    if (OverflowPrefix.empty()) return Item;
    // Every overflow segment goes, with the separator after it.
    const std::string Marker = "/" + LowerAscii(OverflowPrefix) + "ovr";
    // With the prefix "~", "site/~ovr1/page.htm" matches at 4 and its next separator is at 10; six
    // characters from 5 on are erased, which leaves "site/page.htm".
    std::size_t From = 0;
    while (true) {
        // The position found in the lower-cased copy is used on Item itself, so lowering must keep
        // every byte in its place.
        const std::size_t At = LowerAscii(Item).find(Marker, From);
        if (At == std::string::npos) break;
        const std::size_t End = Item.find('/', At + 1);
        Item.erase(At + 1, End == std::string::npos ? std::string::npos : End - At);
        // The search goes on from the same "/" and not after it, because the segment that moved up
        // behind it may be an overflow folder too. Each pass shortens Item, so the loop ends.
        From = At;
    }
    return Item;
}

namespace {

// The state of one search. Seen runs on through all levels of the recursion, so the entry limit
// holds for the whole walk and not for each folder.
struct TFindWalk {
    std::string Text;  // lower-cased unless MatchCase
    bool MatchCase = false;
    std::size_t Seen = 0;

    // The entries of Folder in name order (empty when it cannot be listed).
    static std::vector<std::filesystem::directory_entry> List(const std::filesystem::path& Folder) {
        std::vector<std::filesystem::directory_entry> Entries;
        std::error_code Ec;
        // The error-code forms are used so that an unreadable folder throws nothing; what was read
        // before an error is still returned.
        for (std::filesystem::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec))
            Entries.push_back(*It);
        // The file system promises no order of entries; sorting makes the first match the same one
        // on each run.
        std::sort(Entries.begin(), Entries.end(),
                  [](const auto& A, const auto& B) { return A.path().filename() < B.path().filename(); });
        return Entries;
    }

    // The system path of the first match below Folder; empty when none.
    std::filesystem::path Search(const std::filesystem::path& Folder, int Depth) {
        // The starting folder has depth 0, so a folder at depth kMaxFindDepth is still listed and
        // those below it are not.
        if (Depth > kMaxFindDepth) return {};
        for (const auto& E : List(Folder)) {
            if (++Seen > kMaxFindEntries) return {};
            const std::string Name = E.path().filename().string();
            std::error_code Ec;
            // The link itself, never what it points to.
            const bool IsFolder = E.symlink_status(Ec).type() == std::filesystem::file_type::directory;
            if ((MatchCase ? Name : LowerAscii(Name)).find(Text) != std::string::npos) {
                std::filesystem::path Found = E.path();
                // Appending an empty part adds the trailing separator that marks the result as a
                // folder.
                return IsFolder ? Found / "" : Found;
            }
            if (IsFolder) {
                std::filesystem::path Below = Search(E.path(), Depth + 1);
                // An empty result alone means "go on with the next entry". Once the limit is
                // passed, the empty result is handed up through every level instead, which ends
                // the whole search.
                if (!Below.empty() || Seen > kMaxFindEntries) return Below;
            }
        }
        return {};
    }
};

}  // namespace

std::string FindFileInFolder(std::string_view Folder, std::string_view Text, bool MatchCase) {
    if (Text.empty() || Folder.empty()) return {};
    TFindWalk W;
    W.MatchCase = MatchCase;
    // Search lowers only the entry names, so the text must be lowered here before the walk starts.
    W.Text = MatchCase ? std::string(Text) : LowerAscii(Text);
    const std::filesystem::path Found = W.Search(std::filesystem::path(ToSystemPath(Folder)), 0);
    return Found.empty() ? std::string() : FromSystemPath(Found.string());
}

// A file address is answered without the server; an http address must name this machine and the
// server's port, and then goes through the server's own lookup. Each check that fails gives an
// empty path.
std::string StoredPathForAddress(std::string_view Address, bool ServerRunning, int Port) {
    const QUrl U(QString::fromUtf8(Address.data(), qsizetype(Address.size())));
    if (!U.isValid()) return {};
    if (U.scheme() == QLatin1String("file")) {
        if (!U.host().isEmpty()) return {};
        const QString Local = U.toLocalFile();
        return Local.isEmpty() ? std::string() : FromSystemPath(Local.toStdString());
    }
    if (!ServerRunning || U.scheme() != QLatin1String("http") || U.port(80) != Port) return {};
    const QString Host = U.host();
    if (Host != QLatin1String("127.0.0.1") && Host != QLatin1String("localhost")) return {};
    // The target as the browser sends it: the encoded path and query.
    web::TTargetParts T;
    T.Target = U.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded)
                   .toStdString();
    if (T.Target.empty()) return {};
    web::RewriteTarget(T, {});
    std::size_t Skip = 0;
    while (Skip < T.Target.size() && (T.Target[Skip] == '/' || T.Target[Skip] == '\\')) ++Skip;
    // The checks the server makes before it answers: inside the root, and there, never through a link.
    const web::TLookup L = web::MapToLocalFile(std::string_view(T.Target).substr(Skip));
    if (L.LocalPath.empty() || !web::IsInsideRoot(L.LocalPath, L.BaseFolder)) return {};
    if (web::PathKindBeneath(L.BaseFolder, L.LocalPath) == web::TPathKind::None) return {};
    return L.LocalPath;
}

namespace {

// The value after Key ("\tl=") in the lower-cased fields, up to the next TAB; nullopt without it.
std::optional<std::string> FieldOf(const std::string& Lower, std::string_view Key) {
    const std::size_t At = Lower.find(Key);
    if (At == std::string::npos) return std::nullopt;
    const std::size_t From = At + Key.size();
    // Without a further TAB, find gives npos; the count is then larger than what is left, and
    // substr cuts it at the end of the line.
    return Lower.substr(From, Lower.find('\t', From) - From);
}

// The whole trimmed text must be a number: " 3 " gives 3, while "3x" and an empty text give
// nullopt.
std::optional<long long> NumberOf(std::string_view Text) {
    const std::string T(TrimBlanks(Text));
    long long N = 0;
    const auto [End, Error] = std::from_chars(T.data(), T.data() + T.size(), N);
    if (T.empty() || Error != std::errc() || End != T.data() + T.size()) return std::nullopt;
    return N;
}

constexpr int kUisDownloaded = 11;
constexpr int kUisSize = 14;
constexpr int kUisBytes = 90;
constexpr int kUisFileLevel = 101;

}  // namespace

// With 5 project levels, "htm", "L=3" and "FS=1200" separated by TABs give level 5 - 3 = 2,
// followed by the size 1200 and DateText.
std::string SiteMapFileDetails(std::string_view Fields, int ProjectLevels, std::string_view DateText) {
    // The TAB put in front lets the first field be found like the others, and keeps a key from
    // matching in the middle of another field.
    const std::string Lower = "\t" + LowerAscii(Fields);
    std::string Details;
    if (const auto Left = FieldOf(Lower, "\tl=")) {
        const auto N = NumberOf(*Left);
        const long long Level = N ? ProjectLevels - *N : ProjectLevels;
        if (Level < 0) return {};
        Details = UIString(kUisFileLevel) + " " + std::to_string(Level);
    } else if (const auto Absolute = FieldOf(Lower, "\ta=")) {
        // The absolute level is shown as it stands in the line, with no check that it is a number.
        Details = UIString(kUisFileLevel) + " " + std::string(TrimBlanks(*Absolute));
    } else {
        return {};
    }
    const std::string SizeField = FieldOf(Lower, "\tfs=").value_or(std::string());
    const std::string Size(TrimBlanks(SizeField));
    // DateText brings its own leading comma and is added only together with a size; a line without
    // one ends after the level.
    if (!Size.empty())
        Details += ", " + UIString(kUisSize) + ": " + Size + " " + UIString(kUisBytes) + std::string(DateText);
    return Details;
}

}  // namespace tw

