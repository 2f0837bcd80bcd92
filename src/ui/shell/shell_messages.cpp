/*
 * Carries messages from any thread to one handler through Qt's event queue. PostShellMessage
 * queues to the installed receiver's object, and the handler runs later in the thread that object
 * lives in. One mutex guards the installed pointer.
 */
#include "ui/shell/shell_messages.h"

#include <QCoreApplication>
#include <QObject>
#include <mutex>

namespace tw {

namespace {

class ReceiverObject : public QObject {
public:
    explicit ReceiverObject(std::function<void(TShellMessage&)> Handler) : handler_(std::move(Handler)) {}
    bool event(QEvent* E) override {
        // The type check is what makes the downcast below valid.
        if (E->type() != TShellMessage::EventType()) return QObject::event(E);
        if (handler_) handler_(static_cast<TShellMessage&>(*E));
        return true;
    }

private:
    std::function<void(TShellMessage&)> handler_;
};

std::mutex& ReceiverLock() {
    static std::mutex M;
    return M;
}

TShellMessageReceiver*& Installed() {
    static TShellMessageReceiver* R = nullptr;
    return R;
}

}  // namespace

QEvent::Type TShellMessage::EventType() {
    static const QEvent::Type T = QEvent::Type(QEvent::registerEventType());
    return T;
}

bool PostShellMessage(std::unique_ptr<TShellMessage> Message) {
    // Held across postEvent, so the destructor cannot delete the target object midway.
    std::lock_guard<std::mutex> Lock(ReceiverLock());
    TShellMessageReceiver* R = Installed();
    // The message is destroyed here, undelivered.
    if (!R) return false;
    // Qt owns the event from here and deletes it after delivery, or with the receiver.
    QCoreApplication::postEvent(R->Object(), Message.release());
    return true;
}

void InstallShellMessageReceiver(TShellMessageReceiver* Receiver) {
    std::lock_guard<std::mutex> Lock(ReceiverLock());
    Installed() = Receiver;
}

TShellMessageReceiver::TShellMessageReceiver(std::function<void(TShellMessage&)> Handler)
    : object_(new ReceiverObject(std::move(Handler))) {}

TShellMessageReceiver::~TShellMessageReceiver() {
    {
        std::lock_guard<std::mutex> Lock(ReceiverLock());
        // A receiver already replaced leaves its successor installed.
        if (Installed() == this) Installed() = nullptr;
    }
    delete object_;  // messages still queued for it go with it, payloads included
}

TGaugeAction GaugeActionOf(std::int64_t Param) {
    // Tested before the sign, so a negative hide value would still hide; 0 gives Set.
    if (Param == kGaugeHide) return TGaugeAction::Hide;
    if (Param < 0) return TGaugeAction::Nothing;
    return TGaugeAction::Set;
}

}  // namespace tw
