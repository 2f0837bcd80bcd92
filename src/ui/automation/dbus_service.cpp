/*
 * Answers the program's automation calls that arrive over D-Bus and sends its signals. A method
 * call enters at handleMessage, which checks the caller's user id and unpacks the arguments.
 * Answer then turns the path into an object with Route, finds the member in the kMembers table and
 * compares the signature, and the member's function runs with a TBusCall. Those functions read and
 * write the engine's objects directly or go through the host's hooks, any of which may be unset.
 * They report failure by throwing TBusError, which Answer turns into an error reply. Register has
 * to succeed before calls arrive or signals go out.
 */
#include "ui/automation/dbus_service.h"
#include "ui/automation/action_lines.h"
#include "ui/automation/page_filters.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaType>
#include <QStringList>

#include <QApplication>
#include <QWidget>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/debug_log.h"  // the pause range texts
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/textconv.h"
#include "net/http_client.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/local_path.h"
#include "store/local_to_url.h"
#include "store/project_filter.h"
#include "tools/exporter.h"
#include "store/qb_class_names.h"
#include "store/templates_list.h"
#include "foundation/an_stream.h"
#include "foundation/map_strings.h"
#include "parse/parse_step.h"
#include "parse/queue_file.h"
#include "server/text_extract.h"
#include "server/web_server.h"
#include "store/descr_file.h"
#include "ui/monitor/download_control.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/sequencer.h"

