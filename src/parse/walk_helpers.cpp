// Routines of the HTML walk over the parse state.
#include "parse/walk_helpers.h"

#include <cstring>

#include "parse/parse_output.h"
#include "parse/tag_scan.h"

namespace tw {

void WriteUpTo(ParseState& State, const char* P) {
    if (P == nullptr || State.TextPos == nullptr) return;
    if (P > State.TextEnd) P = State.TextEnd;
    if (P <= State.TextPos) return;
    OutWrite(State, ToOrigPos(State, State.TextPos), P - State.TextPos);
    State.TextPos = const_cast<char*>(P);
}

int FindTagIndex(std::string_view Name, const ParseState& State) {
    for (int I = 0; I < kTagCount; ++I)
        if (State.TagTable[static_cast<std::size_t>(I)].TagText().substr(0, Name.size()) == Name)
            return I;
    return State.CurTag;
}

void SkipCurrentTag(ParseState& State) {
    if (State.CurTag < 0 || State.CurTag >= kTagCount) return;
    const TTagEntry& E = State.TagTable[static_cast<std::size_t>(State.CurTag)];
    if (E.Found == nullptr) return;
    const char* NameEnd = E.Found + E.TagText().size();
    if (NameEnd > State.TextEnd) NameEnd = State.TextEnd;
    WriteUpTo(State, NameEnd);
    const char* From = NameEnd > State.TextPos ? NameEnd : State.TextPos;
    SelectTag(State, NextTag(State, From));
}

void FlushPendingInsertion(ParseState& State) {
    if (!State.Writable || !State.HasPendingInsertion) return;
    const char* At = State.PendingInsertionPos;
    if (At == nullptr || State.TextPos >= At) return;
    if (State.CurTag >= 0 && State.CurTag < kTagCount) {
        const char* Found = State.TagTable[static_cast<std::size_t>(State.CurTag)].Found;
        if (Found != nullptr && Found < At) return;
    }
    WriteUpTo(State, At);
    OutWrite(State, State.PendingInsertion);
    State.HasPendingInsertion = false;
    State.PendingInsertionPos = nullptr;
    State.PendingInsertion.clear();
}

void RemoveScriptBlocks(ParseState& State, const char* Position) {
    static constexpr std::string_view kOpen = "<script";
    static constexpr std::string_view kClose = "</script>";
    char* const Low = State.LowText;
    const char* End = State.TextEnd;
    if (Position == nullptr || State.TextPos == nullptr || Position < State.TextPos) return;
    // The last "<script" that starts between TextPos and Position.
    char* Open = nullptr;
    const char* Last = Position < End ? Position : End - 1;
    for (char* P = const_cast<char*>(Last); P >= State.TextPos; --P) {
        if (static_cast<std::size_t>(End - P) >= kOpen.size() &&
            std::memcmp(P, kOpen.data(), kOpen.size()) == 0) {
            Open = P;
            break;
        }
        if (P == Low) break;
    }
    if (Open == nullptr) return;
    char* const Cased = State.CasedText ? State.CasedText + (Open - Low) : nullptr;
    std::memcpy(Open, "<!--", 4);
    if (Cased) std::memcpy(Cased, "<!--", 4);
    // The closing tag after it.
    char* Close = nullptr;
    for (char* P = Open + 4; static_cast<std::size_t>(End - P) >= kClose.size(); ++P) {
        P = static_cast<char*>(std::memchr(P, '<', static_cast<std::size_t>(End - P)));
        if (P == nullptr || static_cast<std::size_t>(End - P) < kClose.size()) break;
        if (std::memcmp(P, kClose.data(), kClose.size()) == 0) {
            Close = P;
            break;
        }
    }
    if (Close == nullptr) return;
    const std::size_t From = static_cast<std::size_t>(Open + 4 - Low);
    const std::size_t Blank = static_cast<std::size_t>(Close + 6 - Low) - From;
    std::memset(Low + From, ' ', Blank);
    std::memcpy(Close + 6, "-->", 3);
    if (State.CasedText) {
        std::memset(State.CasedText + From, ' ', Blank);
        std::memcpy(State.CasedText + (Close + 6 - Low), "-->", 3);
    }
}

}  // namespace tw
