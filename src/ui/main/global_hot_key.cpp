/*
 * Grabs a key on the X root window and emits Pressed when the server reports it. The constructor
 * finds the connection and root window; without them connection_ stays null and Register refuses.
 * Register turns the key symbol into key codes and grabs each with each modifier mask. keyCodes_
 * and key_ describe the current grab, and both Unregister and nativeEventFilter work from them.
 */
#include "ui/main/global_hot_key.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

namespace tw {

namespace {

// The key codes the server's keyboard map gives KeySym (any column).
std::vector<std::uint8_t> KeyCodesOf(xcb_connection_t* C, std::uint32_t KeySym) {
    std::vector<std::uint8_t> Codes;
    const xcb_setup_t* Setup = xcb_get_setup(C);
    const int First = Setup->min_keycode, Last = Setup->max_keycode;
    const auto Cookie = xcb_get_keyboard_mapping(C, xcb_keycode_t(First), std::uint8_t(Last - First + 1));
    xcb_get_keyboard_mapping_reply_t* Reply = xcb_get_keyboard_mapping_reply(C, Cookie, nullptr);
    if (!Reply) return Codes;
    const xcb_keysym_t* Syms = xcb_get_keyboard_mapping_keysyms(Reply);
    const int PerCode = Reply->keysyms_per_keycode;
    const int Count = xcb_get_keyboard_mapping_keysyms_length(Reply);
    for (int I = 0; I < Count; ++I)
        if (Syms[I] == KeySym) {
            // The map is one flat list with PerCode entries for each key code. With First 8 and
            // PerCode 7, entry 23 belongs to code 8 + 3 = 11. Entries of one code are adjacent, so
            // comparing with the last code found is enough to avoid duplicates.
            const auto Code = std::uint8_t(First + I / PerCode);
            if (Codes.empty() || Codes.back() != Code) Codes.push_back(Code);
        }
    std::free(Reply);
    return Codes;
}

}  // namespace

TGlobalHotKey::TGlobalHotKey(QObject* Parent) : QObject(Parent) {
    setObjectName("GlobalHotKey");
    if (QGuiApplication::platformName() != "xcb") return;
    auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!X11 || !X11->connection()) return;
    connection_ = X11->connection();
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (!Screen) {
        connection_ = nullptr;
        return;
    }
    root_ = Screen->root;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TGlobalHotKey::~TGlobalHotKey() {
    Unregister();
    if (connection_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TGlobalHotKey::Register(const THotKey& Key) {
    Unregister();
    if (!connection_ || !Key.Valid()) return false;
    const std::vector<std::uint8_t> Codes = KeyCodesOf(connection_, Key.KeySym);
    if (Codes.empty()) return false;
    std::vector<xcb_void_cookie_t> Cookies;
    for (const std::uint8_t Code : Codes)
        for (const std::uint16_t Mask : GrabModifierMasks(Key.Modifiers))
            Cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, Mask, Code, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
    bool Taken = true;
    // Each cookie is checked even after a failure, so that every error reply is collected and
    // freed.
    for (const xcb_void_cookie_t& C : Cookies)
        if (xcb_generic_error_t* E = xcb_request_check(connection_, C)) {
            Taken = false;  // another client holds the key
            std::free(E);
        }
    // Stored before the result is judged, because Unregister needs them to release the grabs that
    // did succeed when another one failed.
    keyCodes_ = Codes;
    key_ = Key;
    if (!Taken) {
        Unregister();
        return false;
    }
    return true;
}

void TGlobalHotKey::Unregister() {
    if (connection_ && !keyCodes_.empty()) {
        for (const std::uint8_t Code : keyCodes_)
            for (const std::uint16_t Mask : GrabModifierMasks(key_.Modifiers))
                xcb_ungrab_key(connection_, Code, root_, Mask);
        // xcb only queues the ungrab requests; the flush sends them now.
        xcb_flush(connection_);
    }
    keyCodes_.clear();
    key_ = {};
}

bool TGlobalHotKey::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
    if (keyCodes_.empty() || EventType != "xcb_generic_event_t" || !Message) return false;
    const auto* E = static_cast<const xcb_generic_event_t*>(Message);
    // The top bit only marks an event sent through SendEvent, so it is masked off to get the type.
    if ((E->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto* Press = static_cast<const xcb_key_press_event_t*>(Message);
    bool Ours = false;
    for (const std::uint8_t Code : keyCodes_) Ours = Ours || Code == Press->detail;
    if (!Ours || !IsHotKeyPress(key_, key_.KeySym, Press->state)) return false;
    emit Pressed();
    // Answering true keeps Qt from handling the event further.
    return true;
}

}  // namespace tw
