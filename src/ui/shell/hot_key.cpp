/*
 * A stored key setting is turned into an X key symbol and modifier mask, and the masks for
 * grabbing that key and the test for its presses are worked out from them. The size of the value
 * decides which of two readers takes it, the older virtual key form or a Qt key combination. Both
 * work alike: split off the modifier bits, find the symbol by range or table, then add the X
 * masks.
 */
#include "ui/shell/hot_key.h"

#include <Qt>
#include <utility>

namespace tw {

namespace {

// The older form's modifier bits.
constexpr std::int32_t kScShift = 0x2000;
constexpr std::int32_t kScCtrl = 0x4000;
constexpr std::int32_t kScAlt = 0x8000;

// Key symbols of the X protocol (keysymdef.h).
constexpr std::uint32_t kXkF1 = 0xffbe;
// The F keys and the keypad digits each have consecutive symbols, so an offset from the first one
// is enough: F3 is 0xffbe + 2 = 0xffc0.
constexpr std::uint32_t kXkKp0 = 0xffb0;

// The older form's virtual keys that are not letters, digits, F keys or keypad digits.
constexpr std::pair<int, std::uint32_t> kVirtualKeys[] = {
    {0x08, 0xff08}, {0x09, 0xff09}, {0x0D, 0xff0d}, {0x13, 0xff13}, {0x1B, 0xff1b}, {0x20, 0x0020},
    {0x21, 0xff55}, {0x22, 0xff56}, {0x23, 0xff57}, {0x24, 0xff50}, {0x25, 0xff51}, {0x26, 0xff52},
    {0x27, 0xff53}, {0x28, 0xff54}, {0x2D, 0xff63}, {0x2E, 0xffff}, {0x6A, 0xffaa}, {0x6B, 0xffab},
    {0x6D, 0xffad}, {0x6E, 0xffae}, {0x6F, 0xffaf},
};

// Qt's keys that are not letters, digits or F keys.
constexpr std::pair<int, std::uint32_t> kQtKeys[] = {
    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Tab, 0xff09},    {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Pause, 0xff13},     {Qt::Key_Escape, 0xff1b}, {Qt::Key_Space, 0x0020},  {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},  {Qt::Key_End, 0xff57},    {Qt::Key_Home, 0xff50},   {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},        {Qt::Key_Right, 0xff53},  {Qt::Key_Down, 0xff54},   {Qt::Key_Insert, 0xff63},
    {Qt::Key_Delete, 0xffff},    {Qt::Key_Print, 0xff61},  {Qt::Key_ScrollLock, 0xff14},
};

// Serves both key tables. 0 can mean "not found" because no row has the symbol 0.
std::uint32_t Lookup(const auto& Table, int Key) {
    for (const auto& [K, Sym] : Table)
        if (K == Key) return Sym;
    return 0;
}

// Letters become their lower-case symbols. For example 0x4048 splits into the key 0x48 ("H") and
// the Ctrl bit, giving the symbol 0x68 ("h") and the mask 4.
THotKey FromVirtualKey(std::int32_t Value) {
    const int Vk = Value & 0xFF;
    THotKey H;
    if (Vk >= 'A' && Vk <= 'Z')
        H.KeySym = std::uint32_t(Vk - 'A' + 'a');
    else if (Vk >= '0' && Vk <= '9')
        H.KeySym = std::uint32_t(Vk);
    else if (Vk >= 0x70 && Vk <= 0x87)  // F1 to F24
        H.KeySym = kXkF1 + std::uint32_t(Vk - 0x70);
    else if (Vk >= 0x60 && Vk <= 0x69)  // the keypad's digits
        H.KeySym = kXkKp0 + std::uint32_t(Vk - 0x60);
    else
        H.KeySym = Lookup(kVirtualKeys, Vk);
    // Without a symbol the modifiers are dropped too, so an invalid key equals a default THotKey.
    if (!H.KeySym) return {};
    if (Value & kScShift) H.Modifiers |= kXShiftMask;
    if (Value & kScCtrl) H.Modifiers |= kXControlMask;
    if (Value & kScAlt) H.Modifiers |= kXMod1Mask;
    return H;
}

THotKey FromQtKey(std::int32_t Value) {
    // All of Qt's modifier bits are taken off here, but only Shift, Ctrl and Alt are carried into
    // the mask below.
    const int Key = Value & ~int(Qt::KeyboardModifierMask);
    THotKey H;
    if (Key >= Qt::Key_A && Key <= Qt::Key_Z)
        H.KeySym = std::uint32_t(Key - Qt::Key_A + 'a');
    else if (Key >= Qt::Key_0 && Key <= Qt::Key_9)
        H.KeySym = std::uint32_t(Key);
    else if (Key >= Qt::Key_F1 && Key <= Qt::Key_F24)
        H.KeySym = kXkF1 + std::uint32_t(Key - Qt::Key_F1);
    else
        H.KeySym = Lookup(kQtKeys, Key);
    if (!H.KeySym) return {};
    if (Value & Qt::ShiftModifier) H.Modifiers |= kXShiftMask;
    if (Value & Qt::ControlModifier) H.Modifiers |= kXControlMask;
    if (Value & Qt::AltModifier) H.Modifiers |= kXMod1Mask;
    return H;
}

}  // namespace

THotKey HotKeyFromSetting(std::int32_t Value) {
    if (Value <= 0) return {};
    // Qt's special keys and modifier bits lie above 0xFFFF. A plain letter, digit or space has the
    // same code in both forms, so it gives the same key by either path.
    if ((Value & ~0xFFFF) == 0) return FromVirtualKey(Value);
    return FromQtKey(Value);
}

// An X grab matches the modifier state exactly, so each lock combination needs its own mask: Ctrl
// (4) gives 4, 6, 20 and 22.
std::vector<std::uint16_t> GrabModifierMasks(std::uint16_t Modifiers) {
    return {Modifiers, std::uint16_t(Modifiers | kXLockMask), std::uint16_t(Modifiers | kXMod2Mask),
            std::uint16_t(Modifiers | kXLockMask | kXMod2Mask)};
}

// The lock bits are masked out, then the rest must be equal: with Ctrl as the modifier, state 22
// counts as 4 and matches, while 5 (Shift added) does not.
bool IsHotKeyPress(const THotKey& Key, std::uint32_t KeySym, std::uint16_t State) {
    constexpr std::uint16_t kCounted = kXShiftMask | kXControlMask | kXMod1Mask;
    return Key.Valid() && KeySym == Key.KeySym && (State & kCounted) == Key.Modifiers;
}

}  // namespace tw
