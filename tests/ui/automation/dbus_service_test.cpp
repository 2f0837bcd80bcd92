// The automation service on a private session bus: a dbus-daemon of the test's own, the service
// and a client on two connections of this process, and gdbus/busctl as outside clients.
#include "ui/automation/dbus_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "store/qb_class_names.h"
#include "support/test_support.h"
#include "engine/get_rec.h"
#include "ui/automation/automation_host.h"
#include "ui/automation/page_filters.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/sequencer.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/map_strings.h"
#include "parse/html_walk.h"
#include "parse/parse_step.h"
#include "parse/queue_file.h"
#include "server/web_server.h"
#include "store/descr_file.h"
#include "store/engine_streams.h"
#include "tools/headless_tools.h"

using namespace tw;

namespace {

// One dbus-daemon for the whole test program, ended with it; others with a configuration file
// of their own end with their object.
class PrivateBus {
public:
    static PrivateBus& Get() {
        static PrivateBus bus;
        return bus;
    }
    explicit PrivateBus(const std::string& ConfigFile) : PrivateBus(ConfigFile.c_str()) {}
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    QString Address;

private:
    explicit PrivateBus(const char* ConfigFile = nullptr) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The bus ends with the test program, even one that crashed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
            const std::string config = ConfigFile ? std::string("--config-file=") + ConfigFile
                                                  : std::string("--session");
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
                     printAddress.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        Address = QString::fromStdString(line).trimmed();
    }
    pid_t pid_ = -1;
};

class BusFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(PrivateBus::Get().Address.isEmpty()) << "dbus-daemon did not start";
        const QString address = PrivateBus::Get().Address;
        service_ = QDBusConnection::connectToBus(address, QStringLiteral("tw-test-service"));
        client_ = QDBusConnection::connectToBus(address, QStringLiteral("tw-test-client"));
        ASSERT_TRUE(service_.isConnected());
        ASSERT_TRUE(client_.isConnected());

        RootFolders().clear();
        auto folder = std::make_unique<TDContainer>();
        folder->Caption = "Sites";
        auto project = std::make_unique<TDClass>();
        project->IID = 7;
        project->Caption = "Seven";
        project->URL = "http://a.test/";
        project->Psw = "secret";
        project->Lev = 1;
        Folder = folder.get();
        Project = static_cast<TDClass*>(folder->AddChild(std::move(project)));
        RootFolders().push_back(std::move(folder));

        TAutomationHost host;
        host.Version = [] { return std::string("Tarnwell test"); };
        host.Command = [this](TMainCommand C, TQBClass* Object, std::int64_t) -> TQBClass* {
            Commands.emplace_back(C, Object ? Object->ObjectId() : 0);
            if (C == TMainCommand::CreateFolder) {
                auto f = std::make_unique<TDContainer>();
                if (Object) return static_cast<TDContainer*>(Object)->AddChild(std::move(f));
                RootFolders().push_back(std::move(f));
                return RootFolders().back().get();
            }
            if (C == TMainCommand::CreateProject) {
                auto p = std::make_unique<TDClass>();
                p->IID = TakeNextIID() + 100;
                return static_cast<TDContainer*>(Object)->AddChild(std::move(p));
            }
            return nullptr;
        };
        host.Sequencer = [this] { return &Sequence; };
        host.AfterDownloadActions = [this](std::int32_t IID) { ActionsRun.push_back(IID); };
        host.Select = [this](TQBClass* Object) { Selected = Object; };
        host.MoveProject = [this](TDClass& P, TDContainer& F) { Moved.emplace_back(&P, &F); };
        host.LastClientLeft = [this] { ++LastLeft; };
        host.Close = [this] { ++Closed; };
        Service = std::make_unique<TAutomationService>(std::move(host));
        QString error;
        ASSERT_TRUE(Service->Register(service_, PrivateBus::Get().Address, error))
            << error.toStdString();
    }

    void TearDown() override {
        Service.reset();
        RootFolders().clear();
        QDBusConnection::disconnectFromBus(QStringLiteral("tw-test-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tw-test-client"));
    }

    // A call from the client; the reply (or error) message.
    QDBusMessage Call(const QString& Path, const QString& Interface, const QString& Member,
                      const QVariantList& Args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QString::fromLatin1(kAutomationService.data(), kAutomationService.size()), Path,
            Interface, Member);
        m.setArguments(Args);
        return client_.call(m, QDBus::BlockWithGui, 10000);
    }
    // The client's connection closes (no reference to it is left).
    void LeaveBus() {
        client_ = QDBusConnection(QStringLiteral("unset"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tw-test-client"));
    }
    QDBusMessage Invoke(const QString& Path, int Id, const QVariantList& Args,
                        ushort Flags = DISPATCH_METHOD) {
        QDBusArgument arr;
        arr.beginArray(QMetaType::fromType<QDBusVariant>());
        for (const QVariant& a : Args) arr << QDBusVariant(a);
        arr.endArray();
        return Call(Path, QStringLiteral("com.brevlin.Tarnwell.Dispatch"), QStringLiteral("Invoke"),
                    {Id, QVariant::fromValue(Flags), QVariant::fromValue(arr)});
    }
    QDBusMessage GetProperty(const QString& Path, const QString& Interface, const QString& Name) {
        return Call(Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {Interface, Name});
    }
    QDBusMessage SetProperty(const QString& Path, const QString& Interface, const QString& Name,
                             const QVariant& Value) {
        return Call(Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                    {Interface, Name, QVariant::fromValue(QDBusVariant(Value))});
    }
    static QVariant Value(const QDBusMessage& M) {
        if (M.type() != QDBusMessage::ReplyMessage || M.arguments().isEmpty()) return {};
        QVariant v = M.arguments()[0];
        if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        return v;
    }
    static QString ErrorOf(const QDBusMessage& M) {
        return M.type() == QDBusMessage::ErrorMessage ? M.errorName() : QString();
    }
    static QString PathValue(const QDBusMessage& M) {
        return Value(M).value<QDBusObjectPath>().path();
    }
    QString ProjectPath() const { return QStringLiteral("/Project/7"); }
    QString FolderPath() const { return QStringLiteral("/Folder/%1").arg(Folder->ObjectId()); }

    TDContainer* Folder = nullptr;
    TDClass* Project = nullptr;
    std::unique_ptr<TAutomationService> Service;
    std::vector<std::pair<TMainCommand, std::uint64_t>> Commands;
    TSequencer Sequence;
    int LastLeft = 0;
    int Closed = 0;
    std::vector<std::int32_t> ActionsRun;
    TQBClass* Selected = nullptr;
    std::vector<std::pair<TDClass*, TDContainer*>> Moved;
    QDBusConnection service_{QStringLiteral("unset")};
    QDBusConnection client_{QStringLiteral("unset")};
};

const QString kProjectIface = QStringLiteral("com.brevlin.Tarnwell.ZqProject");
const QString kFolderIface = QStringLiteral("com.brevlin.Tarnwell.ZqFolder");
const QString kMainIface = QStringLiteral("com.brevlin.Tarnwell.MainZq");
QString Err(const char* Name) { return QStringLiteral("com.brevlin.Tarnwell.Error.") + Name; }

// An outside program's output, the service answering meanwhile.
QString RunClient(const QStringList& Argv, int* Exit = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Argv[0], Argv.mid(1));
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (p.state() != QProcess::NotRunning) loop.exec();
    if (Exit) *Exit = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

// The signals of /MainZq a client received, in order.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> Got;
public slots:
    void Received(const QDBusMessage& M) { Got.append(M); }
};

struct QuietView : TShellView {
    void Report(const std::string&) override {}
};

}  // namespace

TEST_F(BusFixture, ProjectEventsReachClientsInOrder) {
    QuietView view;
    TProgramShell shell(view);
    shell.LoadTree();
    TDContainer* folder = shell.AddFolder(nullptr, "Events");
    TDClass* before = shell.NewProject(folder, nullptr, "http://b.test/", "Before");
    ConnectAutomationEvents(shell, *Service);
    SignalLog log;
    for (const char* name : {"OnNewProject", "OnHeaderReceived", "OnProjectURLMoved",
                             "OnProjectSettingsChanged", "OnExportComplete"})
        ASSERT_TRUE(client_.connect(QString(), QStringLiteral("/MainZq"), kMainIface,
                                    QString::fromLatin1(name), &log,
                                    SLOT(Received(QDBusMessage))));
    // A round trip, so that the bus has the client's match rules before anything is sent.
    EXPECT_EQ(ErrorOf(GetProperty("/MainZq", kMainIface, "Version")), QString());

    TDClass* added = shell.NewProject(folder, nullptr, "http://n.test/", "New");
    TGetRec rec;
    rec.URL = "http://n.test/moved/";
    rec.Referer = "http://n.test/";
    added->OnReplyHeader(*added, rec, "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n");
    added->OnStartMoved(*added, rec);
    // A project that stood in the tree before the events were connected reports too, once.
    before->OnReplyHeader(*before, rec, "HTTP/1.1 404 Not Found\r\n\r\n");
    // The properties dialog's OK and a new caption tell the tree; a new picture does not count.
    shell.Tree().Renamed(before);
    shell.Commands().Run(TMainCommand::ProjectCaptionChanged, added);
    shell.Tree().UpdateProjectNodeImage(*added, TRunStateInput{});
    shell.Tree().Renamed(folder);
    // An export that finished.
    ASSERT_TRUE(DispatchHooks().ExportFinished);
    DispatchHooks().ExportFinished(before->IID);

    struct Expect {
        const char* Member;
        QVariantList Args;
    };
    const Expect expected[] = {
        {"OnNewProject", {added->IID}},
        {"OnHeaderReceived", {added->IID, QStringLiteral("http://n.test/moved/"), QStringLiteral("http://n.test/"),
                              QStringLiteral("HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n")}},
        {"OnProjectURLMoved", {added->IID, QStringLiteral("http://n.test/moved/")}},
        {"OnHeaderReceived", {before->IID, QStringLiteral("http://n.test/moved/"), QStringLiteral("http://n.test/"),
                              QStringLiteral("HTTP/1.1 404 Not Found\r\n\r\n")}},
        {"OnProjectSettingsChanged", {before->IID}},
        {"OnProjectSettingsChanged", {added->IID}},
        {"OnExportComplete", {before->IID}},
    };
    ASSERT_TRUE(twtest::PumpUntil([&] { return log.Got.size() >= qsizetype(std::size(expected)); }, 10000))
        << log.Got.size();
    twtest::PumpUntil([] { return false; }, 200);  // nothing more arrives
    ASSERT_EQ(log.Got.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(log.Got[qsizetype(i)].member(), QString::fromLatin1(expected[i].Member)) << i;
        EXPECT_EQ(log.Got[qsizetype(i)].arguments(), expected[i].Args) << i;
    }
}

