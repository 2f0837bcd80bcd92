// The drawing of the project tree's and the queue list's rows: a project's node bold while it is
// unread and in its own colour; the queue's rows coloured by their host or file extension
// (ui/main/view_rules.h). Both only change how the view's own drawing looks.
#pragma once

#include <QStyledItemDelegate>
#include <functional>

#include "ui/main/view_rules.h"

namespace tw {

class TProjectTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;
};

class TQueueRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Coloring: asked for each row drawn (the setting may change while the list is shown).
    TQueueRowDelegate(std::function<TQueueColoring()> Coloring, QObject* Parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;

private:
    std::function<TQueueColoring()> coloring_;
};

}  // namespace tw
