// The project tree model: kept in step with the store's folders through its own operations
// (checked by Qt's model tester on every change), tree order, and the pictures of a project
// node by its run state.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <memory>
#include <string>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/project_tree_fixture.h"

using namespace tw;

namespace {

using treetest::Folder;
using treetest::Project;

// Inherits the store reset before and after each test, and the model tester in fatal mode: a row
// change reported wrongly by the model ends the run at once, even where no expectation looks at
// it.
class TreeModel : public treetest::ProjectTreeTest {
protected:
    // Gives six nodes, numbered depth first: Sites 0, a 1, b 2, Sub 3, c 4, Other 5. The tests
    // reach nodes by position, such as Children[2] of Sites for Sub, so a changed layout text
    // breaks them.
    void Build() { BuildTree("Sites(a b Sub(c)) Other()"); }
};

TEST_F(TreeModel, TreeOrderNumbersEveryNodeOnce) {
    Build();
    EXPECT_EQ(Model->NodeCount(), 6u);
    const char* Order[] = {"Sites", "a", "b", "Sub", "c", "Other"};
    for (int I = 0; I < 6; ++I) {
        EXPECT_EQ(CaptionAt(I), Order[I]);
        // NodeNumberOf must undo NodeAt for each number. Numbers just outside the range, -1 and 6
        // here, give null below.
        EXPECT_EQ(Model->NodeNumberOf(Model->NodeAt(I)), I);
    }
    EXPECT_EQ(Model->NodeAt(-1), nullptr);
    EXPECT_EQ(Model->NodeAt(6), nullptr);
}

TEST_F(TreeModel, IndexesAndParentsFollowTheStore) {
    Build();
    TDContainer* Sites = RootFolders()[0].get();
    auto* Sub = static_cast<TDContainer*>(Sites->Children[2].get());
    TQBClass* C = Sub->Children[0].get();
    // The walk starts at c, the deepest node, and climbs through Sub and Sites to an invalid
    // index, which is how Qt marks the invisible root.
    const QModelIndex I = Model->IndexOf(C);
    ASSERT_TRUE(I.isValid());
    EXPECT_EQ(TProjectTreeModel::ObjectAt(I.parent()), Sub);
    EXPECT_EQ(TProjectTreeModel::ObjectAt(I.parent().parent()), Sites);
    EXPECT_FALSE(I.parent().parent().parent().isValid());
    EXPECT_EQ(Model->ParentOf(Sub), Sites);
    EXPECT_EQ(Model->ParentOf(Sites), nullptr);
    EXPECT_EQ(I.data().toString().toStdString(), "c");
}

TEST_F(TreeModel, AddInsertTakeKeepStoreAndViewsInStep) {
    Build();
    TDContainer* Other = RootFolders()[1].get();
    // Add takes over the new object and returns a plain pointer to it; the store's folder owns it
    // from then on. For a project with no parent folder it returns null instead.
    TQBClass* X = Model->Add(Other, Project("x"));
    ASSERT_NE(X, nullptr);
    EXPECT_EQ(static_cast<TDClass*>(X)->ParentFolder, Other);
    EXPECT_EQ(Model->rowCount(Model->IndexOf(Other)), 1);
    // A new top-level folder, and one inserted first.
    TQBClass* Last = Model->Add(nullptr, Folder("Last"));
    TQBClass* First = Model->Insert(nullptr, 0, Folder("First"));
    EXPECT_EQ(RootFolders().front().get(), First);
    EXPECT_EQ(RootFolders().back().get(), Last);
    // A project is never a top-level node.
    EXPECT_EQ(Model->Add(nullptr, Project("stray")), nullptr);
    // Taking a folder takes its children with it.
    TDContainer* Sites = RootFolders()[1].get();
    // Take hands ownership back to the caller. Gone keeps Sites alive to the end of the test, so
    // the later lookup by that pointer is valid. Sites is at index 1 by now because First was
    // inserted before it.
    auto Gone = Model->Take(Sites);
    ASSERT_EQ(Gone.get(), Sites);
    // Six nodes plus x, Last and First make nine; Sites leaves with a, b, Sub and c, which is
    // five, so four remain. The refused project adds nothing.
    EXPECT_EQ(Model->NodeCount(), 4u);  // First, Other, x, Last
    EXPECT_FALSE(Model->IndexOf(Sites).isValid());
}

TEST_F(TreeModel, ObjectsAppendedOutsideGetTheirRows) {
    Build();
    TDContainer* Other = RootFolders()[1].get();
    TQBClass* Y = Other->AddChild(Project("y"));
    // The order matters: the object is put into the store first and the model is told afterwards,
    // with the parent folder, or null for a top-level one.
    Model->Appended(Other, Y);
    EXPECT_TRUE(Model->IndexOf(Y).isValid());
    RootFolders().push_back(Folder("Made"));
    Model->Appended(nullptr, RootFolders().back().get());
    EXPECT_EQ(Model->rowCount(), 3);
}

TEST_F(TreeModel, SortTopFoldersIgnoresCaseAndKeepsSelections) {
    RootFolders().push_back(Folder("beta"));
    RootFolders().push_back(Folder("Alpha"));
    RootFolders().push_back(Folder("gamma"));
    RootFolders()[0]->AddChild(Project("p"));
    // The model is made after the folders are in place, so it takes them from the store and no
    // Appended calls are needed.
    Model = std::make_unique<TProjectTreeModel>();
    Tester = std::make_unique<QAbstractItemModelTester>(
        Model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A persistent index is used because Qt updates it when rows move; a plain QModelIndex may not
    // be kept across such a change. Its project p sits under beta, which goes from row 0 to row 1.
    QPersistentModelIndex P(Model->IndexOf(RootFolders()[0]->Children[0].get()));
    Model->SortTopFolders();
    EXPECT_EQ(RootFolders()[0]->Caption, "Alpha");
    EXPECT_EQ(RootFolders()[1]->Caption, "beta");
    EXPECT_EQ(RootFolders()[2]->Caption, "gamma");
    ASSERT_TRUE(P.isValid());
    EXPECT_EQ(P.parent().row(), 1);
    EXPECT_EQ(P.data().toString().toStdString(), "p");
}

// The pictures of a project node by its run state, first matching row of the table.
TEST(ProjectNodePictures, RunStateTable) {
    // The first fields are inputs, the last three the expected pictures. Queued records win over a
    // stop mark, and so does a schedule; the stop mark wins over a finished run. A failed start
    // needs S200 at 0 and exactly one error: S400 1 with SErr 0 gives overlay 38, but 1 and 1 give
    // 37, as for a finished run.
    struct Row {
        const char* Name;
        int Icon;
        int Queued;
        bool GlobalPause;
        int When;
        bool Ran;
        int S200, S400, SErr;
        bool Stopped;
        int Image, Overlay, State;
    } Rows[] = {
        {"never run", 0, 0, false, 0, false, 0, 0, 0, false, 31, -1, 7},
        {"running", 0, 3, false, 0, true, 0, 0, 0, false, 31, 34, 1},
        {"paused", 0, 3, true, 0, true, 0, 0, 0, false, 31, 36, 3},
        {"scheduled", 0, 0, false, 1, false, 0, 0, 0, false, 31, 35, 2},
        {"done", 0, 0, false, 0, true, 5, 0, 0, false, 31, 37, 4},
        {"done with own icon", 5, 0, false, 0, true, 5, 0, 0, false, 44, -1, 7},
        {"icon out of range", 19, 0, false, 0, true, 5, 0, 0, false, 31, 37, 4},
        {"start failed", 0, 0, false, 0, true, 0, 1, 0, false, 31, 38, 5},
        {"start failed by error", 0, 0, false, 0, true, 0, 0, 1, false, 31, 38, 5},
        {"two errors is no failed start", 0, 0, false, 0, true, 0, 1, 1, false, 31, 37, 4},
        {"stopped", 0, 0, false, 0, true, 5, 0, 0, true, 31, 39, 6},
        {"stopped but scheduled", 0, 0, false, 2, true, 5, 0, 0, true, 31, 35, 2},
        {"stopped but running", 0, 1, false, 0, true, 5, 0, 0, true, 31, 34, 1},
    };
    for (const Row& R : Rows) {
        TDClass P;
        P.Icon = R.Icon;
        P.QueuedCount = R.Queued;
        P.When = R.When;
        // Zero stands for a project that never ran. The rows vary just zero against nonzero, so
        // the exact number carries no meaning.
        P.LastStart = R.Ran ? 45000.5 : 0;
        P.S200 = R.S200;
        P.S400 = R.S400;
        P.SErr = R.SErr;
        P.Stopped = R.Stopped;
        TRunStateInput In;
        In.GlobalPause = R.GlobalPause;
        const TNodePictures Pic = ProjectNodePictures(P, In);
        EXPECT_EQ(Pic.Image, R.Image) << R.Name;
        EXPECT_EQ(Pic.Overlay, R.Overlay) << R.Name;
        EXPECT_EQ(Pic.State, R.State) << R.Name;
    }
}

TEST_F(TreeModel, PictureChangesReachViewsOnlyWhenTheyDiffer) {
    Build();
    auto* A = static_cast<TDClass*>(RootFolders()[0]->Children[0].get());
    int Changes = 0;
    QObject::connect(Model.get(), &QAbstractItemModel::dataChanged, [&] { ++Changes; });
    // Nothing has changed in the project yet, so this update must not emit dataChanged.
    Model->UpdateProjectNodeImage(*A, {});
    EXPECT_EQ(Changes, 0);
    A->QueuedCount = 2;
    Model->UpdateProjectNodeImage(*A, {});
    // The repeated call finds the pictures already up to date. Two calls after one change of
    // QueuedCount therefore count as one signal, which spares the views needless repainting.
    Model->UpdateProjectNodeImage(*A, {});
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Model->IndexOf(A).data(TProjectTreeModel::OverlayRole).toInt(), kOverlayRunning);
}

}  // namespace