namespace tw {

// What one member function gets to work with, built afresh for each call by Answer. Answer
// initialises it by position ({*this, object, args, index}), so the order of the first four fields
// is part of the contract. Object and Index are filled by Route according to the path; for /MainUI
// Object is the service's own TMainUI, and for /Sequencer and /Connection paths it stays null.
struct TBusCall {
    TAutomationService& Service;
    TQBClass* Object = nullptr;  // the path's folder or project; null for /MainZq
    QVariantList Args;           // a method's arguments; a property put's value alone
    int Index = -1;              // the client of a /Connection/<n> path
    QString Sender;              // the caller's unique name on the bus
    bool Template = false;       // the project is a template of the template list (/Template/<n>)
};

namespace {

// handleMessage puts this before the error name when it builds the reply, so the names given to
// Fail and DispErrorName are bare, such as "BadIndex".
const QString kErrorPrefix = QStringLiteral("com.brevlin.Tarnwell.Error.");
const QString kDispatchInterface = QStringLiteral("com.brevlin.Tarnwell.Dispatch");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
// Callers remembered before the list starts again.
constexpr int kMaxRememberedCallers = 4096;

// Ends a member call with a named bus error; Answer catches the TBusError and replies with it.
// Because it is declared noreturn, a function may end on it without returning a value, as
// ProjectGetStatistics does in its default case.
[[noreturn]] void Fail(const char* Name, const QString& Message) {
    throw TBusError{QString::fromLatin1(Name), Message};
}

// A caption is one line: line breaks become blanks.
QString OneLine(QString S) {
    // The two characters are replaced one by one, so a CR LF pair becomes two blanks: "a\r\nb"
    // turns into "a  b".
    S.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return S;
}

// Texts of engine objects pass through this pair: out by way of UTF-8 into a QString, in the same
// way back. Client file names take plain toStdString() instead and stay UTF-8, because they are
// used as system paths.
QString FromAnsi(std::string_view S) { return QString::fromStdString(AnsiToUtf8(S)); }
std::string ToAnsi(const QString& S) { return Utf8ToAnsi(S.toStdString()); }

// The casts here and in FolderOf are unchecked. They hold because Route sets the object and its
// kind together, and FindMember hands out a row only when its object kind matches. A row entered
// under the wrong kind in kMembers would make the cast wrong.
TDClass& ProjectOf(TBusCall& C) { return static_cast<TDClass&>(*C.Object); }
TDContainer& FolderOf(TBusCall& C) { return static_cast<TDContainer&>(*C.Object); }

// The hook is asked on each call and may answer null, so callers have to test the result before
// use.
TQueueManager* ManagerOf(TBusCall& C) {
    return C.Service.Host().Manager ? C.Service.Host().Manager() : nullptr;
}

// The one way members start a program command. The object it answers matters for the create
// commands, whose result becomes the reply's path; the other callers drop it. Number is an extra
// argument for the command, for example 0 or 1 with ShowOrHide.
TQBClass* RunCommand(TBusCall& C, TMainCommand Command, TQBClass* Object,
                     std::int64_t Number = 0) {
    if (!C.Service.Host().Command) Fail("NotSupported", "The program takes no commands now");
    return C.Service.Host().Command(Command, Object, Number);
}

// D-Bus has no null object path and an empty one is invalid, so "no object" travels as "/". PathOf
// makes that choice, and ToDispatch, ProjectAssignSettings and ProjectMoveToFolder read "/" the
// same way.
QVariant PathValue(const TQBClass* Object) {
    return QVariant::fromValue(QDBusObjectPath(TAutomationService::PathOf(Object)));
}

// ---- /MainZq -------------------------------------------------------------------------------

QVariant MainVersion(TBusCall& C) {
    // Without the hook the answer is an empty string and not an empty QVariant: a QVariant that
    // holds an empty QString is valid, so the reply still carries the one "s" value the table
    // promises.
    return C.Service.Host().Version ? QString::fromStdString(C.Service.Host().Version())
                                    : QString();
}

// The cast to int is needed for the wire type: the table declares "i", and a size_t inside the
// QVariant would go out as another type.
QVariant MainFoldersCount(TBusCall&) { return int(RootFolders().size()); }

QVariant MainGetFolder(TBusCall& C) {
    const int i = C.Args[0].toInt();
    auto& roots = RootFolders();
    // An index out of range is no error here; the client gets "/". The lower bound is tested
    // before the cast to size_t, since -1 would turn into a huge index.
    if (i < 0 || size_t(i) >= roots.size()) return PathValue(nullptr);
    return PathValue(roots[size_t(i)].get());
}

QVariant MainAddFolder(TBusCall& C) {
    // The null object stands where FolderAddFolder passes the folder that is to hold the new one.
    return PathValue(RunCommand(C, TMainCommand::CreateFolder, nullptr));
}

QVariant MainGetProjectByIID(TBusCall& C) {
    const int iid = C.Args[0].toInt();
    // A negative id is answered with "/" without a search.
    return PathValue(iid >= 0 ? C.Service.FindProject(iid) : nullptr);
}

QVariant MainSaveChanges(TBusCall& C) {
    // Two different failures: no hook means that saving is not offered at present, while a hook
    // that answers false means that the attempt failed.
    if (!C.Service.Host().SaveChanges) Fail("NotSupported", "Saving is not available");
    if (!C.Service.Host().SaveChanges()) Fail("Exception", "The settings could not be saved");
    return {};
}

QVariant MainConnectionsCount(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    // -1 tells a client that there is no queue manager, which differs from a manager with 0
    // clients.
    return m ? int(m->Clients.size()) : -1;
}

QVariant MainDownloadDirectory(TBusCall&) { return FromAnsi(CurrentOptions()->PathPrefix); }

QVariant MainSetDownloadDirectory(TBusCall& C) {
    const QString text = C.Args[0].toString();
    const std::string dir = ToAnsi(text);
    UpdateOptions([&](ProgramOptions& O) {
        // When the new text differs from the current folder in case alone, or not at all, nothing
        // changes: the stored spelling stays and no entry is added to DDs. With "C:\Sites" stored,
        // a put of "c:\sites" has no effect.
        if (text.compare(FromAnsi(O.PathPrefix), Qt::CaseInsensitive) == 0) return;
        O.PathPrefix = dir;
        O.DDs.Add(dir);
    });
    return {};
}

QVariant MainDelay(TBusCall&) {
    auto o = CurrentOptions();
    // The pause lives in three option fields but is one text for clients. FormatDelayRange writes
    // that text, and MainSetDelay reads it back through ParseDelayRange.
    return QString::fromStdString(FormatDelayRange(o->NPause, o->NRndPause, o->ZeroRndPause));
}

QVariant MainSetDelay(TBusCall& C) {
    const DelayRange d = ParseDelayRange(C.Args[0].toString().toStdString());
    UpdateOptions([&](ProgramOptions& O) {
        // The upper end of the range goes into NPause and the lower end into NRndPause. Swapping
        // them would reverse the range that MainDelay reports.
        O.NPause = d.Upper;
        O.NRndPause = d.Lower;
        O.ZeroRndPause = d.ZeroLower;
    });
    return {};
}

QVariant MainSuspend(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    // Without a manager the answer is 0, the same as for a running one.
    return m && m->Paused ? 1 : 0;
}

QVariant MainSetSuspend(TBusCall& C) {
    // Without a manager the put is dropped without an error, in contrast to members that answer
    // NotSupported.
    if (TQueueManager* m = ManagerOf(C)) m->SetPaused(C.Args[0].toInt() != 0);
    return {};
}

QVariant MainParseQueueCount(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    // Both the manager and its hook may be missing; either way the backlog counts as 0.
    return m && m->Hooks.BacklogCount ? int(m->Hooks.BacklogCount()) : 0;
}

QVariant MainClose(TBusCall& C) {
    // The hook runs inside the message handler, so it has returned before the client's reply is
    // sent.
    if (!C.Service.Host().Close) Fail("NotSupported", "The program can't be closed from here");
    C.Service.Host().Close();
    return {};
}

// The program's connection count (1 to 500), applied at once; not saved here.
QVariant MainSetConnectionsCount(TBusCall& C) {
    const int n = C.Args[0].toInt();
    if (n < 1 || n > 500) Fail("BadIndex", QStringLiteral("A connection count is 1 to 500, not %1").arg(n));
    // The count is stored before ApplyOptions runs, because that call is given no count itself; in
    // the other order the old number would be applied.
    UpdateOptions([&](ProgramOptions& O) { O.HTTPCount = n; });
    ApplyOptions(false);
    return {};
}

// Project templates by flat index: an index out of range gives no object, and a default out of
// range is ignored.
QVariant MainTemplatesCount(TBusCall&) { return ProjectTemplates().GetCount(); }
// The template is fetched just to learn whether the index exists. The path carries the index and
// no identity, so after a change of the template list the same path can mean another template.
QVariant MainGetTemplate(TBusCall& C) {
    const int i = C.Args[0].toInt();
    if (!ProjectTemplates().GetTemplate(i)) return PathValue(nullptr);
    return QVariant::fromValue(QDBusObjectPath(TAutomationService::TemplatePath(i)));
}
QVariant MainDefaultTemplate(TBusCall&) { return ProjectTemplates().DefaultTemplateIndex; }
QVariant MainSetDefaultTemplate(TBusCall& C) {
    ProjectTemplates().SetDefaultIndex(C.Args[0].toInt());
    return {};
}

QVariant MainRegisterPageFilter(TBusCall& C) {
    TPageFilters* filters = C.Service.PageFilters();
    // A filter is kept under its caller's bus name, so that ClientGone can drop it when that name
    // leaves the bus. The filter store is created in Register.
    if (!filters || C.Sender.isEmpty()) Fail("NotSupported", "Page filters need a caller on the bus");
    if (!filters->Add(C.Sender, C.Args[0].value<QDBusObjectPath>().path()))
        Fail("Exception", QStringLiteral("At most %1 page filters can be registered").arg(kMaxPageFilters));
    return {};
}

// While this is on, ClientGone does not report that the last client has left.
QVariant MainPersistent(TBusCall& C) { return C.Service.Persistent() ? 1 : 0; }
QVariant MainSetPersistent(TBusCall& C) {
    C.Service.SetPersistent(C.Args[0].toInt() != 0);
    return {};
}

QVariant MainShowUI(TBusCall& C) {
    // Showing and hiding share one command; the number decides, 0 here and 1 in MainHideUI.
    RunCommand(C, TMainCommand::ShowOrHide, nullptr, 0);
    return {};
}

QVariant MainHideUI(TBusCall& C) {
    RunCommand(C, TMainCommand::ShowOrHide, nullptr, 1);
    return {};
}

// ---- /Folder/<id> --------------------------------------------------------------------------

QVariant FolderCaption(TBusCall& C) { return FromAnsi(FolderOf(C).Caption); }

QVariant FolderSetCaption(TBusCall& C) {
    // The caption is stored before the command goes out, so whoever handles the command already
    // finds the new text.
    FolderOf(C).Caption = ToAnsi(OneLine(C.Args[0].toString()));
    RunCommand(C, TMainCommand::FolderCaptionChanged, C.Object);
    return {};
}

// The getter asks GetBaseDir while the setter writes the field Dir, so a client can't count on
// reading back exactly what it put.
QVariant FolderDirectory(TBusCall& C) { return FromAnsi(FolderOf(C).GetBaseDir()); }

QVariant FolderSetDirectory(TBusCall& C) {
    std::string dir = ToAnsi(C.Args[0].toString().trimmed());
    // A folder is kept with a separator at its end: "D:\a" becomes "D:\a\", while "D:\a\" and
    // "D:/a/" stay as they are. An empty text stays empty, and the test for it has to come first
    // because back() must not be called on an empty string.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '\\';
    FolderOf(C).Dir = dir;
    // Only a folder that was really named goes into the program's list; an empty put clears Dir
    // and nothing more.
    if (!dir.empty()) UpdateOptions([&](ProgramOptions& O) { O.DDs.Add(dir); });
    return {};
}

// A folder's children may be listed lazily. Members that count or index them call this first,
// otherwise a folder nobody has opened yet would look empty.
void FillChildren(TDContainer& F) {
    if (F.OnBeforeList && !F.ChildrenReady) F.OnBeforeList(F);
}

QVariant FolderItemsCount(TBusCall& C) {
    FillChildren(FolderOf(C));
    return FolderOf(C).ChildCount();
}

// 1 for a folder and 0 for a project, the same codes that FolderItemType gives for a child, so
// clients can compare the two.
QVariant FolderIType(TBusCall&) { return 1; }

// Finds the child that the first argument names, or null when the index is out of range.
// FolderGetItem passes the null on as "/", while FolderItemType makes a BadIndex error of it.
TQBClass* ChildAt(TBusCall& C) {
    TDContainer& f = FolderOf(C);
    FillChildren(f);
    const int i = C.Args[0].toInt();
    return i >= 0 && i < f.ChildCount() ? f.Children[size_t(i)].get() : nullptr;
}

QVariant FolderItemType(TBusCall& C) {
    TQBClass* child = ChildAt(C);
    if (!child) Fail("BadIndex", "No item at this index");
    return child->Kind == nkFolder ? 1 : 0;
}

QVariant FolderGetItem(TBusCall& C) { return PathValue(ChildAt(C)); }

QVariant FolderAddFolder(TBusCall& C) {
    return PathValue(RunCommand(C, TMainCommand::CreateFolder, C.Object));
}

QVariant FolderAddProject(TBusCall& C) {
    return PathValue(RunCommand(C, TMainCommand::CreateProject, C.Object));
}

// The same number that stands in the folder's /Folder/<id> path. It is 64 bits wide and so
// declared "x" in the table.
QVariant FolderFPointer(TBusCall& C) { return qlonglong(C.Object->ObjectId()); }

QVariant FolderExpanded(TBusCall& C) { return FolderOf(C).Expanded ? 1 : 0; }

// ---- /Project/<IID> ------------------------------------------------------------------------

QVariant ProjectIType(TBusCall&) { return 0; }
QVariant ProjectURL(TBusCall& C) { return FromAnsi(ProjectOf(C).URL); }

QVariant ProjectSetURL(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    // The order matters: the new text is stored first, then the project is marked, and the hook
    // comes last so that it sees the lines that have just arrived.
    p.SetUrl(ToAnsi(C.Args[0].toString()));
    // Lines from a client that run or load code or write elsewhere stay off (the hook logs
    // the lines it turned off).
    p.OptionsUntrusted = true;
    if (DispatchHooks().DisableOutsideLines) DispatchHooks().DisableOutsideLines(p);
    return {};
}

QVariant ProjectCaption(TBusCall& C) { return FromAnsi(ProjectOf(C).Caption); }

QVariant ProjectSetCaption(TBusCall& C) {
    ProjectOf(C).Caption = ToAnsi(OneLine(C.Args[0].toString()));
    // A template is no node of the tree: nothing to tell the window.
    if (!C.Template) RunCommand(C, TMainCommand::ProjectCaptionChanged, C.Object);
    return {};
}

QVariant ProjectIID(TBusCall& C) { return ProjectOf(C).IID; }
QVariant ProjectUserName(TBusCall& C) { return FromAnsi(ProjectOf(C).User); }
QVariant ProjectSetUserName(TBusCall& C) {
    ProjectOf(C).User = ToAnsi(C.Args[0].toString());
    return {};
}
// The password is never read back.
QVariant ProjectPassword(TBusCall&) { return QString(); }
QVariant ProjectSetPassword(TBusCall& C) {
    ProjectOf(C).Psw = ToAnsi(C.Args[0].toString());
    return {};
}

// The getter refuses a stored value outside 0 to 2 with an error. GetAll catches that error and
// leaves the property out of its map, so one such value doesn't spoil the whole answer.
QVariant ProjectLinksTranslation(TBusCall& C) {
    const int m = ProjectOf(C).LTMethod;
    if (m < 0 || m > 2) Fail("BadIndex", "The project uses a link conversion this face can't name");
    return m;
}

QVariant ProjectSetLinksTranslation(TBusCall& C) {
    const int m = C.Args[0].toInt();
    // A value out of range is ignored without an error, unlike ProjectSetModificationCheck, which
    // refuses it.
    if (m >= 0 && m <= 2) ProjectOf(C).LTMethod = m;
    return {};
}


// Plain settings of the project object: one field each, read and written as they are.
#define TW_INT_SETTING(Get, Set, Field)                                                       \
    QVariant Get(TBusCall& C) { return ProjectOf(C).Field; }                                  \
    QVariant Set(TBusCall& C) {                                                               \
        ProjectOf(C).Field = C.Args[0].toInt();                                               \
        return {};                                                                            \
    }
// A flag travels as the integer 1 or 0. Any put other than 0 switches it on, so a put of -1 reads
// back as 1.
#define TW_BOOL_SETTING(Get, Set, Field)                                                      \
    QVariant Get(TBusCall& C) { return ProjectOf(C).Field ? 1 : 0; }                          \
    QVariant Set(TBusCall& C) {                                                               \
        ProjectOf(C).Field = C.Args[0].toInt() != 0;                                          \
        return {};                                                                            \
    }
// Each line below defines a getter and a setter that the kMembers table names. The integer ones
// store what the client sends without a range check. Some values steer other members too: a When
// above 0 makes ProjectGetStatus report a scheduled project.
TW_INT_SETTING(ProjectLevel, ProjectSetLevel, Lev)
TW_INT_SETTING(ProjectOtherLevel, ProjectSetOtherLevel, OtherSrvLev)
TW_INT_SETTING(ProjectSchedule, ProjectSetSchedule, When)
TW_INT_SETTING(ProjectHour, ProjectSetHour, Hour)
TW_INT_SETTING(ProjectMinute, ProjectSetMinute, Minute)
TW_INT_SETTING(ProjectDay, ProjectSetDay, Day)
TW_INT_SETTING(ProjectWeekday, ProjectSetWeekday, Weekday)
TW_INT_SETTING(ProjectMonth, ProjectSetMonth, Month)
TW_INT_SETTING(ProjectMCLevel, ProjectSetMCLevel, FM3Lev)
TW_INT_SETTING(ProjectPasswordMethod, ProjectSetPasswordMethod, pswMethod)
TW_INT_SETTING(ProjectProtocols, ProjectSetProtocols, RProt)
TW_INT_SETTING(ProjectCopies, ProjectSetCopies, Copies)
TW_INT_SETTING(ProjectCopiesFormat, ProjectSetCopiesFormat, CopiesFmt)
TW_BOOL_SETTING(ProjectOnce, ProjectSetOnce, Once)
TW_BOOL_SETTING(ProjectSearch, ProjectSetSearch, Search)
TW_BOOL_SETTING(ProjectApplyAll, ProjectSetApplyAll, ApplyAllSubsts)
TW_BOOL_SETTING(ProjectSkipMedia, ProjectSetSkipMedia, SkipMedia)
TW_BOOL_SETTING(ProjectCheckSize, ProjectSetCheckSize, CheckSize)
TW_BOOL_SETTING(ProjectComplexScripts, ProjectSetComplexScripts, ParseComplexScripts)
TW_BOOL_SETTING(ProjectConvertRSS, ProjectSetConvertRSS, ConvertRSS)
TW_BOOL_SETTING(ProjectExploreDirs, ProjectSetExploreDirs, ExploreDirs)
TW_BOOL_SETTING(ProjectParseJava, ProjectSetParseJava, JavaEnabled)
TW_BOOL_SETTING(ProjectParseScript, ProjectSetParseScript, ScriptsEnabled)
#undef TW_INT_SETTING
#undef TW_BOOL_SETTING

QVariant ProjectModificationCheck(TBusCall& C) { return std::int32_t(ProjectOf(C).GetRunMode()); }
// Only the four modes a project keeps.
QVariant ProjectSetModificationCheck(TBusCall& C) {
    // The number is written to FMGroup but read back through GetRunMode, so the getter reports
    // what the project makes of the field. The bounds are the first and last mode of TRunMode; the
    // text of the error names them as 0 and 3 and has to be changed along with them.
    const std::int32_t N = C.Args[0].toInt();
    if (N < std::int32_t(TRunMode::ChangedAndNew) || N > std::int32_t(TRunMode::SkipExistingAboveLevel))
        Fail("InvalidArgs", "The modification check is a number from 0 to 3");
    ProjectOf(C).FMGroup = N;
    return {};
}
// The stored flag has the opposite sense of the property: NoFileCheck true reads as 0, and a put
// of 1 makes it false.
QVariant ProjectIntegrity(TBusCall& C) { return ProjectOf(C).NoFileCheck ? 0 : 1; }
QVariant ProjectSetIntegrity(TBusCall& C) {
    ProjectOf(C).NoFileCheck = C.Args[0].toInt() == 0;
    return {};
}
// The mark is the lowest bit of Flags.
QVariant ProjectUnread(TBusCall& C) { return (ProjectOf(C).Flags & 1) ? 1 : 0; }
QVariant ProjectSetUnread(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    // The other bits are kept: Flags of 6 becomes 7 when the mark is set and 6 again when it is
    // taken away.
    p.Flags = C.Args[0].toInt() != 0 ? (p.Flags | 1) : (p.Flags & ~1);
    // The tree shows the mark, so the window is asked to repaint. A template doesn't come this
    // far, since TemplateMemberAllowed refuses this put.
    RunCommand(C, TMainCommand::Repaint, C.Object);
    return {};
}
// As with a folder, reading goes through a method, GetDownloadDir, while the put writes Dir.
QVariant ProjectDirectory(TBusCall& C) { return FromAnsi(ProjectOf(C).GetDownloadDir()); }
QVariant ProjectSetDirectory(TBusCall& C) {
    std::string dir = ToAnsi(C.Args[0].toString().trimmed());
    // The same closing separator as in FolderSetDirectory; here the folder is not added to the
    // program's list.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '\\';
    ProjectOf(C).Dir = dir;
    return {};
}

// A limit: its value while switched on, else 0; a put of 0 only switches it off.
template <bool TDClass::*On>
void PutLimit(TBusCall& C, const std::function<void(TDClass&, std::int32_t)>& Store) {
    // The switch and the value are two fields, and the template argument names the switch. After a
    // put of 500 the switch is on and the value 500. A put of 0 then turns the switch off but
    // leaves 500 stored, which is why each getter looks at the switch before it answers the value.
    TDClass& p = ProjectOf(C);
    const std::int32_t v = C.Args[0].toInt();
    p.*On = v != 0;
    if (v != 0) Store(p, v);
}
QVariant ProjectLimitSize(TBusCall& C) {
    const TDClass& p = ProjectOf(C);
    // The reply holds 32 bits, so the size is cut to its low 32 bits and then read as signed. A
    // limit of 3000000000 is answered as -1294967296; a client gets the number back by reading it
    // as unsigned.
    return p.LimBTSize ? int(std::uint32_t(std::uint64_t(p.LimTSize))) : 0;
}
QVariant ProjectSetLimitSize(TBusCall& C) {
    PutLimit<&TDClass::LimBTSize>(C, [](TDClass& P, std::int32_t V) { P.LimTSize = V; });
    return {};
}
QVariant ProjectLimitNumber(TBusCall& C) {
    const TDClass& p = ProjectOf(C);
    return p.LimBNumber ? p.LimNumber : 0;
}
QVariant ProjectSetLimitNumber(TBusCall& C) {
    PutLimit<&TDClass::LimBNumber>(C, [](TDClass& P, std::int32_t V) { P.LimNumber = V; });
    return {};
}
QVariant ProjectLimitTime(TBusCall& C) {
    const TDClass& p = ProjectOf(C);
    return p.LimBTime ? p.LimTime : 0;
}
QVariant ProjectSetLimitTime(TBusCall& C) {
    PutLimit<&TDClass::LimBTime>(C, [](TDClass& P, std::int32_t V) { P.LimTime = V; });
    return {};
}

// The substitution rules: one line each, "mask TAB search TAB replacement [TAB X]".
QStringList RuleLines(const TDClass& P) {
    // Each call splits the rule text anew; nothing is cached, so an index stays right only until
    // the rules change.
    QStringList lines = FromAnsi(P.Substs).split(QStringLiteral("\r\n"));
    // Splitting an empty text gives a list with one empty entry. Clearing it makes a project
    // without rules count 0, and keeps the first added rule from landing behind an empty line.
    if (FromAnsi(P.Substs).trimmed().isEmpty()) lines.clear();
    return lines;
}
void SetRuleLines(TDClass& P, const QStringList& Lines) {
    // The lock is the one this code takes when it replaces other project settings too. The joined
    // text is written while it is held.
    CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
    P.Substs = ToAnsi(Lines.join(QStringLiteral("\r\n")));
}
QVariant ProjectSubstitutesCount(TBusCall& C) { return int(RuleLines(ProjectOf(C)).size()); }
QVariant ProjectGetSubstituteRule(TBusCall& C) {
    const QStringList lines = RuleLines(ProjectOf(C));
    const int i = C.Args[0].toInt();
    if (i < 0 || i >= lines.size()) Fail("BadIndex", "No rule at this index");
    // A line needs two columns before its mask is answered and three before search and replacement
    // are. "*.htm TAB a TAB b TAB X" gives "*.htm", "a", "b" and 0; without the X column the last
    // value is 1. A line with no TAB in it answers three empty texts and 1.
    const QStringList f = lines[i].split(QLatin1Char('\t'));
    QString url, replace, with;
    int checked = 1;
    if (f.size() > 1) {
        url = f[0];
        if (f.size() > 2) {
            replace = f[1];
            with = f[2];
            if (f.size() > 3 && f[3] == QLatin1String("X")) checked = 0;
        }
    }
    // The four entries follow the out signature "sssi" of the table; Answer spreads such a list
    // into four separate reply values.
    return QVariantList{url, replace, with, checked};
}
QVariant ProjectAddSubstituteRule(TBusCall& C) {
    QStringList lines = RuleLines(ProjectOf(C));
    QString line = C.Args[0].toString() + QLatin1Char('\t') + C.Args[1].toString() +
                   QLatin1Char('\t') + C.Args[2].toString();
    // The fourth column exists only for a rule that is switched off, which
    // ProjectGetSubstituteRule reads back as 0.
    if (C.Args[3].toInt() == 0) line += QStringLiteral("\tX");
    // A rule is one line: no line break may add another.
    line.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    lines.append(line);
    SetRuleLines(ProjectOf(C), lines);
    return {};
}
QVariant ProjectDeleteSubstituteRule(TBusCall& C) {
    QStringList lines = RuleLines(ProjectOf(C));
    const int i = C.Args[0].toInt();
    // A position that doesn't exist is ignored, so deleting a rule twice is no error; the text is
    // written again only when a line was really taken out.
    if (i >= 0 && i < lines.size()) {
        lines.removeAt(i);
        SetRuleLines(ProjectOf(C), lines);
    }
    return {};
}

// Delete (Options): 0 the definition, 1 the downloaded files, 2 both, through the program's
// deletion commands (with their questions and checks); other values do nothing.
QVariant ProjectDelete(TBusCall& C) {
    // The option is added to the first deletion command, so DeleteProject and the two commands
    // after it have to stay consecutive in TMainCommand and in the order definition, files, both.
    // The range test keeps the sum from reaching an unrelated command.
    const int options = C.Args[0].toInt();
    if (options >= 0 && options <= 2)
        RunCommand(C, TMainCommand(std::int32_t(TMainCommand::DeleteProject) + options), C.Object);
    return {};
}

QVariant FolderDelete(TBusCall& C) {
    // The same arithmetic as in ProjectDelete, counted from DeleteFolderFirst.
    const int options = C.Args[0].toInt();
    if (options >= 0 && options <= 2)
        RunCommand(C, TMainCommand(std::int32_t(TMainCommand::DeleteFolderFirst) + options),
                   C.Object);
    return {};
}

QVariant ProjectDownloadSiteMap(TBusCall& C) {
    RunCommand(C, TMainCommand::StartSiteMapPreview, C.Object);
    return {};
}

QVariant ProjectStart(TBusCall& C) {
    RunCommand(C, TMainCommand::Start, C.Object);
    return {};
}

QVariant ProjectStop(TBusCall& C) {
    RunCommand(C, TMainCommand::Stop, C.Object);
    return {};
}

// Project states as clients know them.
enum : int {
    // These numbers leave the program through GetStatus, so changing one changes what existing
    // clients understand.
    kNotLoaded = 0,
    kScheduled = 1,
    kDownloadAborted = 2,
    kDownloaded = 3,
    kDownloadError = 4,
    kSuspended = 5,
    kLoading = 6,
};

QVariant ProjectGetStatus(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    int s;
    // Work in progress is tested first: a scheduled project that is loading at the moment reports
    // loading, not scheduled. Records waiting for the parser count as work even when nothing is
    // queued any more.
    if (p.QueuedCount.load() > 0 || p.ParsePendingCount.load() > 0) {
        TQueueManager* m = ManagerOf(C);
        // A pause of the whole program and a pause of this project alone are both reported as
        // suspended. The second one is known only through a hook that may be unset.
        const bool paused = (m && m->Paused) ||
                            (DispatchHooks().ProjectPaused && DispatchHooks().ProjectPaused(p));
        s = paused ? kSuspended : kLoading;
    } else if (p.When > 0) {
        s = kScheduled;
    } else if (p.LastStart > 0) {
        s = kDownloaded;
        // An error is reported only when the last run had exactly one result and that was a
        // failure. With S400 at 1 and the other four counters at 0 the state is 4; with S400 at 2,
        // or S200 at 1 beside it, it stays 3.
        if (p.S200 + p.S304 + p.SAbr == 0 && p.S400 + p.SErr == 1) s = kDownloadError;
    } else {
        s = kNotLoaded;
    }
    // This comes last because it overrides what was found above, even loading.
    if (p.Stopped) s = kDownloadAborted;
    return s;
}

QVariant ProjectGetStatistics(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    // The numbers are part of the bus contract, so a new counter needs a new number. Case 7 is a
    // byte total cut to its low 32 bits, as in ProjectLimitSize.
    switch (C.Args[0].toInt()) {
        case 0: return p.S200;
        case 1: return p.S304;
        case 2: return p.S400;
        case 3: return p.SErr;
        case 4: return p.SAbr;
        case 5: return p.SPar;
        case 6: return p.SSav;
        case 7: return int(std::uint32_t(std::uint64_t(p.SSiz)));
        case 8: return p.SMdf;
        case 9: return p.Stopped ? 1 : 0;
        case 10: return p.SLast;
        // Fail doesn't return, so no path leaves the function without a value.
        default: Fail("BadIndex", "No statistic with this number");
    }
}

// A project with no parent folder answers "/".
QVariant ProjectGetFolder(TBusCall& C) { return PathValue(ProjectOf(C).ParentFolder); }

// ---- /Sequencer ---------------------------------------------------------------------------

TSequencer& SequencerOf(TBusCall& C) {
    // Members of the sequencer go through here on each call, since the hook may stop giving one
    // between two calls. The reference returned is never null; its absence is an error reply
    // instead.
    TSequencer* s = C.Service.Host().Sequencer ? C.Service.Host().Sequencer() : nullptr;
    if (!s) Fail("NotSupported", "The program has no sequencer now");
    return *s;
}

QVariant MainSequencer(TBusCall& C) {
    // Called for its check alone: it throws when there is no sequencer, so a client isn't handed a
    // path that Route would refuse.
    SequencerOf(C);
    return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/Sequencer")));
}

QVariant SeqAddProject(TBusCall& C) {
    // The id is looked up before the sequencer is touched, so an unknown project leaves the
    // sequence as it was. The sequencer is handed the id and the caption, not the project object.
    TDClass* p = C.Service.FindProject(C.Args[0].toInt());
    if (!p) Fail("BadIndex", QStringLiteral("No project with the id %1").arg(C.Args[0].toInt()));
    SequencerOf(C).AddProject(p->IID, p->Caption, true);
    return {};
}
QVariant SeqSuspend(TBusCall& C) { return SequencerOf(C).Suspended() ? 1 : 0; }
QVariant SeqSetSuspend(TBusCall& C) {
    SequencerOf(C).SetSuspend(C.Args[0].toInt() != 0);
    return {};
}
QVariant SeqLoop(TBusCall& C) { return SequencerOf(C).Loop ? 1 : 0; }
QVariant SeqSetLoop(TBusCall& C) {
    SequencerOf(C).Loop = C.Args[0].toInt() != 0;
    return {};
}
QVariant SeqAutoRemove(TBusCall& C) { return SequencerOf(C).AutoRemove ? 1 : 0; }
QVariant SeqSetAutoRemove(TBusCall& C) {
    SequencerOf(C).AutoRemove = C.Args[0].toInt() != 0;
    return {};
}
QVariant SeqDelete(TBusCall& C) {
    SequencerOf(C).DeleteProject(C.Args[0].toInt());
    return {};
}
QVariant SeqDeleteAll(TBusCall& C) {
    SequencerOf(C).DeleteAll();
    return {};
}

// A file a client names: an absolute path that is no symbolic link.
std::string ClientFilePath(const QString& Name) {
    const std::string path = Name.toStdString();
    // A path with a NUL inside would be cut short by the system calls, and the file opened would
    // not be the one that was checked. Relative names are refused because they would depend on the
    // program's working folder.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        Fail("InvalidArgs", "The file must be named by an absolute path");
    std::error_code ec;
    // symlink_status looks at the last part of the path itself and doesn't follow it. A missing
    // file passes, so each caller has to handle that case. Links further up the path are left to
    // the functions that open files beneath a root.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        Fail("AccessDenied", "The file is a symbolic link: " + Name);
    return path;
}

// The program's own folders a client may name a file in: its data folder and its download
// folder (internal spelling, no trailing "\").
std::vector<std::string> ProgramFolders() {
    // Built anew on each call because the download folder can change while the program runs, for
    // instance through MainSetDownloadDirectory.
    std::vector<std::string> roots;
    for (std::string root : {GetDataDir(), CurrentOptions()->PathPrefix}) {
        while (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
        // An unset folder is skipped; as an empty root it could not be compared with anything.
        if (!root.empty()) roots.push_back(root);
    }
    return roots;
}

// The program's folder a client's file lies beneath by its spelling; AccessDenied when none.
// A client's name reaches the disk only there, and the walk below that folder follows no link.
std::string FolderHolding(const std::string& Path, const QString& Name,
                          const char* What = "A sequence file") {
    // lexically_normal resolves ".." in the text alone, without asking the disk. For the root
    // "/data", "/data/x/../../etc/f" becomes "/etc/f" and is refused.
    const std::filesystem::path target = std::filesystem::path(Path).lexically_normal();
    for (const std::string& root : ProgramFolders()) {
        const std::filesystem::path r = std::filesystem::path(ToSystemPath(root)).lexically_normal();
        // The comparison goes by whole path parts, not by characters: "/data2/f" relative to
        // "/data" is "../data2/f", so it doesn't count as lying inside. A result of "." is the
        // root itself, which is refused as well; the target has to lie below it.
        const std::filesystem::path rel = target.lexically_relative(r);
        // The root goes back in the program's own spelling, the form in which the functions that
        // work beneath a folder are given it. If both folders hold the path, the data folder wins
        // because it is tried first.
        if (!rel.empty() && rel != "." && *rel.begin() != "..") return root;
    }
    Fail("AccessDenied", QString::fromLatin1(What) +
                             " lies in the program's data or download folder, not at " + Name);
}

// Reads a regular file beneath Root (no link on the way) of at most Limit bytes.
bool ReadWholeFile(const std::string& Root, const std::string& Path, std::int64_t Limit,
                   std::string& Text) {
    // OpenFileBeneath walks from Root down to the file, so the earlier check of the path's text is
    // repeated on the disk at the moment of opening.
    const FileHandle h = OpenFileBeneath(Root, FromSystemPath(Path), BeneathAccess::Read);
    if (h == InvalidHandle) return false;
    Text.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        std::int64_t got = 0;
        // A read may bring fewer bytes than asked for, so the loop goes on until one brings 0. A
        // failed read gives false, and Text may then hold a part of the file that callers must not
        // use.
        if (!ReadSome(h, buffer, sizeof buffer, got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        Text.append(buffer, size_t(got));
        // Tested after each block, so a file of exactly Limit bytes is accepted and a longer one
        // stops the loop at most one buffer beyond it. The size is counted from what was read, so
        // a file that grows meanwhile is caught too.
        if (std::int64_t(Text.size()) > Limit) {
            ok = false;
            break;
        }
    }
    // Both breaks and the normal end meet here, so the handle is closed on each way out.
    CloseFile(h);
    return ok;
}

// The text of a sequence file beneath Root: a regular file reached without links, no longer
// than a sequence file may be. False when it can't be read so or is longer.
bool ReadSequenceFile(const std::string& Root, const std::string& Path, std::string& Text) {
    return ReadWholeFile(Root, Path, kMaxSequenceFileBytes, Text);
}

// Whether a text reads as a sequence file: "caption=IID" lines.
bool IsSequenceText(const std::string& Text) {
    // Decides whether SeqSaveToFile may replace a file, so it has to refuse text that merely
    // resembles a sequence. Each line that isn't empty needs a "=" with digits or "-" behind it.
    size_t from = 0;
    while (from < Text.size()) {
        size_t end = Text.find('\n', from);
        if (end == std::string::npos) end = Text.size();
        std::string line = Text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        from = end + 1;
        if (line.empty()) continue;
        // The last "=" counts, since a caption may hold one itself: "a=b=12" has the id "12".
        const size_t eq = line.rfind('=');
        if (eq == std::string::npos) return false;
        const std::string id = line.substr(eq + 1);
        if (id.empty() || id.find_first_not_of("-0123456789") != std::string::npos) return false;
    }
    // An empty text also ends here, so an empty file may be replaced.
    return true;
}

// The link itself is looked at, so a link whose target is missing still counts as existing and
// can't pass for a free name.
bool Exists(const std::string& Path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Path, ec));
}

QVariant SeqLoadFromFile(TBusCall& C) {
    const QString name = C.Args[0].toString();
    const std::string path = ClientFilePath(name);
    const std::string root = FolderHolding(path, name);
    // The place is checked before existence. A path outside the program's folders is therefore
    // refused whether or not a file is there, and the reply doesn't tell which.
    if (!Exists(path)) return {};  // nothing to load
    std::string text;
    // The text is read completely before the sequencer sees it, so a file that fails to read
    // leaves the current sequence alone.
    if (!ReadSequenceFile(root, path, text))
        Fail("Exception", "The sequence file can't be read (a regular file of at most " +
                              QString::number(kMaxSequenceFileBytes) + " bytes): " + name);
    SequencerOf(C).LoadFromText(text);
    return {};
}

QVariant SeqSaveToFile(TBusCall& C) {
    const QString name = C.Args[0].toString();
    const std::string path = ClientFilePath(name);
    const std::string root = FolderHolding(path, name);
    std::string old;
    // An existing file has to be readable as a sequence before it may be overwritten; otherwise a
    // client could replace any file of the data folder. A new name needs no such check.
    if (Exists(path) && (!ReadSequenceFile(root, path, old) || !IsSequenceText(old)))
        Fail("AccessDenied", "Only a sequence file may be replaced: " + name);
    if (!ReplaceFileBeneath(root, FromSystemPath(path), SequencerOf(C).SaveToText(), true))
        Fail("Exception", "The sequence could not be written to " + name +
                              " (the previous file stays)");
    return {};
}

// ---- More of the project and the program ----------------------------------------------------

// Copies every setting of the project the other object names (schedule and statistics too),
// keeping this project's IID and URL text. A project of no tree changes nothing. Option lines
// that came along from outside stay off.
QVariant ProjectAssignSettings(TBusCall& C) {
    const QString path = C.Args[0].value<QDBusObjectPath>().path();
    // "/" is the bus form of "no object", and assigning nothing is a success.
    if (path == QLatin1String("/")) return {};
    TQBClass* other = C.Service.ObjectAt(path);
    if (!other || other->Kind != nkProject) Fail("UnknownObject", "No project at " + path);
    TDClass& p = ProjectOf(C);
    // The object is looked up again by its id, so the source is the project that id stands for in
    // the tree. Assigning a project to itself ends here too, before anything is copied.
    TDClass* source = C.Service.FindProject(static_cast<TDClass*>(other)->IID);
    if (!source || source == &p) return {};
    // AssignSettings would overwrite both, so they are kept aside. Without the saved id two
    // projects would answer to the same /Project path.
    const std::int32_t iid = p.IID;
    const std::string url = p.URL;
    {
        // The lock covers the copy and the return of the id, so code that takes the same lock
        // doesn't see this project under the other one's id.
        CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
        p.AssignSettings(source, true);
        p.IID = iid;
    }
    p.SetUrl(url);
    // The mark is passed on: when either project has it after the copy, this one keeps it. The
    // hook after it then sees the lines that came along.
    p.OptionsUntrusted = p.OptionsUntrusted || source->OptionsUntrusted;
    if (DispatchHooks().DisableOutsideLines) DispatchHooks().DisableOutsideLines(p);
    // The filter lists held for the project still follow the old settings and are dropped. The
    // setters for extensions, sizes and URL filters end the same way.
    FreeFilterLists(p);
    return {};
}

// Every setting of a template, keeping the project's own id, addresses, folder, statistics and
// run times.
QVariant ProjectAssignTemplate(TBusCall& C) {
    const TDClass* t = ProjectTemplates().GetTemplate(C.Args[0].toInt());
    TDClass& p = ProjectOf(C);
    // An index without a template does nothing. The second test covers a client that assigns
    // template n to /Template/n itself.
    if (!t || t == &p) return {};
    const std::int32_t iid = p.IID;
    const std::string url = p.URL;
    TDContainer* folder = p.ParentFolder;
    // AssignSettings copies the counters and run times as well, so they are kept in locals and put
    // back. A new statistics field of TDClass that the copy carries along has to be added both
    // here and below.
    const std::int32_t s200 = p.S200, s304 = p.S304, s400 = p.S400, sErr = p.SErr, sAbr = p.SAbr,
                       sPar = p.SPar, sSav = p.SSav, sMdf = p.SMdf, sLast = p.SLast;
    const std::int64_t sSiz = p.SSiz;
    const bool stopped = p.Stopped;
    const TDateTime lastStart = p.LastStart, lastEnd = p.LastEnd;
    {
        CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
        p.AssignSettings(t, true);
        p.IID = iid;
        // Without this the project would name the template's parent while it still sits in its own
        // folder.
        p.ParentFolder = folder;
        p.S200 = s200, p.S304 = s304, p.S400 = s400, p.SErr = sErr, p.SAbr = sAbr, p.SPar = sPar;
        p.SSav = sSav, p.SMdf = sMdf, p.SLast = sLast, p.SSiz = sSiz;
        p.Stopped = stopped;
        p.LastStart = lastStart, p.LastEnd = lastEnd;
    }
    p.SetUrl(url);
    if (p.OptionsUntrusted && DispatchHooks().DisableOutsideLines) DispatchHooks().DisableOutsideLines(p);
    FreeFilterLists(p);
    return {};
}

QVariant ProjectKeepPrimary(TBusCall& C) { return ProjectOf(C).KeepPrimary ? 1 : 0; }
QVariant ProjectSetKeepPrimary(TBusCall& C) {
    ProjectOf(C).KeepPrimary = C.Args[0].toInt() != 0;
    return {};
}

QVariant ProjectSelectInUI(TBusCall& C) {
    if (!C.Service.Host().Select) Fail("NotSupported", "The program shows no project tree now");
    C.Service.Host().Select(C.Object);
    return {};
}

// The downloaded files go through the program's deletion of a project's files.
QVariant ProjectDeleteFiles(TBusCall& C) {
    RunCommand(C, TMainCommand::DeleteProjectFiles, C.Object);
    return {};
}

// The local file name of each URL line under the project's download folder (its substitution
// rules applied), one per line, each ended by CR LF; a name of an existing folder gets the
// default document. A name that would leave the folder answers an empty line.
QVariant ProjectFilenameFromURL(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    const QStringList lines = C.Args[0].toString().split(QLatin1Char('\n'));
    // The number of lines is tested before any conversion, so a text that is too long costs no
    // work.
    if (lines.size() > kMaxCallerItems)
        Fail("InvalidArgs", QStringLiteral("At most %1 lines").arg(kMaxCallerItems));
    const std::string folder = p.GetDownloadDir();
    std::string out;
    for (QString line : lines) {
        // The text is split at LF, so lines that end in CR LF still carry the CR, which must not
        // become part of a file name.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        std::string name = ToAnsi(line);
        std::int32_t extra = 0;
        p.UrlToLocalName(name, true, nullptr, extra);
        // Tested after the substitution rules have run, because a rule can turn a harmless URL
        // into a name with ".." in it.
        if (!LocalPathStaysInside(name, folder)) {
            name.clear();
        } else if (!name.empty() && DirectoryExistsW(name)) {
            // The default document is added to a folder, with a separator where one is missing:
            // "C:\dl\a" becomes "C:\dl\a\" plus the DefaultDoc option.
            if (name.back() != '\\') name += '\\';
            name += CurrentOptions()->DefaultDoc;
        }
        // A line comes out for each line that went in, an empty one where there is no name, so a
        // client can pair answers with URLs by position. The names are given as system paths.
        out += (name.empty() ? std::string() : ToSystemPath(name)) + "\r\n";
    }
    return QString::fromStdString(out);
}

// Moves the project to the end of the folder the path names (its files follow when the
// download root changes); "/" does nothing.
QVariant ProjectMoveToFolder(TBusCall& C) {
    const QString path = C.Args[0].value<QDBusObjectPath>().path();
    if (path == QLatin1String("/")) return {};
    TQBClass* folder = C.Service.ObjectAt(path);
    // The kind has to be tested before the static_cast to a container below; ObjectAt finds
    // projects as well.
    if (!folder || folder->Kind != nkFolder) Fail("UnknownObject", "No folder at " + path);
    if (!C.Service.Host().MoveProject) Fail("NotSupported", "The program moves no projects now");
    C.Service.Host().MoveProject(ProjectOf(C), static_cast<TDContainer&>(*folder));
    return {};
}

QVariant MainExporting(TBusCall&) { return ExportRunning() ? 1 : 0; }

QVariant MainOfflineToOnlineURL(TBusCall& C) {
    return FromAnsi(LocalFileToUrl(FromSystemPath(C.Args[0].toString().toStdString())));
}

// The window's current browser tab opens the address; without a window nothing happens.
QVariant MainIBNavigate(TBusCall& C) {
    if (C.Service.Host().Navigate)
        C.Service.Host().Navigate(C.Args[0].toString().toStdString(), C.Args[1].toInt() != 0);
    return {};
}

// ---- Project filters, queue and completion actions -----------------------------------------

constexpr std::int32_t kOtherFiles = 6;

// The group for the remaining files (kOtherFiles) has no list of its own: reading it gives an
// empty text, as for an unknown index, and the setter ignores it.
QVariant ProjectGetExtensions(TBusCall& C) {
    const std::int32_t i = C.Args[0].toInt();
    TFTRec* g = ClientFileGroup(ProjectOf(C), i);
    return g && i != kOtherFiles ? FromAnsi(g->Exts) : QString();
}

QVariant ProjectSetExtensions(TBusCall& C) {
    const std::int32_t i = C.Args[0].toInt();
    TDClass& p = ProjectOf(C);
    TFTRec* g = ClientFileGroup(p, i);
    if (!g || i == kOtherFiles) return {};
    {
        // The lock covers only the change of the text. It is released at the end of the block,
        // before the filter lists are dropped.
        CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
        g->Exts = ToAnsi(C.Args[1].toString());
    }
    FreeFilterLists(p);
    return {};
}

// ZqFFParams: 0 disabled, 1 selected and 2 sizes (always 1), 3 low flag, 4 low size, 5 high
// flag, 6 high size, 7 location, 8 big files to the download manager.
QVariant ProjectGetFFParameter(TBusCall& C) {
    TFTRec* g = ClientFileGroup(ProjectOf(C), C.Args[0].toInt());
    // An unknown group reads as 0 for each parameter, the same as a setting that is off.
    if (!g) return 0;
    switch (C.Args[1].toInt()) {
        case 0: return g->Skip ? 1 : 0;
        case 1:
        case 2: return 1;
        case 3: return g->MinSizeOn ? 1 : 0;
        case 4: return g->MinSize;
        case 5: return g->MaxSizeOn ? 1 : 0;
        case 6: return g->MaxSize;
        case 7: return g->Location;
        case 8: return g->HandOver ? 1 : 0;
        default: return 0;
    }
}

QVariant ProjectSetFFParameter(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    TFTRec* g = ClientFileGroup(p, C.Args[0].toInt());
    if (!g) return {};
    const std::int32_t v = C.Args[2].toInt();
    {
        CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
        switch (C.Args[1].toInt()) {
            case 0: g->Skip = v != 0; break;
            case 3: g->MinSizeOn = v != 0; break;
            case 4: g->MinSize = v; break;
            case 5: g->MaxSizeOn = v != 0; break;
            case 6: g->MaxSize = v; break;
            case 7: g->Location = v; break;
            case 8: g->HandOver = v != 0; break;
            // Parameters 1 and 2 land here too, since they are fixed at 1 and can't be put. The
            // early return releases the lock through the guard and leaves the filter lists in
            // place, as nothing has changed.
            default: return {};
        }
    }
    FreeFilterLists(p);
    return {};
}

// ZqURLFilters: 0 protocol, 1 server, 2 directory, 3 file name (each with a selection), 4 the
// URLs never to load (a list only).
std::int32_t* UrlSelection(TDClass& P, std::int32_t Index) {
    // Answers the field itself, so the getter and the setter share one mapping from index to
    // field. Null means that there is no selection at this index, which includes 4, the list of
    // URLs never to load.
    switch (Index) {
        case 0: return &P.RProtBx;
        case 1: return &P.RSrvsBx;
        case 2: return &P.RPathBx;
        case 3: return &P.RFileBx;
        default: return nullptr;
    }
}
constexpr std::int32_t kDisabledUrls = 4;

// Index 0 has no lists and index 4 is kept differently, so both answer null; the two callers
// handle 4 on their own.
TStringList* UrlList(TDClass& P, std::int32_t Index, bool Include) {
    switch (Index) {
        case 1: return Include ? &P.RSrvsIn : &P.RSrvsEx;
        case 2: return Include ? &P.RPathIn : &P.RPathEx;
        case 3: return Include ? &P.RFileIn : &P.RFileEx;
        default: return nullptr;
    }
}

QVariant ProjectGetURLFilters(TBusCall& C) {
    const std::int32_t* v = UrlSelection(ProjectOf(C), C.Args[0].toInt());
    return v ? *v : 0;
}

QVariant ProjectSetURLFilters(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    std::int32_t* v = UrlSelection(p, C.Args[0].toInt());
    // An index without a selection is ignored, and the filter lists stay.
    if (!v) return {};
    {
        CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
        *v = C.Args[1].toInt();
    }
    FreeFilterLists(p);
    return {};
}

QVariant ProjectGetURLFiltersList(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    const std::int32_t i = C.Args[0].toInt();
    // These URLs are spread over two lists, which are answered one after the other as one text.
    // The Include argument has no meaning for them.
    if (i == kDisabledUrls) {
        std::string text;
        for (const TStringList* l : {&p.SkipURLs, &p.SkipURLs2})
            for (int n = 0; n < l->Count(); ++n) text += (*l)[n] + "\r\n";
        return FromAnsi(text);
    }
    const TStringList* l = UrlList(p, i, C.Args[1].toInt() != 0);
    return l ? FromAnsi(l->Text()) : QString();
}

QVariant ProjectSetURLFiltersList(TBusCall& C) {
    TDClass& p = ProjectOf(C);
    const std::int32_t i = C.Args[0].toInt();
    const std::string text = ToAnsi(C.Args[2].toString());
    TStringList* l = UrlList(p, i, C.Args[1].toInt() != 0);
    // Null is acceptable for index 4 alone; any other index without a list leaves everything
    // unchanged.
    if (!l && i != kDisabledUrls) return {};
    {
        CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
        // The text replaces the old list as a whole, it isn't added to it. For index 4
        // SplitSkipUrls divides it over the two lists, so the order read back can differ from the
        // order put.
        if (l)
            l->SetText(text);
        else
            SplitSkipUrls(text, p.SkipURLs, p.SkipURLs2);
    }
    FreeFilterLists(p);
    return {};
}

// The project's queue exists only while it holds records; without it the getters answer 0 or
// an empty text and the setters do nothing.
QVariant ProjectQueueCount(TBusCall& C) {
    TQueue* q = ProjectOf(C).Queue;
    return q ? q->GetCount() : 0;
}

// Reads the queue and the position from the call and tells whether the two fit together. Both
// outputs are written even when it answers false, so callers may use them only after true.
// Positions move as the queue is worked off, which is why each call checks again.
bool QueuePosition(TBusCall& C, TQueue*& Queue, std::int32_t& Position) {
    Queue = ProjectOf(C).Queue;
    Position = C.Args[0].toInt();
    return Queue && Position >= 0 && Position < Queue->GetCount();
}

QVariant ProjectGetQueueEntry(TBusCall& C) {
    TQueue* q = nullptr;
    std::int32_t at = 0;
    if (!QueuePosition(C, q, at)) return QString();
    std::int32_t id = 0;
    std::string url;
    q->GetItemInfo(at, id, url);
    return FromAnsi(url);
}

QVariant ProjectGetQueueEntryReferer(TBusCall& C) {
    TQueue* q = nullptr;
    std::int32_t at = 0;
    if (!QueuePosition(C, q, at)) return QString();
    std::string referer;
    q->GetItemReferer(at, referer);
    return FromAnsi(referer);
}

QVariant ProjectAbortQueueEntry(TBusCall& C) {
    TQueue* q = nullptr;
    std::int32_t at = 0;
    // An entry that has gone meanwhile is no error.
    if (QueuePosition(C, q, at)) q->DeleteItem(at);
    return {};
}

QVariant ProjectQueuePause(TBusCall& C) {
    TQueue* q = ProjectOf(C).Queue;
    return q && q->Paused ? 1 : 0;
}

QVariant ProjectSetQueuePause(TBusCall& C) {
    TQueue* q = ProjectOf(C).Queue;
    if (!q) return {};
    q->Paused = C.Args[0].toInt() != 0;
    // Lifting the pause starts nothing by itself, so the manager is asked to start downloads at
    // once. Setting the pause needs no such call.
    if (!q->Paused)
        if (TQueueManager* m = ManagerOf(C)) m->StartDownloads(false);
    return {};
}

QVariant ProjectQueueLimit(TBusCall& C) {
    TQueue* q = ProjectOf(C).Queue;
    return q ? q->MaxConnections : 0;
}

QVariant ProjectSetQueueLimit(TBusCall& C) {
    TQueue* q = ProjectOf(C).Queue;
    if (!q) return {};
    const std::int32_t v = C.Args[0].toInt();
    // A limit outside 1 to the program's connection count is stored as 0. With HTTPCount at 10 a
    // put of 4 stays 4, and a put of 25 becomes 0. The count is that of the moment of the put; a
    // later change of it doesn't touch the stored limit.
    q->MaxConnections = v < 1 || v > CurrentOptions()->HTTPCount ? 0 : v;
    return {};
}

// The folder an action line names: a client's absolute path beneath the program's data or
// download folder (no link at its end), in the program's own spelling.
std::string ActionFolder(const QString& Name) {
    const std::string path = ClientFilePath(Name);
    // Called for its refusal only: it throws when the folder isn't below one of the program's own.
    // As it refuses the root itself, an export has to name a sub-folder.
    FolderHolding(path, Name, "A folder for an export or a site map");
    return FromSystemPath(path);
}

// Makes Line the project's whole action text of this run, without its after-run program, and
// has the program run the project's completion path.
void RunActionLine(TBusCall& C, const std::string& Line) {
    TDClass& p = ProjectOf(C);
    // Tested before the project is changed, so a refused call leaves its option text and its
    // after-run program as they were.
    if (!C.Service.Host().AfterDownloadActions)
        Fail("NotSupported", "The program runs no completion actions now");
    p.AdditionalOptions = Line;
    p.RunAfter.clear();
    // The hook gets only the id and has to find the line in the project, so the two fields must be
    // set before this call.
    C.Service.Host().AfterDownloadActions(p.IID);
}

QVariant ExportWith(TBusCall& C, bool LongForm) {
    TExportRequest r;
    r.Directory = ActionFolder(C.Args[0].toString());
    r.PutTo = C.Args[1].toInt();
    r.PlainDir = C.Args[2].toInt();
    r.StandardExtensions = C.Args[3].toInt();
    r.PreserveOnline = C.Args[4].toInt();
    r.NamesFormat = C.Args[5].toInt();
    r.AutorunCD = C.Args[6].toInt();
    r.LongForm = LongForm;
    // The short form's signature has seven arguments, so positions 7 to 9 exist only for the long
    // form; reading them otherwise would run past the end of the list.
    if (LongForm) {
        r.ContentsFile = C.Args[7].toInt();
        r.RecentOnly = C.Args[8].toInt();
        r.OriginalUrls = C.Args[9].toInt();
    }
    std::string line, error;
    // The values are checked where the line is built. When they don't fit, the text of the error
    // goes to the client and the project isn't touched.
    if (!ExportActionLine(r, line, error)) Fail("InvalidArgs", QString::fromStdString(error));
    RunActionLine(C, line);
    return {};
}
QVariant ProjectExport(TBusCall& C) { return ExportWith(C, false); }
QVariant ProjectExport2(TBusCall& C) { return ExportWith(C, true); }

QVariant ProjectMakeGoogleSiteMap(TBusCall& C) {
    std::string line, error;
    // ActionFolder throws for a folder that isn't allowed, so no line is built for it.
    if (!SiteMapActionLine(ActionFolder(C.Args[0].toString()), C.Args[1].toInt(),
                           C.Args[2].toInt(), C.Args[3].toInt(), line, error))
        Fail("InvalidArgs", QString::fromStdString(error));
    RunActionLine(C, line);
    return {};
}

// ---- /Connection/<n> -----------------------------------------------------------------------

THTTPClient* ClientOf(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    // Route accepts any /Connection number of up to four digits without asking whether the client
    // exists. The test is made here on each call, and null makes the getters answer 0 or an empty
    // text.
    if (!m || C.Index < 0 || size_t(C.Index) >= m->Clients.size()) return nullptr;
    return m->Clients[size_t(C.Index)].get();
}

QVariant MainConnection(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    const int i = C.Args[0].toInt();
    // A path is given out only for a client that exists now; when the list shrinks later, ClientOf
    // catches it.
    if (!m || i < 0 || size_t(i) >= m->Clients.size()) return PathValue(nullptr);
    return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/Connection/%1").arg(i)));
}

QVariant ConnBusy(TBusCall& C) {
    THTTPClient* c = ClientOf(C);
    return c && c->IsBusy() ? 1 : 0;
}
QVariant ConnURL(TBusCall& C) {
    THTTPClient* c = ClientOf(C);
    return c ? FromAnsi(c->GetURL()) : QString();
}
QVariant ConnReferer(TBusCall& C) {
    THTTPClient* c = ClientOf(C);
    return c ? FromAnsi(c->Referer) : QString();
}
QVariant ConnMessage(TBusCall& C) {
    // ManagerOf needs no test of its own here: ClientOf answers a client only when there is a
    // manager.
    return ClientOf(C) ? FromAnsi(ManagerOf(C)->ClientStatus(C.Index)) : QString();
}
QVariant ConnLength(TBusCall& C) {
    THTTPClient* c = ClientOf(C);
    // Lengths are cut to their low 32 bits to fit "i", as in ProjectLimitSize. ConnLoaded cuts its
    // position in the same way, so the two can be compared as unsigned numbers.
    return c ? int(std::uint32_t(std::uint64_t(c->GetContentLength()))) : 0;
}
QVariant ConnLoaded(TBusCall& C) {
    THTTPClient* c = ClientOf(C);
    return c ? int(std::uint32_t(std::uint64_t(c->GetPosition()))) : 0;
}
// The local file of the record that owns the client while it is busy; else empty.
QVariant ConnFilename(TBusCall& C) {
    THTTPClient* c = ClientOf(C);
    // The record belongs to the running download, so it is asked for only while the client is
    // busy. The pointer carries no type of its own, hence the cast below.
    if (!c || !c->IsBusy() || !c->OwnerRecord) return QString();
    return FromAnsi(ToSystemPath(static_cast<TGetRec*>(c->OwnerRecord)->FName));
}

// ---- Files a client names: queue files, backups, pages to read ------------------------------

// The first bytes of a file beneath Root reached without links; false when it is no regular
// file that can be read so.
bool ReadHead(const std::string& Root, const std::string& Path, std::string& Head) {
    const FileHandle h = OpenFileBeneath(Root, FromSystemPath(Path), BeneathAccess::Read);
    if (h == InvalidHandle) return false;
    char buffer[64];
    std::int64_t got = 0;
    // One read of 64 bytes is enough for the signatures compared here. An empty file succeeds with
    // an empty Head, which then matches no kind.
    const bool ok = ReadSome(h, buffer, sizeof buffer, got);
    CloseFile(h);
    if (!ok) return false;
    Head.assign(buffer, size_t(got));
    return true;
}

bool StartsWith(std::string_view S, std::string_view Prefix) {
    // substr cuts at the end of S, so a text shorter than the prefix compares unequal and doesn't
    // throw.
    return S.substr(0, Prefix.size()) == Prefix;
}
// A queue file: an object text stream, or the ZIP archive of a packed one.
bool IsQueueFileHead(std::string_view Head) {
    // The four bytes are the signature of a ZIP file's first entry.
    return StartsWith(Head, kStreamFileHeader) || StartsWith(Head, "PK\x03\x04");
}
bool IsArchiveHead(std::string_view Head) { return StartsWith(Head, "PK\x03\x04"); }

// A file a client has the program write: an absolute path beneath the program's data or
// download folder, no link; an existing file there must be of the member's own kind, and the
// companions (Path + suffix) may exist only beside such a file. Answers the folder it lies in.
std::string WritableClientFile(const QString& Name, const std::string& Path, const char* What,
                               bool (*OfKind)(std::string_view Head),
                               std::initializer_list<const char*> Companions = {}) {
    // The place is checked first, then the file that is there. Kind is judged by the file's first
    // bytes and never by its name, so a client can't replace a document by calling it a queue.
    const std::string root = FolderHolding(Path, Name, What);
    std::string head;
    if (Exists(Path)) {
        if (!ReadHead(root, Path, head) || !OfKind(head))
            Fail("AccessDenied", QString::fromLatin1(What) + " replaces only a file of its own kind: " + Name);
        // Companions aren't looked at when the main file is of the right kind: they belong to it
        // and may be replaced along with it.
        return root;
    }
    // With no main file, a companion name that is taken belongs to somebody else. For a queue file
    // "q1" with the suffixes "a" and "h", an existing "q1a" or "q1h" makes the call fail.
    for (const char* suffix : Companions)
        if (Exists(Path + suffix))
            Fail("AccessDenied", "A file that is not " + QString::fromLatin1(What).toLower() +
                                     "'s own lies at " + Name + QString::fromLatin1(suffix));
    return root;
}

// The folder a client's file goes into must exist beneath Root, reached without links.
void FolderMustExistBeneath(const std::string& Root, const std::string& Path, const QString& Name) {
    // The parent is taken from the system path and then converted, since the functions beneath
    // Root expect the program's spelling. Checked before any saving, so a missing folder is
    // noticed before a queue is stopped.
    const std::string folder = FromSystemPath(std::filesystem::path(Path).parent_path().string());
    if (!FolderExistsBeneath(Root, folder))
        Fail("AccessDenied", "The file's folder is missing or reached through a link: " + Name);
}

// Has Save write its files into a new folder of ours beneath Root, then moves each file made
// (the name and its companions) to Path beneath Root without following links; a companion the
// new save did not make is removed. False with Error set when saving or moving failed. Files
// saved but not moved stay in our folder (named in Error): a suspended queue is never lost.
bool SaveThroughOwnFolder(const std::string& Root, const std::string& Path,
                          std::initializer_list<const char*> Suffixes,
                          const std::function<bool(const std::string& File)>& Save,
                          QString& Error, std::string* TempName = nullptr) {
    // mkdtemp writes the name it chose over the six X characters, so the pattern has to be a
    // string that can be changed. It creates a folder that only the program's user may enter.
    std::string pattern = ToSystemPath(Root) + "/.~twsave-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        Error = QStringLiteral("no folder for the new file could be made");
        return false;
    }
    const std::string folder = pattern;
    const std::string file = FromSystemPath(folder + "/q");
    // Handed out before Save runs, and with success or failure alike. MainSuspendToFile needs it
    // to recognise the projects that recorded this temporary name.
    if (TempName) *TempName = file;
    std::error_code ec;
    if (!Save(file)) {
        // A failed save left nothing worth keeping, so the folder goes. Once Save has succeeded,
        // its files may be the only copy of a queue and are no longer deleted on an error.
        std::filesystem::remove_all(folder, ec);
        Error = QStringLiteral("it could not be written");
        return false;
    }
    for (const char* suffix : Suffixes) {
        const std::string made = folder + "/q" + suffix;
        const std::string target = FromSystemPath(Path + suffix);
        // Three cases for each suffix: a file that was made is moved into place; one that wasn't
        // made and has no older file at the target needs nothing; an older file left at the target
        // is deleted, because it would belong to the previous save and not to this one.
        const bool moved = Exists(made) ? MoveIntoBeneath(FromSystemPath(made), Root, target)
                                        : !Exists(Path + suffix) || DeleteFileBeneath(Root, target);
        if (!moved) {
            Error = "it could not be put in place; it is kept as " + QString::fromStdString(folder + "/q");
            // Files moved before the failure stay at their target, and the rest stay in the folder
            // that the error names.
            return false;
        }
    }
    // Reached when all files are in place, so what is removed is at most leftovers of Save.
    std::filesystem::remove_all(folder, ec);
    return true;
}

// Whole queue: every project's queue and the parse backlog (the queues are stopped).
QVariant MainSuspendToFile(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    if (!m) Fail("NotSupported", "The program has no download queue now");
    const QString name = C.Args[0].toString();
    const std::string path = ClientFilePath(name);
    const std::string root = WritableClientFile(name, path, "A queue file", IsQueueFileHead, {"a", "h"});
    std::vector<TDClass*> queued;
    // Collected before saving, because the save stops the queues and the list may look different
    // afterwards.
    for (TQueue* q : m->Queues)
        if (q && q->Project) queued.push_back(q->Project);
    FolderMustExistBeneath(root, path, name);
    std::string temp;
    QString error;
    const bool ok = SaveThroughOwnFolder(
        root, path, {"", "a", "h"}, [&](const std::string& File) { return SaveQueue(*m, File); },
        error, &temp);
    // SaveQueue was given the temporary name, so a project may have recorded that one as its
    // SuspendFile. Where it did, the entry is changed to the final path; otherwise the project
    // would look for its queue in a folder that is gone. Projects with another file recorded are
    // left alone.
    if (ok)
        for (TDClass* p : queued)
            if (p->SuspendFile == temp) p->SuspendFile = FromSystemPath(path);
    if (!ok) Fail("Exception", "The queue was not saved as " + name + ": " + error);
    return {};
}

// One project's queue (the project's downloads stop).
QVariant ProjectSuspendToFile(TBusCall& C) {
    TQueueManager* m = ManagerOf(C);
    if (!m) Fail("NotSupported", "The program has no download queue now");
    TDClass& p = ProjectOf(C);
    const QString name = C.Args[0].toString();
    const std::string path = ClientFilePath(name);
    const std::string root = WritableClientFile(name, path, "A queue file", IsQueueFileHead, {"h"});
    FolderMustExistBeneath(root, path, name);
    // Tested before SaveThroughOwnFolder, so a project without a queue leaves no folder or file
    // behind.
    if (!p.Queue) Fail("Exception", "The project has nothing queued");
    std::string saveError;
    QString error;
    const bool ok = SaveThroughOwnFolder(root, path, {"", "h"}, [&](const std::string& File) {
        return SuspendProjectToFile(*m, p, ToSystemPath(File), saveError);
    }, error);
    // The name recorded for the project has to be the final one, as the file has been moved there.
    if (ok) p.SuspendFile = FromSystemPath(path);
    // The text from SuspendProjectToFile says more than the general one of SaveThroughOwnFolder,
    // so it is preferred when there is one.
    if (!ok) Fail("Exception", "The queue was not saved as " + name + ": " +
                                   (saveError.empty() ? error : QString::fromStdString(saveError)));
    return {};
}

// A backup of the project into an archive (".bzq", a ZIP file), made by the program's backup
// worker; the call returns when it has started.
QVariant ProjectBackup(TBusCall& C) {
    const QString name = C.Args[0].toString();
    const std::string path = ClientFilePath(name);
    const std::string root = WritableClientFile(name, path, "A backup", IsArchiveHead);
    // The archive is written beside its name and renamed into place.
    FolderMustExistBeneath(root, path, name);
    if (!C.Service.Host().Backup) Fail("NotSupported", "The program makes no backups now");
    // A false answer means that the worker didn't start. A success says nothing about the finished
    // archive.
    if (!C.Service.Host().Backup(*C.Object, FromSystemPath(path)))
        Fail("Exception", "The backup could not be started: " + name);
    return {};
}

// A client's file to read: an absolute path beneath the program's folders; the folder it lies
// in. "" when the file is missing.
std::string ReadableClientFile(const QString& Name, std::string& Root) {
    const std::string path = ClientFilePath(Name);
    // Root is filled even when the file is missing, but it is of use only with a path that isn't
    // empty.
    Root = FolderHolding(path, Name, "A file to read");
    return Exists(path) ? path : std::string();
}

// FindContentsInFile: 1 found (all words, or any), 0 only some of all words or no file, -1 none
// or the file could not be read.
QVariant MainFindContentsInFile(TBusCall& C) {
    std::string root;
    const std::string path = ReadableClientFile(C.Args[0].toString(), root);
    if (path.empty()) return 0;
    std::string text;
    // A file longer than the limit counts as one that can't be read and gives -1, while a missing
    // file gave 0 above.
    if (!ReadWholeFile(root, path, kMaxSearchedFileBytes, text)) return -1;
    TFileSearch out;
    // Mind the order: the fourth bus argument, InTags, is passed before the third, AllKeywords,
    // and the keyword text comes last.
    return FindWordsInFile(FromSystemPath(path), text.data(), text.size(), C.Args[3].toInt() != 0,
                           out, C.Args[2].toInt() != 0, ToAnsi(C.Args[1].toString()));
}

// GetFileInformation: a downloaded file's description (its name relative to the download
// folder, "%XX" escapes allowed). Found: its modification text, original length, content type
// and 0; else the values as given and 0x80030002.
QVariant MainGetFileInformation(TBusCall& C) {
    // The code has its top bit set, so as the signed "i" of the reply it arrives as -2147287038.
    constexpr int kFileNotFound = int(0x80030002u);
    // The answer for "not found" is prepared first and returned from each failing step, so the
    // client gets its own three values back together with the code.
    QVariantList out{C.Args[1], C.Args[2], C.Args[3], kFileNotFound};
    std::string name = ToAnsi(C.Args[0].toString());
    // The name is brought to backslashes and loses its leading ones, so that it can be joined to
    // the download folder. With the folder "C:\dl", "/a/b.htm" becomes "C:\dl\a\b.htm".
    std::replace(name.begin(), name.end(), '/', '\\');
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    std::string prefix = CurrentOptions()->PathPrefix;
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
    const std::string path = prefix + name;
    // A name such as "../x" would lead out of the download folder and is answered like a missing
    // file, so the client can't tell the two apart.
    if (name.empty() || !LocalPathStaysInside(path, prefix)) return out;
    TDescr3Rec rec;
    if (!ReadDescrForPath(path, rec)) return out;
    return QVariantList{FromAnsi(rec.Modf), int(rec.OLen), FromAnsi(rec.MIME), 0};
}

// The links a local page holds, one a line: "0" for the kinds of a page's own parts, "1" for
// the others, then the link. Only reads: the page is neither changed nor mapped.
QString LinksOfPage(TBusCall& C, const QString& Name, const QString& Url, const QString& Referer,
                    bool ComplexScripts) {
    std::string root;
    const std::string path = ReadableClientFile(Name, root);
    if (path.empty()) return QString();
    std::string head;
    // The head isn't used afterwards. The call shows that the page is a regular file that can be
    // reached without links before the parser opens it by name.
    if (!ReadHead(root, path, head)) Fail("Exception", "The page can't be read: " + Name);
    (void)C;
    // The parser works on a download record, so one is filled by hand with what a real download
    // would have brought. It lives on the stack and belongs to no queue or project.
    TGetRec rec;
    rec.URL = ToAnsi(Url);
    // Without a referer the page counts as its own, which is what the shorter form of the call
    // relies on.
    rec.Referer = Referer.isEmpty() ? rec.URL : ToAnsi(Referer);
    rec.MIMEType = "text/html";
    rec.FName = FromSystemPath(path);
    rec.ComplexScripts = ComplexScripts;
    rec.JavaClass = Url.endsWith(QLatin1String(".class"), Qt::CaseInsensitive);
    rec.Depth = std::int32_t(std::count_if(rec.URL.begin(), rec.URL.end(),
                                           [](char c) { return c == '/' || c == '\\'; }));
    std::string links;
    bool tooLong = false;
    // The parser reports each link through this hook, and the answer's text grows here. The five
    // kinds tested are the ones answered with "0".
    rec.Work().OnFoundLink = [&](TGetRec&, const std::string& Link, std::int32_t Kind) {
        if (tooLong) return;
        const bool part = Kind == 1 || Kind == 3 || Kind == 12 || Kind == 14 || Kind == 15;
        links += part ? '0' : '1';
        links += Link;
        links += "\r\n";
        // Once the text is over the bound, further links are dropped so that memory stays limited.
        // The parse itself runs on to its end, and the call then fails as a whole; a client never
        // gets a shortened list that looks complete.
        tooLong = qsizetype(links.size()) > kMaxCallerText * 16;
    };
    TParseCall call;
    call.SourceFile = rec.FName;
    // Caught here and not left to Answer, so that the message says it was the page that failed.
    try {
        ProcessDownloadedFile(rec, call);
    } catch (const std::exception& e) {
        Fail("Exception", "The page could not be parsed: " + QString::fromLocal8Bit(e.what()));
    }
    if (tooLong) Fail("Exception", "The page holds too many links to answer: " + Name);
    return FromAnsi(links);
}

QVariant MainGetLinksFromHTML(TBusCall& C) {
    return LinksOfPage(C, C.Args[0].toString(), C.Args[1].toString(), QString(), false);
}
QVariant MainGetLinksFromHTML2(TBusCall& C) {
    return LinksOfPage(C, C.Args[0].toString(), C.Args[1].toString(), C.Args[2].toString(),
                       C.Args[3].toInt() != 0);
}

QVariant MainBackupRestoreActive(TBusCall&) {
    // The window is found by its class name as text. Renaming the class or its namespace would
    // still compile, and the answer would then be 0 all the time.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("tw::TdlgBR")) return 1;
    return 0;
}

QVariant MainBrowserAutoSave(TBusCall&) { return web::AutoSave() ? 1 : 0; }
QVariant MainSetBrowserAutoSave(TBusCall& C) {
    web::SetAutoSave(C.Args[0].toInt() != 0);
    return {};
}

QVariant MainProjectExporting(TBusCall&) { return ExportingProject(); }
QVariant ProjectIsExporting(TBusCall& C) {
    // The running flag is tested along with the id, because the id alone doesn't tell whether an
    // export is still going on.
    return ExportRunning() && ExportingProject() == ProjectOf(C).IID ? 1 : 0;
}

// The URL map (opened on first use).
QVariant ProjectMapEntriesCount(TBusCall& C) { return ProjectOf(C).GetUrlMap()->Count(); }

// An entry of the URL map; -1: all of them, each ended by CR LF (while the answer fits a call).
QVariant ProjectGetMapEntry(TBusCall& C) {
    TMapStrings* map = ProjectOf(C).GetUrlMap();
    const std::int32_t i = C.Args[0].toInt();
    std::string line;
    // Any index other than -1 goes to the map as it is. The line starts out empty, so an entry for
    // which Get writes nothing is answered as an empty text.
    if (i != -1) {
        map->Get(i, line);
        return FromAnsi(line);
    }
    std::string all;
    const std::int32_t n = map->Count();
    for (std::int32_t k = 0; k < n; ++k) {
        line.clear();
        map->Get(k, line);
        all += line;
        all += "\r\n";
        // Tested after each entry, so a large map fails early and not after the whole text has
        // been built. The client then has to ask for the entries one by one.
        if (qsizetype(all.size()) > kMaxCallerText * 16)
            Fail("Exception", QStringLiteral("The map of %1 entries is too long to answer at once").arg(n));
    }
    return FromAnsi(all);
}

// The folder's node in the window's tree (not its sub-folders).
QVariant FolderSetExpanded(TBusCall& C) {
    TDContainer& f = FolderOf(C);
    // The field is set even when there is no window; the hook then only makes the tree follow.
    f.Expanded = C.Args[0].toInt() != 0;
    if (C.Service.Host().Expand) C.Service.Host().Expand(f, f.Expanded);
    return {};
}

// Restores an archive into the folder through the program's restore window.
QVariant FolderRestore(TBusCall& C) {
    const QString name = C.Args[0].toString();
    const std::string path = ClientFilePath(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        Fail("InvalidArgs", "No archive at " + name);
    if (!C.Service.Host().Restore) Fail("NotSupported", "The program restores nothing now");
    C.Service.Host().Restore(FromSystemPath(path), FolderOf(C));
    return {};
}

QVariant MainCleanUnusedFiles(TBusCall& C) {
    if (!C.Service.Host().CleanUnusedFiles) Fail("NotSupported", "The clean-up is not available now");
    C.Service.Host().CleanUnusedFiles();
    return {};
}

QVariant ConnFilename(TBusCall& C);

using O = TBusObject;
using BK = TBusKind;

// The table behind lookup, introspection and GetAll. The columns are object, name, kind, in
// signature, out signature, argument names, the function to run and the put function. For a
// property the out signature is the type of both reading and writing, and a put function is needed
// when the kind is Property. The function reads Args by position without checks, so the in
// signature must list exactly what it uses, one letter for each argument, with as many names. A
// new project property is open to templates at once; a new method isn't.
constexpr TBusMember kMembers[] = {
    {O::MainZq, "Version", BK::ReadOnlyProperty, "", "s", "", MainVersion, nullptr},
    {O::MainZq, "Close", BK::Method, "", "", "", MainClose, nullptr},
    {O::MainZq, "SetConnectionsCount", BK::Method, "i", "", "Cnt", MainSetConnectionsCount, nullptr},
    {O::MainZq, "RegisterPageFilter", BK::Method, "o", "", "Filter", MainRegisterPageFilter, nullptr},
    {O::MainZq, "Persistent", BK::Property, "", "i", "", MainPersistent, MainSetPersistent},
    {O::MainZq, "SaveChanges", BK::Method, "", "", "", MainSaveChanges, nullptr},
    {O::MainZq, "ConnectionsCount", BK::ReadOnlyProperty, "", "i", "", MainConnectionsCount, nullptr},
    {O::MainZq, "FoldersCount", BK::ReadOnlyProperty, "", "i", "", MainFoldersCount, nullptr},
    {O::MainZq, "GetFolder", BK::Method, "i", "o", "Index", MainGetFolder, nullptr},
    {O::MainZq, "AddFolder", BK::Method, "", "o", "", MainAddFolder, nullptr},
    {O::MainZq, "GetProjectByIID", BK::Method, "i", "o", "IID", MainGetProjectByIID, nullptr},
    {O::MainZq, "TemplatesCount", BK::ReadOnlyProperty, "", "i", "", MainTemplatesCount, nullptr},
    {O::MainZq, "GetTemplate", BK::Method, "i", "o", "Index", MainGetTemplate, nullptr},
    {O::MainZq, "DefaultTemplate", BK::Property, "", "i", "", MainDefaultTemplate,
     MainSetDefaultTemplate},
    {O::MainZq, "DownloadDirectory", BK::Property, "", "s", "", MainDownloadDirectory,
     MainSetDownloadDirectory},
    {O::MainZq, "HideUI", BK::Method, "", "", "", MainHideUI, nullptr},
    {O::MainZq, "ShowUI", BK::Method, "", "", "", MainShowUI, nullptr},
    {O::MainZq, "DelayBetweenDownloads", BK::Property, "", "s", "", MainDelay, MainSetDelay},
    {O::MainZq, "Suspend", BK::Property, "", "i", "", MainSuspend, MainSetSuspend},
    {O::MainZq, "ParseQueueCount", BK::ReadOnlyProperty, "", "i", "", MainParseQueueCount, nullptr},
    {O::MainZq, "Connection", BK::Method, "i", "o", "Index", MainConnection, nullptr},
    {O::MainZq, "Sequencer", BK::Method, "", "o", "", MainSequencer, nullptr},
    {O::MainZq, "Exporting", BK::ReadOnlyProperty, "", "i", "", MainExporting, nullptr},
    {O::MainZq, "OfflineToOnlineURL", BK::Method, "s", "s", "Filename", MainOfflineToOnlineURL, nullptr},
    {O::MainZq, "IBNavigate", BK::Method, "si", "", "URL,AddToMRU", MainIBNavigate, nullptr},
    {O::MainZq, "CleanUnusedFiles", BK::Method, "", "", "", MainCleanUnusedFiles, nullptr},
    {O::MainZq, "GetLinksFromHTML", BK::Method, "ss", "s", "Filename,OriginalURL", MainGetLinksFromHTML, nullptr},
    {O::MainZq, "GetFileInformation", BK::Method, "ssis", "sisi", "Filename,Modification,OriginalSize,MIME",
     MainGetFileInformation, nullptr},
    {O::MainZq, "FindContentsInFile", BK::Method, "ssii", "i", "Filename,Keyword,AllKeywords,InTags",
     MainFindContentsInFile, nullptr},
    {O::MainZq, "BackupRestoreActive", BK::ReadOnlyProperty, "", "i", "", MainBackupRestoreActive, nullptr},
    {O::MainZq, "GetLinksFromHTML2", BK::Method, "sssi", "s", "Filename,OriginalURL,Referer,ParseComplexScripts",
     MainGetLinksFromHTML2, nullptr},
    {O::MainZq, "BrowserAutoSave", BK::Property, "", "i", "", MainBrowserAutoSave, MainSetBrowserAutoSave},
    {O::MainZq, "SuspendToFile", BK::Method, "s", "", "Filename", MainSuspendToFile, nullptr},
    {O::MainZq, "ProjectExporting", BK::ReadOnlyProperty, "", "i", "", MainProjectExporting, nullptr},

    {O::Folder, "Caption", BK::Property, "", "s", "", FolderCaption, FolderSetCaption},
    {O::Folder, "Directory", BK::Property, "", "s", "", FolderDirectory, FolderSetDirectory},
    {O::Folder, "ItemsCount", BK::ReadOnlyProperty, "", "i", "", FolderItemsCount, nullptr},
    {O::Folder, "ItemType", BK::Method, "i", "i", "Index", FolderItemType, nullptr},
    {O::Folder, "IType", BK::ReadOnlyProperty, "", "i", "", FolderIType, nullptr},
    {O::Folder, "GetItem", BK::Method, "i", "o", "Index", FolderGetItem, nullptr},
    {O::Folder, "AddFolder", BK::Method, "", "o", "", FolderAddFolder, nullptr},
    {O::Folder, "AddProject", BK::Method, "", "o", "", FolderAddProject, nullptr},
    {O::Folder, "Delete", BK::Method, "i", "", "Options", FolderDelete, nullptr},
    {O::Folder, "FPointer", BK::ReadOnlyProperty, "", "x", "", FolderFPointer, nullptr},
    {O::Folder, "Expanded", BK::Property, "", "i", "", FolderExpanded, FolderSetExpanded},
    {O::Folder, "Restore", BK::Method, "s", "", "Filename", FolderRestore, nullptr},

    {O::Project, "IType", BK::ReadOnlyProperty, "", "i", "", ProjectIType, nullptr},
    {O::Project, "URL", BK::Property, "", "s", "", ProjectURL, ProjectSetURL},
    {O::Project, "Caption", BK::Property, "", "s", "", ProjectCaption, ProjectSetCaption},
    {O::Project, "IID", BK::ReadOnlyProperty, "", "i", "", ProjectIID, nullptr},
    {O::Project, "Level", BK::Property, "", "i", "", ProjectLevel, ProjectSetLevel},
    {O::Project, "OtherServersLevel", BK::Property, "", "i", "", ProjectOtherLevel,
     ProjectSetOtherLevel},
    {O::Project, "UserName", BK::Property, "", "s", "", ProjectUserName, ProjectSetUserName},
    {O::Project, "Password", BK::Property, "", "s", "", ProjectPassword, ProjectSetPassword},
    {O::Project, "Schedule", BK::Property, "", "i", "", ProjectSchedule, ProjectSetSchedule},
    {O::Project, "LinksTranslation", BK::Property, "", "i", "", ProjectLinksTranslation,
     ProjectSetLinksTranslation},
    {O::Project, "Hour", BK::Property, "", "i", "", ProjectHour, ProjectSetHour},
    {O::Project, "Minute", BK::Property, "", "i", "", ProjectMinute, ProjectSetMinute},
    {O::Project, "Day", BK::Property, "", "i", "", ProjectDay, ProjectSetDay},
    {O::Project, "Weekday", BK::Property, "", "i", "", ProjectWeekday, ProjectSetWeekday},
    {O::Project, "Month", BK::Property, "", "i", "", ProjectMonth, ProjectSetMonth},
    {O::Project, "Once", BK::Property, "", "i", "", ProjectOnce, ProjectSetOnce},
    {O::Project, "ParseJava", BK::Property, "", "i", "", ProjectParseJava, ProjectSetParseJava},
    {O::Project, "ParseScript", BK::Property, "", "i", "", ProjectParseScript, ProjectSetParseScript},
    {O::Project, "ModificationCheck", BK::Property, "", "i", "", ProjectModificationCheck,
     ProjectSetModificationCheck},
    {O::Project, "MC_Level", BK::Property, "", "i", "", ProjectMCLevel, ProjectSetMCLevel},
    {O::Project, "PasswordMethod", BK::Property, "", "i", "", ProjectPasswordMethod,
     ProjectSetPasswordMethod},
    {O::Project, "ProtocolsList", BK::Property, "", "i", "", ProjectProtocols, ProjectSetProtocols},
    {O::Project, "Search", BK::Property, "", "i", "", ProjectSearch, ProjectSetSearch},
    {O::Project, "Copies", BK::Property, "", "i", "", ProjectCopies, ProjectSetCopies},
    {O::Project, "CopiesFormat", BK::Property, "", "i", "", ProjectCopiesFormat, ProjectSetCopiesFormat},
    {O::Project, "HTMLIntegrityCheck", BK::Property, "", "i", "", ProjectIntegrity, ProjectSetIntegrity},
    {O::Project, "MarkedAsUnRead", BK::Property, "", "i", "", ProjectUnread, ProjectSetUnread},
    {O::Project, "ApplyAllSubstitutes", BK::Property, "", "i", "", ProjectApplyAll, ProjectSetApplyAll},
    {O::Project, "SkipExistingMedia", BK::Property, "", "i", "", ProjectSkipMedia, ProjectSetSkipMedia},
    {O::Project, "CheckFileSize", BK::Property, "", "i", "", ProjectCheckSize, ProjectSetCheckSize},
    {O::Project, "ParseScriptCalculations", BK::Property, "", "i", "", ProjectComplexScripts,
     ProjectSetComplexScripts},
    {O::Project, "ConvertRSS", BK::Property, "", "i", "", ProjectConvertRSS, ProjectSetConvertRSS},
    {O::Project, "ExploreDirs", BK::Property, "", "i", "", ProjectExploreDirs, ProjectSetExploreDirs},
    {O::Project, "Directory", BK::Property, "", "s", "", ProjectDirectory, ProjectSetDirectory},
    {O::Project, "LimitBySize", BK::Property, "", "i", "", ProjectLimitSize, ProjectSetLimitSize},
    {O::Project, "LimitByNumber", BK::Property, "", "i", "", ProjectLimitNumber, ProjectSetLimitNumber},
    {O::Project, "LimitByTime", BK::Property, "", "i", "", ProjectLimitTime, ProjectSetLimitTime},
    {O::Project, "SubstitutesCount", BK::ReadOnlyProperty, "", "i", "", ProjectSubstitutesCount, nullptr},
    {O::Project, "GetSubstituteRule", BK::Method, "i", "sssi", "Index", ProjectGetSubstituteRule, nullptr},
    {O::Project, "AddSubstituteRule", BK::Method, "sssi", "", "URL,Replace,With_,Checked",
     ProjectAddSubstituteRule, nullptr},
    {O::Project, "DeleteSubstituteRule", BK::Method, "i", "", "Index", ProjectDeleteSubstituteRule,
     nullptr},
    {O::Project, "GetStatistics", BK::Method, "i", "i", "Index", ProjectGetStatistics, nullptr},
    {O::Project, "GetStatus", BK::Method, "", "i", "", ProjectGetStatus, nullptr},
    {O::Project, "GetFolder", BK::Method, "", "o", "", ProjectGetFolder, nullptr},
    {O::Project, "Start", BK::Method, "", "", "", ProjectStart, nullptr},
    {O::Project, "Stop", BK::Method, "", "", "", ProjectStop, nullptr},
    {O::Project, "Delete", BK::Method, "i", "", "Options", ProjectDelete, nullptr},
    {O::Project, "DownloadSiteMap", BK::Method, "", "", "", ProjectDownloadSiteMap, nullptr},
    {O::Project, "AssignSettings", BK::Method, "o", "", "Project", ProjectAssignSettings, nullptr},
    {O::Project, "AssignTemplate", BK::Method, "i", "", "Template", ProjectAssignTemplate, nullptr},
    {O::Project, "FilenameFromURL", BK::Method, "s", "s", "URL", ProjectFilenameFromURL, nullptr},
    {O::Project, "MoveToFolder", BK::Method, "o", "", "NewFolder", ProjectMoveToFolder, nullptr},
    {O::Project, "KeepPrimary", BK::Property, "", "i", "", ProjectKeepPrimary, ProjectSetKeepPrimary},
    {O::Project, "SelectInUI", BK::Method, "", "", "", ProjectSelectInUI, nullptr},
    {O::Project, "DeleteFiles", BK::Method, "i", "", "KeepModfInfo", ProjectDeleteFiles, nullptr},
    {O::Project, "GetFileFiltersExtensions", BK::Method, "i", "s", "Index", ProjectGetExtensions, nullptr},
    {O::Project, "SetFileFiltersExtensions", BK::Method, "is", "", "Index,Extensions", ProjectSetExtensions, nullptr},
    {O::Project, "GetFFParameter", BK::Method, "ii", "i", "Index,Param", ProjectGetFFParameter, nullptr},
    {O::Project, "SetFFParameter", BK::Method, "iii", "", "Index,Param,Value", ProjectSetFFParameter, nullptr},
    {O::Project, "GetURLFilters", BK::Method, "i", "i", "Index", ProjectGetURLFilters, nullptr},
    {O::Project, "SetURLFilters", BK::Method, "ii", "", "Index,Value", ProjectSetURLFilters, nullptr},
    {O::Project, "GetURLFiltersList", BK::Method, "ii", "s", "Index,Include", ProjectGetURLFiltersList, nullptr},
    {O::Project, "SetURLFiltersList", BK::Method, "iis", "", "Index,Include,List", ProjectSetURLFiltersList, nullptr},
    {O::Project, "QueueEntriesCount", BK::ReadOnlyProperty, "", "i", "", ProjectQueueCount, nullptr},
    {O::Project, "GetQueueEntry", BK::Method, "i", "s", "Index", ProjectGetQueueEntry, nullptr},
    {O::Project, "GetQueueEntryReferer", BK::Method, "i", "s", "Index", ProjectGetQueueEntryReferer, nullptr},
    {O::Project, "AbortQueueEntry", BK::Method, "i", "", "Value", ProjectAbortQueueEntry, nullptr},
    {O::Project, "QueuePause", BK::Property, "", "i", "", ProjectQueuePause, ProjectSetQueuePause},
    {O::Project, "QueueConnectionsLimit", BK::Property, "", "i", "", ProjectQueueLimit, ProjectSetQueueLimit},
    {O::Project, "Export", BK::Method, "siiiiii", "",
     "Directory,PutTo,PlainDir,AddStandardExtensions,PreserveOnlineURLs,FilenamesFormat,MakeAutorunCD",
     ProjectExport, nullptr},
    {O::Project, "Export2", BK::Method, "siiiiiiiii", "",
     "Directory,PutTo,PlainDir,AddStandardExtensions,PreserveOnlineURLs,FilenamesFormat,MakeAutorunCD,"
     "CreateContentsFile,RecentlyLoadedFiles,AddOriginalURLs",
     ProjectExport2, nullptr},
    {O::Project, "MakeGoogleSiteMap", BK::Method, "siii", "", "Directory,RecentOnly,Frequency,Priority",
     ProjectMakeGoogleSiteMap, nullptr},
    {O::Project, "SuspendToFile", BK::Method, "s", "", "Filename", ProjectSuspendToFile, nullptr},
    {O::Project, "Backup", BK::Method, "s", "", "Filename", ProjectBackup, nullptr},
    {O::Project, "MapEntriesCount", BK::ReadOnlyProperty, "", "i", "", ProjectMapEntriesCount, nullptr},
    {O::Project, "GetMapEntry", BK::Method, "i", "s", "Index", ProjectGetMapEntry, nullptr},
    {O::Project, "IsExporting", BK::ReadOnlyProperty, "", "i", "", ProjectIsExporting, nullptr},

    {O::Sequencer, "AddProject", BK::Method, "i", "", "IID", SeqAddProject, nullptr},
    {O::Sequencer, "Suspend", BK::Property, "", "i", "", SeqSuspend, SeqSetSuspend},
    {O::Sequencer, "Loop", BK::Property, "", "i", "", SeqLoop, SeqSetLoop},
    {O::Sequencer, "Delete", BK::Method, "i", "", "IID", SeqDelete, nullptr},
    {O::Sequencer, "DeleteAll", BK::Method, "", "", "", SeqDeleteAll, nullptr},
    {O::Sequencer, "LoadFromFile", BK::Method, "s", "", "Filename", SeqLoadFromFile, nullptr},
    {O::Sequencer, "SaveToFile", BK::Method, "s", "", "Filename", SeqSaveToFile, nullptr},
    {O::Sequencer, "AutoRemove", BK::Property, "", "i", "", SeqAutoRemove, SeqSetAutoRemove},

    {O::Connection, "Busy", BK::ReadOnlyProperty, "", "i", "", ConnBusy, nullptr},
    {O::Connection, "URL", BK::ReadOnlyProperty, "", "s", "", ConnURL, nullptr},
    {O::Connection, "MessageText", BK::ReadOnlyProperty, "", "s", "", ConnMessage, nullptr},
    {O::Connection, "Length", BK::ReadOnlyProperty, "", "i", "", ConnLength, nullptr},
    {O::Connection, "Loaded", BK::ReadOnlyProperty, "", "i", "", ConnLoaded, nullptr},
    {O::Connection, "Referer", BK::ReadOnlyProperty, "", "s", "", ConnReferer, nullptr},
    {O::Connection, "Filename", BK::ReadOnlyProperty, "", "s", "", ConnFilename, nullptr},
};

// This table only describes the signals in the introspection of /MainZq. Emit doesn't compare
// against it, so the argument lists in the functions that emit have to match these signatures by
// hand.
constexpr TBusSignal kSignals[] = {
    {"OnProjectURLMoved", "is", "IID,NewURL"},
    {"OnExportComplete", "i", "IID"},
    {"OnNewProject", "i", "IID"},
    {"OnProjectSettingsChanged", "i", "IID"},
    {"OnNewFile", "issssi", "IID,URL,Filename,MIME,Referer,AbsLevel"},
    {"OnDownloadComplete", "i", "IID"},
    {"OnNewFileIID", "i", "IID"},
    {"OnNewFileIID2", "ii", "IID,FileSize"},
    {"OnNewFileIID3", "is", "IID,FName"},
    {"OnHeaderReceived", "isss", "IID,URL,Referer,Header"},
};

// What a client may do with a template (/Template/<n>): read and change its settings. Members
// that run, move, delete, export or look at downloaded files are for projects of the tree only.
bool TemplateMemberAllowed(const QString& Name, bool Put) {
    // Two lists that work in opposite ways: a method is refused unless it is named here, while a
    // property is allowed unless a put of it is named below. So a new method that acts on files or
    // the tree stays closed to templates by default, but a new property with such an effect has to
    // be added below.
    static const QSet<QString> kMethods = {
        QStringLiteral("GetSubstituteRule"),  QStringLiteral("AddSubstituteRule"),
        QStringLiteral("DeleteSubstituteRule"), QStringLiteral("GetStatistics"),
        QStringLiteral("AssignSettings"),     QStringLiteral("AssignTemplate"),
        QStringLiteral("GetFileFiltersExtensions"), QStringLiteral("SetFileFiltersExtensions"),
        QStringLiteral("GetFFParameter"),     QStringLiteral("SetFFParameter"),
        QStringLiteral("GetURLFilters"),      QStringLiteral("SetURLFilters"),
        QStringLiteral("GetURLFiltersList"),  QStringLiteral("SetURLFiltersList")};
    static const QSet<QString> kFixedProperties = {
        QStringLiteral("MarkedAsUnRead"), QStringLiteral("QueuePause"), QStringLiteral("QueueConnectionsLimit")};
    const TBusMember* m = nullptr;
    for (const TBusMember& c : kMembers)
        if (c.Object == TBusObject::Project && QLatin1String(c.Name.data(), qsizetype(c.Name.size())) == Name) m = &c;
    if (!m) return true;  // the caller gets the usual unknown-member answer
    if (m->Kind == TBusKind::Method) return kMethods.contains(Name);
    // Reading is allowed for all properties; the three fixed ones are refused for a put alone.
    return !Put || !kFixedProperties.contains(Name);
}

// The object kind is part of the key, since names repeat: "Suspend" belongs to both the program
// and the sequencer. The comparison is by exact case.
const TBusMember* FindMember(TBusObject Object, const QString& Name) {
    for (const TBusMember& m : kMembers)
        if (m.Object == Object && Name == QLatin1String(m.Name.data(), qsizetype(m.Name.size())))
            return &m;
    return nullptr;
}

QString Str(std::string_view S) { return QString::fromLatin1(S.data(), qsizetype(S.size())); }

// ---- Dispatch values -----------------------------------------------------------------------

// A caller's value as a dispatch argument; an object path names an object.
TVariant ToDispatch(const QVariant& V, const TAutomationService& Service) {
    QVariant v = V;
    // Invoke's arguments arrive as an array of variants, so each value has one wrapping to take
    // off before its type can be seen.
    if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    switch (v.userType()) {
        case QMetaType::Int: return TVariant::I4(v.toInt());
        case QMetaType::Short: return TVariant::I2(std::int16_t(v.toInt()));
        case QMetaType::UChar: return TVariant::UI1(std::uint8_t(v.toUInt()));
        case QMetaType::Bool: return TVariant::Bool(v.toBool());
        case QMetaType::Double: return TVariant::R8(v.toDouble());
        case QMetaType::LongLong: return TVariant::I8(v.toLongLong());
        // Unsigned types are filled in by hand with their own type code, so the receiver can tell
        // them from signed ones of the same width.
        case QMetaType::UInt: {
            TVariant r;
            r.Type = VT_UI4;
            r.Int = v.toUInt();
            return r;
        }
        case QMetaType::UShort: {
            TVariant r;
            r.Type = VT_UI2;
            r.Int = v.toUInt();
            return r;
        }
        case QMetaType::ULongLong: {
            TVariant r;
            r.Type = VT_UI8;
            // A value above the signed range is kept as the same bit pattern. FromDispatch casts
            // it back to unsigned, so it comes through unchanged.
            r.Int = std::int64_t(v.toULongLong());
            return r;
        }
        case QMetaType::QString: {
            const QString s = v.toString();
            // The length is passed along, so a text with a NUL inside isn't cut.
            return TVariant::Wide(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                                                 size_t(s.size())));
        }
        default:
            break;
    }
    if (v.userType() == qMetaTypeId<QDBusObjectPath>()) {
        const QString path = v.value<QDBusObjectPath>().path();
        // "/" is turned into a null object and not looked up, the counterpart of PathValue. Any
        // other path has to name a live folder or project.
        if (path == QLatin1String("/")) return TVariant::Dispatch(nullptr);
        TQBClass* obj = Service.ObjectAt(path);
        if (!obj) Fail("UnknownObject", "No object at " + path);
        return TVariant::Dispatch(obj);
    }
    Fail("BadVarType", QStringLiteral("An argument of type %1 can't be passed")
                           .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "?")));
}

