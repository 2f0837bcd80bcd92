// The passwords of start addresses, kept apart from the URL text in the project list.
//
// An address line is "scheme://authority/..." (or "authority/..." without a scheme, which the
// run completes with "http://"). Its authority runs to the first '/' (or the line's end); the
// user information is what comes before the authority's last '@', and its first ':' starts the
// password: the same split the run's URL normalisation makes, so the stored user and host name
// exactly the server that receives the credentials.
//
// The stored form is one entry per password, separated by LF:
//   <line number>TAB<authority without the password>TAB<password>
// Tabs in the authority are written "%09" so the password is always the text after the second
// TAB; lines hold no CR or LF, so neither does a password.
#include <charconv>

#include "store/project.h"

namespace tw {

namespace {

bool IsSchemeChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
           C == '+' || C == '-' || C == '.';
}

// Where a line's user information is: the authority's start, the '@' and the ':' in it.
struct TUserInfo {
    size_t Start = 0;
    size_t At = std::string_view::npos;     // npos: none
    size_t Colon = std::string_view::npos;  // npos: a user name without password
    size_t End = 0;                         // the authority's end
};

bool FindUserInfo(std::string_view Line, TUserInfo& U) {
    const size_t Sep = Line.find("://");
    if (Sep != std::string_view::npos) {
        if (Sep == 0) return false;
        for (size_t I = 0; I < Sep; ++I)
            if (!IsSchemeChar(Line[I])) return false;  // "key=http://..." is an option line
        U.Start = Sep + 3;
    } else {
        U.Start = 0;
    }
    U.End = Line.find('/', U.Start);
    if (U.End == std::string_view::npos) U.End = Line.size();
    const std::string_view Authority = Line.substr(U.Start, U.End - U.Start);
    const size_t At = Authority.rfind('@');
    if (At == std::string_view::npos) return false;
    // Without a scheme, "key=value" lines are options, not addresses.
    if (Sep == std::string_view::npos && Authority.substr(0, At).find('=') != std::string_view::npos)
        return false;
    U.At = U.Start + At;
    const size_t Colon = Authority.substr(0, At).find(':');
    U.Colon = Colon == std::string_view::npos ? std::string_view::npos : U.Start + Colon;
    return true;
}

std::string EscapedTabs(std::string_view S) {
    std::string Out;
    for (char C : S) {
        if (C == '\t')
            Out += "%09";
        else
            Out += C;
    }
    return Out;
}

// Calls Fn(Line, Index) for each line of Text, lines ending at CR, LF or CR LF; Out receives
// what Fn answers, with the line ends as they were.
template <typename F>
std::string MapLines(std::string_view Text, F&& Fn) {
    std::string Out;
    Out.reserve(Text.size());
    size_t Start = 0;
    int Index = 0;
    for (;;) {
        size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        Out += Fn(Text.substr(Start, End - Start), Index++);
        if (End >= Text.size()) break;
        size_t Next = End + 1;
        if (Text[End] == '\r' && Next < Text.size() && Text[Next] == '\n') ++Next;
        Out.append(Text.substr(End, Next - End));
        Start = Next;
    }
    return Out;
}

struct TStoredEntry {
    int Line = -1;
    std::string_view Authority;
    std::string_view Password;
};

bool ParseEntry(std::string_view E, TStoredEntry& Out) {
    const size_t T1 = E.find('\t');
    if (T1 == std::string_view::npos || T1 == 0) return false;
    const size_t T2 = E.find('\t', T1 + 1);
    if (T2 == std::string_view::npos) return false;
    int Line = -1;
    const auto R = std::from_chars(E.data(), E.data() + T1, Line);
    if (R.ec != std::errc() || R.ptr != E.data() + T1 || Line < 0) return false;
    Out.Line = Line;
    Out.Authority = E.substr(T1 + 1, T2 - T1 - 1);
    Out.Password = E.substr(T2 + 1);
    return !Out.Password.empty();
}

}  // namespace

TUrlPasswords SplitUrlPasswords(std::string_view UrlText) {
    TUrlPasswords R;
    R.Text = MapLines(UrlText, [&](std::string_view Line, int Index) -> std::string {
        TUserInfo U;
        if (!FindUserInfo(Line, U) || U.Colon == std::string_view::npos || U.Colon + 1 == U.At)
            return std::string(Line);
        std::string Kept(Line.substr(0, U.Colon));
        Kept.append(Line.substr(U.At));
        const size_t AuthorityEnd = U.End - (U.At - U.Colon);
        if (!R.Passwords.empty()) R.Passwords += '\n';
        R.Passwords += std::to_string(Index);
        R.Passwords += '\t';
        R.Passwords += EscapedTabs(std::string_view(Kept).substr(U.Start, AuthorityEnd - U.Start));
        R.Passwords += '\t';
        R.Passwords.append(Line.substr(U.Colon + 1, U.At - U.Colon - 1));
        return Kept;
    });
    return R;
}

std::string JoinUrlPasswords(std::string_view UrlText, std::string_view Passwords) {
    std::vector<TStoredEntry> Entries;
    size_t From = 0;
    while (From <= Passwords.size()) {
        size_t End = Passwords.find('\n', From);
        if (End == std::string_view::npos) End = Passwords.size();
        TStoredEntry E;
        if (ParseEntry(Passwords.substr(From, End - From), E)) Entries.push_back(E);
        From = End + 1;
    }
    if (Entries.empty()) return std::string(UrlText);
    return MapLines(UrlText, [&](std::string_view Line, int Index) -> std::string {
        TUserInfo U;
        if (!FindUserInfo(Line, U) || U.Colon != std::string_view::npos) return std::string(Line);
        const std::string Authority = EscapedTabs(Line.substr(U.Start, U.End - U.Start));
        for (const TStoredEntry& E : Entries) {
            if (E.Line != Index || E.Authority != Authority) continue;
            std::string Out(Line.substr(0, U.At));
            Out += ':';
            Out.append(E.Password);
            Out.append(Line.substr(U.At));
            return Out;
        }
        return std::string(Line);
    });
}

}  // namespace tw
