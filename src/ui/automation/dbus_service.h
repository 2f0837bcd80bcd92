// TAutomationService: the program's automation on the user's session bus, as the service
// "com.brevlin.Tarnwell".
//
// Objects:
//   /MainZq           com.brevlin.Tarnwell.MainZq: the program (version, top-level folders,
//                     projects by id, download folder, pauses, saving)
//   /Folder/<id>      com.brevlin.Tarnwell.ZqFolder and com.brevlin.Tarnwell.Dispatch: a folder
//                     of the project tree, named by its object id
//   /Project/<IID>    com.brevlin.Tarnwell.ZqProject and com.brevlin.Tarnwell.Dispatch: a project
//   /Sequencer        com.brevlin.Tarnwell.ZqSequencer: the program's one sequencer
//   /Connection/<n>   com.brevlin.Tarnwell.ZqConnection: client n of the download pool, whatever
//                     client stands at that index at the time of the call
//   /MainUI           com.brevlin.Tarnwell.Dispatch only: the pages' late-bound TMainUI
// Objects cross as object paths; no object is "/". A path names an id that is looked up on every
// call, so a client holding the path of a deleted project or folder gets UnknownObject and never
// reaches freed memory. Read-write values are D-Bus properties (org.freedesktop.DBus.Properties),
// the rest are methods. com.brevlin.Tarnwell.Dispatch is the late-bound face: GetIDsOfNames(as)
// -> ai and Invoke(i id, q flags, av args) -> v over the object's own name table.
//
// Every caller is hostile: the service answers only on a local (unix:) bus, only callers whose
// uid is the program's own (others get AccessDenied), only messages whose signature is the
// member's own (else InvalidArgs). Failures are errors named com.brevlin.Tarnwell.Error.<code>
// carrying the message. Nothing here changes the project tree itself: creating, starting,
// stopping and renaming go through the program's commands (TAutomationHost).
//
// Main thread only: the bus delivers every call on the thread the service lives on.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "store/qb_class.h"
#include "ui/automation/main_ui.h"
#include "ui/shell/project_commands.h"

