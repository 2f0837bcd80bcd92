// The passwords of recorded logins, kept apart from the POST lines that send them: see
// PutPostSecrets in project.h.
#include <charconv>
#include <string>
#include <vector>

#include "store/project.h"

namespace tw {

namespace {

// A value as a form body carries it: the bytes a recorded body keeps raw (letters, digits,
// "*-._~", "+" for a blank, "=" and "%") stay, every other byte is escaped. A value that came
// from a recorded body comes out as it went in; no value can hold a "&" or a line break.
void AppendFormValue(std::string_view Value, std::string& Out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char C : Value) {
        const bool Kept = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
                          C == '*' || C == '-' || C == '.' || C == '_' || C == '~' || C == '+' ||
                          C == '=' || C == '%';
        if (Kept) {
            Out += char(C);
        } else {
            Out += '%';
            Out += kHex[C >> 4];
            Out += kHex[C & 15];
        }
    }
}

// The number of the placeholder at Text[At] (0 when none starts there) and its length.
int PlaceholderAt(std::string_view Text, std::size_t At, std::size_t& Length) {
    if (Text.substr(At, kPostSecretPrefix.size()) != kPostSecretPrefix) return 0;
    const std::size_t Digits = At + kPostSecretPrefix.size();
    std::size_t End = Digits;
    while (End < Text.size() && End - Digits < 3 && Text[End] >= '0' && Text[End] <= '9') ++End;
    if (End == Digits || Text[Digits] == '0') return 0;
    if (Text.substr(End, kPostSecretSuffix.size()) != kPostSecretSuffix) return 0;
    int Number = 0;
    std::from_chars(Text.data() + Digits, Text.data() + End, Number);
    if (Number < 1 || Number > kMaxPostSecrets) return 0;
    Length = End + kPostSecretSuffix.size() - At;
    return Number;
}

struct TEntry {
    int Number = 0;
    std::string_view Value;
};

// The well-formed entries of the kept form, the first of each number.
std::vector<TEntry> Entries(std::string_view Secrets) {
    std::vector<TEntry> Out;
    std::size_t From = 0;
    while (From < Secrets.size()) {
        std::size_t End = Secrets.find('\n', From);
        if (End == std::string_view::npos) End = Secrets.size();
        const std::string_view Line = Secrets.substr(From, End - From);
        From = End + 1;
        const std::size_t Tab = Line.find('\t');
        if (Tab == std::string_view::npos || Tab + 1 >= Line.size()) continue;
        int Number = 0;
        const auto R = std::from_chars(Line.data(), Line.data() + Tab, Number);
        if (R.ec != std::errc() || R.ptr != Line.data() + Tab || Number < 1 || Number > kMaxPostSecrets)
            continue;
        bool Seen = false;
        for (const TEntry& E : Out) Seen = Seen || E.Number == Number;
        if (!Seen) Out.push_back({Number, Line.substr(Tab + 1)});
    }
    return Out;
}

}  // namespace

std::string PostSecretPlaceholder(int Number) {
    std::string Out(kPostSecretPrefix);
    Out += std::to_string(Number);
    Out.append(kPostSecretSuffix);
    return Out;
}

void AddPostSecret(std::string& Secrets, int Number, std::string_view Value) {
    if (Number < 1 || Number > kMaxPostSecrets || Value.empty()) return;
    if (!Secrets.empty()) Secrets += '\n';
    Secrets += std::to_string(Number);
    Secrets += '\t';
    AppendFormValue(Value, Secrets);
}

bool HoldsPostSecretPlaceholder(std::string_view Text) {
    for (std::size_t At = Text.find(kPostSecretPrefix); At != std::string_view::npos;
         At = Text.find(kPostSecretPrefix, At + 1)) {
        std::size_t Length = 0;
        if (PlaceholderAt(Text, At, Length)) return true;
    }
    return false;
}

std::string PutPostSecrets(std::string_view Body, std::string_view Secrets) {
    const std::vector<TEntry> Kept = Entries(Secrets);
    if (Kept.empty()) return std::string(Body);
    std::string Out;
    Out.reserve(Body.size());
    std::size_t Copied = 0;
    for (std::size_t At = Body.find(kPostSecretPrefix); At != std::string_view::npos;
         At = Body.find(kPostSecretPrefix, At)) {
        std::size_t Length = 0;
        const int Number = PlaceholderAt(Body, At, Length);
        const TEntry* Found = nullptr;
        for (const TEntry& E : Kept)
            if (Number && E.Number == Number) Found = &E;
        if (!Found) {
            ++At;
            continue;
        }
        Out.append(Body.substr(Copied, At - Copied));
        AppendFormValue(Found->Value, Out);
        At += Length;
        Copied = At;
    }
    Out.append(Body.substr(Copied));
    return Out;
}

std::string PostSecretsUsedBy(std::string_view Text, std::string_view Secrets) {
    std::string Out;
    if (Secrets.empty()) return Out;
    for (const TEntry& E : Entries(Secrets))
        if (Text.find(PostSecretPlaceholder(E.Number)) != std::string_view::npos) AddPostSecret(Out, E.Number, E.Value);
    return Out;
}

}  // namespace tw
