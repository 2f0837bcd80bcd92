/*
 * Reads addresses as plain text, by comparing scheme prefixes and counting slashes, and returns
 * new strings rather than views into the input. Letter case counts when a scheme is to be added,
 * but not for clipboard text, archive addresses or album addresses. SplitArchiveURL alone relies
 * on SplitUrl, and works on the directory that yields.
 */
#include "ui/shell/wizard_url.h"

#include <array>
#include <cstddef>

#include "store/project_filter.h"

namespace tw {
namespace {

// Maps A to Z alone, whatever the locale; other bytes pass unchanged.
char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
    if (Text.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (Lower(Text[I]) != Lower(Prefix[I])) return false;
    return true;
}

bool IsSlash(char C) { return C == '/' || C == '\\'; }

}  // namespace

std::string NormalizeWizardURL(std::string_view Text) {
    static constexpr std::array<std::string_view, 8> kSchemes = {
        "http://", "ftp://", "file://", "https://", "rtsp://", "pnm://", "mms://", "mmst://"};
    for (std::string_view Scheme : kSchemes)
        if (Text.starts_with(Scheme)) return std::string(Text);
    return "http://" + std::string(Text);
}

bool IsWizardClipboardURL(std::string_view Text) {
    static constexpr std::array<std::string_view, 7> kSchemes = {
        "http://", "https://", "ftp://", "mms://", "mmst://", "rtsp://", "pnm://"};
    for (std::string_view Scheme : kSchemes)
        if (StartsWithNoCase(Text, Scheme)) return true;
    return false;
}

std::string UrlServerPart(std::string_view Url) {
    int Slashes = 0;
    for (std::size_t I = 0; I < Url.size(); ++I)
        if (IsSlash(Url[I]) && ++Slashes == 3) return std::string(Url.substr(0, I + 1));
    return std::string(Url);
}

std::string UrlDirectoryPart(std::string_view Url) {
    std::string_view Cut = Url.substr(0, Url.find('?'));
    std::size_t Last = Cut.find_last_of("/\\");
    if (Last == std::string_view::npos) return std::string(Url);
    std::string_view Prefix = Cut.substr(0, Last + 1);
    int Slashes = 0;
    for (char C : Prefix)
        if (IsSlash(C)) ++Slashes;
    if (Slashes < 3) return std::string(Url);
    return std::string(Prefix);
}

TArchivedSite SplitArchiveURL(std::string_view Url) {
    std::string Host, Dir, FileName;
    SplitUrl(Url, Host, Dir, FileName);
    std::string_view Rest = Dir;
    if (!StartsWithNoCase(Rest, "/web/")) return {};
    // From a directory "/web/2020/http:/a.com/b/" this leaves "2020/http:/a.com/b/"; the steps
    // below take off the stamp and the scheme, then split "a.com" from "/b/".
    Rest.remove_prefix(5);
    if (!Rest.starts_with("20") && !Rest.starts_with("19")) return {};
    std::size_t Slash = Rest.find('/');
    if (Slash == std::string_view::npos) return {};
    Rest.remove_prefix(Slash + 1);
    // The directory has its doubled slashes collapsed, so "http://" may read "http:/".
    static constexpr std::array<std::string_view, 4> kSchemes = {"http://", "http:/", "https://",
                                                                 "https:/"};
    // Each two-slash form must precede its one-slash form, or a "/" would be left over and the
    // host found empty. An archived address without a scheme passes through unchanged.
    for (std::string_view Scheme : kSchemes) {
        if (StartsWithNoCase(Rest, Scheme)) {
            Rest.remove_prefix(Scheme.size());
            break;
        }
    }
    std::size_t HostEnd = Rest.find('/');
    if (HostEnd == std::string_view::npos || HostEnd == 0) return {};
    TArchivedSite Site;
    Site.Host = std::string(Rest.substr(0, HostEnd));
    std::string_view Path = Rest.substr(HostEnd);
    Path = Path.substr(0, Path.find_last_of('/') + 1);
    if (Path != "/") Site.Dir = std::string(Path);
    return Site;
}

bool IsAlbumAddress(std::string_view Url) {
    const std::string Secure = "https://" + std::string(kAlbumServiceHost) + "/";
    const std::string Plain = "http://" + std::string(kAlbumServiceHost) + "/";
    std::string_view Rest;
    if (StartsWithNoCase(Url, Secure)) {
        Rest = Url.substr(Secure.size());
    } else if (StartsWithNoCase(Url, Plain) && Url.ends_with('/')) {
        Rest = Url.substr(Plain.size());
    } else {
        return false;
    }
    if (Rest.empty()) return false;
    // The last character is left out of the search, so "name/" passes and "name/x" does not.
    return Rest.substr(0, Rest.size() - 1).find('/') == std::string_view::npos;
}

}  // namespace tw
