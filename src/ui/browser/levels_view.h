// The Levels page: the link structure of the selected project's downloaded pages as a tree. The
// top row is the start page, its rows the links the page holds; a row whose page was downloaded
// lists that page's links when it is expanded; a link never downloaded is shown dimmed. Each
// page is parsed again on a worker (ui/browser/levels.h) when its rows are first asked for.
//
// Three buttons choose the scope (all links, the site's, the external ones) and rebuild the
// tree. Enter, a double click and the Browse commands open rows in the browser; Start queues the
// selected links into the project. The right-click menu (pmLevels) holds the row commands; a
// file the running download saves un-dims its rows. Main thread.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/browser/levels.h"

class QAction;
class QMenu;
class QTreeView;
class QToolButton;

namespace tw {

class TDClass;
class TGetRec;
class TQueueManager;

// The tree's rows over the pages read so far; a page's rows are fetched when first asked for.
class TLevelsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct Node {
        std::uint64_t Id = 0;
        QString Caption;
        std::string Url;
        std::int32_t Kind = 0;
        std::string LocalFile;  // internal spelling; empty when it would leave the folder
        bool Exists = false;
        bool Running = false;  // its download was started from the row
        bool Expandable = false;
        bool Filled = false;   // its rows are in place
        bool Filling = false;  // its page is being read
        int Image = 0;
        Node* Parent = nullptr;
        std::vector<std::unique_ptr<Node>> Children;
    };

    // True for a row whose download was started from it (the running mark).
    static constexpr int RunningRole = Qt::UserRole + 1;

    explicit TLevelsModel(QObject* Parent = nullptr);
    ~TLevelsModel() override;

    // Removes every row.
    void Clear();
    // The top row for a page read (its links become its rows).
    void SetTop(const TLevelsPage& Page);
    // The rows of the node Id (nothing when the node is gone, as after a rebuild).
    void SetChildren(std::uint64_t Id, const std::vector<TLevelsLink>& Links);

    // A file of Url was saved: every dimmed row whose caption ends with Url (compared in lower
    // case) is shown normally, and may be opened as a level when the file is a page. Answers how
    // many rows changed.
    int FileSaved(const std::string& Url, bool Page);
    // Gives the row the running mark.
    void MarkRunning(Node& N);

    Node* NodeAt(const QModelIndex& Index) const;
    QModelIndex IndexOf(const Node* N) const;
    Node* Find(std::uint64_t Id) const;
    const Node* Top() const { return top_.get(); }

    // The pictures by file type (SiteMapImages).
    std::vector<QIcon> Images;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    bool canFetchMore(const QModelIndex& Parent) const override;
    void fetchMore(const QModelIndex& Parent) override;

signals:
    // The rows of the node Id (the page at Url) are wanted.
    void FillRequested(quint64 Id, const QString& Url);

private:
    std::unique_ptr<Node> MakeNode(const TLevelsLink& Link, Node* Parent);

    std::unique_ptr<Node> top_;
    std::map<std::uint64_t, Node*> byId_;
    std::uint64_t nextId_ = 0;
    // The pictures with the running mark, by picture index.
    mutable std::map<int, QIcon> running_;
};

class TLevelsPanel : public QWidget {
    Q_OBJECT
public:
    explicit TLevelsPanel(QWidget* Parent = nullptr);
    ~TLevelsPanel() override;

    // The project whose pages are shown (the selection of the project tree); null: none.
    std::function<TDClass*()> SelectedProject;
    // The queue manager that starts queued downloads; null: none.
    std::function<TQueueManager*()> Manager;
    // Opens a local file (internal spelling) in the source editor; null: Edit stays off.
    std::function<void(const std::string& File)> EditFile;

    // Rebuilds the whole tree from the selected project's start page with the current scope.
    void Rebuild();
    // Chooses the scope and rebuilds.
    void SetScope(TLevelsScope Scope);
    TLevelsScope Scope() const { return scope_; }
    // True while a page is being read.
    bool Reading() const { return reading_ > 0; }

    // The URLs of the selected rows below the top row (only the current one when fewer than two
    // are selected).
    std::vector<std::string> SelectedUrls() const;
    // Opens the selected rows (their local copies) in the browser.
    void Browse(bool NewTab);
    // Queues the selected links into the project, without skipping files that exist; answers
    // how many the queue took.
    int StartSelected();
    // Puts the selected rows' URLs on the clipboard.
    void CopyUrls();
    // Opens the current row's saved file in the source editor.
    void EditCurrent();
    // The running download saved Rec's file: its rows are un-dimmed when they belong to the
    // project shown. Answers how many rows changed.
    int FileSaved(const TGetRec& Rec);
    // The right-click menu with its items enabled for the current row.
    QMenu& PreparedMenu();

    TLevelsModel& Model() const { return *model_; }
    QTreeView& View() const { return *view_; }

signals:
    // Items are paths relative to the project's download folder ("/"-separated).
    void OpenItems(const QStringList& Items, bool NewTab);
    // A read ended and its rows are in place.
    void PageRead();

private:
    void ReadPage(std::uint64_t NodeId, const std::string& Url);
    void PageDone(std::uint64_t Generation, std::uint64_t NodeId, TLevelsPage Page);
    void Activated(const QModelIndex& Index);
    void BuildMenu();

    TLevelsModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QToolButton* scopeButtons_[3] = {};
    QMenu* menu_ = nullptr;
    QAction* menuBrowse_ = nullptr;
    QAction* menuBrowseNewTab_ = nullptr;
    QAction* menuStart_ = nullptr;
    QAction* menuCopyUrl_ = nullptr;
    QAction* menuEdit_ = nullptr;
    TLevelsScope scope_ = TLevelsScope::All;
    std::string siteRoot_;
    // The project copy the reads of the current tree use.
    std::shared_ptr<TDClass> project_;
    // Reads of an earlier tree are dropped when they come back.
    std::uint64_t generation_ = 0;
    int reading_ = 0;
    // Tells the pending reads' answers that the panel is gone.
    std::shared_ptr<TLevelsPanel*> self_;
};

}  // namespace tw
