// The window's colour schemes: Blue, Silver and Black, the skin names they are stored under
// ("RibbonStyle"), the names that select each, and the colours that belong to each.
#pragma once

#include <cstdint>
#include <string_view>

namespace tw {

enum class TColorScheme { Blue, Silver, Black };

// The scheme a stored name selects: "Blue", "Office2007Blue", "Office2010Blue" and
// "Office2013White" Blue; the Silver and LightGray names Silver; the Black and DarkGray names
// Black; any other name Blue.
TColorScheme ColorSchemeByName(std::string_view Name);
// The name a scheme is stored under.
std::string_view SkinNameOf(TColorScheme Scheme);
// The start page's heading picture of a scheme.
int HeadingPictureOf(TColorScheme Scheme);

// An RGB colour as 0xRRGGBB.
using TRgb = std::uint32_t;
struct TSchemeColors {
    TRgb Window, Base, AlternateBase, Button, Text, Highlight, HighlightedText;
    TRgb Splitter;                  // the splitters between the panels
    TRgb TimeLineFrom, TimeLineTo;  // the schedule time line's background gradient
};
TSchemeColors ColorsOf(TColorScheme Scheme);

}  // namespace tw