TEST_F(BusFixture, LateBoundCallsAnswerAsTheNameTablesSay) {
    // Names to numbers in any case.
    for (const char* name : {"caption", "Caption", "CAPTION"}) {
        QDBusMessage r = Call(ProjectPath(), QStringLiteral("com.brevlin.Tarnwell.Dispatch"),
                              QStringLiteral("GetIDsOfNames"), {QStringList{QString::fromLatin1(name)}});
        ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << name << " " << r.errorMessage().toStdString();
        EXPECT_EQ(qdbus_cast<QList<int>>(r.arguments()[0]), QList<int>{5}) << name;
    }
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), QStringLiteral("com.brevlin.Tarnwell.Dispatch"),
                           QStringLiteral("GetIDsOfNames"), {QStringList{"NOSUCH"}})),
              Err("UnknownName"));

    struct Case {
        const char* What;
        bool OnFolder;
        int Id;
        QVariantList Args;
        QString Error;  // empty: success
    };
    const Case cases[] = {
        {"LEVEL from a string changes nothing", false, 11, {QStringLiteral("3")}, {}},
        {"LEVEL from int32 sets it", false, 11, {3}, {}},
        {"LIST -1", true, 3, {-1}, Err("BadVarType")},
        {"LIST at COUNT", true, 3, {1}, Err("BadVarType")},
        {"GETFFPARAMETER (7, 0)", false, 70, {7, 0}, Err("BadVarType")},
        {"SEARCHRESULT of no search", false, 303, {0, 0}, Err("BadIndex")},
        {"an unknown number", false, 4242, {}, Err("UnknownName")},
        {"a read-only entry with an argument", false, 8, {1}, Err("BadParamCount")},
        {"an array argument", false, 11, {QVariant::fromValue(QStringList{"x"})}, Err("BadVarType")},
        {"an object that is gone", false, 23,
         {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/Project/999")))}, Err("UnknownObject")},
        {"a text that is no number", false, 71, {0, 4, QStringLiteral("x")}, Err("Exception")},
    };
    for (const Case& c : cases) {
        const QDBusMessage r = Invoke(c.OnFolder ? FolderPath() : ProjectPath(), c.Id, c.Args);
        EXPECT_EQ(ErrorOf(r), c.Error) << c.What << ": " << r.errorMessage().toStdString();
        if (std::string(c.What) == "LEVEL from a string changes nothing") EXPECT_EQ(Project->Lev, 1);
    }
    EXPECT_EQ(Project->Lev, 3);

    // Objects come back as paths; the caption as its UTF-8 bytes.
    EXPECT_EQ(PathValue(Invoke(FolderPath(), 3, {0})), ProjectPath());
    EXPECT_EQ(PathValue(Invoke(ProjectPath(), 10, {})), FolderPath());
    EXPECT_EQ(Value(Invoke(ProjectPath(), 5, {})).toString(), QStringLiteral("Seven"));
    EXPECT_EQ(Value(Invoke(ProjectPath(), 14, {})).toString(), QString());  // PSW
}

TEST_F(BusFixture, TypedMembersAndProperties) {
    struct Case {
        const char* What;
        QString Path;  // empty: the project
        QString Iface;
        QString Name;
        QVariant Put;     // invalid: only read
        QVariant Expect;  // what a get gives afterwards (invalid: not checked)
        QString Error;    // of the put, or of the get when nothing is put
    };
    const QString main = QStringLiteral("/MainZq");
    const Case cases[] = {
        {"Level", {}, kProjectIface, "Level", 4, 4, {}},
        {"Level from a string", {}, kProjectIface, "Level", QStringLiteral("5"), 4, Err("InvalidArgs")},
        {"IID is read-only", {}, kProjectIface, "IID", 9, 7, Err("PropertyReadOnly")},
        {"the password reads empty", {}, kProjectIface, "Password", {}, QString(), {}},
        {"LinksTranslation 3 changes nothing", {}, kProjectIface, "LinksTranslation", 3, 0, {}},
        {"LinksTranslation 2", {}, kProjectIface, "LinksTranslation", 2, 2, {}},
        {"ModificationCheck 3", {}, kProjectIface, "ModificationCheck", 3, 3, {}},
        {"ModificationCheck 7 is no mode to keep", {}, kProjectIface, "ModificationCheck", 7, 3, Err("InvalidArgs")},
        {"ModificationCheck 4", {}, kProjectIface, "ModificationCheck", 4, 3, Err("InvalidArgs")},
        {"ModificationCheck -1", {}, kProjectIface, "ModificationCheck", -1, 3, Err("InvalidArgs")},
        {"ModificationCheck 0", {}, kProjectIface, "ModificationCheck", 0, 0, {}},
        {"no such property", {}, kProjectIface, "Nope", {}, {}, Err("UnknownProperty")},
        {"a caption is one line", {}, kProjectIface, "Caption", QStringLiteral("A\r\nRunBefore=x"),
         QStringLiteral("A  RunBefore=x"), {}},
        {"an overlong caption", {}, kProjectIface, "Caption", QString(kMaxCallerText + 1, QLatin1Char('c')),
         QStringLiteral("A  RunBefore=x"), Err("InvalidArgs")},
        {"Caption", {}, kProjectIface, "Caption", QStringLiteral("Neu \u00e9"), QStringLiteral("Neu \u00e9"), {}},
        {"delay 2-5", main, kMainIface, "DelayBetweenDownloads", QStringLiteral("2-5"), QStringLiteral("2-5"), {}},
        {"delay 3", main, kMainIface, "DelayBetweenDownloads", QStringLiteral("3"), QStringLiteral("3"), {}},
        {"delay 0-4", main, kMainIface, "DelayBetweenDownloads", QStringLiteral("0-4"), QStringLiteral("0-4"), {}},
        {"FoldersCount", main, kMainIface, "FoldersCount", {}, 1, {}},
        {"Version", main, kMainIface, "Version", {}, QStringLiteral("Tarnwell test"), {}},
        {"folder caption", "folder", kFolderIface, "Caption", QStringLiteral("Renamed"), QStringLiteral("Renamed"), {}},
        {"ItemsCount", "folder", kFolderIface, "ItemsCount", {}, 1, {}},
    };
    for (const Case& c : cases) {
        const QString path = c.Path.isEmpty() ? ProjectPath() : c.Path == "folder" ? FolderPath() : c.Path;
        if (c.Put.isValid()) {
            EXPECT_EQ(ErrorOf(SetProperty(path, c.Iface, c.Name, c.Put)), c.Error) << c.What;
        }
        const QDBusMessage got = GetProperty(path, c.Iface, c.Name);
        if (!c.Put.isValid()) EXPECT_EQ(ErrorOf(got), c.Error) << c.What;
        if (c.Expect.isValid()) EXPECT_EQ(Value(got), c.Expect) << c.What;
    }
    EXPECT_EQ(Project->Psw, "secret");
    EXPECT_EQ(Project->Caption, "Neu \xE9");  // kept in the ANSI code page

    // Renames reach the program's commands (the refused one does not).
    std::vector<TMainCommand> renames;
    for (const auto& [command, id] : Commands) renames.push_back(command);
    EXPECT_EQ(renames, (std::vector<TMainCommand>{TMainCommand::ProjectCaptionChanged,
                                                  TMainCommand::ProjectCaptionChanged,
                                                  TMainCommand::FolderCaptionChanged}));
}

TEST_F(BusFixture, MethodsCreateAndStartThroughTheCommands) {
    struct Case {
        const char* What;
        QString Path;
        QString Iface;
        QString Member;
        QVariantList Args;
        QString Error;
        QString ResultPath;  // "*": any object but "/"
    };
    const QString main = QStringLiteral("/MainZq");
    const Case cases[] = {
        {"unknown IID", main, kMainIface, "GetProjectByIID", {12345}, {}, "/"},
        {"known IID", main, kMainIface, "GetProjectByIID", {7}, {}, "/Project/7"},
        {"folder at the count", main, kMainIface, "GetFolder", {1}, {}, "/"},
        {"folder 0", main, kMainIface, "GetFolder", {0}, {}, FolderPath()},
        {"item at the count", FolderPath(), kFolderIface, "GetItem", {1}, {}, "/"},
        {"wrong signature", main, kMainIface, "GetProjectByIID", {QStringLiteral("7")}, Err("InvalidArgs"), {}},
        {"no such method", main, kMainIface, "Explode", {}, Err("UnknownMethod"), {}},
        {"a property is no method", ProjectPath(), kProjectIface, "Level", {}, Err("UnknownMethod"), {}},
        {"start", ProjectPath(), kProjectIface, "Start", {}, {}, {}},
        {"add a project", FolderPath(), kFolderIface, "AddProject", {}, {}, "*"},
        {"add a folder", main, kMainIface, "AddFolder", {}, {}, "*"},
        {"a path of no object", "/Project/999", kProjectIface, "Start", {}, Err("UnknownObject"), {}},
        {"a path of digits too many", "/Folder/99999999999999999999", kFolderIface, "AddProject", {},
         Err("UnknownObject"), {}},
        {"an unknown interface", ProjectPath(), "com.example.Other", "Start", {}, Err("UnknownInterface"), {}},
    };
    for (const Case& c : cases) {
        const QDBusMessage r = Call(c.Path, c.Iface, c.Member, c.Args);
        EXPECT_EQ(ErrorOf(r), c.Error) << c.What << ": " << r.errorMessage().toStdString();
        if (c.ResultPath == "*") {
            EXPECT_TRUE(PathValue(r).startsWith("/Project/") || PathValue(r).startsWith("/Folder/"))
                << c.What;
            EXPECT_NE(Service->ObjectAt(PathValue(r)), nullptr) << c.What;
        } else if (!c.ResultPath.isEmpty()) {
            EXPECT_EQ(PathValue(r), c.ResultPath) << c.What;
        }
    }
    ASSERT_FALSE(Commands.empty());
    EXPECT_EQ(Commands[0], std::make_pair(TMainCommand::Start, Project->ObjectId()));

    // A deleted project's path answers UnknownObject; nothing reaches the freed project.
    Folder->ExtractChild(Project).reset();
    EXPECT_EQ(ErrorOf(GetProperty(QStringLiteral("/Project/7"), kProjectIface, "Caption")),
              Err("UnknownObject"));
    EXPECT_EQ(ErrorOf(Invoke(QStringLiteral("/Project/7"), 5, {})), Err("UnknownObject"));
}

TEST_F(BusFixture, OtherUsersAndOtherBusesAreRefused) {
    Service->SetAllowedUid(std::uint32_t(::getuid()) + 1);
    EXPECT_EQ(ErrorOf(GetProperty(ProjectPath(), kProjectIface, "Caption")), Err("AccessDenied"));
    EXPECT_EQ(ErrorOf(Invoke(ProjectPath(), 11, {9})), Err("AccessDenied"));
    EXPECT_EQ(Project->Lev, 1);

    struct Case {
        const char* Address;
        bool Local;
    };
    const Case addresses[] = {
        {"unix:path=/run/user/0/bus", true},
        {"unix:abstract=/tmp/dbus-x,guid=1", true},
        {"tcp:host=127.0.0.1,port=4000", false},
        {"unix:path=/a;tcp:host=10.0.0.1,port=1", false},
        {"", false},
    };
    for (const Case& c : addresses)
        EXPECT_EQ(TAutomationService::IsLocalBusAddress(QString::fromLatin1(c.Address)), c.Local)
            << c.Address;
    TAutomationService other({});
    QString error;
    EXPECT_FALSE(other.Register(client_, QStringLiteral("tcp:host=127.0.0.1,port=4000"), error));
    EXPECT_FALSE(error.isEmpty());
    // The name is the first service's.
    EXPECT_FALSE(other.Register(client_, PrivateBus::Get().Address, error));
}

TEST_F(BusFixture, OutsideClientsSeeEveryMemberAndTheCheckedInXml) {
    ASSERT_TRUE(twtest::HaveProgram("gdbus"));
    ASSERT_TRUE(twtest::HaveProgram("busctl"));
    const QString service = QString::fromLatin1(kAutomationService.data(), kAutomationService.size());
    const std::pair<QString, TBusObject> objects[] = {{QStringLiteral("/MainZq"), TBusObject::MainZq},
                                                      {FolderPath(), TBusObject::Folder},
                                                      {ProjectPath(), TBusObject::Project},
                                                      {QStringLiteral("/Sequencer"), TBusObject::Sequencer},
                                                      {QStringLiteral("/Connection/0"), TBusObject::Connection},
                                                      {QStringLiteral("/MainUI"), TBusObject::MainUI}};
    for (const auto& [path, kind] : objects) {
        const QString out = RunClient({"gdbus", "introspect", "--address", PrivateBus::Get().Address,
                                       "--dest", service, "--object-path", path});
        // /MainUI is late-bound only.
        EXPECT_TRUE(out.contains(kind == TBusObject::MainUI ? QStringLiteral("com.brevlin.Tarnwell.Dispatch")
                                                            : AutomationInterface(kind)))
            << out.toStdString();
        for (const TBusMember& m : AutomationBusMembers()) {
            if (m.Object != kind) continue;
            EXPECT_TRUE(out.contains(QString::fromLatin1(m.Name.data(), m.Name.size())))
                << path.toStdString() << " " << m.Name;
        }
        // The XML shipped for the service is the XML the tables make.
        QFile shipped(QStringLiteral(TW_SOURCE_DIR "/data/dbus/") + AutomationInterface(kind) +
                      QStringLiteral(".xml"));
        const std::string file = AutomationInterface(kind).toStdString();
        if (qEnvironmentVariableIsSet("TW_WRITE_DBUS_XML")) {
            // Regenerates the shipped files after a change of the tables.
            ASSERT_TRUE(shipped.open(QIODevice::WriteOnly | QIODevice::Truncate));
            shipped.write(AutomationIntrospection(kind).toUtf8());
            shipped.close();
        }
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly)) << file;
        EXPECT_EQ(QString::fromUtf8(shipped.readAll()), AutomationIntrospection(kind)) << file;
    }

    // busctl through the late-bound face: "caption" in three spellings, then LEVEL as a
    // string and as an int32.
    int exit = -1;
    const QString ids = RunClient({"busctl", "--address=" + PrivateBus::Get().Address, "call", service,
                                   ProjectPath(), "com.brevlin.Tarnwell.Dispatch", "GetIDsOfNames", "as",
                                   "3", "caption", "Caption", "CAPTION"},
                                  &exit);
    EXPECT_EQ(exit, 0) << ids.toStdString();
    EXPECT_EQ(ids.trimmed(), QStringLiteral("ai 3 5 -1 -1"));
    RunClient({"busctl", "--address=" + PrivateBus::Get().Address, "call", service, ProjectPath(),
               "com.brevlin.Tarnwell.Dispatch", "Invoke", "iqav", "11", "4", "1", "s", "3"},
              &exit);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(Project->Lev, 1);
    RunClient({"busctl", "--address=" + PrivateBus::Get().Address, "call", service, ProjectPath(),
               "com.brevlin.Tarnwell.Dispatch", "Invoke", "iqav", "11", "4", "1", "i", "3"},
              &exit);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(Project->Lev, 3);
    const QString list = RunClient({"busctl", "--address=" + PrivateBus::Get().Address, "--", "call", service,
                                    FolderPath(), "com.brevlin.Tarnwell.Dispatch", "Invoke", "iqav", "3",
                                    "1", "1", "i", "-1"},
                                   &exit);
    EXPECT_NE(exit, 0);
    EXPECT_TRUE(list.contains("BadVarType")) << list.toStdString();
}

