// The global key that hides and shows the program ("HideKey"), as an X server grabs it: the key
// symbol and the core modifier mask. The setting holds a Qt key combination (what the Options
// dialog stores); a value written in the older shortcut form (a virtual key in the low byte,
// Shift 0x2000, Ctrl 0x4000, Alt 0x8000, nothing above 0xFFFF) is read as well.
#pragma once

#include <cstdint>
#include <vector>

namespace tw {

// The X core modifier bits.
inline constexpr std::uint16_t kXShiftMask = 1;
inline constexpr std::uint16_t kXLockMask = 2;
inline constexpr std::uint16_t kXControlMask = 4;
inline constexpr std::uint16_t kXMod1Mask = 8;  // Alt
inline constexpr std::uint16_t kXMod2Mask = 16;  // Num Lock

struct THotKey {
    std::uint32_t KeySym = 0;  // 0: no key
    std::uint16_t Modifiers = 0;
    bool Valid() const { return KeySym != 0; }
    bool operator==(const THotKey&) const = default;
};

// The key of a "HideKey" value; invalid for 0 and for keys without an X key symbol here.
THotKey HotKeyFromSetting(std::int32_t Value);

// The modifier masks one grab is made with, so the key answers with Caps Lock and Num Lock on
// or off.
std::vector<std::uint16_t> GrabModifierMasks(std::uint16_t Modifiers);

// Whether a key press with State (the event's modifier bits) and the key symbol of its key code
// is the hot key (Caps Lock, Num Lock and the mouse buttons do not count).
bool IsHotKeyPress(const THotKey& Key, std::uint32_t KeySym, std::uint16_t State);

}  // namespace tw
