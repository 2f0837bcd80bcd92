/*
 * Turns the non-ASCII labels of a host name into ASCII. PunycodeHost cuts the host at its dots and
 * copies ASCII labels; any other label is widened to UTF-16 and given to PunycodeEncodeLabel. That
 * writes the basic characters first, then each remaining character as a variable-length number,
 * with PunycodeAdapt setting the bias for the next one. A label handed back unchanged tells
 * PunycodeHost to keep the original bytes.
 */
#include "foundation/punycode.h"

#include <cstdint>
#include <vector>

#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

constexpr std::int64_t kBase = 36;
constexpr std::int64_t kTMin = 1;
constexpr std::int64_t kTMax = 26;
constexpr std::int64_t kSkew = 38;
constexpr std::int64_t kDamp = 700;
constexpr std::int64_t kInitialBias = 72;
constexpr std::int64_t kInitialN = 128;
constexpr std::int64_t kMaxInt = 2147483647;

char16_t DigitChar(std::int64_t D) {
    return static_cast<char16_t>(D < 26 ? 'a' + D : '0' + (D - 26));
}

// The label's characters: a surrogate pair joined into its code point, any other unit as is.
std::vector<std::uint32_t> CodePoints(std::u16string_view Label) {
    std::vector<std::uint32_t> Out;
    Out.reserve(Label.size());
    for (std::size_t I = 0; I < Label.size(); ++I) {
        std::uint32_t U = Label[I];
        if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Label.size() && Label[I + 1] >= 0xDC00 &&
            Label[I + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner
            // stays a character of its own.
            U = 0x10000 + ((U - 0xD800) << 10) + (Label[I + 1] - 0xDC00);
            ++I;
        }
        Out.push_back(U);
    }
    return Out;
}

bool AllAscii(std::string_view S) {
    for (unsigned char C : S)
        if (C >= 0x80) return false;
    return true;
}

}  // namespace

// All divisions drop the remainder, as the format requires. A first Delta of 745 with 6 points
// gives 745 / 700 = 1, then 1 + 1 / 6 = 1, and a bias of 36 * 1 / 39 = 0.
int PunycodeAdapt(int Delta, int NumPoints, bool FirstTime) {
    std::int64_t D = FirstTime ? Delta / kDamp : Delta / 2;
    if (NumPoints > 0) D += D / NumPoints;
    std::int64_t K = 0;
    while (D > ((kBase - kTMin) * kTMax) / 2) {
        D /= kBase - kTMin;
        K += kBase;
    }
    return static_cast<int>(K + (kBase - kTMin + 1) * D / (D + kSkew));
}

std::u16string PunycodeEncodeLabel(std::u16string_view Label) {
    const std::vector<std::uint32_t> Input = CodePoints(Label);
    std::u16string Out;
    for (std::uint32_t C : Input)
        if (C < 0x80) Out.push_back(static_cast<char16_t>(C));
    const std::int64_t B = static_cast<std::int64_t>(Out.size());
    const std::int64_t Length = static_cast<std::int64_t>(Input.size());
    if (B > 0 && B < Length) Out.push_back(u'-');

    std::int64_t N = kInitialN;
    std::int64_t Delta = 0;
    std::int64_t Bias = kInitialBias;
    std::int64_t H = B;
    while (H < Length) {
        // Above any code point. H < Length means a character >= N is still waiting, so the scan
        // replaces it.
        std::int64_t M = kMaxInt + 1;
        for (std::uint32_t C : Input)
            if (C >= N && C < M) M = C;
        // Tested by division before the product is formed, so Delta stays within int for
        // PunycodeAdapt.
        if ((M - N) > (kMaxInt - Delta) / (H + 1)) return std::u16string(Label);
        Delta += (M - N) * (H + 1);
        N = M;
        for (std::uint32_t C : Input) {
            if (C < N) {
                if (++Delta > kMaxInt) return std::u16string(Label);
            }
            if (C == N) {
                // For "bücher" Delta is (252 - 128) * 6 = 744, plus 1 for the "b" before "ü". 745
                // gives the digits 10, 21, 0, so the label ends as "bcher-kva".
                std::int64_t Q = Delta;
                for (std::int64_t K = kBase;; K += kBase) {
                    const std::int64_t T =
                        K <= Bias ? kTMin : (K >= Bias + kTMax ? kTMax : K - Bias);
                    if (Q < T) break;
                    Out.push_back(DigitChar(T + (Q - T) % (kBase - T)));
                    Q = (Q - T) / (kBase - T);
                }
                Out.push_back(DigitChar(Q));
                Bias = PunycodeAdapt(static_cast<int>(Delta), static_cast<int>(H + 1), H == B);
                Delta = 0;
                ++H;
            }
        }
        // Steps past the code point just handled, so the next round starts above it.
        ++Delta;
        ++N;
    }
    return Out;
}

std::string PunycodeHost(std::string_view Host) {
    std::string Result;
    Result.reserve(Host.size() + 8);
    std::size_t Start = 0;
    while (Start <= Host.size()) {
        std::size_t Dot = Host.find('.', Start);
        const bool Last = Dot == std::string_view::npos;
        if (Last) Dot = Host.size();
        const std::string_view Label = Host.substr(Start, Dot - Start);
        // Its dot was already written in the round before.
        if (Last && Label.empty() && Start > 0) break;  // the final "." of "host."
        if (AllAscii(Label)) {
            Result.append(Label);
        } else {
            const std::u16string Wide = IsUtf8(Label) ? Utf8ToWide(Label) : AnsiToWide(Label);
            const std::u16string Encoded = PunycodeEncodeLabel(Wide);
            if (Encoded == Wide) {
                Result.append(Label);
            } else {
                Result.append("xn--");
                for (char16_t C : Encoded) Result.push_back(static_cast<char>(C));
            }
        }
        if (Last) break;
        Result.push_back('.');
        Start = Dot + 1;
    }
    return Result;
}

}  // namespace tw
