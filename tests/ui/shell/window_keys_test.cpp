// The rules behind the window's keys and looks: the help topics of context numbers and their
// pages, the hot key setting as an X grab, and the colour schemes' names.
#include <gtest/gtest.h>

#include <Qt>
#include <string>

#include "ui/shell/color_schemes.h"
#include "ui/shell/help_topics.h"
#include "ui/shell/hot_key.h"

namespace tw {
namespace {

// Checks three sets of lookups that turn stored or numeric values into what the window uses.
// Context numbers lead to topic names and topic names to help addresses; a saved hot key number
// becomes an X key symbol with modifiers, which is then matched against key presses; and skin
// names select colour schemes. Input that is not recognised has a fixed result in each: an empty
// topic or the start page, an empty hot key, or the Blue scheme.
TEST(HelpTopics, ContextNumbersAndPages) {
    const struct {
        int Context;
        const char* Topic;
    } kContexts[] = {
        {501, "miFile"}, {504, "Templates"}, {508, "ProjectMapTabs"}, {512, "miVSchedMan"}, {514, "miTools"},
        {590, "DownloadStatus"}, {592, "Export"}, {599, "IB"},
        // No topic: nothing opens.
        {513, ""}, {500, ""}, {515, ""}, {589, ""}, {594, ""}, {600, ""}, {0, ""}, {-501, ""},
    };
    for (const auto& C : kContexts) EXPECT_EQ(HelpTopicOfContext(C.Context), C.Topic) << C.Context;

    // Expected addresses are the base plus an anchor. A topic without an anchor gives the bare
    // base, so its text never becomes part of the address, as the "javascript:" row shows.
    const std::string Base(kHelpBaseAddress);
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    ASSERT_EQ(Base.rfind("https://", 0), 0u);
    const struct {
        const char* Topic;
        const char* Anchor;
    } kPages[] = {
        {"Options", "#the-options-window"},
        {"Password", "#downloading-password-protected-websites"},
        {"PropPassword", "#downloading-password-protected-websites"},
        {"miInternet", "#defining-download-settings"},
        {"Export", "#converting-downloaded-files-to-different-file-formats"},
        {"ExportFTP", "#uploading-downloaded-files-to-ftp-servers"},
        // Unknown names and topics of the context table without an anchor: the start page.
        {"miFile", ""},
        {"options", ""},
        {"", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& P : kPages) EXPECT_EQ(HelpAddressOfTopic(P.Topic), Base + P.Anchor) << P.Topic;
}

// A setting holds either Qt's key and modifier bits or the older form, where 0x2000 is Shift,
// 0x4000 Ctrl and 0x8000 Alt above a virtual key code. For example 0x2000 | 0x71 is Shift+F2 and
// gives the symbol 0xffbf, one after F1's 0xffbe. Letters become lower-case symbols. Zero,
// negative values and keys without a known symbol give an empty THotKey, even when modifiers are
// set.
TEST(HotKey, SettingValuesBecomeXGrabs) {
    const int Ctrl = int(Qt::ControlModifier), Alt = int(Qt::AltModifier), Shift = int(Qt::ShiftModifier);
    const struct {
        const char* Why;
        std::int32_t Value;
        THotKey Key;
    } kCases[] = {
        {"none", 0, {}},
        {"negative", -5, {}},
        {"Qt: Ctrl+Alt+H", Ctrl | Alt | Qt::Key_H, {'h', kXControlMask | kXMod1Mask}},
        {"Qt: Shift+F12", Shift | Qt::Key_F12, {0xffc9, kXShiftMask}},
        {"Qt: Ctrl+Home", Ctrl | Qt::Key_Home, {0xff50, kXControlMask}},
        {"Qt: Alt+5", Alt | Qt::Key_5, {'5', kXMod1Mask}},
        {"Qt: F1 alone", Qt::Key_F1, {0xffbe, 0}},
        {"Qt: a key without a symbol here", Ctrl | Qt::Key_VolumeUp, {}},
        {"older form: Ctrl+Alt+H", 0x4000 | 0x8000 | 'H', {'h', kXControlMask | kXMod1Mask}},
        {"older form: Shift+F2", 0x2000 | 0x71, {0xffbf, kXShiftMask}},
        {"older form: Ctrl+keypad 3", 0x4000 | 0x63, {0xffb3, kXControlMask}},
        {"older form: Ctrl+Delete", 0x4000 | 0x2E, {0xffff, kXControlMask}},
        {"older form: an unknown virtual key", 0x4000 | 0xBA, {}},
        {"plain letter reads the same both ways", 'Q', {'q', 0}},
    };
    for (const auto& C : kCases) EXPECT_EQ(HotKeyFromSetting(C.Value), C.Key) << C.Why;

    const THotKey H{'h', kXControlMask | kXMod1Mask};
    // X matches a grab's modifiers exactly, so a grab without the lock bits would miss the key
    // while a lock is on. Two locks, each on or off, make the 2 x 2 = 4 masks.
    const auto Masks = GrabModifierMasks(H.Modifiers);
    ASSERT_EQ(Masks.size(), 4u);
    for (std::uint16_t M : Masks) EXPECT_TRUE(IsHotKeyPress(H, 'h', M)) << M;
    // Lock and mouse button bits in the state are ignored, but a missing Alt or an added Shift
    // makes it another key combination.
    const struct {
        std::uint32_t Sym;
        std::uint16_t State;
        bool Ours;
    } kPresses[] = {
        {'h', kXControlMask | kXMod1Mask, true},
        {'h', kXControlMask | kXMod1Mask | kXMod2Mask | kXLockMask | 0x100 /* a mouse button */, true},
        {'h', kXControlMask, false},
        {'h', kXControlMask | kXMod1Mask | kXShiftMask, false},
        {'g', kXControlMask | kXMod1Mask, false},
    };
    for (const auto& P : kPresses) EXPECT_EQ(IsHotKeyPress(H, P.Sym, P.State), P.Ours) << P.Sym << " " << P.State;
    // An empty hot key must match nothing, although its zero symbol and modifiers equal those of
    // this press.
    EXPECT_FALSE(IsHotKeyPress(THotKey{}, 0, 0));
}

// Names are compared with their letter case, so "black" is unknown and falls back to Blue, as do
// the empty name and skins not in the table.
TEST(ColorSchemes, NamesSelectSchemes) {
    const struct {
        const char* Name;
        TColorScheme Scheme;
    } kNames[] = {
        {"Blue", TColorScheme::Blue},          {"Office2007Blue", TColorScheme::Blue},
        {"Office2010Blue", TColorScheme::Blue}, {"Office2013White", TColorScheme::Blue},
        {"Silver", TColorScheme::Silver},      {"Office2007Silver", TColorScheme::Silver},
        {"Office2010Silver", TColorScheme::Silver}, {"Office2013LightGray", TColorScheme::Silver},
        {"Black", TColorScheme::Black},        {"Office2007Black", TColorScheme::Black},
        {"Office2010Black", TColorScheme::Black}, {"Office2013DarkGray", TColorScheme::Black},
        {"", TColorScheme::Blue},              {"black", TColorScheme::Blue},
        {"Office2016Colorful", TColorScheme::Blue},
    };
    for (const auto& N : kNames) EXPECT_EQ(ColorSchemeByName(N.Name), N.Scheme) << N.Name;
    // Each scheme is stored under a name that selects it again.
    for (TColorScheme S : {TColorScheme::Blue, TColorScheme::Silver, TColorScheme::Black})
        EXPECT_EQ(ColorSchemeByName(SkinNameOf(S)), S);
    // The stored name is the 2013 skin's and not plain "Black"; the table above maps both to the
    // same scheme.
    EXPECT_EQ(SkinNameOf(TColorScheme::Black), "Office2013DarkGray");
    EXPECT_EQ(HeadingPictureOf(TColorScheme::Blue), 0);
    EXPECT_EQ(HeadingPictureOf(TColorScheme::Silver), 1);
    // The splitters of Black are RGB(131,131,131).
    EXPECT_EQ(ColorsOf(TColorScheme::Black).Splitter, 0x838383u);
    EXPECT_EQ(ColorsOf(TColorScheme::Blue).TimeLineFrom, 0xDAE5F3u);
    EXPECT_EQ(ColorsOf(TColorScheme::Silver).TimeLineTo, 0xE2E7EEu);
}

}  // namespace
}  // namespace tw
