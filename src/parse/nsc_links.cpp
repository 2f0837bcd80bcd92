/*
 * Finds each "unicast url=" key in the lower-cased text, then decodes the run of encoding
 * characters after it, read from the cased text at the same offsets.
 */
#include "parse/nsc_links.h"

#include "foundation/encodings.h"

namespace tw {
namespace {

bool IsNscChar(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') ||
           C == '{' || C == '}';
}

// The unsigned casts keep bytes from 128 up, which a signed char would strip as negative.
std::string Trim(std::string S) {
    std::size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= 32) ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
    return S.substr(B, E - B);
}

}  // namespace

std::string DecodeNscAddress(std::string_view Encoded) {
    const std::string D = AltBase64Decode(Encoded);
    std::size_t From = 0;
    // A zero at D[1] would end the loop at once, so reading starts at D[3].
    if (D.size() > 2 && D[1] == '\0') From = 2;  // the byte-order mark or the first pair
    std::string A;
    // The 16-bit text's characters stand at the even positions counting from 1.
    for (std::size_t I = From + 1; I < D.size(); I += 2) {
        if (D[I] == '\0') break;
        A += D[I];
    }
    return Trim(A);
}

std::vector<std::string> FindNscAddresses(std::string_view Low, std::string_view Cased) {
    std::vector<std::string> Out;
    // Offsets from Low index Cased, where substr throws if the start is past the end.
    if (Cased.size() < Low.size()) return Out;
    constexpr std::string_view kKey = "unicast url=";
    std::size_t Pos = 0;
    while ((Pos = Low.find(kKey, Pos)) != std::string_view::npos) {
        const std::size_t V = Pos + kKey.size();
        std::size_t E = V;
        while (E < Low.size() && E - V < kMaxNscValue && IsNscChar(Low[E])) ++E;
        // Moves on before the length test, or a too short value would be found again forever.
        Pos = E;
        if (E - V < kMinNscValue) continue;
        std::string A = DecodeNscAddress(Cased.substr(V, E - V));
        if (!A.empty()) Out.push_back(std::move(A));
    }
    return Out;
}

}  // namespace tw
