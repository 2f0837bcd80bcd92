/*
 * Shows the project's disabled URLs as an editable text, one per line, and takes links dropped on
 * it. Typing goes from the editor straight to the memo object; every other change goes to the memo
 * first and reaches the editor through Reload. Drags are caught by an event filter, which asks
 * AcceptsDrag while the pointer moves and calls Dropped at the end. Rows dragged from MapView
 * carry no links here: the DisableMapRows callback handles them.
 */
#include "ui/browser/disabled_urls_view.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "ui/shell/drop_parser.h"
#include "ui/shell/project_commands.h"

namespace tw {

TDisabledUrlsPanel::TDisabledUrlsPanel(TDisabledUrlMemo& Memo, QWidget* Parent) : QWidget(Parent), memo_(Memo) {
    setObjectName("pnlDisabledURLs");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(2);
    auto* Caption = new QLabel(tr("&Disabled URLs:"), this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("memDisabledURLs");
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setAcceptDrops(true);
    edit_->viewport()->setAcceptDrops(true);
    edit_->installEventFilter(this);
    edit_->viewport()->installEventFilter(this);
    Caption->setBuddy(edit_);
    Layout->addWidget(Caption);
    Layout->addWidget(edit_);
    setFocusProxy(edit_);
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
        // setPlainText in Reload emits textChanged too; without this check, loading would write
        // the text back to the memo.
        if (filling_) return;
        std::vector<std::string> Lines;
        // An emptied editor still yields one line, the empty string, since split keeps empty
        // parts.
        for (const QString& L : edit_->toPlainText().split(QLatin1Char('\n'))) Lines.push_back(L.toStdString());
        memo_.SetLines(std::move(Lines));
    });
    Reload();
}

void TDisabledUrlsPanel::Reload() {
    QStringList Lines;
    for (const std::string& L : memo_.Lines()) Lines.append(QString::fromUtf8(L.data(), qsizetype(L.size())));
    filling_ = true;
    edit_->setPlainText(Lines.join(QLatin1Char('\n')));
    filling_ = false;
    setEnabled(memo_.Project() != nullptr);
}

// Without a project nothing is accepted. Source is null for drags from other programs, and only
// those are judged by their formats.
bool TDisabledUrlsPanel::AcceptsDrag(const QMimeData& Data, const QObject* Source) const {
    if (!memo_.Project()) return false;
    if (Source && Source == MapView) return MapHasRows && MapHasRows();
    // Text dragged inside the memo is the editor's own business.
    if (Source) return false;
    return DropFormatsOf(Data) != 0;
}

void TDisabledUrlsPanel::Dropped(const QMimeData& Data, const QObject* Source) {
    if (!AcceptsDrag(Data, Source)) return;
    if (Source && Source == MapView) {
        if (DisableMapRows) DisableMapRows();
        Reload();
        return;
    }
    const TDropResult R = ParseDrop(Data);
    bool Added = false;
    if (R.kind == TDropResult::Kind::Fragment) {
        // AddDropped stands left of || so that it runs for each link: with results true, false the
        // second call still happens and Added stays true.
        for (const TDroppedLink& L : R.Links) Added = memo_.AddDropped(L.Url) || Added;
    } else if (R.kind == TDropResult::Kind::Url) {
        Added = memo_.AddDropped(R.Url);
    }
    if (Added) Reload();
}

bool TDisabledUrlsPanel::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != edit_ && Watched != edit_->viewport()) return QWidget::eventFilter(Watched, Event);
    switch (Event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* E = static_cast<QDragMoveEvent*>(Event);
            // False leaves drags that began in the editor to its own text moving.
            if (E->source() == edit_ || E->source() == edit_->viewport()) return false;
            if (E->mimeData() && AcceptsDrag(*E->mimeData(), E->source())) {
                E->setDropAction(Qt::CopyAction);
                E->accept();
            } else {
                E->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* E = static_cast<QDropEvent*>(Event);
            if (E->source() == edit_ || E->source() == edit_->viewport()) return false;
            if (E->mimeData()) Dropped(*E->mimeData(), E->source());
            // Copy tells the source to keep its data, where a move could make it delete the
            // original.
            E->setDropAction(Qt::CopyAction);
            E->accept();
            return true;
        }
        default:
            return QWidget::eventFilter(Watched, Event);
    }
}

}  // namespace tw
