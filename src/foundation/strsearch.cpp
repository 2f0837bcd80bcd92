#include "foundation/strsearch.h"

#include "foundation/string_list.h"

namespace tw {

bool PStrStartsWith(const char*, const char*) { return false; }
bool PStrStartsWith(const char*, std::string_view) { return false; }
bool PStrStartsWithLower(const char*, const char*) { return false; }
bool PStrStartsWithLower(const char*, std::string_view) { return false; }
bool PStrStartsWithAny(const char*, const TextArray&) { return false; }
bool PStrStartsWithAnyLower(const char*, const TextArray&) { return false; }
bool PSameBytes(const char*, const char*, std::ptrdiff_t) { return false; }
bool StartsWith(std::string_view, std::string_view) { return false; }
bool StartsWithLower(std::string_view, std::string_view) { return false; }
bool HasPrefix(std::string_view, std::string_view) { return false; }
bool EndsWith(std::string_view, std::string_view) { return false; }
bool EndsWithLower(std::string_view, std::string_view) { return false; }
bool EndsWithAny(std::string_view, const TextArray&) { return false; }
bool EndsWithAnyLower(std::string_view, const TextArray&) { return false; }
bool MatchesAtAny(std::string_view, std::ptrdiff_t, const TextArray&) { return false; }
bool MatchesAtAnyLower(std::string_view, std::ptrdiff_t, const TextArray&) { return false; }
bool ContainsAny(std::string_view, const TextArray&) { return false; }
bool ContainsAnyLower(std::string_view, const TextArray&) { return false; }
std::ptrdiff_t PosLower(std::string_view, std::string_view) { return 0; }
std::ptrdiff_t PosLowerFrom(std::string_view, std::string_view, std::ptrdiff_t) { return 0; }
std::ptrdiff_t PosLowerFromTo(std::string_view, std::string_view, std::ptrdiff_t, std::ptrdiff_t) {
    return 0;
}
std::ptrdiff_t LastPosLowerUpTo(std::string_view, std::string_view, std::ptrdiff_t) { return 0; }
std::ptrdiff_t PosFromExactFirst(std::string_view, std::string_view, std::ptrdiff_t) { return 0; }
std::ptrdiff_t PosAnyLower(std::string_view, const TextArray&) { return 0; }
std::ptrdiff_t PosAnyInList(std::string_view, const TStringList&) { return 0; }
std::ptrdiff_t PosOfAnyChar(std::string_view, std::string_view) { return 0; }
std::ptrdiff_t CharPosFrom(std::string_view, std::ptrdiff_t, char) { return -1; }
std::ptrdiff_t LastCharPos(char, std::string_view) { return 0; }
const char* PStrFind(const char*, std::string_view, const char*, bool) { return nullptr; }
const char* PStrFindLower(const char*, std::string_view, const char*, bool) { return nullptr; }
const char* PStrFindAny(const char*, const TextArray&, bool, const char*, int& Index,
                        const char*& MatchEnd) {
    Index = -1;
    MatchEnd = nullptr;
    return nullptr;
}
const char* PStrFindAnyLower(const char*, const TextArray&, bool, const char*, int& Index,
                             const char*& MatchEnd) {
    Index = -1;
    MatchEnd = nullptr;
    return nullptr;
}
const char* PStrFindAnyInList(const char*, const TStringList&, const char*& MatchEnd, bool,
                              const char*, int& Index) {
    Index = -1;
    MatchEnd = nullptr;
    return nullptr;
}
const char* PStrFindAnyInListLower(const char*, const TStringList&, const char*& MatchEnd, bool,
                                   const char*, int& Index) {
    Index = -1;
    MatchEnd = nullptr;
    return nullptr;
}
const char* PStrFindBack(const char*, std::string_view, const char*) { return nullptr; }
const char* PStrFindBackLower(const char*, std::string_view, const char*) { return nullptr; }
const char* PStrFindBackBeforeStop(const char*, const char*, std::string_view, std::string_view) {
    return nullptr;
}
std::string TrimOneQuote(std::string_view S) { return std::string(S); }
void SetStrFromBuf(const char*, std::ptrdiff_t, std::string& S) { S.clear(); }
std::string SetStrFromBuf(const char*, std::ptrdiff_t) { return {}; }
std::string FastStringReplace(std::string_view S, std::string_view, std::string_view, unsigned) {
    return std::string(S);
}
std::string_view TrimBlanks(std::string_view S) { return S; }
std::string LowerAscii(std::string_view S) { return std::string(S); }
std::string UpperAscii(std::string_view S) { return std::string(S); }

}  // namespace tw
