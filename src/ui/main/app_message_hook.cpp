#include "ui/main/app_message_hook.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

#include "ui/shell/help_topics.h"

namespace tw {

namespace {

QKeySequence SequenceOf(const QKeyEvent& E) {
    const int Key = E.key();
    if (Key == 0 || Key == Qt::Key_unknown || Key == Qt::Key_Shift || Key == Qt::Key_Control ||
        Key == Qt::Key_Alt || Key == Qt::Key_Meta)
        return {};
    return QKeySequence(QKeyCombination(E.modifiers() & ~Qt::KeypadModifier, Qt::Key(Key)));
}

bool Claims(const QAction& A, const QKeySequence& Key) {
    if (!A.isEnabled()) return false;
    for (const QKeySequence& K : A.shortcuts())
        if (K == Key) return true;
    return false;
}

}  // namespace

TAppMessageHook::TAppMessageHook(QWidget& Window) : QObject(&Window), window_(Window) {
    setObjectName("AppMessageHook");
    qApp->installEventFilter(this);
}

TAppMessageHook::~TAppMessageHook() {
    if (qApp) qApp->removeEventFilter(this);
}

bool TAppMessageHook::WindowClaims(const QKeySequence& Key, const QAction* Except) const {
    for (const QAction* A : window_.findChildren<QAction*>()) {
        if (A == Except || !Claims(*A, Key)) continue;
        const Qt::ShortcutContext C = A->shortcutContext();
        if (C != Qt::WindowShortcut && C != Qt::ApplicationShortcut) continue;
        // A command answers only when it is placed somewhere: on a widget or in a menu.
        if (!A->associatedObjects().isEmpty()) return true;
    }
    return false;
}

QAction* TAppMessageHook::ViewClaimOverWindow(QWidget* Focus, const QKeySequence& Key) const {
    if (!Focus || Key.isEmpty() || Focus->window() != &window_) return nullptr;
    for (QWidget* W = Focus; W && W != &window_; W = W->parentWidget()) {
        for (QAction* A : W->actions()) {
            if (!Claims(*A, Key)) continue;
            const Qt::ShortcutContext C = A->shortcutContext();
            const bool Answers = C == Qt::WidgetWithChildrenShortcut || (C == Qt::WidgetShortcut && W == Focus);
            if (Answers) return WindowClaims(Key, A) ? A : nullptr;
        }
    }
    return nullptr;
}

bool TAppMessageHook::HelpRequested(QWidget* Focus) {
    for (QWidget* W = Focus; W; W = W->parentWidget()) {
        const int Context = W->property(kHelpContextProperty).toInt();
        if (Context == 0) continue;
        const std::string_view Topic = HelpTopicOfContext(Context);
        if (!Topic.empty() && ShowTopic) ShowTopic(std::string(Topic));
        return true;
    }
    return false;
}

bool TAppMessageHook::eventFilter(QObject* Watched, QEvent* Event) {
    const QEvent::Type T = Event->type();
    if (T != QEvent::ShortcutOverride && T != QEvent::KeyPress) return false;
    // Each key event travels from the focus widget up to the window: look at it once. Watched
    // is only compared: the web engine's own items, built without type information, get key
    // events too, and no call may be made on them as objects of ours.
    QWidget* Focus = QApplication::focusWidget();
    if (!Focus || static_cast<QObject*>(Focus) != Watched) return false;
    auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() == Qt::Key_F1 && Key->modifiers() == Qt::NoModifier && Focus->window() == &window_) {
        if (T == QEvent::ShortcutOverride) return false;
        return HelpRequested(Focus);
    }
    if (asking_) return false;
    if (T == QEvent::KeyPress) {
        // Only the key press whose override this hook took.
        QAction* View = pending_;
        const QKeySequence Seq = SequenceOf(*Key);
        pending_ = nullptr;
        if (!View || Seq != pendingKey_) return false;
        View->trigger();
        return true;
    }
    pending_ = nullptr;
    QAction* View = ViewClaimOverWindow(Focus, SequenceOf(*Key));
    if (!View) return false;
    // A widget that takes the key itself (a text field's editing keys) keeps it.
    QKeyEvent Ask(QEvent::ShortcutOverride, Key->key(), Key->modifiers(), Key->text(), Key->isAutoRepeat(),
                  ushort(Key->count()));
    Ask.ignore();
    asking_ = true;
    QCoreApplication::sendEvent(Focus, &Ask);
    asking_ = false;
    if (Ask.isAccepted()) return false;
    // The key comes to the focus as a key press instead of going to the shortcut map.
    pending_ = View;
    pendingKey_ = SequenceOf(*Key);
    Key->accept();
    return true;
}

}  // namespace tw
