// The URL Macros page of the Project Properties dialog: one line of the URL text, taken from the
// line at the URL editor's caret when the page is entered, built with the insert buttons and
// the two macro dialogs, tested into a list and written back into the URL text.
#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "foundation/datetime.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/dialogs/project_props.h"
#include "ui/dialogs/url_macro.h"

namespace tw {

namespace {

// The rows of the results list, asked for as they are shown; a row beyond the results is empty.
class TMacroResultsModel : public QAbstractListModel {
public:
    TMacroResultsModel(const TStringList& Results, QObject* Parent) : QAbstractListModel(Parent), results_(Results) {}
    void SetRowCount(int Rows) {
        beginResetModel();
        rows_ = Rows;
        endResetModel();
    }
    int rowCount(const QModelIndex& Parent = {}) const override { return Parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& Index, int Role) const override {
        if (Role != Qt::DisplayRole || Index.row() >= results_.Count()) return {};
        return QString::fromStdString(results_[Index.row()]);
    }

private:
    const TStringList& results_;
    int rows_ = 0;
};

// The line of the URL editor the caret is on, or -1 when the caret stands after the last line
// (an empty text, or the empty end after a final line break).
int CaretLine(const QPlainTextEdit& Editor) {
    const QTextDocument* Doc = Editor.document();
    int Lines = Doc->blockCount();
    if (Doc->lastBlock().text().isEmpty()) --Lines;
    const int Line = Editor.textCursor().blockNumber();
    return Line < Lines ? Line : -1;
}

struct TInsertButton {
    const char* Name;
    const char* Text;
};
constexpr TInsertButton kInsertButtons[] = {
    {"btn0", "{:0..9}"},
    {"btn00", "{:00..99}"},
    {"btn000", "{:000..999}"},
    {"btnAZ", "{:A..Z}"},
    {"btnABCD", "{:AB,CD,EF}"},
    {"btnCurDate", "{:day}"},
    {"btnWeekdays", "{:shortday}"},
    {"btnMonths", "{:shortmonth}"},
    {"btnYesterday", "{:setdate=date-1}{:0day}-{:0month}-{:longyear}"},
    {"btnTomorrow", "{:setdate=date+1}{:0day}-{:0month}-{:longyear}"},
};

}  // namespace

void TdlgProp::ConnectMacroPage() {
    auto* List = Control<QListView>("lvTestResults");
    List->setModel(new TMacroResultsModel(macroResults_, List));
    for (const TInsertButton& B : kInsertButtons)
        connect(Control<QPushButton>(B.Name), &QPushButton::clicked, this,
                [this, Text = QString(B.Text)] { InsertMacroText(Text); });
    AskNumberMacro = [this] {
        TdlgCustNum D(this);
        return D.exec() == QDialog::Accepted ? D.Sample() : QString();
    };
    AskDateMacro = [this] {
        TdlgCustDate D(this);
        return D.exec() == QDialog::Accepted ? D.Sample() : QString();
    };
    connect(Control<QPushButton>("btnCustNum"), &QPushButton::clicked, this, [this] {
        if (const QString T = AskNumberMacro(); !T.isEmpty()) InsertMacroText(T);
    });
    connect(Control<QPushButton>("btnCustDate"), &QPushButton::clicked, this, [this] {
        if (const QString T = AskDateMacro(); !T.isEmpty()) InsertMacroText(T);
    });
    connect(Control<QPushButton>("btnTest"), &QPushButton::clicked, this, &TdlgProp::TestMacro);
}

void TdlgProp::InsertMacroText(const QString& Text) {
    auto* E = Control<QLineEdit>("edtMacro");
    E->insert(Text);  // replaces the selection; the caret ends after the text, nothing selected
    E->setFocus();
}

void TdlgProp::EnterMacroPage() {
    auto* E = Control<QLineEdit>("edtMacro");
    const int Line = CaretLine(*urls_);
    E->setText(Line >= 0 ? urls_->document()->findBlockByNumber(Line).text() : QString("http://"));
    E->end(false);
    macroPending_ = true;
}

void TdlgProp::WriteBackMacro() {
    const QString Text = Control<QLineEdit>("edtMacro")->text();
    const int Line = CaretLine(*urls_);
    QTextCursor C(urls_->document());
    if (Line >= 0) {
        const QTextBlock Block = urls_->document()->findBlockByNumber(Line);
        if (Block.text() == Text) return;
        C.setPosition(Block.position());
        C.setPosition(Block.position() + Block.length() - 1, QTextCursor::KeepAnchor);
        C.insertText(Text);
    } else {
        C.movePosition(QTextCursor::End);
        if (!urls_->document()->isEmpty() && !urls_->document()->lastBlock().text().isEmpty()) C.insertText("\n");
        C.insertText(Text);
    }
}

void TdlgProp::TestMacro() {
    macroResults_.Clear();
    std::string Expanded;
    ExpandProjectMacros(*edited_, Control<QLineEdit>("edtMacro")->text().toStdString(), true, Expanded, {}, Now(), 0,
                        &macroResults_);
    auto* List = Control<QListView>("lvTestResults");
    static_cast<TMacroResultsModel*>(List->model())->SetRowCount(macroResults_.Count());
}

}  // namespace tw