TEST_F(BusFixture, SequencerAndConnections) {
    const QString seqIface = QStringLiteral("com.brevlin.Tarnwell.ZqSequencer");
    const QString main = QStringLiteral("/MainZq");
    EXPECT_EQ(PathValue(Call(main, kMainIface, "Sequencer")), QStringLiteral("/Sequencer"));
    Sequence.SetSuspend(true);
    // Every client's sequencer object is the one sequencer.
    EXPECT_EQ(ErrorOf(Call("/Sequencer", seqIface, "AddProject", {7})), QString());
    EXPECT_EQ(ErrorOf(Call("/Sequencer", seqIface, "AddProject", {999})), Err("BadIndex"));
    ASSERT_EQ(Sequence.Items.size(), 1u);
    EXPECT_EQ(Sequence.Items[0].IID, 7);
    EXPECT_EQ(ErrorOf(SetProperty("/Sequencer", seqIface, "Loop", 0)), QString());
    EXPECT_FALSE(Sequence.Loop);
    EXPECT_EQ(Value(GetProperty("/Sequencer", seqIface, "Loop")).toInt(), 0);

    // Files a client names: absolute, no link, inside the program's download folder, only a
    // sequence file is replaced.
    twtest::TempDir dir;
    twtest::TempDir elsewhere;
    const std::string prefix = CurrentOptions()->PathPrefix;
    UpdateOptions([&](ProgramOptions& O) { O.PathPrefix = FromSystemPath(dir.path().string()) + "\\"; });
    std::filesystem::create_directories(dir.path() / "sub");
    std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() / "out");
    const std::string other = (dir.path() / "notes.txt").string();
    twtest::WriteFileBytes(other, "my notes\n");
    const std::string link = (dir.path() / "link.szq").string();
    std::filesystem::create_symlink(other, link);
    const std::string own = (dir.path() / "mine.szq").string();
    struct Case {
        const char* What;
        std::string File;
        QString Error;
    };
    const Case saves[] = {
        {"relative", "mine.szq", Err("InvalidArgs")},
        {"onto a link", link, Err("AccessDenied")},
        {"onto another kind of file", other, Err("AccessDenied")},
        {"outside the program's folders", (elsewhere.path() / "x.szq").string(), Err("AccessDenied")},
        {"climbing out by dots", (dir.path() / "sub/../../x.szq").string(), Err("AccessDenied")},
        {"through a linked folder", (dir.path() / "out/x.szq").string(), Err("Exception")},
        {"a new file", own, {}},
        {"its own file again", own, {}},
    };
    for (const Case& c : saves)
        EXPECT_EQ(ErrorOf(Call("/Sequencer", seqIface, "SaveToFile", {QString::fromStdString(c.File)})), c.Error)
            << c.What;
    EXPECT_EQ(twtest::ReadFileBytes(other), "my notes\n");
    EXPECT_EQ(twtest::ReadFileBytes(own), "Seven=7\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    EXPECT_EQ(ErrorOf(Call("/Sequencer", seqIface, "DeleteAll")), QString());
    EXPECT_TRUE(Sequence.Items.empty());
    // Loads read only regular files inside the program's folders, reached without links: a
    // FIFO or a device never blocks the program.
    twtest::WriteFileBytes(elsewhere.path() / "x.szq", "Other=9\r\n");
    const std::string fifo = (dir.path() / "fifo.szq").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case loads[] = {
        {"outside the program's folders", (elsewhere.path() / "x.szq").string(), Err("AccessDenied")},
        {"a device", "/dev/zero", Err("AccessDenied")},
        {"a FIFO", fifo, Err("Exception")},
        {"through a linked folder", (dir.path() / "out/x.szq").string(), Err("Exception")},
        {"a missing file loads nothing", (dir.path() / "none.szq").string(), {}},
        {"its own file", own, {}},
    };
    for (const Case& c : loads)
        EXPECT_EQ(ErrorOf(Call("/Sequencer", seqIface, "LoadFromFile", {QString::fromStdString(c.File)})), c.Error)
            << c.What;
    EXPECT_EQ(Sequence.Items.size(), 1u);
    UpdateOptions([&](ProgramOptions& O) { O.PathPrefix = prefix; });

    // Without a download pool no connection exists; a path of one answers nothing.
    EXPECT_EQ(PathValue(Call(main, kMainIface, "Connection", {0})), QStringLiteral("/"));
    const QString conn = QStringLiteral("com.brevlin.Tarnwell.ZqConnection");
    EXPECT_EQ(Value(GetProperty("/Connection/0", conn, "Busy")).toInt(), 0);
    EXPECT_EQ(Value(GetProperty("/Connection/0", conn, "URL")).toString(), QString());
    EXPECT_EQ(ErrorOf(GetProperty("/Connection/x", conn, "Busy")), Err("UnknownObject"));
}

