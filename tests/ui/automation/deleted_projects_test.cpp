// The deleted-projects store: what a row keeps of a deleted project, and what it never keeps.
#include "ui/automation/deleted_projects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"

using namespace tw;

TEST(DeletedProjects, RowsKeepCaptionUrlAndDefinitionButNoPassword) {
    RootFolders().clear();
    auto top = std::make_unique<TDContainer>();
    top->Caption = "Sites";
    auto sub = std::make_unique<TDContainer>();
    sub->Caption = "News";
    TDContainer* subRaw = static_cast<TDContainer*>(top->AddChild(std::move(sub)));
    auto project = std::make_unique<TDClass>();
    project->IID = 12;
    project->Caption = std::string(300, 'c');
    project->URL = "http://a.test/" + std::string(260, 'p') + "\r\nhttp://b.test/";
    project->User = "joe";
    project->Psw = "topsecret-pw";
    project->Lev = 4;
    TDClass* p = static_cast<TDClass*>(subRaw->AddChild(std::move(project)));
    RootFolders().push_back(std::move(top));

    EXPECT_EQ(ProjectFolderPath(*p), "\\Sites\\News");
    struct Case {
        std::string In, Out;
    };
    const Case cuts[] = {{"", ""},
                         {std::string(250, 'x'), std::string(250, 'x')},
                         {std::string(251, 'x'), std::string(250, 'x') + "..."}};
    for (const Case& c : cuts) EXPECT_EQ(CutDeletedText(c.In), c.Out) << c.In.size();

    twtest::TempDir dir;
    const std::string file = (dir.path() / std::string(kDeletedProjectsFile)).string();
    {
        TDeletedProjects store;
        std::string error;
        ASSERT_TRUE(store.Open(file, error)) << error;
        ASSERT_TRUE(store.Add(*p)) << store.Error();
        const auto rows = store.List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Caption, std::string(250, 'c') + "...");
        EXPECT_EQ(rows[0].FirstUrl, CutDeletedText("http://a.test/" + std::string(260, 'p')));
        EXPECT_NE(rows[0].Definition.find("Lev=4"), std::string::npos) << rows[0].Definition;
        EXPECT_NE(rows[0].Definition.find("\r\nFolderName=\\Sites\\News"), std::string::npos);
        // The definition reads back as the project it was.
        TDClass back;
        back.AssignFromText(rows[0].Definition, true);
        EXPECT_EQ(back.Lev, 4);
        EXPECT_EQ(back.User, "joe");
        EXPECT_EQ(back.Psw, "");
        EXPECT_TRUE(store.Remove(rows[0].Id));
        EXPECT_TRUE(store.List().empty());
        ASSERT_TRUE(store.Add(*p));
    }
    // No password anywhere in the file, in any form the project stores it.
    const std::string bytes = twtest::ReadFileBytes(file);
    EXPECT_EQ(bytes.find("topsecret-pw"), std::string::npos);
    EXPECT_NE(bytes.find("Lev=4"), std::string::npos);
    RootFolders().clear();
}
