// Projects by IID for automation callers: the index follows the tree model and reads the tree
// only when rows went away, never per lookup.
#include "ui/automation/project_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {
struct QuietView : TShellView {
    void Report(const std::string&) override {}
};
}  // namespace

TEST(ProjectIndex, FollowsTheTreeAndReadsItOnlyWhenRowsGo) {
    ResetEngineGlobals();
    QuietView view;
    TProgramShell shell(view);
    shell.LoadTree();
    TDContainer* sites = shell.AddFolder(nullptr, "Sites");
    TDContainer* inner = shell.AddFolder(sites, "In");
    std::vector<TDClass*> projects;
    for (int i = 0; i < 3; ++i)
        projects.push_back(shell.NewProject(i ? inner : sites, nullptr, "http://p.test/", "P"));

    TProjectIndex index(shell.Tree());
    for (int round = 0; round < 100; ++round)
        for (TDClass* p : projects) ASSERT_EQ(index.Find(p->IID), p);
    EXPECT_EQ(index.Find(-1), nullptr);
    EXPECT_EQ(index.Find(999999), nullptr);
    EXPECT_EQ(index.Rebuilds(), 1u) << "a lookup must not walk the tree";

    // Added projects, also inside a folder added with them, are found without a walk.
    TDClass* later = shell.NewProject(inner, nullptr, "http://l.test/", "Later");
    TDContainer* deep = shell.AddFolder(inner, "Deep");
    TDClass* deeper = shell.NewProject(deep, nullptr, "http://d.test/", "Deeper");
    EXPECT_EQ(index.Find(later->IID), later);
    EXPECT_EQ(index.Find(deeper->IID), deeper);
    EXPECT_EQ(index.Rebuilds(), 1u);

    // A deleted project is no longer found; the others still are.
    shell.Settings().SetBool(TSetting::ConfirmDel, false);
    shell.Settings().SetBool(TSetting::ConfirmDelPFiles, false);
    const std::int32_t gone = projects[1]->IID;
    ASSERT_TRUE(shell.Commands().DeleteNodes({projects[1]}, {false}));
    ASSERT_TRUE(twtest::PumpUntil([&] { return shell.Commands().DeletionsRunning() == 0; }, 30000));
    EXPECT_EQ(index.Find(gone), nullptr);
    EXPECT_EQ(index.Find(projects[0]->IID), projects[0]);
    EXPECT_EQ(index.Find(later->IID), later);

    // A project freed behind the model's back answers null, never the freed object.
    const std::int32_t freed = deeper->IID;
    deep->Children.clear();
    EXPECT_EQ(index.Find(freed), nullptr);
    EXPECT_EQ(index.Find(later->IID), later);
}
