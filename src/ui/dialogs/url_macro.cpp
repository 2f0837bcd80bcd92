// The macro dialogs of the URL Macros page and the fitted preview of an expansion.
#include "ui/dialogs/url_macro.h"

#include <QCheckBox>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/datetime.h"
#include "foundation/string_list.h"
#include "foundation/url_macros.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/project_props.h"

namespace tw {

namespace {

// The value a field takes when it holds no number; typed itself it counts as no number too.
constexpr std::int32_t kNoNumber = -999999999;
// The preview label's width: the preview is fitted to it, so it does not follow the dialog.
constexpr int kSampleWidth = 320;

constexpr const char* kDateMacros[] = {
    "{:day} - the current day number (1 - 31)",
    "{:0day} - the current day with a leading zero, when necessary (01 - 31)",
    "{:shortday} - the day as an abbreviation (Sun-Sat)",
    "{:longday} - the day as a full name (Sunday-Saturday)",
    "{:month} - the current month as a number without a leading zero (1-12)",
    "{:0month} - the month as a number with a leading zero (01-12)",
    "{:shortmonth} - the month as an abbreviation (Jan-Dec)",
    "{:longmonth} - the month as a full name (January-December)",
    "{:year} - the current year as a two-digit number (00-99)",
    "{:longyear} - the year as a four-digit number (0000-9999)",
    "{:hour} - the current hour without a leading zero (0-23)",
    "{:0hour} - the hour with a leading zero (00-23)",
    "{:minute} - the current minute without a leading zero (0-59)",
    "{:0minute} - the minute with a leading zero (00-59)",
};

QLineEdit* NamedEdit(const char* Name, const QString& Text, QWidget* Parent) {
    auto* E = new QLineEdit(Text, Parent);
    E->setObjectName(Name);
    return E;
}

// "Result: " and the fixed-width preview label on one row.
QLabel* AddSampleRow(QWidget& Dialog, QVBoxLayout& Main) {
    auto* Row = new QHBoxLayout;
    Row->addWidget(new QLabel("Result: ", &Dialog));
    auto* Sample = new QLabel(&Dialog);
    Sample->setObjectName("lblSample");
    Sample->setFixedWidth(kSampleWidth);
    Row->addWidget(Sample);
    Row->addStretch(1);
    Main.addLayout(Row);
    return Sample;
}

// The macro dialogs' foot: the sample edit, the preview row, and Insert and Cancel.
struct TMacroFoot {
    QLineEdit* Sample;
    QLabel* Preview;
};
TMacroFoot AddMacroFoot(QDialog& Dialog, QVBoxLayout& Main) {
    QLineEdit* Sample = NamedEdit("edtSample", {}, &Dialog);
    Main.addWidget(Sample);
    QLabel* Preview = AddSampleRow(Dialog, Main);
    const auto [Ok, Cancel] = AddOkCancelRow(Dialog, Main);
    Ok->setText("Insert");
    QObject::connect(Ok, &QPushButton::clicked, &Dialog, &QDialog::accept);
    QObject::connect(Cancel, &QPushButton::clicked, &Dialog, &QDialog::reject);
    return {Sample, Preview};
}

}  // namespace

void ExpandMacroPreview(const QString& Text, TStringList& Results) {
    Results.Clear();
    TStringList Variables;
    UrlMacroSources Sources;
    Sources.limits.maxResults = kMacroPreviewResults;
    std::string Expanded;
    ExpandUrlMacros(Text.toStdString(), true, &Results, nullptr, Now(), {}, Variables, Sources, Expanded);
}

QString MacroSampleText(const TStringList& List, const QFontMetrics& Metrics, int Width) {
    // Every entry takes at least its comma: a list longer than the width never fits whole, and
    // its comma text need not be built.
    if (List.Count() <= Width + 1) {
        const QString All = QString::fromStdString(List.CommaText());
        if (Metrics.horizontalAdvance(All) <= Width) return All;
    }
    const int Count = List.Count();
    QString Head, Tail, Shown;
    for (int I = 0;; ++I) {
        const QString Candidate = Head + " ... " + Tail;
        if (Metrics.horizontalAdvance(Candidate) >= Width || I > Count / 2) break;
        Shown = Candidate;
        if (I >= Count) break;  // nothing left to add (an empty list)
        if (!Head.isEmpty()) Head += ",";
        Head += QString::fromStdString(List[I]);
        if (!Tail.isEmpty()) Tail.prepend(",");
        Tail.prepend(QString::fromStdString(List[Count - 1 - I]));
    }
    return Shown.isEmpty() ? QString(" ... ") : Shown;
}

void ShowMacroSample(const TStringList& List, QLabel& Label) {
    Label.setText(MacroSampleText(List, Label.fontMetrics(), Label.width()));
}

QString CustomNumberMacro(const QString& From, const QString& To, const QString& Step, bool LeadZero, bool* Valid) {
    if (Valid) *Valid = false;
    const std::int32_t F = PropNumber(From, kNoNumber);
    if (F == kNoNumber) return "Incorrect \"From\" value.";
    if (PropNumber(To, kNoNumber) == kNoNumber) return "Incorrect \"To\" value.";
    const std::int32_t S = PropNumber(Step, kNoNumber);
    if (S == kNoNumber) return "Incorrect \"Step\" value.";
    if (Valid) *Valid = true;
    const QString First = LeadZero ? QString::fromStdString(ZeroPadLeft(std::to_string(F), int(To.size()))) : From;
    return S == 1 ? QString("{:%1..%2}").arg(First, To) : QString("{:%1..%2|%3}").arg(First, To, Step);
}

// ---- TdlgCustNum --------------------------------------------------------------------------------

TdlgCustNum::TdlgCustNum(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgCustNum");
    setWindowTitle("Insert numberic macro");
    auto* Main = new QVBoxLayout(this);
    auto* Row = new QHBoxLayout;
    edtFrom_ = NamedEdit("edtFrom", "1", this);
    edtTo_ = NamedEdit("edtTo", "10", this);
    edtStep_ = NamedEdit("edtStep", "1", this);
    for (auto [Caption, Edit] : {std::pair{"&From:", edtFrom_}, {"&To:", edtTo_}, {"&Step:", edtStep_}}) {
        auto* L = new QLabel(Caption, this);
        L->setBuddy(Edit);
        Row->addWidget(L);
        Row->addWidget(Edit);
    }
    Main->addLayout(Row);
    cbLeadZero_ = new QCheckBox("Add leading zero", this);
    cbLeadZero_->setObjectName("cbLeadZero");
    Main->addWidget(cbLeadZero_);
    const TMacroFoot Foot = AddMacroFoot(*this, *Main);
    edtSample_ = Foot.Sample;
    lblSample_ = Foot.Preview;
    for (QLineEdit* E : {edtFrom_, edtTo_, edtStep_}) connect(E, &QLineEdit::textChanged, this, &TdlgCustNum::Recompute);
    connect(cbLeadZero_, &QCheckBox::toggled, this, &TdlgCustNum::Recompute);
    Recompute();
}

QString TdlgCustNum::Sample() const { return edtSample_->text(); }

void TdlgCustNum::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    Recompute();
}

