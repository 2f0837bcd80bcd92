// The Properties Summary dialog.
#include "ui/dialogs/props_summary.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "store/project.h"
#include "store/project_describe.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/shell/project_commands.h"

namespace tw {

// Project is held as a raw pointer and not owned, so it has to outlive the dialog. The null check
// is repeated in each method that uses it.
TdlgProjectSummary::TdlgProjectSummary(TDClass* Project, QWidget* Parent) : QDialog(Parent), project_(Project) {
    setObjectName("dlgProjectSummary");
    setWindowTitle("Properties Summary");
    auto* Main = new QVBoxLayout(this);
    auto* Scroll = new QScrollArea(this);
    Scroll->setWidgetResizable(true);
    summary_ = new QLabel(Scroll);
    summary_->setObjectName("reSummary");
    summary_->setTextFormat(Qt::RichText);
    summary_->setWordWrap(true);
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summary_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Activated links must come back through linkActivated. If QLabel opened them itself, it would
    // not emit that signal and LinkActivated would never run.
    summary_->setOpenExternalLinks(false);
    summary_->setMargin(8);
    Scroll->setWidget(summary_);
    Main->addWidget(Scroll, 1);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    auto* Copy = new QPushButton("Cop&y", this);
    Copy->setObjectName("btnCopy");
    auto* Close = new QPushButton("Close", this);
    Close->setObjectName("btnClose");
    Close->setDefault(true);
    Buttons->addWidget(Copy);
    Buttons->addWidget(Close);
    Main->addLayout(Buttons);
    connect(summary_, &QLabel::linkActivated, this, &TdlgProjectSummary::LinkActivated);
    connect(Copy, &QPushButton::clicked, this, &TdlgProjectSummary::CopyToClipboard);
    connect(Close, &QPushButton::clicked, this, &QDialog::accept);
    resize(520, 420);
    // Runs last because it writes into summary_, which has to exist by then.
    Rebuild();
}

void TdlgProjectSummary::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    CenterFormOnOwner(*this);
}

void TdlgProjectSummary::Rebuild() {
    summary_->setText(project_ ? QString::fromStdString(DescribeProject(*project_, kDescribeHtml)) : QString());
}

void TdlgProjectSummary::CopyToClipboard() {
    if (!project_) return;
    // The text is described afresh from the project in its plain form, not taken from the label,
    // so no markup reaches the clipboard and it reflects the project as it is at the click.
    QGuiApplication::clipboard()->setText(QString::fromStdString(DescribeProject(*project_, kDescribeText)));
}

void TdlgProjectSummary::LinkActivated(const QString& Word) {
    if (!project_) return;
    // The opener is called directly and Rebuild follows as soon as it returns, so changes show
    // only if the opener returns after they were made. With no opener set, a click just rebuilds
    // the text.
    if (OpenPropertiesAt) OpenPropertiesAt(*project_, PropertiesPageForKeyword(Word.toStdString()));
    Rebuild();
}

}  // namespace tw
