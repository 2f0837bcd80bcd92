// The Saved Pages list: see saved_pages.h.
#include "ui/browser/saved_pages.h"

#include "store/project.h"

namespace tw {

namespace {

// Shows one project's saved pages as a flat table and deletes them one at a time. Load fills rows_
// and remembers the project's serial; Reload and DeleteRow look the project up again from it.
// Views read rows_ through data(), and CountChanged follows every load and deletion so that the
// badge keeps up.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

}  // namespace

TSavedPagesModel::TSavedPagesModel(QObject* Parent) : QAbstractTableModel(Parent) {}

void TSavedPagesModel::Load(TDClass* Project) {
    beginResetModel();
    serial_ = Project ? Project->Serial() : 0;
    rows_.clear();
    if (Project) rows_ = LoadSavedPagesList(*Project);
    endResetModel();
    emit CountChanged(int(rows_.size()));
}

void TSavedPagesModel::Reload() { Load(Project()); }

TDClass* TSavedPagesModel::Project() const { return serial_ ? ProjectBySerial(serial_) : nullptr; }

const TSavedPageRow* TSavedPagesModel::RowAt(int Row) const {
    return Row >= 0 && Row < int(rows_.size()) ? &rows_[std::size_t(Row)] : nullptr;
}

// The database goes first, and rows_ changes only after it succeeded, so a failed deletion leaves
// the list as it was. R points into rows_ and must not be used after the erase.
bool TSavedPagesModel::DeleteRow(int Row, std::string& Error) {
    TDClass* P = Project();
    const TSavedPageRow* R = RowAt(Row);
    if (!P || !R) return false;
    if (!DeleteSavedPage(*P, R->Id, &Error)) return false;
    beginRemoveRows({}, Row, Row);
    rows_.erase(rows_.begin() + Row);
    endRemoveRows();
    emit CountChanged(int(rows_.size()));
    return true;
}

std::string TSavedPagesModel::Badge() const { return SavedPagesBadge(std::int32_t(rows_.size())); }

// A valid parent is a table cell, which has no children; answering the row count there would make
// a tree view show the list nested in itself.
int TSavedPagesModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(rows_.size());
}

int TSavedPagesModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TSavedPagesModel::data(const QModelIndex& Index, int Role) const {
    const TSavedPageRow* R = Index.isValid() ? RowAt(Index.row()) : nullptr;
    if (!R) return {};
    switch (Role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            switch (Index.column()) {
                case SavedOnColumn: return Q(R->SaveDate);
                case TitleColumn: return Q(R->Title);
                case UrlColumn: return Q(R->Url);
                default: return {};
            }
        case FileNameRole: return Q(R->FileName);
        case IdRole: return qlonglong(R->Id);
        default: return {};
    }
}

QVariant TSavedPagesModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    switch (Section) {
        case SavedOnColumn: return tr("Saved on");
        case TitleColumn: return tr("Title");
        case UrlColumn: return tr("URL");
        default: return {};
    }
}

}  // namespace tw
