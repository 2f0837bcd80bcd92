/*
 * Both power actions end in CallManager, which makes one D-Bus call to logind's manager and turns
 * a missing bus or an error reply into false with a text in Error.
 */
#include "ui/main/power_logind.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace tw {

namespace {

// The call blocks its thread for at most 25 seconds; a timeout then arrives as an error reply and
// is reported like a refusal.
constexpr int kCallTimeoutMs = 25000;

bool CallManager(const char* Method, std::string& Error) {
    QDBusConnection Bus = QDBusConnection::systemBus();
    if (!Bus.isConnected()) {
        Error = "no system bus: " + Bus.lastError().message().toStdString();
        return false;
    }
    QDBusMessage Call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", Method);
    Call << false;  // interactive: no authentication dialog
    const QDBusMessage Reply = Bus.call(Call, QDBus::Block, kCallTimeoutMs);
    if (Reply.type() == QDBusMessage::ErrorMessage) {
        Error = std::string(Method) + " was refused: " + Reply.errorMessage().toStdString();
        return false;
    }
    return true;
}

}  // namespace

bool TLogindPowerActions::PowerOff(std::string& Error) { return CallManager("PowerOff", Error); }

bool TLogindPowerActions::Hibernate(std::string& Error) { return CallManager("Hibernate", Error); }

}  // namespace tw
