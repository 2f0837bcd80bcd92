/*
 * Counts files and bytes for the selected tree node, shows them in the status bar, and passes
 * project change notices on to the window through hooks. Install sets a callback on each project
 * at or below a node; Follow calls it for the rows the tree has and for those that arrive later.
 * Notices that affect the figures just set dirty_, and the timer's Tick then adds everything up
 * anew and rewrites the panels if a text differs. A burst of notices therefore costs one count per
 * tick.
 */
#include "ui/monitor/project_notices.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <mutex>
#include <vector>

#include "engine/queue.h"
#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_popup_rules.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// UI strings of the statistics texts.
constexpr int kUisDownloaded = 11, kUisFiles = 12, kUisQueue = 13, kUisSize = 14, kUisFoundExisting = 154;

constexpr int kTickMs = 1000;

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

}  // namespace

// A project that is not running reports its stored counters and leaves Queued at its default. A
// running one is read live: 120 in LFiles with 45 unchanged gives 75 downloaded. The two counters
// are loaded separately, so the difference is held at 0 or more.
TStatisticsFigures ProjectFigures(const TDClass& P) {
    TStatisticsFigures F;
    if (!P.Running.load()) {
        F.Downloaded = P.S200;
        F.Existing = P.S304;
        F.Size = P.SSiz;
        return F;
    }
    const std::int64_t Existing = P.UnchangedCount.load();
    F.Downloaded = std::max<std::int64_t>(0, std::int64_t(P.LFiles.load()) - Existing);
    F.Existing = Existing;
    F.Queued = P.Queue ? P.Queue->GetCount() : 0;
    {
        // PendingBrowserSaves is read under this lock, which is held for the size alone.
        std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
        F.Queued += std::int64_t(P.PendingBrowserSaves.size());
    }
    F.Size = P.LSize;
    return F;
}

// Projects are leaves and folders push their children; other node kinds and a null Node add
// nothing.
TStatisticsFigures NodeFigures(const TQBClass* Node) {
    TStatisticsFigures Sum;
    // An explicit stack: folders may nest deeply.
    std::vector<const TQBClass*> Stack;
    if (Node) Stack.push_back(Node);
    while (!Stack.empty()) {
        const TQBClass* N = Stack.back();
        Stack.pop_back();
        if (const auto* P = dynamic_cast<const TDClass*>(N)) {
            const TStatisticsFigures F = ProjectFigures(*P);
            Sum.Downloaded += F.Downloaded;
            Sum.Existing += F.Existing;
            Sum.Queued += F.Queued;
            Sum.Size += F.Size;
        } else if (const auto* Folder = dynamic_cast<const TDContainer*>(N)) {
            for (const auto& Child : Folder->Children) Stack.push_back(Child.get());
        }
    }
    return Sum;
}

// Tick relies on the order: three file counts, then the size. Division drops the remainder, so
// 1536000 bytes read 1500 in KB, 1 in MB and 0 in GB. A SizeDisplay other than 1 or 2 means KB.
std::array<std::string, 4> StatisticsTexts(const TStatisticsFigures& F, int SizeDisplay) {
    const auto Files = [](int Label, std::int64_t N) {
        return UIString(Label) + ": " + Int64ToStrSep(N) + " " + UIString(kUisFiles);
    };
    std::int64_t Size = F.Size / 1024;
    int Unit = uisKb;
    if (SizeDisplay == 1) {
        Size = F.Size / (1024 * 1024);
        Unit = uisMb;
    } else if (SizeDisplay == 2) {
        Size = F.Size / (1024LL * 1024 * 1024);
        Unit = uisGb;
    }
    return {Files(kUisDownloaded, F.Downloaded), Files(kUisFoundExisting, F.Existing), Files(kUisQueue, F.Queued),
            UIString(kUisSize) + ": " + Int64ToStrSep(Size) + " " + UIString(Unit)};
}

// ---- The window's part ----------------------------------------------------------------------

TProjectNotices::TProjectNotices(THooks Hooks, QObject* Parent)
    : QObject(Parent), hooks_(std::move(Hooks)), self_(std::make_shared<TProjectNotices*>(this)) {
    tick_ = new QTimer(this);
    tick_->setObjectName("tmrStatistics");
    connect(tick_, &QTimer::timeout, this, &TProjectNotices::Tick);
    tick_->start(kTickMs);
}

// The project callbacks hold self_ weakly. One that has already locked it finds null here instead
// of a dangling pointer.
TProjectNotices::~TProjectNotices() { *self_ = nullptr; }

void TProjectNotices::Install(TQBClass* Node) {
    std::vector<TQBClass*> Stack;
    if (Node) Stack.push_back(Node);
    while (!Stack.empty()) {
        TQBClass* N = Stack.back();
        Stack.pop_back();
        if (auto* P = dynamic_cast<TDClass*>(N)) {
            // A project can outlive this object, so the callback captures no direct this and does
            // nothing once the lock fails.
            std::weak_ptr<TProjectNotices*> Self = self_;
            P->OnChange = [Self](TDClass& Sender, TChangeNotice Kind, std::int32_t Value) {
                if (auto S = Self.lock(); S && *S) (*S)->HandleProjectNotify(Sender, Kind, Value);
            };
            // Runs again when a node is installed twice, as after a model reset, so the hook has
            // to accept repeats.
            if (hooks_.Installed) hooks_.Installed(*P);
        } else if (auto* Folder = dynamic_cast<TDContainer*>(N)) {
            for (const auto& Child : Folder->Children) Stack.push_back(Child.get());
        }
    }
}

