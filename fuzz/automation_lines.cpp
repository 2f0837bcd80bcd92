// The automation service's whole answer path over arbitrary bytes: a run of calls as the bus
// would deliver them (the caller check passed), each to a path (the program, a folder or
// project of a small tree by its id, a stale or made-up one, the sequencer, a connection, the
// pages' object), through an interface (the typed one, properties, the late-bound face,
// introspection, none or a made-up one), with a member of the tables or raw bytes and arguments
// of the member's own signature or any other. The tree changes under the calls: folders and
// projects are created and deleted through the host's commands, so later calls reach paths
// whose object is gone. URL, settings text, substitution rules, captions and file names come
// from the input.
// Besides running clean, after every call:
//   - a failure's name is one of the service's error names;
//   - a typed method's reply has as many values as its result signature says;
//   - the password is never answered (typed property, late-bound PSW or GetAll);
//   - no project holds an option line that runs or loads code or writes elsewhere;
//   - no caption holds a line break;
//   - a sequence file is written only beneath the fuzzer's own folders;
//   - an export or site-map action is one line naming a folder beneath the fuzzer's folders,
//     and reads back as the folder and one character per switch.
#include <stdlib.h>
#include <unistd.h>

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "tools/exporter.h"
#include "ui/automation/dbus_service.h"
#include "ui/automation/main_ui.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/sequencer.h"

using namespace tw;