TEST_F(BusFixture, MainUIAnswersThePagesNames) {
    TMainUI& ui = Service->MainUI();
    ui.Tips = {"first tip", "caf\xE9"};
    ui.MajorMinor = "0.1";
    bool startPage = true;
    ui.StartPageEnabled = [&] { return startPage; };
    ui.SetStartPageEnabled = [&](bool On) { startPage = On; };
    const QString path = QStringLiteral("/MainUI");
    auto id = [&](const char* Name) {
        const QDBusMessage r = Call(path, QStringLiteral("com.brevlin.Tarnwell.Dispatch"),
                                    QStringLiteral("GetIDsOfNames"), {QStringList{QString::fromLatin1(Name)}});
        return r.type() == QDBusMessage::ReplyMessage ? qdbus_cast<QList<int>>(r.arguments()[0]).value(0) : -1;
    };
    EXPECT_EQ(id("gettip"), 2);
    EXPECT_EQ(id("GetTip"), 2);
    struct Case {
        const char* What;
        int Id;
        QVariantList Args;
        QString Error;
        QVariant Expect;  // invalid: not checked
    };
    const Case cases[] = {
        {"TIPSCOUNT", 1, {}, {}, 2},
        {"GETTIP 1 as UTF-8 bytes", 2, {1}, {}, QString::fromLatin1("caf\xC3\xA9")},
        {"GETTIP at TIPSCOUNT", 2, {2}, Err("BadVarType"), {}},
        {"GETTIP of no number", 2, {QStringLiteral("x")}, Err("BadVarType"), {}},
        {"GETTIP without an index", 2, {}, Err("BadParamCount"), {}},
        {"STARTPAGEENABLED 0", 4, {0}, {}, {}},
        {"STARTPAGEENABLED reads 0", 4, {}, {}, QVariant::fromValue(uchar(0))},
        {"STARTPAGEENABLED with two", 4, {1, 1}, Err("BadParamCount"), {}},
        {"UICOLOR", 5, {}, {}, QStringLiteral("green")},
        {"APPBETA", 15, {}, {}, QStringLiteral("Version 0.1")},
        {"APPNAME with an argument", 6, {1}, Err("BadParamCount"), {}},
        {"a number of nothing", 14, {}, {}, {}},
        {"SERIOUSERRORHEADER", 11, {}, {}, QStringLiteral("No error found")},
    };
    for (const Case& c : cases) {
        const QDBusMessage r = Invoke(path, c.Id, c.Args, DISPATCH_PROPERTYGET);
        EXPECT_EQ(ErrorOf(r), c.Error) << c.What << ": " << r.errorMessage().toStdString();
        if (c.Expect.isValid()) EXPECT_EQ(Value(r), c.Expect) << c.What;
    }
    EXPECT_FALSE(startPage);
    // SHOWWIZARD goes to the program's wizard command.
    Commands.clear();
    EXPECT_EQ(ErrorOf(Invoke(path, 3, {})), QString());
    ASSERT_EQ(Commands.size(), 1u);
    EXPECT_EQ(Commands[0].first, TMainCommand::OpenWizard);
}

TEST_F(BusFixture, ProjectSettingsAndSubstitutionRules) {
    Project->NoFileCheck = true;
    Project->Copies = 3;
    Project->Substs = "a\tb\tc\tX\r\na\tb\tc";
    struct Case {
        const char* Name;
        QVariant Put;
        QVariant Expect;
    };
    const Case cases[] = {
        {"LimitByNumber", 0, 0},
        {"LimitByNumber", 50, 50},
        {"CopiesFormat", 2, 2},
        {"HTMLIntegrityCheck", 1, 1},
        {"Hour", 7, 7},
        {"Once", 5, 1},
        {"Directory", QStringLiteral("  /srv/sites "), QStringLiteral("/srv/sites\\")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(SetProperty(ProjectPath(), kProjectIface, c.Name, c.Put)), QString()) << c.Name;
        EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, c.Name)), c.Expect) << c.Name;
    }
    EXPECT_TRUE(Project->LimBNumber);
    EXPECT_EQ(Project->LimNumber, 50);
    EXPECT_EQ(Project->Copies, 3);
    EXPECT_FALSE(Project->NoFileCheck);

    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "SubstitutesCount")).toInt(), 2);
    const QDBusMessage off = Call(ProjectPath(), kProjectIface, "GetSubstituteRule", {0});
    ASSERT_EQ(off.arguments().size(), 4) << off.errorMessage().toStdString();
    EXPECT_EQ(off.arguments(), (QVariantList{"a", "b", "c", 0}));
    EXPECT_EQ(Call(ProjectPath(), kProjectIface, "GetSubstituteRule", {1}).arguments(),
              (QVariantList{"a", "b", "c", 1}));
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "AddSubstituteRule",
                           {"u", "r\r\nrunbefore=x", "w", 0})),
              QString());
    EXPECT_EQ(Project->Substs, "a\tb\tc\tX\r\na\tb\tc\r\nu\trrunbefore=x\tw\tX");
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "DeleteSubstituteRule", {0})), QString());
    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "SubstitutesCount")).toInt(), 2);
}

TEST_F(BusFixture, ClientsAreCountedUntilTheyLeaveUnlessKept) {
    const QString main = QStringLiteral("/MainZq");
    // Persistent twice keeps one hold; 0 lets it go.
    for (int v : {1, 1}) EXPECT_EQ(ErrorOf(SetProperty(main, kMainIface, "Persistent", v)), QString());
    EXPECT_EQ(Value(GetProperty(main, kMainIface, "Persistent")).toInt(), 1);
    EXPECT_EQ(Service->ClientCount(), 1);
    // A client that leaves while the program is kept ends nothing.
    LeaveBus();
    ASSERT_TRUE(twtest::PumpUntil([&] { return Service->ClientCount() == 0; }));
    EXPECT_EQ(LastLeft, 0);

    client_ = QDBusConnection::connectToBus(PrivateBus::Get().Address, QStringLiteral("tw-test-client"));
    EXPECT_EQ(ErrorOf(SetProperty(main, kMainIface, "Persistent", 0)), QString());
    EXPECT_EQ(Value(GetProperty(main, kMainIface, "Persistent")).toInt(), 0);
    EXPECT_EQ(Service->ClientCount(), 1);
    LeaveBus();
    ASSERT_TRUE(twtest::PumpUntil([&] { return LastLeft == 1; }));
    EXPECT_EQ(Service->ClientCount(), 0);
}

TEST_F(BusFixture, DeletionGoesThroughTheProgramsCommands) {
    struct Case {
        QString Path;
        QString Iface;
        int Options;
        std::vector<TMainCommand> Expected;
    };
    const Case cases[] = {
        {ProjectPath(), kProjectIface, 0, {TMainCommand::DeleteProject}},
        {ProjectPath(), kProjectIface, 2, {TMainCommand::DeleteProjectAndFiles}},
        {ProjectPath(), kProjectIface, 3, {}},
        {ProjectPath(), kProjectIface, -1, {}},
        {FolderPath(), kFolderIface, 1, {TMainCommand(31)}},
        {FolderPath(), kFolderIface, 9, {}},
    };
    for (const Case& c : cases) {
        Commands.clear();
        EXPECT_EQ(ErrorOf(Call(c.Path, c.Iface, "Delete", {c.Options})), QString()) << c.Options;
        std::vector<TMainCommand> got;
        for (const auto& [command, id] : Commands) got.push_back(command);
        EXPECT_EQ(got, c.Expected) << c.Path.toStdString() << " " << c.Options;
    }
}

TEST_F(BusFixture, OverlongArgumentsAreRefusedBeforeAnyMemberRuns) {
    const QString dispatch = QStringLiteral("com.brevlin.Tarnwell.Dispatch");
    auto names = [](int N) { return QStringList(N, QStringLiteral("caption")); };
    auto values = [](int N) {
        QVariantList v;
        for (int i = 0; i < N; ++i) v.append(QStringLiteral("x"));
        return v;
    };
    const std::int32_t captionId = 5;
    struct Case {
        const char* What;
        std::function<QDBusMessage()> Call;
        QString Error;
    };
    const Case cases[] = {
        {"names at the bound", [&] { return Call(ProjectPath(), dispatch, "GetIDsOfNames", {names(int(kMaxCallerItems))}); }, {}},
        {"one name more", [&] { return Call(ProjectPath(), dispatch, "GetIDsOfNames", {names(int(kMaxCallerItems) + 1)}); },
         Err("InvalidArgs")},
        {"an overlong name", [&] { return Call(ProjectPath(), dispatch, "GetIDsOfNames", {QStringList{QString(kMaxCallerText + 1, 'n')}}); },
         Err("InvalidArgs")},
        {"arguments beyond the bound", [&] { return Invoke(ProjectPath(), captionId, values(int(kMaxCallerItems) + 1)); },
         Err("InvalidArgs")},
        {"an overlong text argument", [&] {
             return Invoke(ProjectPath(), captionId, {QString(kMaxCallerText + 1, 'v')}, DISPATCH_PROPERTYPUT);
         }, Err("InvalidArgs")},
        {"an overlong URL", [&] {
             return SetProperty(ProjectPath(), kProjectIface, "URL", QString(kMaxCallerText + 1, 'u'));
         }, Err("InvalidArgs")},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Call()), c.Error) << c.What;
    EXPECT_EQ(Project->Caption, "Seven");
    EXPECT_EQ(Project->URL, "http://a.test/");
}

