// The rules behind the main window's view commands, as plain functions: the colours of the queue
// list's rows, the splash window's place, the width of a labelled button, the width of the left
// page control when the window is resized, the address of the browser's Home command and the
// page sizes of the browser's text-size commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// ---- Queue list colours ---------------------------------------------------------------------------

struct TRgbColor {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgbColor&) const = default;
};

// The sixteen row colours, by the hash of a row's URL.
inline constexpr std::array<TRgbColor, 16> kQueueColors = {{
    {190, 208, 224}, {239, 231, 222}, {255, 206, 206}, {241, 190, 252},
    {254, 254, 171}, {202, 254, 171}, {171, 254, 237}, {164, 211, 255},
    {190, 216, 240}, {239, 183, 174}, {240, 190, 206}, {225, 176, 220},
    {240, 240, 219}, {234, 190, 171}, {171, 240, 189}, {196, 211, 239},
}};

// What the rows are coloured by ("ColorizeQueue": 1 the file extension, 255 nothing, any other
// value the scheme and host).
enum class TQueueColoring { ByHost, ByExtension, None };
TQueueColoring QueueColoringOf(std::int32_t ColorizeQueue);

// The byte sum (modulo 256) the colour is chosen by: ByHost, the characters before the third
// "/"; ByExtension, the characters after the last "." of the path (before the first "#" or "?"),
// 0 when a "/" comes before any "." there. None: no hash.
std::optional<std::uint8_t> QueueRowHash(std::string_view Url, TQueueColoring Mode);
// The background of an unselected row: white without colours, else kQueueColors[hash % 16].
TRgbColor QueueRowColor(std::string_view Url, TQueueColoring Mode);

// ---- The project tree -------------------------------------------------------------------------

// How a project's node is drawn: bold while its unread mark (bit 1 of "Flags") is set; in its
// own colour ("Color", 0x00BBGGRR; 0 or a value with the high byte set is none) unless the node
// is selected.
struct TNodeLook {
    bool Bold = false;
    std::optional<TRgbColor> Color;
    bool operator==(const TNodeLook&) const = default;
};
TNodeLook ProjectNodeLook(std::int32_t Flags, std::int32_t Color, bool Selected);

// ---- Windows and buttons --------------------------------------------------------------------------

inline constexpr int kSplashWidth = 439;
inline constexpr int kSplashHeight = 248;

struct TPoint {
    int X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};
// The splash window's top-left corner on a screen of ScreenWidth x ScreenHeight: centred across,
// a quarter of the free height from the top.
TPoint SplashTopLeft(int ScreenWidth, int ScreenHeight);

// The width of a large button whose caption is shown: at least |FontHeight| x 60 / 11 (the
// form's font height in pixels), else the caption's width plus 10.
int LabelledButtonWidth(int FontHeight, int CaptionWidth);

// The left page control's width after the main window was resized; nullopt when it stays. A
// visible control is narrowed to the client width minus 54 (minus the whois panel's width and 58
// while that panel is shown) when the browser beside it is shown narrower than 50 pixels or the
// control is wider than that; it is never narrower than 10 pixels.
struct TLeftPageFacts {
    bool Visible = true;
    int Width = 0;
    bool BrowserVisible = true;
    int BrowserWidth = 0;
    int ClientWidth = 0;
    bool WhoisVisible = false;
    int WhoisWidth = 0;
};
std::optional<int> LeftPageWidthAfterResize(const TLeftPageFacts& F);

// ---- The browser's commands -----------------------------------------------------------------------

// The address of the Home command: nothing unless the local web server is on in the options;
// the stored home page when the command asks for it (the toolbar's Home button) and one is set;
// else the start page of the local web server on Port ("http://localhost/" or
// "http://localhost:<Port>/"). Port 0 (the server does not run): nothing but the home page.
std::optional<std::string> HomeAddress(bool ServerEnabled, int Port, std::string_view HomePage, bool UseHomePage);

// The text sizes "Smallest" to "Largest" (0 to 4) as page zoom factors; 1 for any other size.
inline constexpr int kTextSizeCount = 5;
double TextSizeZoom(int Size);
// The text size a zoom factor shows (the nearest size); -1 when it is none of them.
int TextSizeOfZoom(double Zoom);

}  // namespace tw