QVariant FromDispatch(const TVariant& V) {
    // Each type goes out in its own width, so the variant's signature on the bus shows the type
    // the object answered: a VT_I2 arrives as "n" and not as "i".
    switch (V.BaseType()) {
        case VT_I2: return QVariant::fromValue(std::int16_t(V.Int));
        case VT_I4:
        case VT_INT: return QVariant::fromValue(std::int32_t(V.Int));
        case VT_UI1: return QVariant::fromValue(std::uint8_t(V.Int));
        case VT_UI2: return QVariant::fromValue(std::uint16_t(V.Int));
        case VT_UI4:
        case VT_UINT: return QVariant::fromValue(std::uint32_t(V.Int));
        case VT_I8: return QVariant::fromValue(qlonglong(V.Int));
        case VT_UI8: return QVariant::fromValue(qulonglong(V.Int));
        case VT_BOOL: return QVariant::fromValue(V.Int != 0);
        case VT_R4:
        case VT_R8:
        case VT_DATE: return QVariant::fromValue(V.Real);
        // The currency type is an integer counted in ten-thousandths: 125000 stands for 12.5.
        case VT_CY: return QVariant::fromValue(double(V.Int) / 10000.0);
        case VT_BSTR:
            return QString::fromUtf16(V.Str.data(), qsizetype(V.Str.size()));
        case VT_DISPATCH: return PathValue(V.Obj);
        // A D-Bus variant can't be empty, so a call without a result answers an empty text.
        default: return QString();  // no result
    }
}

}  // namespace