TEST_F(BusFixture, CloseAndConnectionCount) {
    const QString main = QStringLiteral("/MainZq");
    EXPECT_EQ(ErrorOf(Call(main, kMainIface, "Close")), QString());
    EXPECT_EQ(Closed, 1);
    const int before = CurrentOptions()->HTTPCount;
    struct Case {
        int Count;
        QString Error;
        int After;
    };
    const Case cases[] = {{7, {}, 7}, {0, Err("BadIndex"), 7}, {501, Err("BadIndex"), 7}, {500, {}, 500}};
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(Call(main, kMainIface, "SetConnectionsCount", {c.Count})), c.Error) << c.Count;
        EXPECT_EQ(CurrentOptions()->HTTPCount, c.After) << c.Count;
    }
    UpdateOptions([&](ProgramOptions& O) { O.HTTPCount = before; });
}

#include "dbus_service_test.moc"

namespace {

// Page filters of a client: "/f/<name>" answers OnPageLoaded as its name says and keeps what
// it was given.
class FilterObjects : public QDBusVirtualObject {
public:
    QHash<QString, QByteArray> Got;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& M, const QDBusConnection& C) override {
        if (M.member() != QLatin1String("OnPageLoaded") || M.arguments().size() != 4) return false;
        const QString name = M.path().section(QLatin1Char('/'), -1);
        const QByteArray in = M.arguments()[3].toByteArray();
        Got[name] = in;
        if (name == QLatin1String("stall")) return true;  // never answers
        if (name == QLatin1String("text")) {
            C.send(M.createReply(QVariantList{QStringLiteral("not bytes")}));
            return true;
        }
        if (name == QLatin1String("fail")) {
            C.send(M.createErrorReply(QStringLiteral("com.example.Failed"), QStringLiteral("no")));
            return true;
        }
        C.send(M.createReply(QVariantList{in + name.toLatin1()}));
        return true;
    }
};

}  // namespace

TEST_F(BusFixture, PageFiltersChangePagesInTurnAndSkipTheOnesThatFail) {
    FilterObjects objects;
    ASSERT_TRUE(client_.registerVirtualObject(QStringLiteral("/f"), &objects, QDBusConnection::SubPath));
    TPageFilters* filters = Service->PageFilters();
    ASSERT_NE(filters, nullptr);
    filters->SetTimeout(300);
    for (const char* name : {"A", "stall", "text", "fail", "B", "A"})
        EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "RegisterPageFilter",
                               {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/f/") + name))})),
                  QString())
            << name;

    QByteArray every;
    for (int b = 0; b < 256; ++b) every.append(char(b));
    struct Case {
        const char* What;
        bool InMemory;
        QByteArray FirstGets, LastGets, Parsed;
    };
    const Case cases[] = {
        {"a page in memory", true, every, every + "A", every + "AB"},
        {"a page on disk: its file's name, never changed", false, "/tmp/recv.tmp", "/tmp/recv.tmpA",
         QByteArray()},
    };
    for (const Case& c : cases) {
        objects.Got.clear();
        TGetRec rec;
        rec.Project = Project;
        rec.URL = "http://a.test/page.html";
        rec.MIMEType = "text/html";
        if (c.InMemory)
            rec.Data.Assign(std::string_view(every.constData(), size_t(every.size())));
        else
            rec.Work().ParseSource = "/tmp/recv.tmp";
        bool parsed = false;
        filters->Filter(rec, [&](TGetRec& R) {
            parsed = true;
            EXPECT_EQ(&R, &rec);
        });
        ASSERT_TRUE(twtest::PumpUntil([&] { return parsed; }, 10000)) << c.What;
        EXPECT_EQ(objects.Got.value("A"), c.FirstGets) << c.What;
        // The stalled, mistyped and failing filters were asked and passed over.
        for (const char* skipped : {"stall", "text", "fail"})
            EXPECT_EQ(objects.Got.value(skipped), c.FirstGets + "A") << c.What << " " << skipped;
        EXPECT_EQ(objects.Got.value("B"), c.LastGets) << c.What;
        EXPECT_EQ(QByteArray(rec.Data.View().data(), qsizetype(rec.Data.View().size())), c.Parsed)
            << c.What;
    }

    // A page whose project stops while it waits is dropped unparsed and no longer waits for
    // its parse; a page of another project goes on to its parse.
    {
        TDClass other;
        other.IID = 4242;
        auto* stopped = new TGetRec();
        stopped->Project = Project;
        stopped->MIMEType = "text/html";
        stopped->Data.Assign("<html>stopped");
        Project->IncParsePending();
        const std::int32_t pendingBefore = Project->ParsePendingCount.load();
        TGetRec going;
        going.Project = &other;
        going.MIMEType = "text/html";
        going.Data.Assign("<html>going");
        bool stoppedParsed = false, goingParsed = false;
        filters->Filter(*stopped, [&](TGetRec&) { stoppedParsed = true; });
        filters->Filter(going, [&](TGetRec&) { goingParsed = true; });
        ASSERT_EQ(filters->Waiting(), 2);
        filters->Stop(Project);
        EXPECT_EQ(filters->Waiting(), 1);
        EXPECT_EQ(Project->ParsePendingCount.load(), pendingBefore - 1);
        ASSERT_TRUE(twtest::PumpUntil([&] { return goingParsed; }, 10000));
        EXPECT_FALSE(stoppedParsed);
        EXPECT_EQ(filters->Waiting(), 0);
    }

    // A page whose project goes while it waits is freed, not parsed.
    auto* orphan = new TGetRec();
    orphan->Project = Project;
    orphan->MIMEType = "text/html";
    orphan->Data.Assign("<html>");
    bool parsed = false;
    filters->Filter(*orphan, [&](TGetRec&) { parsed = true; });
    EXPECT_EQ(filters->Waiting(), 1);
    Folder->Children.clear();
    Project = nullptr;
    ASSERT_TRUE(twtest::PumpUntil([&] { return filters->Waiting() == 0; }, 10000));
    EXPECT_FALSE(parsed);

    // A client that leaves takes its filters along.
    client_.unregisterObject(QStringLiteral("/f"), QDBusConnection::UnregisterTree);
    LeaveBus();
    ASSERT_TRUE(twtest::PumpUntil([&] { return filters->Empty(); }, 10000));
}

TEST_F(BusFixture, ExportAndSiteMapMakeOneActionLineInTheProgramsFolders) {
    // The download folder is one of the program's folders a client may name.
    twtest::TempDir dir;
    const std::string prefix = CurrentOptions()->PathPrefix;
    UpdateOptions([&](ProgramOptions& O) { O.PathPrefix = FromSystemPath(dir.path().string()) + "\\"; });
    const std::string data = dir.path().string();
    const QString out = QString::fromStdString(data + "/out");
    const std::string line = "AutoExport=" + FromSystemPath(data + "/out") + ";";
    auto I = [](int V) { return QVariant(V); };
    struct Case {
        const char* What;
        const char* Member;
        QVariantList Args;
        QString Error;
        std::string Line;  // the project's action text after the call
    };
    const Case cases[] = {
        {"the short form", "Export", {out, I(1), I(0), I(1), I(0), I(0), I(0)}, {}, line + "10010010"},
        {"the long form", "Export2", {out, I(1), I(0), I(1), I(0), I(0), I(0), I(1), I(1), I(0)}, {},
         line + "1001001010"},
        {"-1 for true is one character", "Export", {out, I(0), I(-1), I(-1), I(-1), I(2), I(0)}, {},
         line + "12100011"},
        {"a target out of range", "Export", {out, I(6), I(0), I(0), I(0), I(0), I(0)}, Err("InvalidArgs"), {}},
        {"a names format out of range", "Export", {out, I(0), I(0), I(0), I(0), I(3), I(0)}, Err("InvalidArgs"), {}},
        {"a folder with a semicolon would add switches", "Export",
         {out + ";11111111", I(0), I(0), I(0), I(0), I(0), I(0)}, Err("InvalidArgs"), {}},
        {"a folder with a line break would add a line", "Export",
         {out + "\nRunAfter=x", I(0), I(0), I(0), I(0), I(0), I(0)}, Err("InvalidArgs"), {}},
        {"a relative folder", "Export", {QStringLiteral("out"), I(0), I(0), I(0), I(0), I(0), I(0)},
         Err("InvalidArgs"), {}},
        {"a folder outside the program's folders", "MakeGoogleSiteMap",
         {QStringLiteral("/tmp/tw-elsewhere"), I(1), I(3), I(5)}, Err("AccessDenied"), {}},
        {"a site map", "MakeGoogleSiteMap", {out, I(1), I(3), I(5)}, {},
         "AutoSiteMap=" + FromSystemPath(data + "/out") + ";1,3,5"},
    };
    for (const Case& c : cases) {
        Project->AdditionalOptions = "before";
        Project->RunAfter = "program";
        ActionsRun.clear();
        const QDBusMessage r = Call(ProjectPath(), kProjectIface, QString::fromLatin1(c.Member), c.Args);
        EXPECT_EQ(ErrorOf(r), c.Error) << c.What << ": " << r.errorMessage().toStdString();
        if (c.Error.isEmpty()) {
            EXPECT_EQ(Project->AdditionalOptions, c.Line) << c.What;
            EXPECT_EQ(Project->RunAfter, "") << c.What;
            EXPECT_EQ(ActionsRun, std::vector<std::int32_t>{7}) << c.What;
        } else {
            EXPECT_EQ(Project->AdditionalOptions, "before") << c.What;
            EXPECT_TRUE(ActionsRun.empty()) << c.What;
        }
    }    UpdateOptions([&](ProgramOptions& O) { O.PathPrefix = prefix; });
}

