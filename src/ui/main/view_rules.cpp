/*
 * Holds the view decisions as functions of plain values, without widgets or settings, so callers
 * gather the facts and apply the results. An empty optional means there is nothing to apply.
 */
#include "ui/main/view_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tw {

namespace {

constexpr double kTextSizeZooms[kTextSizeCount] = {0.67, 0.8, 1.0, 1.25, 1.5};

std::uint8_t ByteSum(std::string_view S) {
    unsigned Sum = 0;
    for (char C : S) Sum += static_cast<unsigned char>(C);
    return static_cast<std::uint8_t>(Sum & 0xFF);
}

}  // namespace

TQueueColoring QueueColoringOf(std::int32_t ColorizeQueue) {
    if (ColorizeQueue == 1) return TQueueColoring::ByExtension;
    if (ColorizeQueue == 255) return TQueueColoring::None;
    return TQueueColoring::ByHost;
}

std::optional<std::uint8_t> QueueRowHash(std::string_view Url, TQueueColoring Mode) {
    switch (Mode) {
        case TQueueColoring::None:
            return std::nullopt;
        case TQueueColoring::ByExtension: {
            const std::size_t End = std::min(Url.find_first_of("#?"), Url.size());
            std::size_t I = End;
            while (I > 0) {
                const char C = Url[I - 1];
                if (C == '.') return ByteSum(Url.substr(I, End - I));
                if (C == '/') return std::uint8_t(0);
                --I;
            }
            return ByteSum(Url.substr(0, End));
        }
        case TQueueColoring::ByHost: {
            std::size_t End = 0;
            int Slashes = 0;
            while (End < Url.size()) {
                if (Url[End] == '/' && ++Slashes == 3) break;
                ++End;
            }
            return ByteSum(Url.substr(0, End));
        }
    }
    return std::nullopt;
}

TRgbColor QueueRowColor(std::string_view Url, TQueueColoring Mode) {
    const auto H = QueueRowHash(Url, Mode);
    if (!H) return TRgbColor{255, 255, 255};
    return kQueueColors[*H % kQueueColors.size()];
}

// The lowest byte is red, so 0x0000FF is pure red. Zero or a value with a top byte set means no
// colour of its own.
TNodeLook ProjectNodeLook(std::int32_t Flags, std::int32_t Color, bool Selected) {
    TNodeLook L;
    L.Bold = (Flags & 1) != 0;
    const auto C = static_cast<std::uint32_t>(Color);
    if (!Selected && C != 0 && (C & 0xFF000000u) == 0)
        L.Color = TRgbColor{std::uint8_t(C & 0xFF), std::uint8_t((C >> 8) & 0xFF), std::uint8_t((C >> 16) & 0xFF)};
    return L;
}

TPoint SplashTopLeft(int ScreenWidth, int ScreenHeight) {
    return {(ScreenWidth - kSplashWidth) / 2, (ScreenHeight - kSplashHeight) / 4};
}

// A font height may be negative, hence abs. Height -11 gives a least width of 60: a caption of 50
// gets 60, one of 60 gets 70.
int LabelledButtonWidth(int FontHeight, int CaptionWidth) {
    const int Least = std::abs(FontHeight) * 60 / 11;
    return CaptionWidth < Least ? Least : CaptionWidth + 10;
}

std::optional<int> LeftPageWidthAfterResize(const TLeftPageFacts& F) {
    if (!F.Visible) return std::nullopt;
    int Width = F.Width;
    // A client width of 800 leaves at most 746 for the left pages, or 642 beside a whois panel of
    // 100.
    if ((F.BrowserVisible && F.BrowserWidth < 50) || F.ClientWidth - 54 < Width)
        Width = F.ClientWidth - (F.WhoisVisible ? F.WhoisWidth + 58 : 54);
    if (Width < 10) Width = 10;
    if (Width == F.Width) return std::nullopt;
    return Width;
}

std::optional<std::string> HomeAddress(bool ServerEnabled, int Port, std::string_view HomePage, bool UseHomePage) {
    if (!ServerEnabled) return std::nullopt;
    if (UseHomePage && !HomePage.empty()) return std::string(HomePage);
    if (Port <= 0) return std::nullopt;
    std::string A = "http://localhost";
    if (Port != 80) A += ":" + std::to_string(Port);
    return A + "/";
}

double TextSizeZoom(int Size) {
    if (Size < 0 || Size >= kTextSizeCount) return 1.0;
    return kTextSizeZooms[Size];
}

int TextSizeOfZoom(double Zoom) {
    // Allows a small difference, as a zoom read back may not equal the table's value exactly.
    for (int I = 0; I < kTextSizeCount; ++I)
        if (std::fabs(kTextSizeZooms[I] - Zoom) < 0.005) return I;
    return -1;
}

}  // namespace tw
