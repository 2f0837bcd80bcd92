// TdlgAddR, "Add Keyword": the tree of a project's downloaded site (its URL map) from which the
// user picks a server (mode 0), a directory (mode 1) or a file (mode 2) as a keyword of the URL
// filters. The tree is filled once and reused by later picks in any mode.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QLabel;
class QPushButton;

namespace tw {

class TDirTree;
class TDirTreeView;
class TMapStringsBase;

class TdlgAddR : public QDialog {
    Q_OBJECT
public:
    explicit TdlgAddR(QWidget* Parent = nullptr);
    ~TdlgAddR() override;

    // 0 servers, 1 directories, 2 files.
    int Mode = 0;
    // Shows the map of a project (not owned) under the project's caption, its files below
    // Directory; switches the tree on.
    void Attach(TMapStringsBase* Map, const std::string& Caption, const std::string& Directory);
    bool Attached() const;
    // Switches the tree off (stops a fill in progress).
    void Detach();
    // The selected node as a keyword: its text without anything up to and including "://".
    QString Keyword() const;
    TDirTreeView& View() const { return *view_; }
    void UpdateOk();

private:
    TDirTreeView* view_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace tw
