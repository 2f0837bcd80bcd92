// Starting-URL lines, doubled schemes and typed folders.
#include "parse/start_url_lines.h"

#include <cctype>

#include "foundation/strsearch.h"

namespace tw {

namespace {

// Where the address inside a "javascript:" line may begin.
constexpr std::string_view kEmbeddedStarts[] = {"http://", "https://", "ftp://",  "mms://",
                                                "mmst://", "rtsp://",  "pnm://",  "{:file="};

// Lines that already are addresses, option lines of the URL list or the file macro.
constexpr std::string_view kKnownStarts[] = {
    "http://",  "file://",   "https://", "ftp://",        "mms://", "mmst://",
    "rtsp://",  "pnm://",    "proxy=",   "level=",        "add=",   "additional=",
    "post=",    "channels=", "cookie=",  "referer=",      "{:file="};

// What may follow a doubled "http://".
constexpr std::string_view kSecondSchemes[] = {"http://", "ftp://",  "https://", "mms://",
                                               "mmst://", "rtsp://", "pnm://",   "{:file="};

bool StartsAnyLower(std::string_view S, std::initializer_list<std::string_view> L) {
    for (std::string_view P : L)
        if (StartsWithLower(S, P)) return true;
    return false;
}

bool IsAsciiLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

}  // namespace

void NormalizeStartUrlLine(std::string& Line) {
    // The address inside a script call.
    if (StartsWithLower(Line, "javascript:")) {
        std::size_t Best = std::string::npos;
        for (std::string_view S : kEmbeddedStarts) {
            const std::ptrdiff_t P = PosLower(S, Line);
            if (P > 0 && static_cast<std::size_t>(P - 1) < Best) Best = static_cast<std::size_t>(P - 1);
        }
        if (Best != std::string::npos) {
            const char Before = Best > 0 ? Line[Best - 1] : '\0';
            std::string Rest = Line.substr(Best);
            if (Before == '"' || Before == '\'') {
                const std::size_t Close = Rest.find(Before);
                if (Close != std::string::npos) Rest.resize(Close);
            }
            Line = std::move(Rest);
        }
    }
    // A scheme for a line that has none.
    bool Known = false;
    for (std::string_view S : kKnownStarts)
        if (StartsWithLower(Line, S)) {
            Known = true;
            break;
        }
    if (!Known) {
        if (Line.size() < 4)
            Line.insert(0, "http://");
        else if (IsAsciiLetter(Line[0]) && Line[1] == ':' && (Line[2] == '/' || Line[2] == '\\'))
            Line.insert(0, "file://");
        else if (Line[0] == '\\' && Line[1] == '\\')
            Line.insert(0, "file://");
        else
            Line.insert(0, "http://");
    }
    // "file:///c:/..." names the same file as "file://c:/...".
    while (StartsWithLower(Line, "file:///")) Line.erase(7, 1);
    // A doubled scheme written by hand or by another program.
    if (Line.size() > 7 && Line.compare(0, 7, "http://") == 0) {
        const std::string_view Rest = std::string_view(Line).substr(7);
        for (std::string_view S : kSecondSchemes)
            if (Rest.substr(0, S.size()) == S) {
                Line.erase(0, 7);
                break;
            }
    }
}

void StripDoubledScheme(std::string& Url) {
    if (Url.size() < 11 || !StartsAnyLower(Url, {"http://", "https://"})) return;
    for (std::size_t I = 8; I + 1 < Url.size(); ++I) {
        const char C = Url[I];
        if (C == '/' || C == '?' || C == '\\') return;
        if (C != ':') continue;
        if (I + 2 >= Url.size() || Url[I + 1] != '/' || Url[I + 2] != '/') return;
        const std::string_view Head = std::string_view(Url).substr(0, I);
        std::size_t Start;
        if (EndsWithLower(Head, "https"))
            Start = I - 5;
        else if (EndsWithLower(Head, "http"))
            Start = I - 4;
        else
            return;
        Url.erase(0, Start);
        return;
    }
}

std::string SanitizeFolderPath(std::string_view Path) {
    std::string R(Path);
    for (std::size_t I = 2; I < R.size(); ++I) {
        switch (R[I]) {
            case '"': case '*': case ':': case '<': case '>': case '?': case '|':
                R[I] = '_';
                break;
            case '/':
                R[I] = '\\';
                break;
            default:
                break;
        }
    }
    if (!R.empty() && R.back() != '\\') R.push_back('\\');
    // No folder name may end in a blank: drop every blank in front of a separator.
    std::string Out;
    Out.reserve(R.size());
    for (char C : R) {
        if (C == '\\')
            while (!Out.empty() && Out.back() == ' ') Out.pop_back();
        Out.push_back(C);
    }
    return Out;
}

}  // namespace tw
