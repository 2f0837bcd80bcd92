// The Saved Pages list: the pages of one project that were saved through the built-in browser
// (its saved-pages database), newest last, with the count shown on the list's tab.
//
// The model keeps the project by serial number, so a project deleted meanwhile reads as none.
// Reading and deleting go through LoadSavedPagesList and DeleteSavedPage (save_page.h): a row's
// file is deleted only inside the project's download folder. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/browser/save_page.h"

namespace tw {

class TSavedPagesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SavedOnColumn = 0, TitleColumn, UrlColumn, ColumnCount };
    // The row's stored file name (relative to the download folder) and its database ID.
    enum Role { FileNameRole = Qt::UserRole + 1, IdRole };

    explicit TSavedPagesModel(QObject* Parent = nullptr);

    // Reads Project's list again (null: the list is empty); its SavedPagesCnt follows.
    void Load(TDClass* Project);
    // Reads the shown project's list again.
    void Reload();
    // The project shown; null when none or it is gone.
    TDClass* Project() const;
    const TSavedPageRow* RowAt(int Row) const;
    // Deletes the row and its file. False when the database could not be changed; Error tells
    // of a file that stayed.
    bool DeleteRow(int Row, std::string& Error);
    // The tab's count: empty for none, ">99" from 100.
    std::string Badge() const;

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

signals:
    void CountChanged(int Count);

private:
    std::uint64_t serial_ = 0;
    std::vector<TSavedPageRow> rows_;
};

}  // namespace tw
