/*
 * Holds the decisions behind browsing as functions of their arguments, with no state kept between
 * calls. One group reads plain text settings and lists: a warning limit, the addresses and archive
 * folders to choose from, and the path inside an archive. The other judges whether a file is a
 * stream by its extension and MIME type. Malformed input is skipped or answered with -1 or an
 * empty result.
 */
#include "ui/browser/browse_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/strsearch.h"

namespace tw {

bool BrowseInNewTab(std::size_t Items, bool NewTabCommand, bool Shift, bool Ctrl) {
    if (Items > 1 || NewTabCommand || Shift) return true;
    return Ctrl;
}

// Reads the number after the first occurrence of the key, up to the line's end:
// "warnifnotupdatedfordays= +7" gives 7. A missing key, an empty value, trailing text as in "7d"
// or a number too large for int gives -1.
int NotUpdatedLimitDays(std::string_view UrlText) {
    static constexpr std::string_view kKey = "warnifnotupdatedfordays=";
    const std::ptrdiff_t At = PosLower(kKey, UrlText);
    if (At <= 0) return -1;
    // PosLower counts from 1 and answers 0 or less when nothing is found, hence At - 1.
    std::string_view Rest = UrlText.substr(std::size_t(At - 1) + kKey.size());
    Rest = Rest.substr(0, Rest.find_first_of("\r\n"));
    Rest = TrimBlanks(Rest);
    // from_chars does not accept a leading plus sign.
    if (!Rest.empty() && Rest.front() == '+') Rest.remove_prefix(1);
    int N = -1;
    const auto [End, Error] = std::from_chars(Rest.data(), Rest.data() + Rest.size(), N);
    if (Rest.empty() || Error != std::errc() || End != Rest.data() + Rest.size()) return -1;
    return N;
}

std::optional<int> NotUpdatedWarningDays(std::string_view UrlText, TDateTime LastStart, TDateTime LastEnd,
                                         TDateTime Now) {
    const int Limit = NotUpdatedLimitDays(UrlText);
    // A negative limit, including one written in the text, means no warning; so does a last start
    // that is not before the last end.
    if (Limit < 0 || !(LastStart > 0) || !(LastStart < LastEnd)) return std::nullopt;
    const double Days = Now - LastEnd;
    // The age must exceed the limit: with a limit of 7, exactly 7.0 days gives nothing, while 7.6
    // days gives 8 after rounding.
    if (!(double(Limit) < Days)) return std::nullopt;
    return int(std::lround(Days));
}

namespace {

std::string Lowered(std::string_view S) {
    std::string L(S);
    for (char& C : L) C = LowerAsciiChar(C);
    return L;
}

}  // namespace

std::vector<std::string> BrowseWithUrls(std::string_view UrlText, std::string_view PrevUrl) {
    static constexpr std::string_view kSchemes[] = {"http://", "file://", "https://", "ftp://",
                                                    "rtsp://", "mms://",  "mmst://",  "pnm://"};
    std::vector<std::string> Urls;
    std::size_t From = 0;
    // From may equal the size, which yields one last empty line; it matches no scheme and is
    // dropped, as is the empty piece between CR and LF.
    while (From <= UrlText.size()) {
        std::size_t End = UrlText.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = UrlText.size();
        const std::string_view Line = UrlText.substr(From, End - From);
        From = End + 1;
        if (Line.find("{:") != std::string_view::npos) continue;
        if (std::any_of(std::begin(kSchemes), std::end(kSchemes),
                        [&](std::string_view S) { return StartsWithLower(Line, S); }))
            Urls.emplace_back(Line);
    }
    const auto Less = [](const std::string& A, const std::string& B) { return Lowered(A) < Lowered(B); };
    // Sorting brings equal addresses together, as unique needs, and its stability lets the
    // spelling that came first in the text survive.
    std::stable_sort(Urls.begin(), Urls.end(), Less);
    Urls.erase(std::unique(Urls.begin(), Urls.end(),
                           [](const std::string& A, const std::string& B) { return Lowered(A) == Lowered(B); }),
               Urls.end());
    if (!PrevUrl.empty()) {
        const std::string Prev = Lowered(PrevUrl);
        Urls.erase(std::remove_if(Urls.begin(), Urls.end(), [&](const std::string& U) { return Lowered(U) == Prev; }),
                   Urls.end());
        // PrevUrl goes in with its own spelling and without the scheme test.
        Urls.insert(Urls.begin(), std::string(PrevUrl));
    }
    return Urls;
}

// Entries are a day number with an optional hour after a dot, returned in reverse order:
// "45000.12,45001" gives 45001, then 45000.5, because 12 / 24 is half a day.
std::vector<TArchiveFolder> BrowseWithArchives(std::string_view ArchivesList) {
    std::vector<TArchiveFolder> Out;
    std::vector<std::string_view> Entries;
    std::size_t From = 0;
    while (From <= ArchivesList.size()) {
        std::size_t End = ArchivesList.find(',', From);
        if (End == std::string_view::npos) End = ArchivesList.size();
        Entries.push_back(TrimBlanks(ArchivesList.substr(From, End - From)));
        From = End + 1;
    }
    const auto Number = [](std::string_view S, int& N) {
        const auto [End, Error] = std::from_chars(S.data(), S.data() + S.size(), N);
        // The whole text must be a number, so "45000." is skipped for its empty hour.
        return !S.empty() && Error == std::errc() && End == S.data() + S.size();
    };
    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It) {
        const std::string_view E = *It;
        const std::size_t Dot = E.find('.');
        int Day = 0, Hour = 0;
        if (!Number(E.substr(0, Dot), Day)) continue;
        if (Dot != std::string_view::npos && !Number(E.substr(Dot + 1), Hour)) continue;
        const TDateTime Date = TDateTime(Day) + TDateTime(Hour) / 24;
        if (Date == 0) continue;
        Out.push_back({std::string(E), Date});
    }
    return Out;
}

