// The splash window the program shows while its main window is being made, and the hidden tip
// form through which language files translate the tips (ui/shell/tips_text.h).
//
// The splash (TdlgSplash) has no border, a black picture of 439 x 248 and a white status line;
// it stays on top, is placed by SplashTopLeft (ui/main/view_rules.h) and lives from ShowSplash
// until the main window's first one-second tick (CloseSplash). CurrentSplash names it while it
// exists; it is cleared under its own lock. Main thread, but for that reference.
#pragma once

#include <QSplashScreen>
#include <QWidget>
#include <string>

class QListWidget;

namespace tw {

class TdlgSplash : public QSplashScreen {
    Q_OBJECT
public:
    // Version: the program's version text, shown under the name.
    explicit TdlgSplash(const QString& Version);
    ~TdlgSplash() override;
    // Shows Text in the status line and paints it at once.
    void SetState(const QString& Text);
    QString State() const { return state_; }

private:
    QString state_;
};

// The splash window while it exists, else null.
TdlgSplash* CurrentSplash();
// Whether a start shows the splash: not with "/nosplash", nor when the settings hold "Splash
// Window" switched off.
bool SplashWanted(bool NoSplashSwitch);
// Makes, places, shows and paints the splash window and publishes it in CurrentSplash.
TdlgSplash* ShowSplash(const QString& Version);
// A start-up status text on the splash window; nothing without one.
void SetSplashText(const QString& Text);
// Closes and frees the splash window (nothing without one).
void CloseSplash();

// The hidden form that carries the tips for language files: its list "Box" holds one tip per
// item. It is never shown; it exists while a language file is applied or the language
// template is written.
class TTipForm : public QWidget {
    Q_OBJECT
public:
    // Text: tips one per line (TipsText's form).
    explicit TTipForm(const std::string& Text);
    // The items of Box as TipsText's form.
    std::string Text() const;
    QListWidget* Box() const { return box_; }

private:
    QListWidget* box_ = nullptr;
};

// Loads a language file (full path) into every open window and the tip form, and takes the tips
// it translated; tips the file leaves alone are the built-in English ones. Answers whether the
// file was read.
bool LoadLanguageWithTips(const std::string& FileName);

}  // namespace tw