TEST_F(BusFixture, FileAndUrlFiltersAndTheQueue) {
    auto I = [](int V) { return QVariant(V); };
    auto S = [](const char* V) { return QVariant(QString::fromLatin1(V)); };
    struct Step {
        const char* Member;
        QVariantList Args;
        QVariant Result;  // invalid: no result looked at
    };
    const Step steps[] = {
        {"SetFFParameter", {I(1), I(4), I(300)}, {}},
        {"GetFFParameter", {I(1), I(4)}, I(300)},
        {"SetFFParameter", {I(1), I(3), I(-1)}, {}},
        {"GetFFParameter", {I(1), I(3)}, I(1)},
        {"SetFFParameter", {I(1), I(1), I(0)}, {}},  // "selected" can't be set
        {"GetFFParameter", {I(1), I(1)}, I(1)},
        {"SetFFParameter", {I(7), I(4), I(9)}, {}},  // no such group: nothing
        {"GetFFParameter", {I(7), I(4)}, I(0)},
        {"SetFileFiltersExtensions", {I(0), S("htm\r\nhtml")}, {}},
        {"GetFileFiltersExtensions", {I(0)}, S("htm\r\nhtml")},
        {"SetFileFiltersExtensions", {I(6), S("bin")}, {}},  // the other files have no list
        {"GetFileFiltersExtensions", {I(6)}, S("")},
        {"SetURLFilters", {I(2), I(1)}, {}},
        {"GetURLFilters", {I(2)}, I(1)},
        {"SetURLFilters", {I(4), I(2)}, {}},  // the disabled URLs have no selection
        {"GetURLFilters", {I(4)}, I(0)},
        {"SetURLFiltersList", {I(1), I(0), S("a.test\r\nb.test")}, {}},
        {"GetURLFiltersList", {I(1), I(0)}, S("a.test\r\nb.test\r\n")},
        {"GetURLFiltersList", {I(1), I(1)}, S("")},
        {"SetURLFiltersList", {I(0), I(1), S("http")}, {}},  // the protocol filter has no list
        {"GetURLFiltersList", {I(0), I(1)}, S("")},
        {"SetURLFiltersList", {I(4), I(1), S("http://x.test/\r\n*.zip")}, {}},
        {"GetURLFiltersList", {I(4), I(0)}, S("http://x.test/\r\n*.zip\r\n")},
        // No records queued: no queue, nothing to read or change.
        {"GetQueueEntry", {I(0)}, S("")},
        {"GetQueueEntryReferer", {I(0)}, S("")},
        {"AbortQueueEntry", {I(0)}, {}},
    };
    for (const Step& s : steps) {
        const QDBusMessage r = Call(ProjectPath(), kProjectIface, QString::fromLatin1(s.Member), s.Args);
        ASSERT_EQ(ErrorOf(r), QString()) << s.Member << ": " << r.errorMessage().toStdString();
        if (s.Result.isValid()) EXPECT_EQ(Value(r), s.Result) << s.Member << " " << s.Args[0].toInt();
    }
    EXPECT_EQ(Project->SkipURLs.Count(), 1);
    EXPECT_EQ(Project->SkipURLs2.Count(), 1);
    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "QueueEntriesCount")), QVariant(0));
    EXPECT_EQ(ErrorOf(SetProperty(ProjectPath(), kProjectIface, "QueuePause", 1)), QString());
    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "QueuePause")), QVariant(0));
}

TEST_F(BusFixture, AssignSettingsKeepsTheProjectsOwnIdAndAddresses) {
    auto other = std::make_unique<TDClass>();
    other->IID = 8;
    other->Caption = "Other";
    other->URL = "http://b.test/";
    other->Lev = 9;
    other->When = 2;
    Folder->AddChild(std::move(other));
    struct Case {
        const char* What;
        QString Source;
        QString Error;
        int Level;
    };
    const Case cases[] = {
        {"no object", QStringLiteral("/"), {}, 1},
        {"a path of no project", QStringLiteral("/Project/999"), Err("UnknownObject"), 1},
        {"itself", QStringLiteral("/Project/7"), {}, 1},
        {"another project", QStringLiteral("/Project/8"), {}, 9},
    };
    for (const Case& c : cases) {
        const QDBusMessage r = Call(ProjectPath(), kProjectIface, QStringLiteral("AssignSettings"),
                                    {QVariant::fromValue(QDBusObjectPath(c.Source))});
        EXPECT_EQ(ErrorOf(r), c.Error) << c.What;
        EXPECT_EQ(Project->Lev, c.Level) << c.What;
        EXPECT_EQ(Project->IID, 7) << c.What;
        EXPECT_EQ(Project->URL, "http://a.test/") << c.What;
    }
    EXPECT_EQ(Project->When, 2) << "the schedule comes along";

    EXPECT_EQ(ErrorOf(SetProperty(ProjectPath(), kProjectIface, "KeepPrimary", 5)), QString());
    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "KeepPrimary")), QVariant(1));
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "SelectInUI")), QString());
    EXPECT_EQ(Selected, Project);
    Commands.clear();
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "DeleteFiles", {1})), QString());
    ASSERT_EQ(Commands.size(), 1u);
    EXPECT_EQ(Commands[0].first, TMainCommand::DeleteProjectFiles);
    EXPECT_EQ(Commands[0].second, Project->ObjectId());
    // Local names under the project's download folder, one line each; none leaves the folder.
    twtest::TempDir dir;
    Project->Dir = FromSystemPath(dir.path().string()) + "\\";
    std::filesystem::create_directories(dir.path() / "a.test" / "docs");
    const QDBusMessage names = Call(ProjectPath(), kProjectIface, "FilenameFromURL",
                                    {QStringLiteral("http://a.test/x.html\r\nhttp://a.test/docs\nhttp://a.test/../../etc/passwd")});
    ASSERT_EQ(ErrorOf(names), QString()) << names.errorMessage().toStdString();
    const QStringList got = Value(names).toString().split(QStringLiteral("\r\n"));
    ASSERT_EQ(got.size(), 4) << Value(names).toString().toStdString();
    const QString root = QString::fromStdString(dir.path().string());
    EXPECT_EQ(got[0], root + "/a.test/x.html");
    EXPECT_EQ(got[1], root + "/a.test/docs/default.htm");
    EXPECT_TRUE(got[2].isEmpty() || got[2].startsWith(root + "/")) << got[2].toStdString();
    EXPECT_EQ(got[3], QString());
    // MoveToFolder: a folder's path moves the project there; "/" nothing; a project's path or
    // a gone folder fails.
    for (const QString& target : {QStringLiteral("/"), ProjectPath(), QStringLiteral("/Folder/99999999"), FolderPath()})
        Call(ProjectPath(), kProjectIface, "MoveToFolder", {QVariant::fromValue(QDBusObjectPath(target))});
    ASSERT_EQ(Moved.size(), 1u);
    EXPECT_EQ(Moved[0], std::make_pair(Project, Folder));
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "MoveToFolder",
                           {QVariant::fromValue(QDBusObjectPath(ProjectPath()))})),
              Err("UnknownObject"));
    EXPECT_EQ(Value(GetProperty("/MainZq", kMainIface, "Exporting")), QVariant(0));
    EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "IBNavigate", {QStringLiteral("http://a.test/"), 1})), QString());
}

// The download folder of a test: a temporary folder as the program's PathPrefix, with a folder
// elsewhere and a linked folder "out" leading there.
class ClientFiles {
public:
    ClientFiles() : prefix_(CurrentOptions()->PathPrefix) {
        UpdateOptions([&](ProgramOptions& O) { O.PathPrefix = FromSystemPath(Dir.path().string()) + "\\"; });
        std::filesystem::create_directory_symlink(Elsewhere.path(), Dir.path() / "out");
    }
    ~ClientFiles() {
        UpdateOptions([&](ProgramOptions& O) { O.PathPrefix = prefix_; });
    }
    std::string In(const std::string& Name) const { return (Dir.path() / Name).string(); }
    twtest::TempDir Dir, Elsewhere;

private:
    std::string prefix_;
};

struct FileCase {
    const char* What;
    std::string File;
    QString Error;
};