std::string BrowseWithPath(std::string_view Archive, std::string_view LocalName) {
    std::string Path = Archive.empty() ? std::string(LocalName) : std::string(Archive) + "/" + std::string(LocalName);
    // Takes out one slash at a time until no pair is left: "a///b" becomes "a//b", then "a/b".
    // This also applies when Archive is empty.
    for (std::size_t At; (At = Path.find("//")) != std::string::npos;) Path.erase(At, 1);
    return Path;
}

bool IsStreamingMime(std::string_view Mime) {
    const std::string M = LowerAscii(Mime);
    // The kinds are searched for anywhere in the type, so "audio/x-pn-realaudio" matches
    // "x-pn-real".
    for (std::string_view Kind : {"vnd.rn-real", "vnd.rn-rma", "x-pn-real", "application/smil", "x-pn-multirate-real"})
        if (M.find(Kind) != std::string::npos) return true;
    return false;
}

bool HasStreamingExtension(std::string_view Path) {
    const std::string_view Name = Path.substr(0, std::min(Path.find('?'), Path.size()));
    const std::size_t Dot = Name.rfind('.');
    // A slash after the last dot means the dot belongs to a folder: "/a.rm/file" has no extension.
    // The query is already cut, so "clip.RM?x=1" still gives "rm".
    if (Dot == std::string_view::npos || Name.find_first_of("/\\", Dot) != std::string_view::npos) return false;
    const std::string Ext = LowerAscii(Name.substr(Dot + 1));
    for (std::string_view E : {"ra", "ram", "rm", "rmvb", "rp", "rt", "rv", "rpm", "smi", "smil"})
        if (Ext == E) return true;
    return false;
}

// The extension is required in either case; a known MIME type must agree with it, and an unknown
// one is not held against it.
bool PlaysAsStream(std::string_view Path, bool MimeKnown, std::string_view Mime) {
    return HasStreamingExtension(Path) && (!MimeKnown || IsStreamingMime(Mime));
}

}  // namespace tw

