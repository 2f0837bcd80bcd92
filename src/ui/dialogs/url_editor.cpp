// The project dialog's URL editor: colouring, marks, completion lists and command templates.
#include "ui/dialogs/url_editor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>

namespace tw {

namespace {

const QColor kBlack(0, 0, 0), kGrayText(128, 128, 128), kBlue(0, 0, 255), kGreen(0, 128, 0), kNavy(0, 0, 128),
    kPurple(128, 0, 128);

QTextCharFormat MakeFormat(const QColor& Colour, bool Bold) {
    QTextCharFormat F;
    F.setForeground(Colour);
    if (Bold) F.setFontWeight(QFont::Bold);
    return F;
}

std::u16string_view View(const QString& Text) {
    return {reinterpret_cast<const char16_t*>(Text.utf16()), std::size_t(Text.size())};
}

}  // namespace

// ---- Colouring ----------------------------------------------------------------------------------

TUrlHighlighter::TUrlHighlighter(QTextDocument* Document) : QSyntaxHighlighter(Document) {}

QTextCharFormat TUrlHighlighter::Format(TUrlToken Token) {
    switch (Token) {
        case TUrlToken::None:
        case TUrlToken::WhiteSpace: return MakeFormat(kBlack, false);
        case TUrlToken::Comment: return MakeFormat(kGrayText, false);
        case TUrlToken::Macro: return MakeFormat(kBlue, true);
        case TUrlToken::MacroEnum: return MakeFormat(kBlack, true);
        case TUrlToken::MacroDiez: return MakeFormat(kGreen, true);
        case TUrlToken::ResWord: return MakeFormat(kBlack, true);
        case TUrlToken::UrlBody: return MakeFormat(kNavy, false);
        case TUrlToken::Addit: return MakeFormat(kBlue, true);
        case TUrlToken::Protocol: return MakeFormat(kNavy, false);
        case TUrlToken::Server: return MakeFormat(kGreen, false);
        case TUrlToken::UserName: return MakeFormat(kBlue, false);
        case TUrlToken::Question: return MakeFormat(kPurple, false);
        case TUrlToken::Param: return MakeFormat(kBlue, false);
    }
    return {};
}

QColor TUrlHighlighter::MarkColor() { return QColor(255, 221, 221); }

void TUrlHighlighter::highlightBlock(const QString& Text) {
    const bool Marked = IsMarkedUrlLine(Text.left(200).toStdString());
    setCurrentBlockState(Marked ? kMarkedLine : 0);
    if (Marked) {
        QTextCharFormat Back;
        Back.setBackground(MarkColor());
        setFormat(0, int(Text.size()), Back);
    }
    LexUrlEditorLine(View(Text), spans_);
    for (const TUrlTokenSpan& S : spans_) {
        if (S.Token == TUrlToken::None || S.Token == TUrlToken::WhiteSpace) continue;
        QTextCharFormat F = Format(S.Token);
        if (Marked) F.setBackground(MarkColor());
        setFormat(S.Start, S.Length, F);
    }
}

// ---- The editor ---------------------------------------------------------------------------------

TUrlEditor::TUrlEditor(QWidget* Parent) : QPlainTextEdit(Parent) {
    highlighter_ = new TUrlHighlighter(document());
    model_ = new QStringListModel(this);
    completer_ = new QCompleter(model_, this);
    completer_->setWidget(this);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setMaxVisibleItems(12);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &TUrlEditor::ChooseCompletion);
    ChooseCommand = [this](const QPoint& At) {
        QMenu Menu(this);
        Menu.setObjectName("pmCommands");
        int Row = 0;
        for (const TUrlCommand& C : UrlCommands())
            Menu.addAction(QString::fromUtf8(C.Name) + "\t" + QString::fromUtf8(C.Description).trimmed())
                ->setData(Row++);
        QAction* Chosen = Menu.exec(At);
        return Chosen ? Chosen->data().toInt() : -1;
    };
}

