// The search of a settings dialog whose pages are chosen through a tree: every visible control
// of a page whose caption or text holds the search text gets an orange frame, tree nodes whose
// pages hold nothing are marked as misses (drawn grey), and the first matching page is
// selected when the selected one holds nothing. The dialog owns one and calls Search a moment
// after the last keystroke.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <vector>

class QFrame;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tw {

// Tree items carry their page number in this role of column 0, and the miss mark in the next.
inline constexpr int kPageNumberRole = 0x0100;  // Qt::UserRole
inline constexpr int kSearchMissRole = 0x0101;

class TFindControls {
public:
    QTreeWidget* Tree = nullptr;
    QStackedWidget* Notebook = nullptr;
    // Entry N: the objectName of the notebook page shown for page number N.
    QStringList PageTable;

    // Runs a search; an empty text ends the search (frames removed, no node a miss).
    void Search(const QString& Text);
    const QString& SearchText() const { return searchText_; }
    // The frames of the last search (for the tests and the dialog's drawing).
    std::vector<QFrame*> Frames() const;
    static bool IsMiss(const QTreeWidgetItem& Item);

private:
    bool ScanContainer(QWidget& Container, const QString& Folded);
    bool TestText(QString Text, QWidget& Control, const QString& Folded);
    void ClearFrames();

    QString searchText_;
    std::vector<QPointer<QFrame>> frames_;
};

}  // namespace tw