std::span<const TBusMember> AutomationBusMembers() { return kMembers; }
std::span<const TBusSignal> AutomationBusSignals() { return kSignals; }

// Turns a result code of the late-bound calls into the same bare names that Fail uses, so a client
// sees one set of error names on either route. A code not listed becomes "Failed".
QString DispErrorName(THResult Code) {
    switch (Code) {
        case DISP_E_UNKNOWNNAME: return QStringLiteral("UnknownName");
        case DISP_E_BADPARAMCOUNT: return QStringLiteral("BadParamCount");
        case DISP_E_BADVARTYPE: return QStringLiteral("BadVarType");
        case DISP_E_BADINDEX: return QStringLiteral("BadIndex");
        case DISP_E_EXCEPTION: return QStringLiteral("Exception");
        case DISP_E_MEMBERNOTFOUND: return QStringLiteral("MemberNotFound");
        case E_NOTIMPL: return QStringLiteral("NotSupported");
        default: return QStringLiteral("Failed");
    }
}

// The one place that names the interfaces: Answer compares a call's interface with it, and
// introspection and signals print it. /MainUI has a name here but no rows in kMembers; its members
// are reached through the dispatch interface.
QString AutomationInterface(TBusObject Object) {
    switch (Object) {
        case TBusObject::MainZq: return QStringLiteral("com.brevlin.Tarnwell.MainZq");
        case TBusObject::Folder: return QStringLiteral("com.brevlin.Tarnwell.ZqFolder");
        case TBusObject::Project: return QStringLiteral("com.brevlin.Tarnwell.ZqProject");
        case TBusObject::Sequencer: return QStringLiteral("com.brevlin.Tarnwell.ZqSequencer");
        case TBusObject::Connection: return QStringLiteral("com.brevlin.Tarnwell.ZqConnection");
        case TBusObject::MainUI: return QStringLiteral("com.brevlin.Tarnwell.MainUI");
    }
    return {};
}

