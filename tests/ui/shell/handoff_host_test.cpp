// Hand-offs reaching a running program: a Python client speaks to the native-messaging host
// (which forwards over the per-user socket) and sends a raw project request on the socket; the
// program's shell, listening as the running program does, makes their projects.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <string>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/instance.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"

using namespace tw;

namespace {

struct RecordingView : TShellView {
    std::vector<std::string> Reports;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
};

TEST(HandoffHost, ExtensionAndRawRequestsMakeTheirProjects) {
    ResetEngineGlobals();
    {
        RecordingView View;
        TProgramShell Shell(View);
        auto F = std::make_unique<TDContainer>();
        F->Caption = "Sites";
        RootFolders().push_back(std::move(F));
        Shell.Tree().Reload();
        Shell.SelectObject(RootFolders()[0].get());

        TInstanceServer Server;
        Server.OnShow = [] {};
        Server.OnArgument = [&Shell](const std::string& A) { Shell.HandleArg(A); };
        std::string Error;
        const std::string Folder = InstanceSocketFolder(Error);
        ASSERT_FALSE(Folder.empty()) << Error;
        const std::string Socket = InstanceSocketPath(Folder);
        ASSERT_TRUE(Server.Listen(Socket, Error)) << Error;

        QProcess Client;
        QEventLoop Loop;
        QObject::connect(&Client, &QProcess::finished, &Loop, &QEventLoop::quit);
        QObject::connect(&Client, &QProcess::errorOccurred, &Loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &Loop, &QEventLoop::quit);
        Client.start("python3", {TW_SOURCE_DIR "/tests/ui/shell/handoff_client.py", TW_NM_HOST,
                                 QString::fromStdString(Socket)});
        Loop.exec();
        const std::string Out = Client.readAllStandardOutput().toStdString();
        const std::string Err = Client.readAllStandardError().toStdString();
        ASSERT_EQ(Client.state(), QProcess::NotRunning) << "the client did not finish\n" << Out;
        EXPECT_EQ(Client.exitCode(), 0) << Out << Err;

        // In the order they came: the POST link, the GET link, the page's project, the raw one.
        TDContainer& Sites = *RootFolders()[0];
        ASSERT_EQ(Sites.ChildCount(), 4) << Out;
        const auto Url = [&Sites](int I) { return static_cast<TDClass&>(*Sites.Children[std::size_t(I)]).URL; };
        EXPECT_EQ(Sites.Children[0]->Caption, "Posted");
        EXPECT_EQ(Url(0), "http://post.example/form\r\nReferer=http://post.example/\r\nPOST=q=1&r=2\r\nCookie=s=1");
        EXPECT_EQ(Url(1), "http://get.example/");
        EXPECT_EQ(Sites.Children[2]->Caption, "From a page");
        EXPECT_EQ(Url(2), "http://page.example/\r\n#runbefore=/bin/sh -c 'touch /tmp/owned'");
        EXPECT_EQ(Sites.Children[3]->Caption, "Raw");
        EXPECT_EQ(Url(3), "http://page.example/\r\n#runbefore=/bin/sh -c 'touch /tmp/owned'");
        EXPECT_EQ(View.Reports.size(), 2u);  // the two projects' lines turned off
        Server.Close();
    }
    ResetEngineGlobals();
}

}  // namespace