namespace {

// Calls one input makes at most, and the longest text it passes.
constexpr int kMaxCalls = 48;
constexpr std::size_t kMaxText = 96;
const std::string kSecret = "pw-7c1e-secret";

class Reader {
public:
    Reader(const std::uint8_t* D, std::size_t N) : d_(D), n_(N) {}
    bool More() const { return p_ < n_; }
    std::uint8_t Byte() { return p_ < n_ ? d_[p_++] : 0; }
    std::int32_t Int() {
        // Small numbers most of the time, any 32-bit value sometimes.
        const std::uint8_t k = Byte();
        if (k < 200) return std::int32_t(k) - 8;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return std::int32_t(v);
    }
    std::string Text() {
        const std::size_t len = std::min<std::size_t>({Byte(), kMaxText, n_ - std::min(p_, n_)});
        std::string s(reinterpret_cast<const char*>(d_ + p_), len);
        p_ += len;
        return s;
    }
    QString QText() { return QString::fromUtf8(Text()); }

private:
    const std::uint8_t* d_;
    std::size_t n_, p_ = 0;
};

// The fuzzer's own folders: the data folder and the download folder live beneath Root.
struct Folders {
    std::filesystem::path Root;
    Folders() {
        char pattern[] = "/tmp/tw-fuzz-automation-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        Root = pattern;
        std::filesystem::create_directories(Root / "data");
        std::filesystem::create_directories(Root / "dl");
        SetDataDir(FromSystemPath((Root / "data").string()));
        UpdateOptions([&](ProgramOptions& O) {
            O.PathPrefix = FromSystemPath((Root / "dl").string()) + "\\";
        });
    }
    // The folders go with the run (libFuzzer ends by exit(), which runs this).
    ~Folders() {
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }
    bool Holds(const std::string& Path) const {
        const auto rel = std::filesystem::path(Path).lexically_normal().lexically_relative(Root);
        return !rel.empty() && *rel.begin() != "..";
    }
};

const QSet<QString>& ErrorNames() {
    static const QSet<QString> names{
        "UnknownName",   "BadParamCount",   "BadVarType",       "BadIndex",
        "Exception",     "NotSupported",    "UnknownObject",    "AccessDenied",
        "InvalidArgs",   "UnknownMethod",   "UnknownProperty",  "PropertyReadOnly",
        "UnknownInterface", "MemberNotFound", "Failed"};
    return names;
}

void Check(bool Ok, const char* What) {
    if (Ok) return;
    std::fprintf(stderr, "automation_lines: %s\n", What);
    std::abort();
}

// Every folder and project of the tree, depth first.
void Collect(TDContainer& F, std::vector<TQBClass*>& Out) {
    Out.push_back(&F);
    for (auto& c : F.Children) {
        if (c->Kind == nkFolder)
            Collect(static_cast<TDContainer&>(*c), Out);
        else
            Out.push_back(c.get());
    }
}
std::vector<TQBClass*> Nodes() {
    std::vector<TQBClass*> out;
    for (auto& r : RootFolders()) Collect(*r, out);
    return out;
}

// Takes Object out of its folder (or the top level); it is freed at once.
void Remove(TQBClass* Object) {
    for (auto it = RootFolders().begin(); it != RootFolders().end(); ++it)
        if (it->get() == Object) {
            RootFolders().erase(it);
            return;
        }
    for (TQBClass* n : Nodes()) {
        if (n->Kind != nkFolder) continue;
        auto& kids = static_cast<TDContainer*>(n)->Children;
        for (auto it = kids.begin(); it != kids.end(); ++it)
            if (it->get() == Object) {
                kids.erase(it);
                return;
            }
    }
}

TAutomationHost FuzzHost(TSequencer& Sequence) {
    TAutomationHost host;
    host.Version = [] { return std::string("fuzz"); };
    host.AfterDownloadActions = [](std::int32_t) {};
    host.Command = [](TMainCommand C, TQBClass* Object, std::int64_t) -> TQBClass* {
        const auto c = std::int32_t(C);
        if (C == TMainCommand::CreateFolder) {
            if (Nodes().size() > 64) return nullptr;
            auto f = std::make_unique<TDContainer>();
            f->Caption = "New";
            if (Object) return static_cast<TDContainer*>(Object)->AddChild(std::move(f));
            RootFolders().push_back(std::move(f));
            return RootFolders().back().get();
        }
        if (C == TMainCommand::CreateProject) {
            if (!Object || Nodes().size() > 64) return nullptr;
            auto p = std::make_unique<TDClass>();
            p->IID = TakeNextIID();
            return static_cast<TDContainer*>(Object)->AddChild(std::move(p));
        }
        if ((c >= std::int32_t(TMainCommand::DeleteProject) &&
             c <= std::int32_t(TMainCommand::DeleteProject) + 2) ||
            (c >= std::int32_t(TMainCommand::DeleteFolderFirst) &&
             c <= std::int32_t(TMainCommand::DeleteFolderFirst) + 2)) {
            if (Object) Remove(Object);
        }
        return nullptr;
    };
    host.SaveChanges = [] { return true; };
    host.Close = [] {};
    host.Sequencer = [&Sequence] { return &Sequence; };
    return host;
}

void BuildTree() {
    RootFolders().clear();
    auto top = std::make_unique<TDContainer>();
    top->Caption = "Sites";
    auto* sub = static_cast<TDContainer*>(top->AddChild(std::make_unique<TDContainer>()));
    sub->Caption = "Sub";
    for (TDContainer* f : {top.get(), sub}) {
        auto p = std::make_unique<TDClass>();
        p->IID = TakeNextIID();
        p->Caption = "P";
        p->URL = "http://a.test/";
        p->Psw = kSecret;
        f->AddChild(std::move(p));
    }
    RootFolders().push_back(std::move(top));
}

QString PickPath(Reader& R) {
    const std::vector<TQBClass*> nodes = Nodes();
    switch (R.Byte() % 9) {
        case 0: return QStringLiteral("/MainZq");
        case 1: return QStringLiteral("/Sequencer");
        case 2: return QStringLiteral("/Connection/%1").arg(R.Int());
        case 3: return QStringLiteral("/MainUI");
        case 4: return QStringLiteral("/Project/%1").arg(R.Int());  // often stale or unknown
        case 5: return QStringLiteral("/Folder/%1").arg(R.Int());
        case 6: return QLatin1Char('/') + R.QText();
        default:
            if (nodes.empty()) return QStringLiteral("/MainZq");
            return TAutomationService::PathOf(nodes[R.Byte() % nodes.size()]);
    }
}

// One value of a D-Bus type code as the bus hands it to the service.
QVariant Value(Reader& R, char Type) {
    switch (Type) {
        case 'i': return R.Int();
        case 'q': return QVariant::fromValue(std::uint16_t(R.Int()));
        case 's': return R.QText();
        case 'x': return qlonglong(R.Int());
        case 'b': return bool(R.Byte() & 1);
        case 'd': return double(R.Int()) / 3.0;
        case 'o': return QVariant::fromValue(QDBusObjectPath(PickPath(R)));
        case 'y': return QVariant::fromValue(std::uint8_t(R.Byte()));
        default: return R.Int();
    }
}

// Arguments of Invoke: variants of any type the bus carries.
QVariant InvokeArgs(Reader& R) {
    static const char kTypes[] = "isqxbdoy";
    QVariantList list;
    const int n = R.Byte() % 5;
    for (int i = 0; i < n; ++i)
        list.append(QVariant::fromValue(QDBusVariant(Value(R, kTypes[R.Byte() % 8]))));
    return list;
}

// A random signature and values of it (what a caller may send for any member).
void AnyArgs(Reader& R, QString& Sig, QVariantList& Args) {
    static const char kTypes[] = "isqxbdoy";
    const int n = R.Byte() % 4;
    for (int i = 0; i < n; ++i) {
        const char t = kTypes[R.Byte() % 8];
        Sig += QLatin1Char(t);
        Args.append(Value(R, t));
    }
}

TBusObject KindOf(const QString& Path) {
    if (Path.startsWith(QLatin1String("/Project/"))) return TBusObject::Project;
    if (Path.startsWith(QLatin1String("/Folder/"))) return TBusObject::Folder;
    if (Path == QLatin1String("/Sequencer")) return TBusObject::Sequencer;
    if (Path.startsWith(QLatin1String("/Connection/"))) return TBusObject::Connection;
    if (Path == QLatin1String("/MainUI")) return TBusObject::MainUI;
    return TBusObject::MainZq;
}

// A member of the tables of Kind (kind of member chosen by the caller).
const TBusMember* PickMember(Reader& R, TBusObject Kind, bool Property) {
    std::vector<const TBusMember*> fit;
    for (const TBusMember& m : AutomationBusMembers())
        if (m.Object == Kind && (m.Kind != TBusKind::Method) == Property) fit.push_back(&m);
    if (fit.empty()) return nullptr;
    return fit[R.Byte() % fit.size()];
}

TBusRequest MakeRequest(Reader& R) {
    TBusRequest q;
    q.Path = PickPath(R);
    const TBusObject kind = KindOf(q.Path);
    const std::uint8_t how = R.Byte();
    const bool anyArgs = (how & 0x80) != 0;
    switch (how % 8) {
        case 0:
        case 1: {  // a typed method
            q.Interface = (how & 0x40) ? QString() : AutomationInterface(kind);
            const TBusMember* m = PickMember(R, kind, false);
            q.Member = m ? QString::fromLatin1(m->Name.data(), qsizetype(m->Name.size())) : R.QText();
            if (m && !anyArgs) {
                for (char t : m->In) {
                    q.Signature += QLatin1Char(t);
                    q.Args.append(Value(R, t));
                }
            } else {
                AnyArgs(R, q.Signature, q.Args);
            }
            break;
        }
        case 2:
        case 3: {  // a property's get, set or every property
            q.Interface = QStringLiteral("org.freedesktop.DBus.Properties");
            const TBusMember* m = PickMember(R, kind, true);
            const QString iface = (how & 0x40) ? R.QText() : AutomationInterface(kind);
            const QString name = m ? QString::fromLatin1(m->Name.data(), qsizetype(m->Name.size()))
                                   : R.QText();
            const std::uint8_t op = R.Byte() % 3;
            if (op == 0) {
                q.Member = QStringLiteral("Get");
                q.Signature = QStringLiteral("ss");
                q.Args = {iface, name};
            } else if (op == 1) {
                q.Member = QStringLiteral("Set");
                q.Signature = QStringLiteral("ssv");
                const char t = (m && !anyArgs) ? m->Out.front() : "isxbdo"[R.Byte() % 6];
                q.Args = {iface, name, QVariant::fromValue(QDBusVariant(Value(R, t)))};
            } else {
                q.Member = QStringLiteral("GetAll");
                q.Signature = QStringLiteral("s");
                q.Args = {iface};
            }
            break;
        }
        case 4:
        case 5: {  // the late-bound face
            q.Interface = QStringLiteral("com.brevlin.Tarnwell.Dispatch");
            if (R.Byte() & 1) {
                q.Member = QStringLiteral("GetIDsOfNames");
                q.Signature = QStringLiteral("as");
                QStringList names;
                const int n = R.Byte() % 4;
                for (int i = 0; i < n; ++i) names.append(R.QText());
                q.Args = {names};
                break;
            }
            q.Member = QStringLiteral("Invoke");
            q.Signature = QStringLiteral("iqav");
            std::span<const TDispMember> table = kind == TBusObject::Folder    ? FolderDispNames()
                                                 : kind == TBusObject::MainUI ? MainUIDispNames()
                                                                               : ProjectDispNames();
            const std::int32_t id = (how & 0x40) ? R.Int() : table[R.Byte() % table.size()].Id;
            static const std::uint16_t kFlags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET,
                                                   DISPATCH_PROPERTYPUT,
                                                   DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, 0xffff};
            q.Args = {id, QVariant::fromValue(kFlags[R.Byte() % 6]), InvokeArgs(R)};
            if (anyArgs) {
                q.Signature.clear();
                q.Args.clear();
                AnyArgs(R, q.Signature, q.Args);
            }
            break;
        }
        case 6:
            q.Interface = QStringLiteral("org.freedesktop.DBus.Introspectable");
            q.Member = QStringLiteral("Introspect");
            if (anyArgs) AnyArgs(R, q.Signature, q.Args);
            break;
        default:
            q.Interface = R.QText();
            q.Member = R.QText();
            AnyArgs(R, q.Signature, q.Args);
            break;
    }
    return q;
}