// Builds the XML that describes one kind of object. introspect cuts its part out of this text by
// position, so the object's own interfaces have to come first and the Properties interface
// directly after them.
QString AutomationIntrospection(TBusObject Object) {
    QString x;
    x += QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection "
                        "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                        "introspect.dtd\">\n<node>\n");
    if (Object != TBusObject::MainUI)
        x += QStringLiteral("  <interface name=\"%1\">\n").arg(AutomationInterface(Object));
    for (const TBusMember& m : kMembers) {
        if (m.Object != Object) continue;
        if (m.Kind != TBusKind::Method) {
            x += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                     .arg(Str(m.Name), Str(m.Out),
                          m.Kind == TBusKind::Property ? QStringLiteral("readwrite")
                                                       : QStringLiteral("read"));
            continue;
        }
        x += QStringLiteral("    <method name=\"%1\">\n").arg(Str(m.Name));
        const QStringList names = Str(m.ArgNames).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Each letter of the in signature becomes one argument, so the table can't hold a
        // container type such as "as" there. An argument without a name in the table is called
        // arg0, arg1 and so on.
        for (qsizetype i = 0; i < qsizetype(m.In.size()); ++i)
            x += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                     .arg(i < names.size() ? names[i] : QStringLiteral("arg%1").arg(i),
                          QString(QLatin1Char(m.In[size_t(i)])));
        // An out signature of one letter, or one that starts with "a", is a single value called
        // Result. Anything longer is several values: "sssi" becomes Out0 to Out3.
        if (m.Out.empty()) {
            // no result
        } else if (m.Out.size() == 1 || m.Out.front() == 'a')
            x += QStringLiteral("      <arg name=\"Result\" type=\"%1\" direction=\"out\"/>\n")
                     .arg(Str(m.Out));
        else
            for (qsizetype i = 0; i < qsizetype(m.Out.size()); ++i)
                x += QStringLiteral("      <arg name=\"Out%1\" type=\"%2\" direction=\"out\"/>\n")
                         .arg(i)
                         .arg(QString(QLatin1Char(m.Out[size_t(i)])));
        x += QStringLiteral("    </method>\n");
    }
    // Signals are sent from /MainZq alone, so they are described only there.
    if (Object == TBusObject::MainZq) {
        for (const TBusSignal& g : kSignals) {
            x += QStringLiteral("    <signal name=\"%1\">\n").arg(Str(g.Name));
            const QStringList names = Str(g.ArgNames).split(QLatin1Char(','));
            for (qsizetype i = 0; i < qsizetype(g.Signature.size()); ++i)
                x += QStringLiteral("      <arg name=\"%1\" type=\"%2\"/>\n")
                         .arg(names.value(i), QString(QLatin1Char(g.Signature[size_t(i)])));
            x += QStringLiteral("    </signal>\n");
        }
    }
    if (Object != TBusObject::MainUI) x += QStringLiteral("  </interface>\n");
    if (Object == TBusObject::Folder || Object == TBusObject::Project ||
        Object == TBusObject::MainUI) {
        // The late-bound face over the object's own name table.
        const auto table = Object == TBusObject::Folder    ? FolderDispNames()
                           : Object == TBusObject::Project ? ProjectDispNames()
                                                           : MainUIDispNames();
        // The same two methods for all three kinds; only the name table differs. The ids go in as
        // annotations, so a client can look them up in the description without a call to
        // GetIDsOfNames.
        x += QStringLiteral("  <interface name=\"%1\">\n").arg(kDispatchInterface);
        x += QStringLiteral("    <method name=\"GetIDsOfNames\">\n"
                            "      <arg name=\"Names\" type=\"as\" direction=\"in\"/>\n"
                            "      <arg name=\"Ids\" type=\"ai\" direction=\"out\"/>\n"
                            "    </method>\n"
                            "    <method name=\"Invoke\">\n"
                            "      <arg name=\"Id\" type=\"i\" direction=\"in\"/>\n"
                            "      <arg name=\"Flags\" type=\"q\" direction=\"in\"/>\n"
                            "      <arg name=\"Args\" type=\"av\" direction=\"in\"/>\n"
                            "      <arg name=\"Result\" type=\"v\" direction=\"out\"/>\n"
                            "    </method>\n");
        // A member whose name is blank is listed as "Blank", because an annotation needs a name
        // that can be read.
        for (const TDispMember& m : table)
            x += QStringLiteral("    <annotation name=\"com.brevlin.Tarnwell.Name.%1\" "
                                "value=\"%2\"/>\n")
                     .arg(Str(m.Name).trimmed().isEmpty() ? QStringLiteral("Blank") : Str(m.Name))
                     .arg(m.Id);
        x += QStringLiteral("  </interface>\n");
    }
    x += QStringLiteral("  <interface name=\"%1\">\n"
                        "    <method name=\"Get\">\n"
                        "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                        "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                        "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                        "    </method>\n"
                        "    <method name=\"Set\">\n"
                        "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                        "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                        "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
                        "    </method>\n"
                        "    <method name=\"GetAll\">\n"
                        "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                        "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
                        "    </method>\n"
                        "  </interface>\n")
             .arg(kPropertiesInterface);
    x += QStringLiteral("  <interface name=\"%1\">\n"
                        "    <method name=\"Introspect\">\n"
                        "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                        "    </method>\n"
                        "  </interface>\n")
             .arg(kIntrospectableInterface);
    x += QStringLiteral("</node>\n");
    return x;
}

