/*
 * Maps stored skin names to three colour schemes, and each scheme back to one skin name, a heading
 * picture index and a set of colours. Blue is the fallback throughout.
 */
#include "ui/shell/color_schemes.h"

namespace tw {

// The comparison is exact, case included; an unknown or empty name gives Blue.
TColorScheme ColorSchemeByName(std::string_view Name) {
    for (std::string_view N : {"Silver", "Office2007Silver", "Office2010Silver", "Office2013LightGray"})
        if (Name == N) return TColorScheme::Silver;
    for (std::string_view N : {"Black", "Office2007Black", "Office2010Black", "Office2013DarkGray"})
        if (Name == N) return TColorScheme::Black;
    return TColorScheme::Blue;
}

// Each name returned reads back as the same scheme; "Office2013White" does so by being in neither
// list above.
std::string_view SkinNameOf(TColorScheme Scheme) {
    switch (Scheme) {
        case TColorScheme::Silver: return "Office2013LightGray";
        case TColorScheme::Black: return "Office2013DarkGray";
        case TColorScheme::Blue: break;
    }
    return "Office2013White";
}

int HeadingPictureOf(TColorScheme Scheme) { return Scheme == TColorScheme::Blue ? 0 : 1; }

// The values are matched by position, so their order must follow TSchemeColors in all three lists.
TSchemeColors ColorsOf(TColorScheme Scheme) {
    switch (Scheme) {
        case TColorScheme::Silver:
            return {0xE6EAF0, 0xFFFFFF, 0xF3F5F9, 0xDDE2EA, 0x262626, 0x9FB7D6, 0x000000,
                    0xC6CCD6, 0xF3F5F9, 0xE2E7EE};
        case TColorScheme::Black:
            return {0x54575C, 0x3A3C40, 0x45484D, 0x62666C, 0xF0F0F0, 0x7A9CC6, 0xFFFFFF,
                    0x838383, 0xD6DADF, 0xC2C8D0};
        case TColorScheme::Blue: break;
    }
    return {0xF3F6FB, 0xFFFFFF, 0xEEF3FA, 0xDAE5F3, 0x1E1E1E, 0xC5DAF2, 0x000000,
            0xB9CDE6, 0xDAE5F3, 0xD0DEF0};
}

}  // namespace tw