bool HoldsSecret(const QVariant& V) {
    if (V.userType() == qMetaTypeId<QDBusVariant>()) return HoldsSecret(V.value<QDBusVariant>().variant());
    if (V.userType() == QMetaType::QVariantMap) {
        const QVariantMap m = V.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            if (HoldsSecret(it.value())) return true;
        return false;
    }
    if (V.userType() == QMetaType::QVariantList) {
        for (const QVariant& v : V.toList())
            if (HoldsSecret(v)) return true;
        return false;
    }
    return V.userType() == QMetaType::QString &&
           V.toString().contains(QString::fromStdString(kSecret));
}

}  // namespace

// A project's action text as the export and site-map members leave it (empty otherwise).
void CheckActionLine(const std::string& Line, const Folders& F) {
    if (Line.empty()) return;
    Check(Line.find_first_of("\r\n") == std::string::npos, "an action text of two lines");
    const std::size_t semi = Line.find(';');
    Check(semi != std::string::npos && Line.find(';', semi + 1) == std::string::npos,
          "an action line without exactly one \";\"");
    const std::string tail = Line.substr(semi + 1);
    if (Line.rfind("AutoExport=", 0) == 0) {
        TAutoExport a;
        Check(ParseAutoExport(Line, a), "an export line that does not read back");
        Check(tail.size() == 8 || tail.size() == 10, "an export line with other switches");
        Check(tail.find_first_not_of("0123456789") == std::string::npos, "a switch that is no digit");
        Check(F.Holds(ToSystemPath(a.Destination)), "an export folder outside the program's folders");
    } else {
        Check(Line.rfind("AutoSiteMap=", 0) == 0, "an action line of another kind");
        Check(F.Holds(ToSystemPath(Line.substr(12, semi - 12))),
              "a site-map folder outside the program's folders");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static Folders folders;
    static TSequencer sequence;
    DispatchHooks() = {};
    DispatchHooks().DisableOutsideLines = [](TDClass& P) { return DisableOutsideProjectLines(P); };
    BuildTree();
    sequence.DeleteAll();
    TAutomationService service(FuzzHost(sequence));
    Reader r(Data, Size);
    // Whether a text the input passes holds the secret (then the program may answer it back).
    const bool inputHasSecret =
        std::search(Data, Data + Size, kSecret.begin(), kSecret.end()) != Data + Size;
    for (int call = 0; call < kMaxCalls && r.More(); ++call) {
        TBusRequest q = MakeRequest(r);
        // A file name starting with "@" names a file beneath the fuzzer's folders (whose name
        // the input can't know).
        if ((q.Member == QLatin1String("SaveToFile") || q.Member == QLatin1String("LoadFromFile") ||
             q.Member.startsWith(QLatin1String("Export")) || q.Member == QLatin1String("MakeGoogleSiteMap") ||
             q.Member == QLatin1String("SuspendToFile") || q.Member == QLatin1String("Backup") ||
             q.Member.startsWith(QLatin1String("GetLinksFromHTML")) || q.Member == QLatin1String("Restore") ||
             q.Member == QLatin1String("FindContentsInFile")) &&
            !q.Args.isEmpty() && q.Args[0].toString().startsWith(QLatin1Char('@')))
            q.Args[0] = QString::fromStdString(folders.Root.string()) + q.Args[0].toString().mid(1);
        const TBusAnswer a = service.Answer(q);
        if (!a.Ok) {
            Check(ErrorNames().contains(a.ErrorName), "an error name outside the list");
        } else if (q.Interface == AutomationInterface(KindOf(q.Path)) || q.Interface.isEmpty()) {
            for (const TBusMember& m : AutomationBusMembers())
                if (m.Object == KindOf(q.Path) && m.Kind == TBusKind::Method &&
                    q.Member == QLatin1String(m.Name.data(), qsizetype(m.Name.size()))) {
                    const qsizetype want = m.Out.empty() ? 0 : (m.Out.size() == 1 ? 1 : qsizetype(m.Out.size()));
                    Check(a.Out.size() == want, "a reply with the wrong number of values");
                }
        }
        if (a.Ok && !inputHasSecret)
            for (const QVariant& v : a.Out) Check(!HoldsSecret(v), "the password was answered");
        if (a.Ok && (q.Member == QLatin1String("SaveToFile") || q.Member == QLatin1String("SuspendToFile") ||
                     q.Member == QLatin1String("Backup")) && !q.Args.isEmpty())
            Check(folders.Holds(q.Args[0].toString().toStdString()),
                  "a file was written outside the program's folders");
        for (TQBClass* n : Nodes()) {
            const std::string& caption = n->Kind == nkFolder ? static_cast<TDContainer*>(n)->Caption
                                                             : static_cast<TDClass*>(n)->Caption;
            Check(caption.find_first_of("\r\n") == std::string::npos, "a caption with a line break");
            if (n->Kind != nkProject) continue;
            CheckActionLine(static_cast<TDClass*>(n)->AdditionalOptions, folders);
            TDClass scratch;
            scratch.SetUrl(static_cast<TDClass*>(n)->URL);
            Check(DisableOutsideProjectLines(scratch) == 0, "an outside option line is switched on");
        }
    }
    RootFolders().clear();
    return 0;
}