// ---- The service ---------------------------------------------------------------------------

TAutomationService::TAutomationService(TAutomationHost Host, QObject* Parent)
    : QDBusVirtualObject(Parent), host_(std::move(Host)), allowedUid_(std::uint32_t(::getuid())) {
    // The lambda holds this, which is sound because mainUI_ is a member and ends with the service.
    // The hook is tested when the wizard is asked for and not here.
    mainUI_.ShowWizard = [this] {
        if (host_.Command) host_.Command(TMainCommand::OpenWizard, nullptr, -1);
    };
}

TAutomationService::~TAutomationService() {
    // Nothing was registered if Register was never called or failed. The connection is found again
    // by its name; the object made here is just a handle to the shared connection. The whole tree
    // is taken away, as it was registered at "/" with all paths below it.
    if (registered_) {
        QDBusConnection c(connectionName_);
        c.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        c.unregisterService(Str(kAutomationService));
    }
}

// Sends one signal to whoever listens on the bus. Before registration it does nothing, so the
// engine may report events at any time. The values must have the order and types that kSignals
// gives for the name.
void TAutomationService::Emit(std::string_view Name, const QVariantList& Args) {
    if (!registered_) return;
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/MainZq"),
                                                AutomationInterface(TBusObject::MainZq), Str(Name));
    m.setArguments(Args);
    QDBusConnection(connectionName_).send(m);
}

