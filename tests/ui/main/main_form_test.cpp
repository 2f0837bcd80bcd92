// The main window over the program shell: a first start shows the folder "Default" in the
// project tree.
#include <gtest/gtest.h>

#include <QTreeView>

#include "store/engine_globals.h"
#include "ui/main/main_form.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

TEST(MainForm, FirstStartShowsTheDefaultFolder) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        QTreeView* Tree = Form.Tree();
        ASSERT_NE(Tree, nullptr);
        ASSERT_EQ(Tree->model()->rowCount(), 1);
        EXPECT_EQ(Tree->model()->index(0, 0).data().toString(), "Default");
        EXPECT_EQ(Tree->objectName(), "Tree");
    }
    ResetEngineGlobals();
}