namespace tw {

class TDClass;
class TDContainer;
class TGetRec;
class TPageFilters;
class TQueueManager;
class TSequencer;

inline constexpr std::string_view kAutomationService = "com.brevlin.Tarnwell";

// What the program does for automation callers (each optional; a missing one answers
// NotSupported).
struct TAutomationHost {
    // The program's version text.
    std::function<std::string()> Version;
    // The project commands: CreateFolder (Object the parent folder or null) and CreateProject
    // (Object the folder) answer the new object; Start, Stop, renames, repaints and ShowOrHide
    // (Number 0 shows the window, 1 hides it) answer null.
    std::function<TQBClass*(TMainCommand Command, TQBClass* Object, std::int64_t Number)> Command;
    // Saves the settings and the project list; false when it failed.
    std::function<bool()> SaveChanges;
    // Closes the program by its normal close path.
    std::function<void()> Close;
    // The queue manager, or null.
    std::function<TQueueManager*()> Manager;
    // The program's sequencer, or null.
    std::function<TSequencer*()> Sequencer;
    // Moves a project to the end of a folder, its files along when its download root changes.
    std::function<void(TDClass& Project, TDContainer& Folder)> MoveProject;
    // Selects a project or folder in the window's tree.
    std::function<void(TQBClass* Object)> Select;
    // Runs the completion path of the project with that IID (its action text set already).
    std::function<void(std::int32_t IID)> AfterDownloadActions;
    // The project of the tree with an IID, or null (unset: the tree is walked).
    std::function<TDClass*(std::int32_t IID)> FindProject;
    // Starts the backup of a project or folder into Archive (an internal path); false when it
    // could not start.
    std::function<bool(TQBClass& Node, const std::string& Archive)> Backup;
    // Shows a folder's node in the window's tree expanded or collapsed (not its sub-folders).
    std::function<void(TDContainer& Folder, bool Expanded)> Expand;
    // Restores a backup archive (an internal path) into a folder through the restore window.
    std::function<void(const std::string& Archive, TDContainer& Folder)> Restore;
    // Opens the clean-up of unused downloaded files in its unattended mode: it deletes what it
    // found and closes by itself.
    std::function<void()> CleanUnusedFiles;
    // The current browser tab opens Url (AddToMru: the address goes to the top of the typed
    // history too); nothing without a current tab.
    std::function<void(const std::string& Url, bool AddToMru)> Navigate;
    // The number of clients holding objects changed ("Objects: N"); the last one left.
    std::function<void(int Count)> ClientsChanged;
    std::function<void()> LastClientLeft;
};

// Objects the service names.
enum class TBusObject : std::uint8_t { MainZq, Folder, Project, Sequencer, Connection, MainUI };

// What a member of a typed interface is.
enum class TBusKind : std::uint8_t { Method, Property, ReadOnlyProperty };

struct TBusCall;
// Runs a member. A method answers its result (an invalid QVariant: none); a property's Get
// answers its value and Set takes Value. Raises TBusError.
using TBusHandler = QVariant (*)(TBusCall& Call);

struct TBusMember {
    TBusObject Object;
    std::string_view Name;
    TBusKind Kind;
    // A method's arguments ("is" ...) and result ("" none); a property's type in Out.
    std::string_view In;
    std::string_view Out;
    // Argument names for the introspection, comma-separated.
    std::string_view ArgNames;
    TBusHandler Run;  // a method; a property's get
    TBusHandler Set;  // a property's put (null for read-only)
};

// The members of the typed interfaces, in interface order.
std::span<const TBusMember> AutomationBusMembers();
// The signals of /MainZq (the program's events), in declared order.
struct TBusSignal {
    std::string_view Name;
    std::string_view Signature;
    std::string_view ArgNames;  // comma-separated
};
std::span<const TBusSignal> AutomationBusSignals();

// The interface name of an object kind ("com.brevlin.Tarnwell.ZqProject").
QString AutomationInterface(TBusObject Object);
// The introspection XML of an object kind (a whole <node>), generated from the tables.
QString AutomationIntrospection(TBusObject Object);

// A failure answered to the caller: the error name's last part and the message.
struct TBusError {
    QString Name;
    QString Message;
};
// Longest text and longest list a caller's argument may hold; longer ones are refused
// (InvalidArgs) before any member runs.
inline constexpr qsizetype kMaxCallerText = qsizetype(1) << 20;
inline constexpr qsizetype kMaxCallerItems = 1024;

// A call as the service reads it off the bus: the object's path, the interface (may be empty),
// the member, the message's signature and its arguments, an array of variants ("av") already
// read into a QVariantList of QDBusVariant.
struct TBusRequest {
    QString Path, Interface, Member, Signature;
    QString Sender;  // the caller's unique name on the bus
    QVariantList Args;
};
// What the service answers: the reply's values, or the error's name (its last part) and text.
struct TBusAnswer {
    bool Ok = false;
    QVariantList Out;
    QString ErrorName, ErrorText;
};

// The error name of a dispatch result ("BadVarType" for DISP_E_BADVARTYPE).
QString DispErrorName(THResult Code);

class TAutomationService : public QDBusVirtualObject {
public:
    explicit TAutomationService(TAutomationHost Host, QObject* Parent = nullptr);
    ~TAutomationService() override;

    // Registers the service name and its objects on Connection, whose address is Address.
    // False with Error set when the address is not a local (unix:) bus, the name is taken or
    // the objects can't be registered.
    bool Register(QDBusConnection Connection, const QString& Address, QString& Error);
    // The same on the user's session bus (DBUS_SESSION_BUS_ADDRESS).
    bool RegisterOnSessionBus(QString& Error);
    // The uid callers must have (the program's own unless a test changes it).
    void SetAllowedUid(std::uint32_t Uid) { allowedUid_ = Uid; }