void TAutomationService::FileSaved(std::int32_t IID, const std::string& Url,
                                   const std::string& FileName, const std::string& Mime,
                                   const std::string& Referer, std::int32_t AbsLevel) {
    // Six values for the signature "issssi". Texts are converted here, so the engine can hand over
    // its own strings.
    Emit("OnNewFile", {IID, FromAnsi(Url), FromAnsi(FileName), FromAnsi(Mime), FromAnsi(Referer),
                       AbsLevel});
}

void TAutomationService::DownloadComplete(std::int32_t IID) { Emit("OnDownloadComplete", {IID}); }

void TAutomationService::NewProject(std::int32_t IID) { Emit("OnNewProject", {IID}); }

void TAutomationService::ProjectURLMoved(std::int32_t IID, const std::string& NewUrl) {
    Emit("OnProjectURLMoved", {IID, FromAnsi(NewUrl)});
}

void TAutomationService::ProjectSettingsChanged(std::int32_t IID) {
    Emit("OnProjectSettingsChanged", {IID});
}

void TAutomationService::ExportComplete(std::int32_t IID) { Emit("OnExportComplete", {IID}); }

void TAutomationService::HeaderReceived(std::int32_t IID, const std::string& Url,
                                        const std::string& Referer, const std::string& Header) {
    Emit("OnHeaderReceived", {IID, FromAnsi(Url), FromAnsi(Referer), FromAnsi(Header)});
}

// Called for each message of an accepted caller, so a name already known has to return quickly.
// Before Register there is no watcher. When the set is full, a new caller is still answered but
// isn't counted.
void TAutomationService::ClientSeen(const QString& Name) {
    if (clients_.contains(Name) || !watcher_ || clients_.size() >= kMaxRememberedCallers) return;
    clients_.insert(Name);
    // The watch is what calls ClientGone later; without it a client that crashed would stay
    // counted.
    watcher_->addWatchedService(Name);
    if (host_.ClientsChanged) host_.ClientsChanged(int(clients_.size()));
}

// The page filters are dropped before the early return, so they go even when the name isn't among
// the counted clients.
void TAutomationService::ClientGone(const QString& Name) {
    if (pageFilters_) pageFilters_->RemoveClient(Name);
    if (!clients_.remove(Name)) return;
    if (watcher_) watcher_->removeWatchedService(Name);
    if (host_.ClientsChanged) host_.ClientsChanged(int(clients_.size()));
    // Reported only when a client was really removed and the set became empty by it, and not while
    // the service is set to persist. The host decides what follows.
    if (clients_.isEmpty() && !persistent_ && host_.LastClientLeft) host_.LastClientLeft();
}

// A bus address may be a list separated by ";", from which the library picks one that works. So
// "unix:path=/run/user/1000/bus" is accepted, but the same text followed by ";tcp:host=h" isn't.
// An empty address is refused.
bool TAutomationService::IsLocalBusAddress(const QString& Address) {
    // Every address of the list must be a local socket.
    const QStringList parts = Address.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return false;
    for (const QString& p : parts)
        if (!p.startsWith(QLatin1String("unix:"))) return false;
    return true;
}

bool TAutomationService::Register(QDBusConnection Connection, const QString& Address,
                                  QString& Error) {
    if (!IsLocalBusAddress(Address)) {
        Error = QStringLiteral("Automation runs only on a local session bus, not on ") + Address;
        return false;
    }
    if (!Connection.isConnected()) {
        Error = QStringLiteral("Not connected to the session bus");
        return false;
    }
    // The objects are registered before the service name is taken: a client that sees the name
    // appear can call at once. SubPath sends all paths below "/" to handleMessage, so no object
    // has to be registered on its own.
    if (!Connection.registerVirtualObject(QStringLiteral("/"), this,
                                          QDBusConnection::SubPath)) {
        Error = QStringLiteral("The automation objects could not be registered");
        return false;
    }
    if (!Connection.registerService(Str(kAutomationService))) {
        // The name is taken by another process, so the first step is undone; otherwise the objects
        // would stay reachable under the connection's unique name.
        Connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        Error = QStringLiteral("The name %1 is taken").arg(Str(kAutomationService));
        return false;
    }
    // Only the name is kept, and Emit and the destructor get the connection back from it.
    // registered_ is set after both registrations have succeeded.
    connectionName_ = Connection.name();
    registered_ = true;
    // The service is the Qt parent of both objects made here, so they are deleted along with it.
    pageFilters_ = new TPageFilters(Connection, this);
    watcher_ = new QDBusServiceWatcher(this);
    watcher_->setConnection(Connection);
    // Only names that leave the bus are of interest, since names are added to the watch after they
    // have called.
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this](const QString& Name) { ClientGone(Name); });
    return true;
}

bool TAutomationService::RegisterOnSessionBus(QString& Error) {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // The address is tested before QDBusConnection::sessionBus() is called, so no connection to
    // another kind of bus is opened. An unset variable gives an empty text and is refused as well.
    if (!IsLocalBusAddress(address)) {
        Error = QStringLiteral("Automation runs only on a local session bus");
        return false;
    }
    return Register(QDBusConnection::sessionBus(), address, Error);
}

QString TAutomationService::TemplatePath(int Index) { return QStringLiteral("/Template/%1").arg(Index); }

// The inverse of ObjectAt. A project goes by its IID, a folder by its live object id. A template
// is a project too and would get a /Project path here, which is why MainGetTemplate uses
// TemplatePath.
QString TAutomationService::PathOf(const TQBClass* Object) {
    if (!Object) return QStringLiteral("/");
    if (Object->Kind == nkProject)
        return QStringLiteral("/Project/%1").arg(static_cast<const TDClass*>(Object)->IID);
    if (Object->Kind == nkFolder) return QStringLiteral("/Folder/%1").arg(Object->ObjectId());
    return QStringLiteral("/");
}

TDClass* TAutomationService::FindProject(std::int32_t IID) const {
    // The host's search takes the place of the program's own one when it is set; the two aren't
    // combined.
    return host_.FindProject ? host_.FindProject(IID) : FindProjectById(IID);
}