TEST_F(BusFixture, TemplatesAreReadAndChangedButNeverRunAndAssignKeepsTheProject) {
    TTemplatesList& List = ProjectTemplates();
    std::string Error;
    List.LoadFromText("", DefaultTemplateNames(), Error);
    struct TListAtEnd {
        ~TListAtEnd() { ProjectTemplates().Clear(); }
    } atEnd;
    const QString main = QStringLiteral("/MainZq");
    EXPECT_EQ(Value(GetProperty(main, kMainIface, "TemplatesCount")).toInt(), 12);
    EXPECT_EQ(Value(GetProperty(main, kMainIface, "DefaultTemplate")).toInt(), 0);
    struct TDefault { int Put, After; };
    for (TDefault c : {TDefault{3, 3}, TDefault{12, 3}, TDefault{-1, 3}, TDefault{11, 11}}) {
        EXPECT_EQ(ErrorOf(SetProperty(main, kMainIface, "DefaultTemplate", c.Put)), QString()) << c.Put;
        EXPECT_EQ(List.DefaultTemplateIndex, c.After) << c.Put;
    }
    auto PathOf = [&](int i) {
        const QDBusMessage r = Call(main, kMainIface, QStringLiteral("GetTemplate"), {i});
        return r.arguments().value(0).value<QDBusObjectPath>().path();
    };
    EXPECT_EQ(PathOf(3), QStringLiteral("/Template/3"));
    EXPECT_EQ(PathOf(12), QStringLiteral("/"));
    EXPECT_EQ(PathOf(-1), QStringLiteral("/"));

    // A template's settings are read and changed like a project's; what runs, moves or deletes
    // is refused, and so is the late-bound face.
    const QString t = QStringLiteral("/Template/2");  // 7004
    EXPECT_EQ(Value(GetProperty(t, kProjectIface, "IID")).toInt(), 7004);
    EXPECT_EQ(ErrorOf(SetProperty(t, kProjectIface, "Level", 4)), QString());
    EXPECT_EQ(ErrorOf(SetProperty(t, kProjectIface, "Caption", QStringLiteral("Flash, deeper"))), QString());
    EXPECT_EQ(List.GetTemplate(2)->Lev, 4);
    EXPECT_EQ(List.GetTemplate(2)->Caption, "Flash, deeper");
    const std::size_t commandsBefore = Commands.size();
    for (const char* m : {"Start", "Stop", "Delete", "DeleteFiles", "SelectInUI"})
        EXPECT_EQ(ErrorOf(Call(t, kProjectIface, QString::fromLatin1(m), {})), Err("NotSupported")) << m;
    EXPECT_EQ(ErrorOf(SetProperty(t, kProjectIface, "MarkedAsUnRead", 1)), Err("NotSupported"));
    EXPECT_EQ(ErrorOf(Call(t, QStringLiteral("com.brevlin.Tarnwell.Dispatch"), QStringLiteral("GetIDsOfNames"),
                           {QStringList{QStringLiteral("START")}})),
              Err("NotSupported"));
    EXPECT_EQ(Commands.size(), commandsBefore) << "nothing reached the program's commands";
    EXPECT_EQ(ErrorOf(GetProperty(QStringLiteral("/Template/12"), kProjectIface, "IID")), Err("UnknownObject"));
    EXPECT_EQ(ErrorOf(GetProperty(QStringLiteral("/Template/x"), kProjectIface, "IID")), Err("UnknownObject"));

    // AssignTemplate: every setting of the template, the project's own id, addresses, folder,
    // statistics and run times kept; an index out of range does nothing.
    Project->S200 = 12;
    Project->LastStart = 1000;
    Project->Stopped = true;
    struct TAssign { int Index; int Level; };
    for (TAssign c : {TAssign{12, 1}, TAssign{-1, 1}, TAssign{2, 4}}) {
        EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, QStringLiteral("AssignTemplate"), {c.Index})), QString())
            << c.Index;
        EXPECT_EQ(Project->Lev, c.Level) << c.Index;
    }
    EXPECT_EQ(Project->IID, 7);
    EXPECT_EQ(Project->URL, "http://a.test/");
    EXPECT_EQ(Project->ParentFolder, Folder);
    EXPECT_EQ(Project->Caption, "Flash, deeper");
    EXPECT_EQ(Project->FT[ftUDef].Exts, "swf");
    EXPECT_EQ(Project->S200, 12);
    EXPECT_EQ(Project->LastStart, 1000);
    EXPECT_TRUE(Project->Stopped);
}

TEST_F(BusFixture, QueueFilesAndBackupsAreWrittenOnlyAsTheirOwnKindInTheProgramsFolders) {
    ClientFiles files;
    InstallEngineStreamTypes();  // as the program's start does
    RegisterGetRecStreamClass();
    auto manager = std::make_unique<TQueueManager>(1);
    manager->Paused = true;  // nothing starts: the queue stays as it is
    Service->Host().Manager = [&manager] { return manager.get(); };
    Project->DownloadDir = FromSystemPath(files.Dir.path().string()) + "\\";
    Service->Host().Backup = [](TQBClass& Node, const std::string& Archive) {
        return RunBackupCommand({&Node}, Archive, [](const std::string&) {});
    };
    auto queueOne = [&](const std::string& Url) {
        auto* r = new TGetRec();
        r->URL = Url;
        r->Project = Project;
        ASSERT_TRUE(manager->Requeue(r, false, false, false));
    };
    queueOne("http://a.test/one.html");
    ASSERT_NE(Project->Queue, nullptr);

    const std::string other = files.In("notes.txt");
    twtest::WriteFileBytes(other, "my notes\n");
    const std::string link = files.In("link.qbq");
    std::filesystem::create_symlink(other, link);
    twtest::WriteFileBytes(files.In("stray.qbqh"), "not ours");
    const std::string fifo = files.In("fifo.qbq");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string own = files.In("project.qbq");
    // Refusals, then the project's queue suspended twice onto its own file.
    const FileCase suspends[] = {
        {"relative", "project.qbq", Err("InvalidArgs")},
        {"onto a link", link, Err("AccessDenied")},
        {"onto another kind of file", other, Err("AccessDenied")},
        {"beside a companion that is not ours", files.In("stray.qbq"), Err("AccessDenied")},
        {"onto a FIFO", fifo, Err("AccessDenied")},
        {"outside the program's folders", (files.Elsewhere.path() / "q.qbq").string(), Err("AccessDenied")},
        {"climbing out by dots", files.In("sub/../../q.qbq"), Err("AccessDenied")},
        {"through a linked folder", files.In("out/q.qbq"), Err("AccessDenied")},
        {"into a missing folder", files.In("none/q.qbq"), Err("AccessDenied")},
        {"a new file", own, {}},
    };
    for (const FileCase& c : suspends) {
        const QDBusMessage m = Call(ProjectPath(), kProjectIface, "SuspendToFile", {QString::fromStdString(c.File)});
        EXPECT_EQ(ErrorOf(m), c.Error) << c.What << ": " << m.errorMessage().toStdString();
    }
    EXPECT_EQ(twtest::ReadFileBytes(other), "my notes\n");
    EXPECT_EQ(twtest::ReadFileBytes(files.In("stray.qbqh")), "not ours");
    EXPECT_TRUE(std::filesystem::is_empty(files.Elsewhere.path()));
    // The file is the queue, under its own name (not the temporary one it was written as).
    EXPECT_EQ(Project->SuspendFile, FromSystemPath(own));
    EXPECT_TRUE(std::filesystem::exists(own + "h"));
    EXPECT_EQ(Project->Queue, nullptr);  // the project's downloads stopped
    EXPECT_EQ(LoadQueue(*manager, FromSystemPath(own)), 1);
    ASSERT_NE(Project->Queue, nullptr);
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "SuspendToFile", {QString::fromStdString(own)})), QString())
        << "its own file again";
    EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "SuspendToFile", {QString::fromStdString(own)})),
              Err("Exception"))
        << "nothing queued";

    // The whole queue: the same rules; the file loads back.
    queueOne("http://a.test/two.html");
    const std::string whole = files.In("all.qbq");
    const FileCase wholeSuspends[] = {
        {"relative", "all.qbq", Err("InvalidArgs")},
        {"onto another kind of file", other, Err("AccessDenied")},
        {"onto a link", link, Err("AccessDenied")},
        {"through a linked folder", files.In("out/all.qbq"), Err("AccessDenied")},
        {"a new file", whole, {}},
        {"its own file again", whole, {}},
    };
    for (const FileCase& c : wholeSuspends) {
        if (!Project->Queue) queueOne("http://a.test/two.html");
        EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "SuspendToFile", {QString::fromStdString(c.File)})), c.Error)
            << c.What;
    }
    EXPECT_EQ(Project->SuspendFile, FromSystemPath(whole));
    EXPECT_EQ(LoadQueue(*manager, FromSystemPath(whole)), 1);
    EXPECT_TRUE(std::filesystem::is_empty(files.Elsewhere.path()));
    for (const auto& e : std::filesystem::directory_iterator(files.Dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".~tw"), std::string::npos) << e.path();

    // A backup replaces only an archive, in an existing folder reached without links.
    const std::string archive = files.In("seven.bzq");
    const FileCase backups[] = {
        {"relative", "seven.bzq", Err("InvalidArgs")},
        {"onto another kind of file", other, Err("AccessDenied")},
        {"onto a link", link, Err("AccessDenied")},
        {"outside the program's folders", (files.Elsewhere.path() / "b.bzq").string(), Err("AccessDenied")},
        {"into a missing folder", files.In("none/b.bzq"), Err("AccessDenied")},
        {"through a linked folder", files.In("out/b.bzq"), Err("AccessDenied")},
        {"a new archive", archive, {}},
    };
    for (const FileCase& c : backups)
        EXPECT_EQ(ErrorOf(Call(ProjectPath(), kProjectIface, "Backup", {QString::fromStdString(c.File)})), c.Error)
            << c.What;
    for (int i = 0; i < 400 && !std::filesystem::exists(archive); ++i) twtest::PumpFor(50);
    EXPECT_EQ(twtest::ReadFileBytes(archive).substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_TRUE(std::filesystem::is_empty(files.Elsewhere.path()));
    Service->Host().Manager = nullptr;
    manager.reset();
}

