/*
 * Turns the state of a selected project into one integer progress value and passes changes of it
 * to a launcher sink. Each tick runs from ProgressFactsOf, which copies what is needed out of the
 * project and queue, through TaskbarProgressValue, which does the arithmetic, to UpdateFrom, which
 * drops repeats and decodes the integer for the sink. The percent held per project id lives
 * between ticks in lastPercent_. LauncherEntrySink builds a sink that sends the value as a D-Bus
 * signal.
 */
#include "ui/monitor/taskbar_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "net/http_client.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

int TaskbarProgressValue(const TProgressFacts& F, int& LastPercent) {
    if (!F.Downloading) return kNoProgress;
    int V = 0;
    if (F.Torrent && F.HasTransfer) {
        // An expected size not known yet shows 0 rather than dividing by it.
        if (F.TransferHasClient && F.Expected > 0)
            V = int(std::clamp<std::int64_t>(F.Received * 100 / F.Expected, 0, 100));
    } else if (F.Done + F.Queued >= 1) {
        // Integer division rounds down: 2 done and 1 queued give 200 / 3 = 66.
        const int P = int(F.Done * 100 / (F.Done + F.Queued));
        // With 75 held, 3 done and 3 queued give P = 50, so 75 stays. A P of 100 is not taken over
        // either, so the last lower percent stays up when the queue runs empty.
        if (P >= LastPercent && P < 100) LastPercent = P;
        V = LastPercent;
    }
    if (F.QueuePaused) V += kPausedProgress;
    return V;
}

TProgressFacts ProgressFactsOf(const TDClass* P, const TQueueManager* M) {
    TProgressFacts F;
    if (!P || !P->Running.load()) return F;
    F.Downloading = true;
    F.Torrent = !P->TorrentProject.empty();
    F.Done = P->LFiles.load();
    F.Queued = P->QueuedCount.load();
    if (M) {
        F.QueuePaused = M->Paused;
        if (F.Torrent) {
            for (const auto& C : M->Clients) {
                const auto* Rec = C ? static_cast<const TGetRec*>(C->OwnerRecord) : nullptr;
                // OwnerRecord is cast without a type check, so a client in this list must carry a
                // TGetRec or null there.
                if (!C || !C->IsBusy() || !Rec || Rec->Project != P) continue;
                F.HasTransfer = F.TransferHasClient = true;
                F.Received = std::max<std::int64_t>(C->GetPosition(), 0);
                F.Expected = std::max<std::int64_t>(C->GetContentLength(), 0);
                break;
            }
        }
    }
    return F;
}

void TTaskbarProgress::Update(const TDClass* Project, const TQueueManager* Manager) {
    // A project that is not downloading has its held percent forgotten: its next run starts at 0.
    for (auto I = lastPercent_.begin(); I != lastPercent_.end();) {
        // Looked up by id, so a project that no longer exists also loses its entry. erase returns
        // the next iterator, which keeps the loop valid.
        const TDClass* P = FindProjectById(I->first);
        I = P && P->Running.load() ? std::next(I) : lastPercent_.erase(I);
    }
    UpdateFrom(Project ? Project->IID : 0, ProgressFactsOf(Project, Manager));
}

void TTaskbarProgress::UpdateFrom(std::int32_t Id, const TProgressFacts& Facts) {
    int Scratch = 0;
    // operator[] creates a missing entry at 0, the start of a run. Ticks without a download or id
    // use Scratch and leave the map untouched.
    int& Held = Facts.Downloading && Id != 0 ? lastPercent_[Id] : Scratch;
    const int V = TaskbarProgressValue(Facts, Held);
    if (V == lastShown_) return;
    // Recorded even when there is no sink, so LastShown follows the value regardless.
    lastShown_ = V;
    if (!sink_) return;
    if (V == kNoProgress) sink_(false, 0);
    else if (V >= 0 && V <= 100) sink_(true, V / 100.0);
    else if (V >= kPausedProgress && V <= kPausedProgress + 100) sink_(true, (V - kPausedProgress) / 100.0);
}

TTaskbarProgress::TSink LauncherEntrySink(std::string DesktopId, std::string BusAddress) {
    return [Id = std::move(DesktopId), Address = std::move(BusAddress)](bool Visible, double Fraction) {
        static int Connections = 0;
        QString Name;
        QString Bus = QString::fromStdString(Address);
        if (Bus.isEmpty()) Bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (Bus.isEmpty()) return;
        // One connection per bus address, kept for the process.
        static std::map<QString, QString> Names;
        auto& Known = Names[Bus];
        // Qt identifies connections by name: the counter gives each bus its own, and a repeated
        // call with the same name gets the existing connection back.
        if (Known.isEmpty()) Known = QStringLiteral("tarnwell-launcher-%1").arg(++Connections);
        QDBusConnection Connection = QDBusConnection::connectToBus(Bus, Known);
        if (!Connection.isConnected()) return;
        QDBusMessage Signal = QDBusMessage::createSignal(QString::fromLatin1(kLauncherEntryPath),
                                                         QString::fromLatin1(kLauncherEntryInterface),
                                                         QStringLiteral("Update"));
        QVariantMap Properties;
        Properties.insert(QStringLiteral("progress"), Fraction);
        Properties.insert(QStringLiteral("progress-visible"), Visible);
        Signal << QString::fromStdString("application://" + Id) << Properties;
        Connection.send(Signal);
    };
}

}  // namespace tw
