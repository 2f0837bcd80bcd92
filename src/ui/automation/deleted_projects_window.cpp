/*
 * Shows the stored rows in a modal table and restores or removes the selected one. Each row
 * carries its store id on its first cell, and the actions find their target through that id, not
 * through the row's position. Buttons and keyboard shortcuts run the same handler, which calls the
 * store and then refills the table from it. The window only refers to the store and the tree, so
 * both must outlive it.
 */
#include "ui/automation/deleted_projects_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "ui/automation/deleted_projects.h"
#include "ui/shell/program_shell.h"

namespace tw {

namespace {

// Table order is button order. The name is also what the constructor's handler tests to choose the
// action, and a name it doesn't know closes the window.
constexpr TDeletedControl kControls[] = {
    {"btnRestore", "&Restore", "Return"},
    {"btnRemove", "Re&move", "Delete"},
    {"btnClose", "&Close", "Esc"},
};
// The row's id, kept on its first cell.
constexpr int kIdRole = Qt::UserRole + 1;

}  // namespace

std::span<const TDeletedControl> DeletedProjectsControls() { return kControls; }

TDeletedProjectsWindow::TDeletedProjectsWindow(TDeletedProjects& Store, TProjectTreeModel& Tree,
                                               QWidget* Parent)
    : QDialog(Parent), store_(Store), tree_(Tree) {
    setObjectName(QStringLiteral("DeletedProjects"));
    setWindowTitle(tr("Deleted Projects"));
    rows_ = new QStandardItemModel(0, 3, this);
    rows_->setHorizontalHeaderLabels({tr("Project"), tr("Address"), tr("Deleted")});
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("lvDeleted"));
    view_->setModel(rows_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->horizontalHeader()->setStretchLastSection(true);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("lblProblem"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (const TDeletedControl& c : kControls) {
        auto* b = new QPushButton(tr(c.Caption), this);
        b->setObjectName(QString::fromLatin1(c.Name));
        // Otherwise Enter could click whichever button has the focus, while Return is meant to
        // restore.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        const QString name = QString::fromLatin1(c.Name);
        auto run = [this, name] {
            if (name == QLatin1String("btnRestore"))
                RestoreSelected();
            else if (name == QLatin1String("btnRemove"))
                RemoveSelected();
            else
                reject();
        };
        connect(b, &QPushButton::clicked, this, run);
        // Esc gets no shortcut because QDialog already rejects on that key.
        if (*c.Key && name != QLatin1String("btnClose")) {
            auto* key = new QShortcut(QKeySequence(QString::fromLatin1(c.Key)), this);
            connect(key, &QShortcut::activated, this, run);
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    layout->addWidget(problem_);
    layout->addLayout(buttons);
    resize(640, 360);
    Reload();
}

void TDeletedProjectsWindow::Reload() {
    // Removing the rows keeps the column headings, which clearing the whole model would drop as
    // well.
    rows_->removeRows(0, rows_->rowCount());
    for (const TDeletedProject& r : store_.List()) {
        QList<QStandardItem*> cells{new QStandardItem(QString::fromStdString(r.Caption)),
                                    new QStandardItem(QString::fromStdString(r.FirstUrl)),
                                    new QStandardItem(QString::fromStdString(r.Deleted))};
        cells[0]->setData(QVariant::fromValue(qlonglong(r.Id)), kIdRole);
        rows_->appendRow(cells);
    }
    // Rows come in id order, so this picks the highest id; with three rows it is row 2. It also
    // sets the current index that SelectedId reads.
    if (rows_->rowCount() > 0) view_->selectRow(rows_->rowCount() - 1);
}

std::int64_t TDeletedProjectsWindow::SelectedId() const {
    const QModelIndex at = view_->currentIndex();
    if (!at.isValid()) return -1;
    // Always reads column 0, whichever cell is current, since only that cell holds the id.
    return rows_->index(at.row(), 0).data(kIdRole).toLongLong();
}

void TDeletedProjectsWindow::RestoreSelected() {
    const std::int64_t id = SelectedId();
    if (id < 0) return;
    std::string error;
    const bool ok = RestoreDeletedProject(store_, id, tree_, error) != nullptr;
    // Set on success too: an empty text clears an earlier message, and a restored project may
    // still come with an error from removing its row.
    problem_->setText(QString::fromStdString(error));
    // After a failure the table is left alone, so the selection stays on the same row for another
    // try.
    if (ok) Reload();
}

void TDeletedProjectsWindow::RemoveSelected() {
    const std::int64_t id = SelectedId();
    if (id < 0) return;
    problem_->setText(store_.Remove(id) ? QString() : QString::fromStdString(store_.Error()));
    // Refilled whether or not the removal worked, which moves the selection to the last row.
    Reload();
}

QString TDeletedProjectsWindow::Problem() const { return problem_->text(); }

void ShowDeletedProjects(QWidget* Parent, TProgramShell& Shell) {
    std::string folder = GetDataDir();
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    TDeletedProjects store;
    std::string error;
    // An empty data folder stops here before Open, as the bare file name would otherwise be taken
    // relative to the current directory.
    if (folder.empty() ||
        !store.Open(ToSystemPath(folder + std::string(kDeletedProjectsFile)), error)) {
        Shell.Report("The deleted projects can't be shown: " + error);
        return;
    }
    // Declared after the store, so it is destroyed first; exec blocks until the window closes,
    // which keeps its reference to the store valid.
    TDeletedProjectsWindow window(store, Shell.Tree(), Parent);
    window.exec();
}

}  // namespace tw
