// The URL editor of the project dialog's Address page: a plain-text editor over a project's URL
// text (starting addresses, option lines, comments and macros) that colours it by the lexer of
// ui/shell/url_editor_lexer, marks the lines that run programs or write files, opens completion
// lists as keys are typed and inserts command templates (F12).
#pragma once

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <array>
#include <functional>
#include <vector>

#include "ui/shell/url_editor_lexer.h"

class QCompleter;
class QStringListModel;

namespace tw {

// Colours a document line by line; a marked line gets a tinted background.
class TUrlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TUrlHighlighter(QTextDocument* Document);
    // The format of a token style (the colours and weights of the editor).
    static QTextCharFormat Format(TUrlToken Token);
    // The background of a marked line.
    static QColor MarkColor();
    // Block states: kMarkedLine for a marked line.
    static constexpr int kMarkedLine = 1;

protected:
    void highlightBlock(const QString& Text) override;

private:
    std::vector<TUrlTokenSpan> spans_;
};

class TUrlEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TUrlEditor(QWidget* Parent = nullptr);

    // Whether F12 opens the command list (off in template mode).
    bool CommandsEnabled = true;
    // Set when the last completion list shown was the macro list or the "setdate=" list: a
    // chosen entry then closes the macro with "}".
    bool MacroAutoBrace = false;
    // The completion list open now (None when closed).
    TUrlCompletion OpenList() const { return open_; }
    QCompleter* Completer() const { return completer_; }
    // Inserts a chosen entry of the open list.
    void ChooseCompletion(const QString& Entry);
    // F12: opens the command list on a new line after the caret's line.
    void ShowCommands();
    // Picks a command from the list at a point (tests replace it): the row of UrlCommands() or
    // -1 when the list closed without a choice.
    std::function<int(const QPoint& At)> ChooseCommand;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void OpenCompletion(TUrlCompletion List);

    TUrlHighlighter* highlighter_;
    QCompleter* completer_;
    QStringListModel* model_;
    TUrlCompletion open_ = TUrlCompletion::None;
    int openedAt_ = 0;  // the caret position where the list opened
};

}  // namespace tw
