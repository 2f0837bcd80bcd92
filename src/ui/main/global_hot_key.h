// TGlobalHotKey: the program-wide key that hides and shows the main window ("HideKey"), grabbed
// on the X server's root window, so it answers whichever program has the keyboard. Under
// Wayland (no global grabs for clients) and without an X connection nothing is grabbed and
// Register answers false. A key another client holds already is not grabbed either.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <vector>

#include "ui/shell/hot_key.h"

struct xcb_connection_t;

namespace tw {

class TGlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TGlobalHotKey(QObject* Parent = nullptr);
    ~TGlobalHotKey() override;

    // Grabs Key (the one grabbed before is let go first); true when the server took it.
    bool Register(const THotKey& Key);
    void Unregister();
    bool Registered() const { return !keyCodes_.empty(); }

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

signals:
    // The key was pressed (once per press; auto-repeat gives further presses).
    void Pressed();

private:
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    THotKey key_;
    std::vector<std::uint8_t> keyCodes_;
};

}  // namespace tw
