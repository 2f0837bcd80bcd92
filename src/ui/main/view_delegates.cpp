/*
 * Adjusts the style options that the standard delegate fills in, leaving the painting to Qt. Both
 * delegates call the base version first, because it would overwrite their changes, and take
 * colours from view_rules.
 */
#include "ui/main/view_delegates.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyle>

#include "store/project.h"
#include "ui/shell/project_tree_model.h"

namespace tw {

namespace {

QColor ToQColor(const TRgbColor& C) { return QColor(C.R, C.G, C.B); }

}  // namespace

void TProjectTreeDelegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
    QStyledItemDelegate::initStyleOption(Option, Index);
    const auto* P = dynamic_cast<const TDClass*>(TProjectTreeModel::ObjectAt(Index));
    if (!P) return;
    // The selected state is passed on so that a selected node keeps the highlight's text colour
    // but can still be bold.
    const TNodeLook L = ProjectNodeLook(P->Flags, P->Color, (Option->state & QStyle::State_Selected) != 0);
    if (L.Bold) Option->font.setBold(true);
    if (L.Color) Option->palette.setColor(QPalette::Text, ToQColor(*L.Color));
}

TQueueRowDelegate::TQueueRowDelegate(std::function<TQueueColoring()> Coloring, QObject* Parent)
    : QStyledItemDelegate(Parent), coloring_(std::move(Coloring)) {}

void TQueueRowDelegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
    QStyledItemDelegate::initStyleOption(Option, Index);
    // Selected rows keep the normal highlight.
    if (Option->state & QStyle::State_Selected) return;
    const TQueueColoring Mode = coloring_ ? coloring_() : TQueueColoring::ByHost;
    // The whole row takes the colour of its URL (the first column).
    const QString Url = Index.sibling(Index.row(), 0).data().toString();
    const std::string U = Url.toStdString();
    Option->backgroundBrush = ToQColor(QueueRowColor(U, Mode));
    // The row colours ignore the desktop theme, so the text is fixed to black rather than left to
    // a possibly light palette colour.
    Option->palette.setColor(QPalette::Text, Qt::black);
}

}  // namespace tw
