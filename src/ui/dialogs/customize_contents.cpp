// The contents-page template dialog.
#include "ui/dialogs/customize_contents.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {

// Edits the contents-page templates as plain text and converts between their CR LF line ends and
// the LF used by the text boxes. The constructor builds the controls from the table, finds the
// ones it needs by name and then loads the user's templates through Show. Both loading and Reset
// go through Show, which only fills the boxes; the user's templates change when btnOKClick
// converts the three texts back and stores them together.
std::string MemoTextToTemplate(const QString& Text) {
    std::string S = Text.toStdString();
    if (S.empty()) return S;
    // Just one final break is dropped, because the loop ends the last line itself: "a\nb" and
    // "a\nb\n" both become "a\r\nb\r\n", while a further blank line at the end survives.
    if (S.back() == '\n') S.pop_back();
    std::string Out;
    std::size_t Start = 0;
    while (true) {
        const std::size_t End = S.find('\n', Start);
        Out += S.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        Out += "\r\n";
        // Tested after the CR LF is added, so the last line gets its line end too.
        if (End == std::string::npos) break;
        Start = End + 1;
    }
    return Out;
}

// Undoes MemoTextToTemplate: "a\r\nb\r\n" becomes "a\nb". The final break is removed so that the
// box does not show an extra empty line.
QString TemplateToMemoText(const std::string& Template) {
    QString T = QString::fromStdString(Template);
    T.replace("\r\n", "\n");
    if (T.endsWith('\n')) T.chop(1);
    return T;
}

TdlgCustomizeContents::TdlgCustomizeContents(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle("Customize Contents file");
    auto* Layout = new QVBoxLayout(this);
    auto* Buttons = new QHBoxLayout;
    // The latest label waits here to become the buddy of the next memo, so that its & shortcut
    // moves the focus into that memo. Table order therefore matters: a label must come before its
    // memo.
    QLabel* PendingLabel = nullptr;
    for (const TDialogControl& C : kCustomizeContentsControls) {
        QWidget* W = nullptr;
        switch (C.Kind) {
            case TControlKind::Label: {
                auto* L = new QLabel(C.Caption, this);
                L->setWordWrap(true);
                PendingLabel = L;
                W = L;
                break;
            }
            case TControlKind::Memo: {
                auto* M = new QPlainTextEdit(this);
                // Tab leaves the memo instead of typing a tab character, so the keyboard can reach
                // the other controls.
                M->setTabChangesFocus(true);
                if (PendingLabel) PendingLabel->setBuddy(M);
                W = M;
                break;
            }
            case TControlKind::Button: {
                auto* B = new QPushButton(C.Caption, this);
                B->setObjectName(C.Name);
                Buttons->addWidget(B);
                // Buttons skip the common steps below, since they belong in the horizontal row and
                // not in the column.
                continue;
            }
            default: continue;
        }
        W->setObjectName(C.Name);
        Layout->addWidget(W);
    }
    Layout->addLayout(Buttons);
    // The lookups go by object name and the results are used without a null test, so these names
    // must stay the same as those in kCustomizeContentsControls.
    meHeader_ = findChild<QPlainTextEdit*>("meHeader");
    meBody_ = findChild<QPlainTextEdit*>("meBody");
    meEnding_ = findChild<QPlainTextEdit*>("meEnding");
    auto* Ok = findChild<QPushButton*>("btnOK");
    Ok->setDefault(true);
    connect(Ok, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, &QDialog::reject);
    connect(findChild<QPushButton*>("Button1"), &QPushButton::clicked, this, [this] { Button1Click(); });
    // Has to come after the memo pointers are set, because Show writes through them.
    FormCreate();
}

void TdlgCustomizeContents::Show(const TContentsTemplates& T) {
    meHeader_->setPlainText(TemplateToMemoText(T.Header));
    meBody_->setPlainText(TemplateToMemoText(T.Body));
    meEnding_->setPlainText(TemplateToMemoText(T.Ending));
}

void TdlgCustomizeContents::FormCreate() { Show(UserContentsTemplates()); }

void TdlgCustomizeContents::btnOKClick() {
    TContentsTemplates T;
    T.Header = MemoTextToTemplate(meHeader_->toPlainText());
    T.Body = MemoTextToTemplate(meBody_->toPlainText());
    T.Ending = MemoTextToTemplate(meEnding_->toPlainText());
    SetUserContentsTemplates(T);
    accept();
}

// The user's stored templates stay as they were until OK, so Cancel after a reset still keeps
// them.
void TdlgCustomizeContents::Button1Click() { Show(DefaultContentsTemplates()); }

}  // namespace tw