void TUrlEditor::OpenCompletion(TUrlCompletion List) {
    QStringList Entries;
    for (const char* E : UrlCompletionEntries(List)) Entries << QString::fromUtf8(E);
    model_->setStringList(Entries);
    MacroAutoBrace = CompletionClosesMacro(List);
    open_ = List;
    openedAt_ = textCursor().position();
    completer_->setCompletionPrefix({});
    QRect Rect = cursorRect();
    Rect.setWidth(completer_->popup()->sizeHintForColumn(0) + completer_->popup()->verticalScrollBar()->sizeHint().width());
    completer_->complete(Rect);
    completer_->popup()->setCurrentIndex(completer_->completionModel()->index(0, 0));
}

void TUrlEditor::ChooseCompletion(const QString& Entry) {
    // What was typed since the list opened (it filtered the list) gives way to the entry.
    QTextCursor C = textCursor();
    if (C.position() >= openedAt_ && C.block() == document()->findBlock(openedAt_))
        C.setPosition(openedAt_, QTextCursor::KeepAnchor);
    C.insertText(QString::fromStdString(UrlCompletionText(Entry.toStdString(), MacroAutoBrace)));
    setTextCursor(C);
    completer_->popup()->hide();
    open_ = TUrlCompletion::None;
}

void TUrlEditor::keyPressEvent(QKeyEvent* Event) {
    const bool Open = completer_->popup()->isVisible();
    if (Open) {
        switch (Event->key()) {
            case Qt::Key_Enter:
            case Qt::Key_Return:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab: Event->ignore(); return;  // the list takes them
            default: break;
        }
    }
    if (Event->key() == Qt::Key_F12 && Event->modifiers() == Qt::NoModifier) {
        ShowCommands();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
    if (Event->text().isEmpty()) return;
    const QTextCursor C = textCursor();
    const TUrlCompletion List = UrlCompletionFor(View(C.block().text()), std::size_t(C.positionInBlock()));
    if (List != TUrlCompletion::None) {
        OpenCompletion(List);
    } else if (Open) {
        // Typing on filters the list; leaving the place where it opened closes it.
        if (C.position() < openedAt_ || C.block() != document()->findBlock(openedAt_)) {
            completer_->popup()->hide();
            open_ = TUrlCompletion::None;
            return;
        }
        QTextCursor Typed = C;
        Typed.setPosition(openedAt_, QTextCursor::KeepAnchor);
        completer_->setCompletionPrefix(Typed.selectedText());
        completer_->popup()->setCurrentIndex(completer_->completionModel()->index(0, 0));
    }
}

void TUrlEditor::ShowCommands() {
    if (!CommandsEnabled) return;
    setFocus();
    QTextDocument* Doc = document();
    const int Line = textCursor().blockNumber();
    // The command goes on a new line after the caret's line (on the caret's line when that is
    // empty), with an empty line before the next text.
    int Inserted = 0;
    auto InsertAfterLine = [Doc, Line, &Inserted] {
        QTextCursor C(Doc->findBlockByNumber(Line));
        C.movePosition(QTextCursor::EndOfBlock);
        C.insertBlock();
        ++Inserted;
    };
    const bool LineEmpty = Doc->findBlockByNumber(Line).text().isEmpty();
    if (!LineEmpty) {
        InsertAfterLine();
        const QTextBlock Two = Doc->findBlockByNumber(Line + 2);
        if (Two.isValid() && !Two.text().isEmpty()) InsertAfterLine();
    }
    const int Target = LineEmpty ? Line : Line + 1;
    QTextCursor C(Doc->findBlockByNumber(Target));
    setTextCursor(C);
    const int Row = ChooseCommand(viewport()->mapToGlobal(cursorRect().bottomLeft()));
    const auto Commands = UrlCommands();
    if (Row >= 0 && std::size_t(Row) < Commands.size()) {
        C = QTextCursor(Doc->findBlockByNumber(Target));
        C.insertText(QString::fromUtf8(Commands[std::size_t(Row)].Text));
        setTextCursor(C);
    }
    // The empty lines made for the list that are still empty go again.
    for (; Inserted > 0; --Inserted) {
        const QTextBlock Next = Doc->findBlockByNumber(Line + 1);
        if (!Next.isValid() || !Next.text().isEmpty()) break;
        QTextCursor D(Doc->findBlockByNumber(Line));
        D.movePosition(QTextCursor::EndOfBlock);
        D.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        D.removeSelectedText();
    }
}

}  // namespace tw