void TProjectNotices::Follow(const QAbstractItemModel& Tree) {
    // The top rows are enough because Install walks the folders' children itself.
    for (int Row = 0; Row < Tree.rowCount(); ++Row) Install(TProjectTreeModel::ObjectAt(Tree.index(Row, 0)));
    connect(&Tree, &QAbstractItemModel::rowsInserted, this,
            [this, Model = &Tree](const QModelIndex& Parent, int First, int Last) {
                for (int Row = First; Row <= Last; ++Row)
                    Install(TProjectTreeModel::ObjectAt(Model->index(Row, 0, Parent)));
                dirty_ = true;
            });
    connect(&Tree, &QAbstractItemModel::modelReset, this, [this, Model = &Tree] {
        for (int Row = 0; Row < Model->rowCount(); ++Row)
            Install(TProjectTreeModel::ObjectAt(Model->index(Row, 0)));
        dirty_ = true;
    });
    connect(&Tree, &QAbstractItemModel::rowsRemoved, this, [this] { dirty_ = true; });
    // A project's settings changed (the properties dialog's OK, a new caption: the edit role;
    // pictures and progress change other roles).
    connect(&Tree, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& First, const QModelIndex& Last, const QList<int>& Roles) {
                if (!hooks_.SettingsChanged || (hooks_.Closing && hooks_.Closing())) return;
                // Qt sends an empty role list when any role may have changed, so that counts as a
                // settings change too.
                if (!Roles.isEmpty() && !Roles.contains(Qt::EditRole)) return;
                for (int Row = First.row(); Row <= Last.row(); ++Row) {
                    TQBClass* O = TProjectTreeModel::ObjectAt(First.siblingAtRow(Row));
                    if (O && O->Kind == nkProject) hooks_.SettingsChanged(*static_cast<TDClass*>(O));
                }
            });
}

void TProjectNotices::HandleProjectNotify(TDClass& Project, TChangeNotice Kind, std::int32_t Value) {
    if (hooks_.Closing && hooks_.Closing()) return;
    switch (Kind) {
        case TChangeNotice::Counters:
            dirty_ = true;
            break;
        case TChangeNotice::RunEnded:
            // Files changed by the run are marked unread.
            if (Project.SMdf > 0) Project.Flags |= kUnreadFlag;
            // Comes after the flag is set, so the hook sees the unread state.
            if (hooks_.RefreshPictures) hooks_.RefreshPictures(Project);
            dirty_ = true;
            break;
        case TChangeNotice::Received:
            if (hooks_.ReceivedBytes && Value > 0) hooks_.ReceivedBytes(Value);
            break;
        case TChangeNotice::Pictures:
            if (hooks_.RefreshPictures) hooks_.RefreshPictures(Project);
            break;
    }
}

void TProjectNotices::Tick() {
    if (!dirty_) return;
    // Cleared before counting, so a notice that arrives meanwhile brings another count on the next
    // tick.
    dirty_ = false;
    const TQBClass* Selected = hooks_.Selected ? hooks_.Selected() : nullptr;
    const int Unit = hooks_.SizeDisplay ? hooks_.SizeDisplay() : 0;
    const std::array<std::string, 4> Now = StatisticsTexts(NodeFigures(Selected), Unit);
    if (Now == texts_) return;
    texts_ = Now;
    for (std::size_t I = 0; I < labels_.size(); ++I)
        if (labels_[I]) labels_[I]->setText(Q(texts_[I]));
    if (size_) size_->setText(Q(texts_[3]));
}

void TProjectNotices::CycleSizeDisplay() {
    const int Unit = hooks_.SizeDisplay ? hooks_.SizeDisplay() : 0;
    // Steps through 0, 1, 2 and back to 0; a value outside that range also goes to 0. Tick is then
    // called directly so the click shows without waiting for the timer.
    if (hooks_.SetSizeDisplay) hooks_.SetSizeDisplay(Unit >= 0 && Unit < 2 ? Unit + 1 : 0);
    dirty_ = true;
    Tick();
}

void TProjectNotices::AddStatusPanels(QStatusBar& Bar) {
    // The names follow the order of the texts in StatisticsTexts; labels_ must not have more
    // entries than this.
    const char* Names[] = {"stDownloaded", "stExisting", "stQueue"};
    for (std::size_t I = 0; I < labels_.size(); ++I) {
        labels_[I] = new QLabel(&Bar);
        labels_[I]->setObjectName(Names[I]);
        labels_[I]->setTextFormat(Qt::PlainText);
        Bar.addPermanentWidget(labels_[I]);
    }
    size_ = new QToolButton(&Bar);
    size_->setObjectName("stSize");
    size_->setAutoRaise(true);
    size_->setToolTip(tr("Click to switch between KB, MB and GB"));
    connect(size_, &QToolButton::clicked, this, &TProjectNotices::CycleSizeDisplay);
    Bar.addPermanentWidget(size_);
    // Tick may have stored the same texts before the labels existed and would skip them as
    // unchanged, leaving the panels blank. Computed texts are never empty, so clearing forces the
    // first write.
    texts_ = {};
    dirty_ = true;
    Tick();
}

}  // namespace tw