TEST_F(BusFixture, PagesAndDescriptionsAreReadOnlyFromTheProgramsFolders) {
    ClientFiles files;
    const std::string page = files.In("page.html");
    twtest::WriteFileBytes(page, "<html><body><p>alpha beta</p><a href=\"next.html\">n</a>"
                                 "<img src=\"/i/logo.png\"></body></html>");
    const std::string fifo = files.In("fifo.html");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    twtest::WriteFileBytes(files.Elsewhere.path() / "x.html", "alpha");
    struct Search {
        const char* What;
        std::string File;
        const char* Words;
        int All, InTags, Result;
        QString Error;
    };
    const Search searches[] = {
        {"all words present", page, "alpha beta", 1, 0, 1, {}},
        {"only some of all words", page, "alpha gamma", 1, 0, 0, {}},
        {"no word", page, "gamma delta", 1, 0, -1, {}},
        {"any word", page, "gamma alpha", 0, 0, 1, {}},
        {"a tag name, tags removed", page, "body", 0, 0, -1, {}},
        {"a tag name, inside tags", page, "body", 0, 1, 1, {}},
        {"a missing file", files.In("none.html"), "alpha", 0, 0, 0, {}},
        {"a FIFO is never waited on", fifo, "alpha", 0, 0, -1, {}},
        {"outside the program's folders", (files.Elsewhere.path() / "x.html").string(), "alpha", 0, 0, 0,
         Err("AccessDenied")},
        {"relative", "page.html", "alpha", 0, 0, 0, Err("InvalidArgs")},
    };
    for (const Search& s : searches) {
        const QDBusMessage m = Call("/MainZq", kMainIface, "FindContentsInFile",
                                    {QString::fromStdString(s.File), QString::fromLatin1(s.Words), s.All, s.InTags});
        EXPECT_EQ(ErrorOf(m), s.Error) << s.What;
        if (s.Error.isEmpty()) EXPECT_EQ(Value(m).toInt(), s.Result) << s.What;
    }

    // Links of a page, as the parse step finds them: nothing is written beside it.
    const TParseStages stages = *CurrentParseStages();
    InstallHtmlWalkStages();
    const QDBusMessage links = Call("/MainZq", kMainIface, "GetLinksFromHTML2",
                                    {QString::fromStdString(page), QStringLiteral("http://h.test/d/p.html"),
                                     QStringLiteral("http://h.test/"), 0});
    SetParseStages(stages);
    EXPECT_EQ(ErrorOf(links), QString());
    const QStringList lines = Value(links).toString().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("1http://h.test/d/next.html"))) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("0http://h.test/i/logo.png"))) << lines.join('|').toStdString();
    EXPECT_EQ(twtest::ReadFileBytes(page).find("h.test"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Dir.path()), {}), 3);  // page, FIFO, out
    const FileCase linkRefusals[] = {
        {"outside the program's folders", (files.Elsewhere.path() / "x.html").string(), Err("AccessDenied")},
        {"a FIFO", fifo, Err("Exception")},
        {"relative", "page.html", Err("InvalidArgs")},
    };
    for (const FileCase& c : linkRefusals)
        EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "GetLinksFromHTML",
                               {QString::fromStdString(c.File), QStringLiteral("http://h.test/")})),
                  c.Error)
            << c.What;

    // A downloaded file's description, by its name below the download folder.
    std::filesystem::create_directories(files.Dir.path() / "site");
    TDescr3Rec rec;
    rec.Name = "a.html";
    rec.Modf = "Mon, 01 Jan 2024 00:00:00 GMT";
    rec.MIME = "text/html";
    rec.OLen = 1234;
    ASSERT_TRUE(WriteDescr(FromSystemPath((files.Dir.path() / "site").string()), rec, false));
    rec.Name = "a b.html";
    ASSERT_TRUE(WriteDescr(FromSystemPath((files.Dir.path() / "site").string()), rec, false));
    struct Info {
        const char* What;
        const char* Name;
        QVariantList Out;
    };
    const QVariantList given{QStringLiteral("m"), 5, QStringLiteral("t")};
    const int notFound = int(0x80030002u);
    const Info infos[] = {
        {"found", "site/a.html", {QString::fromStdString(rec.Modf), 1234, QStringLiteral("text/html"), 0}},
        {"found by its escaped name", "site/a%20b.html", {QString::fromStdString(rec.Modf), 1234, QStringLiteral("text/html"), 0}},
        {"not described", "site/b.html", given + QVariantList{notFound}},
        {"above the download folder", "../site/a.html", given + QVariantList{notFound}},
    };
    for (const Info& i : infos) {
        const QDBusMessage m = Call("/MainZq", kMainIface, "GetFileInformation",
                                    QVariantList{QString::fromLatin1(i.Name)} + given);
        EXPECT_EQ(ErrorOf(m), QString()) << i.What;
        EXPECT_EQ(m.arguments(), i.Out) << i.What;
    }

    // The URL map, opened on first use; -1 answers every entry.
    TMapStrings* map = Project->GetUrlMap();
    map->Add("a.test\\a.html\t1");
    map->Add("a.test\\b.html\t2");
    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "MapEntriesCount")).toInt(), 2);
    const QString all = Value(Call(ProjectPath(), kProjectIface, "GetMapEntry", {-1})).toString();
    EXPECT_EQ(all.count(QStringLiteral("\r\n")), 2);
    EXPECT_TRUE(all.contains(Value(Call(ProjectPath(), kProjectIface, "GetMapEntry", {1})).toString() + "\r\n"));
    EXPECT_EQ(Value(Call(ProjectPath(), kProjectIface, "GetMapEntry", {2})).toString(), QString());
}

TEST_F(BusFixture, WindowMembersReachTheProgram) {
    std::vector<std::pair<TDContainer*, bool>> expanded;
    std::vector<std::pair<std::string, TDContainer*>> restored;
    int cleanups = 0;
    Service->Host().Expand = [&](TDContainer& F, bool On) { expanded.emplace_back(&F, On); };
    Service->Host().Restore = [&](const std::string& A, TDContainer& F) { restored.emplace_back(A, &F); };
    Service->Host().CleanUnusedFiles = [&] { ++cleanups; };
    std::vector<std::pair<std::string, bool>> navigated;
    Service->Host().Navigate = [&](const std::string& Url, bool Mru) { navigated.emplace_back(Url, Mru); };

    EXPECT_EQ(ErrorOf(SetProperty(FolderPath(), kFolderIface, "Expanded", 1)), QString());
    EXPECT_EQ(Value(GetProperty(FolderPath(), kFolderIface, "Expanded")).toInt(), 1);
    EXPECT_EQ(ErrorOf(SetProperty(FolderPath(), kFolderIface, "Expanded", 0)), QString());
    EXPECT_EQ(expanded, (std::vector<std::pair<TDContainer*, bool>>{{Folder, true}, {Folder, false}}));

    ClientFiles files;
    const std::string archive = files.In("b.bzq");
    twtest::WriteFileBytes(archive, "PK");
    const FileCase restores[] = {
        {"relative", "b.bzq", Err("InvalidArgs")},
        {"missing", files.In("none.bzq"), Err("InvalidArgs")},
        {"a FIFO", "/dev/zero", Err("InvalidArgs")},
        {"an archive", archive, {}},
    };
    for (const FileCase& c : restores)
        EXPECT_EQ(ErrorOf(Call(FolderPath(), kFolderIface, "Restore", {QString::fromStdString(c.File)})), c.Error)
            << c.What;
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0], std::make_pair(FromSystemPath(archive), Folder));

    EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "CleanUnusedFiles")), QString());
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "IBNavigate", {QStringLiteral("http://a.test/\u00e9"), 1})), QString());
    EXPECT_EQ(ErrorOf(Call("/MainZq", kMainIface, "IBNavigate", {QStringLiteral("http://b.test/"), 0})), QString());
    EXPECT_EQ(navigated, (std::vector<std::pair<std::string, bool>>{{"http://a.test/\xc3\xa9", true},
                                                                     {"http://b.test/", false}}));
    EXPECT_EQ(Value(GetProperty("/MainZq", kMainIface, "BackupRestoreActive")).toInt(), 0);
    EXPECT_EQ(Value(GetProperty("/MainZq", kMainIface, "ProjectExporting")).toInt(), 0);
    EXPECT_EQ(Value(GetProperty(ProjectPath(), kProjectIface, "IsExporting")).toInt(), 0);
    const bool autoSave = web::AutoSave();
    for (int on : {1, 0}) {
        EXPECT_EQ(ErrorOf(SetProperty("/MainZq", kMainIface, "BrowserAutoSave", on)), QString());
        EXPECT_EQ(web::AutoSave(), on != 0);
        EXPECT_EQ(Value(GetProperty("/MainZq", kMainIface, "BrowserAutoSave")).toInt(), on);
    }
    web::SetAutoSave(autoSave);

    // An idle client of the pool has no file.
    auto manager = std::make_unique<TQueueManager>(1);
    Service->Host().Manager = [&manager] { return manager.get(); };
    EXPECT_EQ(PathValue(Call("/MainZq", kMainIface, "Connection", {0})), QStringLiteral("/Connection/0"));
    EXPECT_EQ(ErrorOf(GetProperty("/Connection/0", QStringLiteral("com.brevlin.Tarnwell.ZqConnection"), "Filename")),
              QString());
    EXPECT_EQ(Value(GetProperty("/Connection/0", QStringLiteral("com.brevlin.Tarnwell.ZqConnection"), "Filename")),
              QVariant(QString()));
    Service->Host().Manager = nullptr;
}

// A bus that admits every user (its policy allows them all): a caller of another uid reaches the
// service and is refused by the service's own check.
TEST_F(BusFixture, ACallerOfAnotherUserIsRefusedOnABusThatAdmitsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    twtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string socket = (dir.path() / "bus").string();
    const std::string config = (dir.path() / "bus.conf").string();
    twtest::WriteFileBytes(config,
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen>\n"
                           "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>\n"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>\n"
                           "<allow own=\"*\"/></policy></busconfig>\n");
    PrivateBus open(config);
    ASSERT_FALSE(open.Address.isEmpty()) << "dbus-daemon did not start";
    ::chmod(socket.c_str(), 0777);
    QDBusConnection connection = QDBusConnection::connectToBus(open.Address, QStringLiteral("tw-test-open"));
    ASSERT_TRUE(connection.isConnected());
    {
        TAutomationService service{TAutomationHost{}};
        QString error;
        ASSERT_TRUE(service.Register(connection, open.Address, error)) << error.toStdString();
        struct Case {
            const char* What;
            QStringList User;
            QStringList Call;
            QString Answer;
        };
        const QStringList nobody{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        const QStringList get{"--method", "org.freedesktop.DBus.Properties.Get", kProjectIface, "Caption"};
        const QStringList set{"--method", "org.freedesktop.DBus.Properties.Set", kProjectIface, "Level", "<9>"};
        const QStringList late{"--method", "com.brevlin.Tarnwell.Dispatch.Invoke", "11", "4", "[<9>]"};
        const Case cases[] = {
            {"the program's own user reads", {}, get, "Seven"},
            {"another user reads", nobody, get, Err("AccessDenied")},
            {"another user writes", nobody, set, Err("AccessDenied")},
            {"another user calls late-bound", nobody, late, Err("AccessDenied")},
        };
        for (const Case& c : cases) {
            const QStringList argv = c.User + QStringList{"gdbus", "call", "--address", open.Address, "--dest",
                                                          "com.brevlin.Tarnwell", "--object-path", ProjectPath()} +
                                     c.Call;
            const QString out = RunClient(argv);
            EXPECT_TRUE(out.contains(c.Answer)) << c.What << ": " << out.toStdString();
        }
        EXPECT_EQ(Project->Lev, 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-test-open"));
}