void TdlgCustNum::Recompute() {
    bool Valid = false;
    const QString Macro =
        CustomNumberMacro(edtFrom_->text(), edtTo_->text(), edtStep_->text(), cbLeadZero_->isChecked(), &Valid);
    edtSample_->setText(Macro);
    // Invalid input leaves the preview as it was.
    if (!Valid) return;
    TStringList Results;
    ExpandMacroPreview(Macro, Results);
    ShowMacroSample(Results, *lblSample_);
}

// ---- TdlgCustDate -------------------------------------------------------------------------------

TdlgCustDate::TdlgCustDate(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgCustDate");
    setWindowTitle("Date macro");
    auto* Main = new QVBoxLayout(this);
    auto* Hint = new QLabel(
        "Use the button list below to insert the necessary date-time macro. You can use it several times to "
        "create the sequence of macros.",
        this);
    Hint->setObjectName("lblHint");
    Hint->setWordWrap(true);
    Main->addWidget(Hint);
    auto* Insert = new QPushButton("Insert Macro", this);
    Insert->setObjectName("btnInsert");
    Insert->setAutoDefault(false);
    auto* Row = new QHBoxLayout;
    Row->addWidget(Insert);
    Row->addStretch(1);
    Main->addLayout(Row);
    pmMacro_ = new QMenu(this);
    pmMacro_->setObjectName("pmMacro");
    for (const char* Caption : kDateMacros) {
        QAction* A = pmMacro_->addAction(Caption);
        connect(A, &QAction::triggered, this, [this, A] { InsertMacroFromCaption(A->text()); });
    }
    const TMacroFoot Foot = AddMacroFoot(*this, *Main);
    edtSample_ = Foot.Sample;
    lblSample_ = Foot.Preview;
    // From the keyboard the menu opens below the button, not at a mouse left elsewhere.
    connect(Insert, &QPushButton::clicked, this, [this, Insert] {
        const QPoint At = Insert->underMouse() ? QCursor::pos() : Insert->mapToGlobal(QPoint(0, Insert->height()));
        pmMacro_->popup(At);
    });
    connect(edtSample_, &QLineEdit::textChanged, this, [this](const QString& Text) {
        TStringList Results;
        ExpandMacroPreview(Text, Results);
        ShowMacroSample(Results, *lblSample_);
    });
}

QString TdlgCustDate::Sample() const { return edtSample_->text(); }

void TdlgCustDate::InsertMacroFromCaption(const QString& Caption) {
    const qsizetype End = Caption.indexOf('}');
    if (End < 0) return;
    edtSample_->insert(Caption.left(End + 1));
    edtSample_->setFocus();
}

}  // namespace tw