TQBClass* TAutomationService::ObjectAt(const QString& Path) const {
    // Reads the rest of the path as a number. The digits are checked one by one because
    // toULongLong would also take a sign or blanks, which would give one object several paths. 19
    // digits always fit into 64 unsigned bits.
    auto number = [&](QLatin1String Prefix, qulonglong& N) {
        if (!Path.startsWith(Prefix)) return false;
        const QString digits = Path.mid(Prefix.size());
        if (digits.isEmpty() || digits.size() > 19) return false;
        for (QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        bool ok = false;
        N = digits.toULongLong(&ok);
        return ok;
    };
    qulonglong n = 0;
    // Ids are 32 bits wide. Without the bound the cast would wrap, and /Project/4294967297 would
    // reach project 1.
    if (number(QLatin1String("/Project/"), n))
        return n <= 2147483647ull ? FindProject(std::int32_t(n)) : nullptr;
    if (number(QLatin1String("/Folder/"), n)) {
        TQBClass* obj = TQBClass::FindLiveObject(n);
        // Object ids are shared by folders and other objects, so an id that belongs to something
        // else is refused here.
        return obj && obj->Kind == nkFolder ? obj : nullptr;
    }
    return nullptr;
}

// Finds out what a path names, and fills in the kind and the object or index that the members
// need. False means that there is no such object. Kind and Call are of use only after true.
bool TAutomationService::Route(const QString& Path, TBusObject& Kind, TBusCall& Call) const {
    if (Path == QLatin1String("/MainZq")) {
        Kind = TBusObject::MainZq;
        return true;
    }
    if (Path == QLatin1String("/MainUI")) {
        Kind = TBusObject::MainUI;
        // The function is const but members get a changeable object, hence the cast. The object is
        // needed because /MainUI is served through the late-bound calls, which run on call.Object.
        Call.Object = const_cast<TMainUI*>(&mainUI_);
        return true;
    }
    if (Path == QLatin1String("/Sequencer")) {
        Kind = TBusObject::Sequencer;
        // The path exists only while the host gives a sequencer.
        return host_.Sequencer && host_.Sequencer();
    }
    static const QLatin1String kConnection("/Connection/");
    if (Path.startsWith(kConnection)) {
        const QString digits = Path.mid(kConnection.size());
        // Four digits at most, so toInt can't overflow. Whether this client exists is left to
        // ClientOf.
        bool ok = digits.size() <= 4 && !digits.isEmpty();
        for (QChar c : digits) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!ok) return false;
        Kind = TBusObject::Connection;
        Call.Index = digits.toInt();
        return true;
    }
    static const QLatin1String kTemplate("/Template/");
    if (Path.startsWith(kTemplate)) {
        const QString digits = Path.mid(kTemplate.size());
        bool ok = digits.size() <= 5 && !digits.isEmpty();
        for (QChar c : digits) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!ok) return false;
        Call.Object = ProjectTemplates().GetTemplate(digits.toInt());
        // The template is routed as a project and uses the same member functions. The flag is what
        // makes Answer restrict the members and keeps ProjectSetCaption from telling the window.
        Call.Template = true;
        Kind = TBusObject::Project;
        return Call.Object != nullptr;
    }
    Call.Object = ObjectAt(Path);
    if (!Call.Object) return false;
    // ObjectAt answers folders and projects only, so whatever isn't a folder is a project.
    Kind = Call.Object->Kind == nkFolder ? TBusObject::Folder : TBusObject::Project;
    return true;
}

QString TAutomationService::introspect(const QString& Path) const {
    // Qt wraps what this answers in the path's node: only the interfaces go here.
    TBusObject kind;
    TBusCall call{*const_cast<TAutomationService*>(this), nullptr, {}};
    // A path that names nothing is described by an empty text.
    if (!Route(Path, kind, call)) return {};
    QString x = AutomationIntrospection(kind);
    const qsizetype from = x.indexOf(QLatin1String("<interface"));
    // The cut runs from the first interface up to the Properties one, so the document head and the
    // two standard interfaces stay out of what Qt is given.
    const qsizetype to = x.indexOf(QStringLiteral("<interface name=\"%1\">").arg(kPropertiesInterface));
    return x.mid(from, to - from);
}

bool TAutomationService::CallerAllowed(const QDBusMessage& Message,
                                       const QDBusConnection& Connection) {
    const QString sender = Message.service();
    // Without a sender there is nothing to ask the bus about, so the call is refused.
    if (sender.isEmpty()) return false;
    // The bus doesn't give a unique name to a second connection, so a user id stays true once it
    // has been learnt. Refused callers are remembered as well and cost the bus just one question.
    auto it = callerUids_.constFind(sender);
    if (it != callerUids_.constEnd()) return *it == allowedUid_;
    QDBusConnectionInterface* bus = Connection.interface();
    if (!bus) return false;
    // The bus itself answers which user owns the connection, so the caller has no say in it. The
    // call waits for the reply, which is the reason for the memory above. A failed question counts
    // as a refusal.
    const QDBusReply<uint> uid = bus->serviceUid(sender);
    if (!uid.isValid()) return false;
    // The memory is emptied as a whole when it is full. That loses nothing but time, since each
    // caller is asked about again at its next call.
    if (callerUids_.size() >= kMaxRememberedCallers) callerUids_.clear();
    callerUids_.insert(sender, uid.value());
    return uid.value() == allowedUid_;
}

namespace {

// A caller's value within the bounds every argument keeps; false when it is beyond them.
bool WithinBounds(const QVariant& V) {
    // Applied by Answer to each argument before a member sees it. Texts and lists are measured;
    // numbers, object paths and other types fall through to true.
    if (V.userType() == QMetaType::QString) return V.toString().size() <= kMaxCallerText;
    if (V.userType() == QMetaType::QStringList) {
        const QStringList list = V.toStringList();
        if (list.size() > kMaxCallerItems) return false;
        for (const QString& s : list)
            if (s.size() > kMaxCallerText) return false;
        return true;
    }
    if (V.userType() == qMetaTypeId<QDBusVariant>()) {
        const QVariant inner = V.value<QDBusVariant>().variant();
        // A variant directly inside another is refused, so a client can't make this function call
        // itself ever deeper with wrappings. ToDispatch takes off one layer only and fits this.
        return inner.userType() != qMetaTypeId<QDBusVariant>() && WithinBounds(inner);
    }
    if (V.userType() == QMetaType::QVariantList) {
        const QVariantList list = V.toList();
        if (list.size() > kMaxCallerItems) return false;
        for (const QVariant& v : list)
            if (!WithinBounds(v)) return false;
    }
    return true;
}

}  // namespace

bool TAutomationService::ReadRequest(const QDBusMessage& Message, TBusRequest& Request) {
    Request.Path = Message.path();
    Request.Interface = Message.interface();
    Request.Member = Message.member();
    Request.Signature = Message.signature();
    Request.Sender = Message.service();
    Request.Args.clear();
    for (const QVariant& a : Message.arguments()) {
        // Simple types arrive as plain values. Only what Qt doesn't unpack by itself comes as a
        // QDBusArgument that has to be read step by step.
        if (a.userType() != qMetaTypeId<QDBusArgument>()) {
            Request.Args.append(a);
            continue;
        }
        // Only an array of variants is read here (Invoke's arguments); any other structure
        // stays unread and the member refuses it by its signature.
        const QDBusArgument arr = a.value<QDBusArgument>();
        if (arr.currentSignature() != QLatin1String("av")) {
            // An empty value takes the place of the structure that wasn't read, so the arguments
            // behind it keep their positions.
            Request.Args.append(QVariant());
            continue;
        }
        QVariantList values;
        bool tooLong = false;
        arr.beginArray();
        while (!arr.atEnd()) {
            // Counted while reading, so a huge array is given up at the bound and not built first
            // and measured later.
            if (values.size() >= kMaxCallerItems) {
                tooLong = true;
                break;
            }
            QDBusVariant v;
            arr >> v;
            values.append(QVariant::fromValue(v));
        }
        arr.endArray();
        if (tooLong) return false;
        // The list is wrapped in a QVariant so that it stays one argument; appending it directly
        // would add its items one by one.
        Request.Args.append(QVariant(values));
    }
    return true;
}

bool TAutomationService::handleMessage(const QDBusMessage& Message,
                                       const QDBusConnection& Connection) {
    // False tells Qt that the message wasn't handled here.
    if (Message.type() != QDBusMessage::MethodCallMessage) return false;
    TBusAnswer answer;
    // The check comes first, so a refused caller is neither counted as a client nor has its
    // arguments read.
    if (!CallerAllowed(Message, Connection)) {
        answer = {false, {}, QStringLiteral("AccessDenied"),
                  QStringLiteral("Only the program's own user may call it")};
    } else {
        ClientSeen(Message.service());
        TBusRequest request;
        if (ReadRequest(Message, request))
            answer = Answer(request);
        else
            answer = {false, {}, QStringLiteral("InvalidArgs"),
                      QStringLiteral("An argument list is longer than %1 items").arg(kMaxCallerItems)};
    }
    // A caller that wants no reply still has its call carried out; only the sending is skipped.
    if (!Message.isReplyRequired()) return true;
    Connection.send(answer.Ok ? Message.createReply(answer.Out)
                              : Message.createErrorReply(kErrorPrefix + answer.ErrorName,
                                                         answer.ErrorText));
    return true;
}

// Turns a request into an answer without touching the connection, so that all replies are sent in
// one place. The order is bounds, object, template restrictions, and then the interface the call
// names.
TBusAnswer TAutomationService::Answer(const TBusRequest& Request) {
    auto reply = [](const QVariantList& Out) { return TBusAnswer{true, Out, {}, {}}; };
    auto fail = [](const QString& Name, const QString& Text) {
        return TBusAnswer{false, {}, Name, Text};
    };
    const QString& path = Request.Path;
    const QString& iface = Request.Interface;
    const QString& member = Request.Member;
    const QString& sig = Request.Signature;
    // Tested before anything else, so no path lookup or member works on an oversized argument.
    for (const QVariant& a : Request.Args)
        if (!WithinBounds(a))
            return fail(QStringLiteral("InvalidArgs"),
                        QStringLiteral("A text is longer than %1 characters or a list longer "
                                       "than %2 items")
                            .arg(kMaxCallerText)
                            .arg(kMaxCallerItems));
    TBusCall call{*this, nullptr, Request.Args};
    call.Sender = Request.Sender;
    TBusObject kind;
    if (!Route(path, kind, call))
        return fail(QStringLiteral("UnknownObject"), QStringLiteral("No object at ") + path);
    if (call.Template) {
        const bool dispatch = iface == kDispatchInterface;
        const bool put = iface == kPropertiesInterface && member == QLatin1String("Set");
        // For the Properties interface the member is Get, Set or GetAll, and the property's name
        // is the second argument. GetAll has just one, so the name stays empty, matches no member
        // and passes.
        const QString name = iface == kPropertiesInterface ? (Request.Args.size() > 1 ? Request.Args[1].toString() : QString())
                                                           : member;
        // The late-bound calls are refused as a whole for a template, since their members go by
        // number and couldn't be compared with the lists of names.
        if (dispatch || (iface != kIntrospectableInterface && !TemplateMemberAllowed(name, put)))
            return fail(QStringLiteral("NotSupported"),
                        QStringLiteral("A template's settings can be read and changed, nothing else (") + name + ")");
    }

    try {
        if (iface == kIntrospectableInterface) {
            if (member != QLatin1String("Introspect") || !sig.isEmpty())
                Fail("InvalidArgs", "Introspect takes no arguments");
            return reply({AutomationIntrospection(kind)});
        }
        if (iface == kPropertiesInterface) {
            const QVariantList& args = Request.Args;
            // The first argument names the interface whose property is meant. GetAll answers an
            // empty map for a foreign one, while Get and Set fail with UnknownInterface.
            const bool forUs = !args.isEmpty() && args[0].toString() == AutomationInterface(kind);
            if (member == QLatin1String("GetAll") && sig == QLatin1String("s")) {
                QVariantMap all;
                if (forUs)
                    for (const TBusMember& m : kMembers)
                        if (m.Object == kind && m.Kind != TBusKind::Method) {
                            // A call of its own for each property, without arguments. It carries
                            // the index along so that /Connection properties find their client.
                            TBusCall get{*this, call.Object, {}, call.Index};
                            try {
                                all.insert(Str(m.Name), m.Run(get));
                            } catch (const TBusError&) {
                                // A value this face can't name is left out.
                            }
                        }
                return reply({all});
            }
            if ((member == QLatin1String("Get") && sig == QLatin1String("ss")) ||
                (member == QLatin1String("Set") && sig == QLatin1String("ssv"))) {
                if (!forUs) Fail("UnknownInterface", "No such interface on " + path);
                const TBusMember* m = FindMember(kind, args[1].toString());
                // A method's name is no property, even though both stand in the same table.
                if (!m || m->Kind == TBusKind::Method)
                    Fail("UnknownProperty", "No property " + args[1].toString());
                if (member == QLatin1String("Get")) {
                    TBusCall get{*this, call.Object, {}, call.Index};
                    return reply({QVariant::fromValue(QDBusVariant(m->Run(get)))});
                }
                // A row without a put function is read-only, which is what introspection says of
                // the kind ReadOnlyProperty.
                if (!m->Set) Fail("PropertyReadOnly", "The property " + Str(m->Name) + " is read-only");
                const QVariant value = args[2].value<QDBusVariant>().variant();
                const char* valueSig = QDBusMetaType::typeToSignature(value.metaType());
                // The types have to be equal, with no conversion: a 64-bit integer put to an "i"
                // property is refused even when the value would fit. The setters rely on this when
                // they read Args[0].
                if (!valueSig || Str(m->Out) != QLatin1String(valueSig))
                    Fail("InvalidArgs", "The property " + Str(m->Name) + " takes type " + Str(m->Out));
                TBusCall set{*this, call.Object, {value}, call.Index};
                // Not part of the positional start, so it is copied separately. Without it a put
                // of a template's caption would send the window a command about a project that
                // isn't in its tree.
                set.Template = call.Template;
                m->Set(set);
                return reply({});
            }
            Fail("UnknownMethod", "No such method " + member);
        }
        // Paths without an object, such as /MainZq or /Sequencer, fall through to the
        // UnknownInterface answer at the end.
        if (iface == kDispatchInterface && call.Object) {
            TQBClass& obj = *call.Object;
            if (member == QLatin1String("GetIDsOfNames") && sig == QLatin1String("as")) {
                const QStringList names = call.Args[0].toStringList();
                // The object's name lookup takes UTF-16 texts, so the names are converted with
                // their lengths first.
                std::vector<std::u16string> wide;
                for (const QString& n : names)
                    wide.emplace_back(reinterpret_cast<const char16_t*>(n.utf16()),
                                      size_t(n.size()));
                std::vector<std::int32_t> ids;
                const THResult r = obj.GetIDsOfNames(wide, ids);
                if (r != S_OK)
                    return fail(DispErrorName(r),
                                QStringLiteral("Unknown name: ") + names.value(0));
                // A list of int, because Qt knows it as "ai", the type that the introspection
                // promises.
                QList<int> out(ids.begin(), ids.end());
                return reply({QVariant::fromValue(out)});
            }
            if (member == QLatin1String("Invoke") && sig == QLatin1String("iqav")) {
                const std::int32_t id = call.Args[0].toInt();
                const std::uint16_t flags = std::uint16_t(call.Args[1].toUInt());
                const QVariantList values = call.Args[2].toList();
                // Late-bound calls take their arguments last first, as IDispatch does: for (a, b,
                // c) the vector holds c, b, a. ToDispatch may throw for a value it can't pass, and
                // then the object isn't called at all.
                std::vector<TVariant> reversed;
                for (qsizetype i = values.size() - 1; i >= 0; --i)
                    reversed.push_back(ToDispatch(values[i], *this));
                TVariant result;
                const THResult r = obj.Invoke(id, flags, reversed, result);
                // The result code is added to the text in hexadecimal, with leading zeros up to
                // eight digits, because several codes share the name "Failed".
                if (r != S_OK)
                    return fail(DispErrorName(r),
                                QStringLiteral("%1: the call of %2 failed (0x%3)")
                                    .arg(DispErrorName(r))
                                    .arg(id)
                                    .arg(std::uint32_t(r), 8, 16, QLatin1Char('0')));
                return reply({QVariant::fromValue(QDBusVariant(FromDispatch(result)))});
            }
            Fail("UnknownMethod", "No such method " + member);
        }
        // D-Bus lets a caller leave out the interface, so an empty one is taken to mean the
        // object's own.
        if (iface.isEmpty() || iface == AutomationInterface(kind)) {
            const TBusMember* m = FindMember(kind, member);
            // A property called like a method gets the same answer as an unknown name.
            if (!m || m->Kind != TBusKind::Method) Fail("UnknownMethod", "No such method " + member);
            // The signature has to match letter by letter. This is the check that lets the member
            // functions read Args by position and type without testing the count.
            if (sig != Str(m->In))
                Fail("InvalidArgs", member + " takes (" + Str(m->In) + "), not (" + sig + ")");
            const QVariant out = m->Run(call);
            // A list counts as several values only when the table declares more than one letter,
            // as for "sssi"; each entry then becomes a reply value of its own.
            if (m->Out.size() > 1 && out.userType() == QMetaType::QVariantList)
                return reply(out.toList());  // several out values
            // A member without a result returns an empty QVariant, which becomes a reply with no
            // values and not one with an empty value.
            return reply(out.isValid() ? QVariantList{out} : QVariantList{});
        }
        Fail("UnknownInterface", "No such interface " + iface);
    } catch (const TBusError& e) {
        // Errors end here and become error replies; none of these types goes on into Qt's message
        // handling. The first keeps the name given to Fail, while the other two are reported as
        // "Exception" with their own text.
        return fail(e.Name, e.Message);
    } catch (const EDispConvertError& e) {
        return fail(QStringLiteral("Exception"), QString::fromStdString(e.Message));
    } catch (const std::exception& e) {
        return fail(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace tw
