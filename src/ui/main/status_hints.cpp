/*
 * Shares the status bar's message area between passing hints and the engine's low-space notice,
 * which wins while its text is not empty. Tick follows that global text, entering or leaving the
 * red state recorded in warningShown_. A click empties the text itself, so the next Tick does not
 * bring the warning back.
 */
#include "ui/main/status_hints.h"

#include <QEvent>
#include <QPalette>
#include <QStatusBar>

#include "store/engine_globals.h"

namespace tw {

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

}  // namespace

TStatusHints::TStatusHints(QStatusBar& Bar, QString Default) : QObject(&Bar), bar_(Bar), default_(std::move(Default)) {
    setObjectName("StatusHints");
    bar_.installEventFilter(this);
}

void TStatusHints::SetDefault(QString Default) { default_ = std::move(Default); }

void TStatusHints::ShowHint(const std::optional<QString>& Text, int TimeoutMs) {
    // Both tests count: a notice may be set before Tick has shown it, or cleared while its red
    // text is still up.
    if (warningShown_ || !Engine().LowSpaceNotice.empty()) return;
    bar_.showMessage(Text ? *Text : default_, Text ? TimeoutMs : 0);
}

void TStatusHints::Tick() {
    const std::string& Notice = Engine().LowSpaceNotice;
    if (Notice.empty()) {
        if (warningShown_) EndWarning();
        return;
    }
    if (!warningShown_) {
        QPalette P = bar_.palette();
        P.setColor(QPalette::WindowText, Qt::red);
        bar_.setPalette(P);
        warningShown_ = true;
    }
    // An unchanged notice is not sent again, while a changed or overwritten one is put back.
    if (bar_.currentMessage() != Q(Notice)) bar_.showMessage(Q(Notice));
}

void TStatusHints::EndWarning() {
    warningShown_ = false;
    // An empty palette drops the red override, so the bar inherits its colours again.
    bar_.setPalette(QPalette());
    bar_.clearMessage();
}

bool TStatusHints::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == &bar_ && Event->type() == QEvent::MouseButtonPress && warningShown_) {
        // A click dismisses the warning, as the engine does once there is room again.
        Engine().LowSpaceNotice.clear();
        Engine().LowSpaceFolder.clear();
        EndWarning();
    }
    return QObject::eventFilter(Watched, Event);
}

}  // namespace tw
