// TAppMessageHook: the application-wide look at input before it is dispatched, installed once by
// the main window on the application object.
//
// A view's own key wins while the view has the keyboard: a key that a view claims for itself
// (an action with a widget context on the view or one of its ancestors of the focus) and that a
// command of the whole window claims as well would be ambiguous to Qt, which then runs neither.
// The hook gives the key to the view's command instead (F5 in the built-in browser refreshes
// the page instead of starting the selected project; Delete in the queue list aborts its rows
// instead of deleting projects). A widget that takes a key itself (a text field's editing keys)
// keeps it.
//
// F1 opens the online help topic of the nearest widget (from the focus outwards) that carries
// a help context number (the dynamic property "HelpContext", 501 to 599); a number without a
// topic opens nothing.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

class QAction;
class QWidget;

namespace tw {

class TAppMessageHook : public QObject {
    Q_OBJECT
public:
    // Window: the main window whose commands are the whole-window claims.
    explicit TAppMessageHook(QWidget& Window);
    ~TAppMessageHook() override;

    // The command that answers Key while Focus has the keyboard, when a view's own command and a
    // command of the whole window both claim it; null otherwise (Qt decides alone).
    QAction* ViewClaimOverWindow(QWidget* Focus, const QKeySequence& Key) const;

    // Opens a help topic's page (the tests replace it); the window sets it to ShowHelpTopic.
    std::function<void(const std::string& Topic)> ShowTopic;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool WindowClaims(const QKeySequence& Key, const QAction* Except) const;
    bool HelpRequested(QWidget* Focus);

    QWidget& window_;
    bool asking_ = false;
    // The command whose key's override the hook took, for the key press that follows.
    QPointer<QAction> pending_;
    QKeySequence pendingKey_;  // the focus widget is asked whether it takes a key itself
};

// The help context number a widget carries for F1 ("HelpContext"); 0 none.
inline constexpr const char* kHelpContextProperty = "HelpContext";

}  // namespace tw
