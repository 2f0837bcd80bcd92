// URL cleaning: session identifiers, parameter cutting, partial decoding and the clean-up of
// URL text entered by the user.
#include "store/url_clean.h"

#include <array>

#include "foundation/encodings.h"
#include "foundation/strsearch.h"
#include "store/url_db_iface.h"

namespace tw {

namespace {

bool IsSeparatorBeforeParam(char Ch) { return Ch == '&' || Ch == '-' || Ch == '?'; }

bool IsAsciiLetterOrDigit(char Ch) {
    return (Ch >= 'a' && Ch <= 'z') || (Ch >= 'A' && Ch <= 'Z') || (Ch >= '0' && Ch <= '9');
}

// True when Text is an address of the local web server: "http://" (either case) followed by
// the host 127.0.0.1 exactly, then a port, a path, a query or nothing.
bool IsLocalServerAddress(std::string_view Text) {
    if (!StartsWithLower(Text, "http://127.0.0.1")) return false;
    if (Text.size() == kLocalServerPrefix.size()) return true;
    const char Next = Text[kLocalServerPrefix.size()];
    return Next == ':' || Next == '/' || Next == '\\' || Next == '?' || Next == '#';
}

}  // namespace

std::string CutUrlParameter(std::string& Url, std::ptrdiff_t Start, bool KeepDots) {
    if (Start < 1 || Start > static_cast<std::ptrdiff_t>(Url.size())) return {};
    size_t S = static_cast<size_t>(Start - 1);  // 0-based start
    const char Terminator = Url[S] == ';' ? '?' : '&';
    size_t E = std::string::npos;
    for (size_t I = S; I < Url.size(); ++I) {
        if (Url[I] == Terminator || (!KeepDots && Url[I] == '.')) {
            E = I;
            break;
        }
    }
    std::string Removed;
    if (E != std::string::npos) {
        const char EndCh = Url[E];
        if (EndCh == '.' && S > 0 && IsSeparatorBeforeParam(Url[S - 1])) --S;
        if (EndCh == '.' || EndCh == '?') {
            // The end character stays in the URL; the last removed character is the one
            // before it.
            if (E == S) return {};  // nothing before the end: nothing to cut
            --E;
        }
        Removed = Url.substr(S, E - S);
        Url.erase(S, E - S + 1);
    } else {
        if (S > 0 && IsSeparatorBeforeParam(Url[S - 1])) --S;
        Removed = Url.substr(S);
        Url.erase(S);
    }
    return Removed;
}

void StripSessionIds(std::string& Url) {
    size_t P = Url.find(";jsessionid=");
    if (P != std::string::npos) CutUrlParameter(Url, static_cast<std::ptrdiff_t>(P) + 1, false);

    P = Url.find("?sessionid=");
    if (P != std::string::npos) CutUrlParameter(Url, static_cast<std::ptrdiff_t>(P) + 2, false);

    P = Url.find("PHPSESSID=");
    if (P != std::string::npos) CutUrlParameter(Url, static_cast<std::ptrdiff_t>(P) + 1, false);

    P = Url.find("sid=");
    if (P == std::string::npos || P == 0) return;
    const char Before = Url[P - 1];
    if (Before != '&' && Before != '?') return;
    size_t V = P + 4;
    while (V < Url.size() && IsAsciiLetterOrDigit(Url[V])) ++V;
    if (V < Url.size()) {
        if (Url[V] != '&' && Url[V] != '?') return;  // a foreign character: leave the URL
        if (Before == '&')
            Url.erase(P - 1, V - (P - 1));  // "&sid=value"
        else
            Url.erase(P, V + 1 - P);  // "sid=value" and the separator after it
        return;
    }
    // The value runs to the end of the URL: a long one goes with its separator.
    if (Url.size() - P > 16) Url.erase(P - 1);
}

std::string PartialUrlDecode(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '%' && I + 2 < Text.size()) {
            const std::string_view Pair = Text.substr(I + 1, 2);
            char Decoded = 0;
            if (Pair == "20")
                Decoded = ' ';
            else if (Pair == "26")
                Decoded = '&';
            else if (Pair == "28")
                Decoded = '(';
            else if (Pair == "29")
                Decoded = ')';
            else if (Pair == "5B")
                Decoded = '[';
            else if (Pair == "5D")
                Decoded = ']';
            if (Decoded != 0) {
                Out += Decoded;
                I += 2;
                continue;
            }
        }
        Out += Text[I];
    }
    return Out;
}

bool CleanEnteredUrls(std::string& Text, bool MultiLine) {
    // The add-link page of the local web server carries the URL in Base64.
    if (IsLocalServerAddress(Text) && Text.find("/addlink?") != std::string::npos) {
        const size_t Q = Text.find('?');
        Text = Base64DecodeLoose(std::string_view(Text).substr(Q + 1));
    }

    // A local web server address is turned back into the URL it serves.
    bool Local = false;
    if (IsLocalServerAddress(Text)) {
        Local = true;
        // From position 10 on, the second "/" ends the server's part.
        size_t Slash = std::string::npos;
        int Found = 0;
        for (size_t I = 9; I < Text.size(); ++I) {
            if (Text[I] == '/' && ++Found == 2) {
                Slash = I;
                break;
            }
        }
        if (Slash != std::string::npos) {
            std::string Served = Text.substr(Slash + 1);
            for (char& Ch : Served)
                if (Ch == '\\') Ch = '/';
            std::string Key = Served;
            if (LookupUrlOfFile(Key, &GlobalUrlDatabase()))
                Text = Key;
            else
                Text = "http://" + Served;
        }
    }

    // A scheme folder right after "http://" becomes its scheme again.
    static constexpr std::array<std::string_view, 7> kFolders = {"mms@",  "ftp@", "https@", "rtsp@",
                                                                 "flex@", "pnm@", "file@"};
    if (HasPrefix(Text, "http://")) {
        for (std::string_view Folder : kFolders) {
            if (HasPrefix(std::string_view(Text).substr(7), Folder)) {
                std::string Scheme(Folder.substr(0, Folder.size() - 1));
                Text = Scheme + "://" + Text.substr(7 + Folder.size());
                break;
            }
        }
    }

    // Separators, the "+" port spelling and line breaks, up to the first "?".
    bool PathBegun = false;
    size_t I = 0;
    while (I < Text.size() && Text[I] != '?') {
        char& Ch = Text[I];
        if (Ch == '\\') Ch = '/';
        if (Ch == '/') {
            if (I >= 8) PathBegun = true;
        } else if (Ch == '+') {
            if (!PathBegun) Ch = ':';
        } else if (Ch == '\r' || Ch == '\n') {
            if (!MultiLine) {
                Text.erase(I, 1);
                continue;
            }
            while (I < Text.size() && (Text[I] == '\r' || Text[I] == '\n')) ++I;
            if (StartsWithLower(std::string_view(Text).substr(I), "www.")) {
                Text.insert(I, "http://");
                I += 7;
            }
            continue;
        }
        ++I;
    }
    return Local;
}

}  // namespace tw