    static bool IsLocalBusAddress(const QString& Address);
    // The path of an object ("/" for none or an object that is neither project nor folder),
    // and the object a path names (null when it names none that lives).
    static QString PathOf(const TQBClass* Object);
    // The path of the template at a flat index of the template list.
    static QString TemplatePath(int Index);
    TQBClass* ObjectAt(const QString& Path) const;
    // The project of the tree with that IID, or null.
    TDClass* FindProject(std::int32_t IID) const;

    TAutomationHost& Host() { return host_; }
    // Clients of the bus that called an object and are still connected.
    int ClientCount() const { return int(clients_.size()); }
    // The program's keep-alive: while set, the last client leaving ends nothing.
    bool Persistent() const { return persistent_; }
    void SetPersistent(bool On) { persistent_ = On; }

    // The object of /MainUI (its texts and switches are the program's to fill).
    TMainUI& MainUI() { return mainUI_; }

    // ---- Events, as signals of /MainZq (sent at once, in the order they happen) ----
    // A downloaded file was saved: OnNewFile(IID, URL, Filename, MIME, Referer, AbsLevel).
    void FileSaved(std::int32_t IID, const std::string& Url, const std::string& FileName,
                   const std::string& Mime, const std::string& Referer, std::int32_t AbsLevel);
    // A project's download finished or stopped: OnDownloadComplete(IID).
    void DownloadComplete(std::int32_t IID);
    // A project was added to the tree: OnNewProject(IID).
    void NewProject(std::int32_t IID);
    // A project's starting URL was redirected: OnProjectURLMoved(IID, NewURL).
    void ProjectURLMoved(std::int32_t IID, const std::string& NewUrl);
    // A project's settings were changed (its properties, its caption): OnProjectSettingsChanged.
    void ProjectSettingsChanged(std::int32_t IID);
    // An export of a project finished: OnExportComplete(IID).
    void ExportComplete(std::int32_t IID);
    // The reply header of a project's download arrived: OnHeaderReceived(IID, URL, Referer,
    // Header), the header as received.
    void HeaderReceived(std::int32_t IID, const std::string& Url, const std::string& Referer,
                        const std::string& Header);

    // Clients' page filters (RegisterPageFilter); null until the service is registered.
    TPageFilters* PageFilters() const { return pageFilters_; }

    // Answers a call of an allowed caller (the caller check is handleMessage's). The bus's
    // messages reach it through handleMessage; tests and the fuzz target call it directly.
    TBusAnswer Answer(const TBusRequest& Request);
    // Reads a message into a request; false when an array of it is longer than the bound.
    static bool ReadRequest(const QDBusMessage& Message, TBusRequest& Request);

    QString introspect(const QString& Path) const override;
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override;

private:
    bool CallerAllowed(const QDBusMessage& Message, const QDBusConnection& Connection);
    void Emit(std::string_view Name, const QVariantList& Args);
    // The object kind a path names (Call's object or client index set); false when it names
    // none that exists now.
    bool Route(const QString& Path, TBusObject& Kind, TBusCall& Call) const;

    TAutomationHost host_;
    TMainUI mainUI_;
    std::uint32_t allowedUid_;
    // Uids of unique caller names seen (never reused on a bus), so a call costs no round trip.
    QHash<QString, std::uint32_t> callerUids_;
    QString connectionName_;
    bool registered_ = false;
    bool persistent_ = false;
    // Callers seen, watched until they leave the bus.
    QSet<QString> clients_;
    QDBusServiceWatcher* watcher_ = nullptr;
    TPageFilters* pageFilters_ = nullptr;  // a child of the service
    void ClientSeen(const QString& Name);
    void ClientGone(const QString& Name);
};

}  // namespace tw
