/*
 * Turns confirmed text into an address or a web search, and a downloaded file's relative path into
 * an address the browser can open. ResolveTypedAddress cleans and classifies the text, then hands
 * it to CompleteDomain or WebSearchUrl or puts a scheme in front. LocalAddressFor passes real
 * addresses through and sends paths to the local server or to FileAddressFor. Nothing here keeps
 * state; disk checks go through the callbacks in TLocalRoute.
 */
#include "ui/browser/browser_address.h"

#include "foundation/strsearch.h"
#include "tools/content_search.h"

namespace tw {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& Out, unsigned char Ch) {
    Out += '%';
    Out += kHex[Ch >> 4];
    Out += kHex[Ch & 15];
}

bool IsControl(unsigned char Ch) { return Ch < 0x20 || Ch == 0x7F; }

// The text up to its first control character, without blanks around it.
std::string_view CleanTyped(std::string_view Text) {
    std::size_t Start = 0;
    // Leading control characters are skipped like blanks, so a pasted "\r\n a.com \nb" gives
    // "a.com" and not an empty text.
    while (Start < Text.size() && (Text[Start] == ' ' || IsControl(static_cast<unsigned char>(Text[Start]))))
        ++Start;
    std::size_t Stop = Start;
    while (Stop < Text.size() && !IsControl(static_cast<unsigned char>(Text[Stop]))) ++Stop;
    while (Stop > Start && Text[Stop - 1] == ' ') --Stop;
    return Text.substr(Start, Stop - Start);
}

std::string ReduceSlashRuns(std::string Path) {
    std::string Out;
    Out.reserve(Path.size());
    for (char Ch : Path) {
        if (Ch == '\\') Ch = '/';
        // The backslash is converted first, so mixed runs collapse too: "C:\dir\/x" becomes
        // "C:/dir/x".
        if (Ch == '/' && !Out.empty() && Out.back() == '/') continue;
        Out += Ch;
    }
    return Out;
}

// The file route: the file below its download folder, a folder's default document when it has
// one.
std::string FileAddressFor(std::string_view Url, const TLocalRoute& R) {
    std::string Path;
    if (R.Project)
        Path = R.DownloadDir;
    else if (R.Folder)
        Path = R.FolderRoot;
    else
        Path = R.PathPrefix;
    // No separator is put between the two, so the chosen folder must bring its own at the end.
    Path += Url;
    const auto Exists = [](const std::function<bool(const std::string&)>& F, const std::string& P) {
        return F && F(P);
    };
    if (!Path.empty() && (Path.back() == '/' || Path.back() == '\\')) {
        // With an empty Url, a base that ends in a separator stays the folder itself and no
        // default document is looked for.
        if (!Url.empty() && Exists(R.FileExists, Path + R.DefaultDoc)) Path += R.DefaultDoc;
    } else if (Exists(R.FolderExists, Path) && Exists(R.FileExists, Path + "/" + R.DefaultDoc)) {
        Path += "/" + R.DefaultDoc;
    }
    Path = ReduceSlashRuns(std::move(Path));
    return Path.starts_with('/') ? "file://" + Path : "file:///" + Path;
}

}  // namespace

std::string CompleteDomain(std::string_view Text) {
    static const TextArray kEndings = {".com", ".org", ".net", ".biz", ".de", ".ru", ".us", ".au", ".info"};
    std::string Out = "http://www.";
    Out += Text;
    if (!EndsWithAnyLower(Text, kEndings)) Out += ".com";
    return Out;
}

std::string WebSearchUrl(std::string_view Text) {
    std::string Out(kWebSearchAddress);
    // Reading the bytes as unsigned keeps those from 0x80 up positive for the table lookup in
    // AppendEscaped. "a+b c" becomes "a%2Bb+c".
    for (unsigned char Ch : Text) {
        if ((Ch >= 'A' && Ch <= 'Z') || (Ch >= 'a' && Ch <= 'z') || (Ch >= '0' && Ch <= '9') || Ch == '-' ||
            Ch == '_' || Ch == '.' || Ch == '~')
            Out += static_cast<char>(Ch);
        else if (Ch == ' ')
            Out += '+';
        else
            AppendEscaped(Out, Ch);
    }
    return Out;
}

TTypedAddress ResolveTypedAddress(std::string_view Typed, bool Ctrl) {
    TTypedAddress R;
    std::string_view Clean = CleanTyped(Typed);
    if (Clean.empty() || Clean.size() > kMaxTypedAddressBytes) return R;
    std::string Text(Clean);
    const bool HasScheme = Text.find("://") != std::string::npos;
    const bool HasBlank = Text.find(' ') != std::string::npos;
    const bool LocalFile = !HasBlank && (Text.starts_with('/') || Text.starts_with("~/"));
    const bool Address = HasScheme || LocalFile || LowerAscii(Text) == "localhost" ||
                         (!HasBlank && Text.find_first_of(".:") != std::string::npos);
    // This case comes before the search case because a bare word such as "example" is no address
    // by itself, yet Ctrl completes it. Text with a blank is still searched for.
    if (Ctrl && !HasScheme && !LocalFile && !HasBlank) {
        Text = CompleteDomain(Text);
    } else if (!Address) {
        R.What = TTypedAddress::Kind::Search;
        R.Url = WebSearchUrl(Text);
        return R;
    } else if (LocalFile) {
        Text = "file://" + Text;
    } else if (!HasScheme) {
        Text = "http://" + Text;
    }
    // The length is tested again because completion or the added scheme may have pushed a text
    // just under the limit over it.
    if (Text == "http://" || Text.size() > kMaxTypedAddressBytes) return R;
    R.What = TTypedAddress::Kind::Address;
    R.Url = std::move(Text);
    return R;
}

std::string EscapeUrlChars(std::string_view Url) {
    std::string Out;
    Out.reserve(Url.size());
    for (unsigned char Ch : Url) {
        // "%" is kept, so escapes already present are not escaped twice: "a%20b c" becomes
        // "a%20b%20c".
        if (Ch == ' ' || Ch == '"' || Ch == '\'' || Ch >= 0x80)
            AppendEscaped(Out, Ch);
        else
            Out += static_cast<char>(Ch);
    }
    return Out;
}

bool IsLocalPathAddress(std::string_view Url) {
    constexpr std::string_view kSchemes[] = {"http://", "file://", "about:", "https://"};
    for (const auto S : kSchemes)
        if (StartsWithLower(Url, S)) return false;
    return true;
}

std::string LocalAddressFor(std::string_view Url, const TLocalRoute& R) {
    std::string Out;
    if (!IsLocalPathAddress(Url)) {
        Out = Url;
    } else if (R.ServerRunning && R.Port > 0) {
        Out = "http://127.0.0.1";
        if (R.Port != 80) Out += ":" + std::to_string(R.Port);
        Out += "/";
        if (R.Project && R.ProjectHasFolder && R.DownloadDir != R.FolderBaseDir)
            Out += R.ProjectIid + "/";
        else if (R.Folder)
            Out += EscapePathSeparators(R.FolderCaption) + "/";
        Out += Url;
    } else {
        Out = FileAddressFor(Url, R);
    }
    if (Out.ends_with("//")) Out.pop_back();
    if (Out.starts_with("http://")) Out = EscapeUrlChars(Out);
    return Out;
}

}  // namespace tw
