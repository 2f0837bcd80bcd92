/*
 * Sends pages through a chain of D-Bus calls, one filter after another, while the main thread
 * stays free. Filter stores the page under a number and starts the chain; CallFilter sends one
 * call, and its reply handler calls CallFilter again until Finish hands the page on. The number
 * ties the steps together: a page taken out of pages_ is no longer found, which ends its chain.
 * The engine's record stays with the waiting page until it goes to Then or to ReleaseGetRec.
 */
#include "ui/automation/page_filters.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <string_view>
#include <vector>

#include "engine/get_rec.h"
#include "store/project.h"

namespace tw {

// One waiting page. The project is remembered by serial as well, so that its deletion can be
// noticed without reading through Rec's project pointer.
struct TPageFilters::TPage {
    TGetRec* Rec = nullptr;
    std::uint64_t ProjectSerial = 0;
    std::int32_t IID = 0;
    QString Url, Header;
    QByteArray Contents;
    bool InMemory = false;
    QList<QPair<QString, QString>> Filters;  // as they were when the page arrived
    qsizetype Next = 0;
    TNext Then;
};

TPageFilters::TPageFilters(QDBusConnection Connection, QObject* Parent)
    : QObject(Parent), connection_(std::move(Connection)) {}

// pages_ is emptied before the first Then runs, so a callback that comes back into this object
// finds no page to handle a second time.
TPageFilters::~TPageFilters() {
    const auto pages = pages_;
    pages_.clear();
    for (const auto& page : pages) {
        if (ProjectBySerial(page->ProjectSerial) == page->Rec->Project)
            page->Then(*page->Rec);
        else
            ReleaseGetRec(page->Rec);
    }
}

bool TPageFilters::Add(const QString& Client, const QString& Path) {
    const QPair<QString, QString> f(Client, Path);
    // Tested before the limit, so registering a known object again succeeds even when the list is
    // full.
    if (filters_.contains(f)) return true;
    if (filters_.size() >= kMaxPageFilters) return false;
    filters_.append(f);
    return true;
}

// Pages already waiting keep their own copy of the list; a call to the departed client then fails
// and is skipped.
void TPageFilters::RemoveClient(const QString& Client) {
    filters_.removeIf([&](const QPair<QString, QString>& f) { return f.first == Client; });
}

void TPageFilters::Filter(TGetRec& Rec, TNext Next) {
    if (filters_.isEmpty() || !Rec.Project) {
        Next(Rec);
        return;
    }
    auto page = std::make_shared<TPage>();
    page->Rec = &Rec;
    page->ProjectSerial = Rec.Project->Serial();
    page->IID = Rec.Project->IID;
    page->Url = QString::fromStdString(Rec.URL);
    page->Header = QString::fromStdString(Rec.Ext().Header);
    page->InMemory = Rec.Data.Bytes != nullptr;
    if (page->InMemory)
        page->Contents = QByteArray(Rec.Data.Bytes.get(), qsizetype(Rec.Data.Length));
    else
        page->Contents = QByteArray::fromStdString(Rec.Ext().ParseSource);
    page->Filters = filters_;
    page->Then = std::move(Next);
    // Replies carry this number instead of a pointer, so one that arrives late cannot reach a
    // freed page. The page must be in pages_ before CallFilter, which looks it up there.
    const std::uint64_t id = nextId_++;
    pages_.insert(id, page);
    CallFilter(id);
}

void TPageFilters::Stop(const TDClass* Project) {
    // The pages are gathered and taken out first, and their records released afterwards, so the
    // walk over pages_ is finished before other code runs.
    std::vector<std::shared_ptr<TPage>> dropped;
    for (auto it = pages_.begin(); it != pages_.end();) {
        if (!Project || (*it)->ProjectSerial == Project->Serial()) {
            dropped.push_back(*it);
            it = pages_.erase(it);
        } else {
            ++it;
        }
    }
    // The filters' answers still on their way find no page and end there.
    for (const auto& page : dropped) {
        // The count is lowered only on a project that still exists; the record is released either
        // way.
        if (TDClass* p = ProjectBySerial(page->ProjectSerial); p && p == page->Rec->Project)
            p->DecParsePending(1);
        ReleaseGetRec(page->Rec);
    }
}

void TPageFilters::CallFilter(std::uint64_t Id) {
    const auto it = pages_.constFind(Id);
    if (it == pages_.constEnd()) return;
    TPage& page = **it;
    if (page.Next >= page.Filters.size()) {
        Finish(Id);
        return;
    }
    // Next moves on before the call is sent, so a failing filter is not tried again. With two
    // filters, calls go out at Next 0 and 1, and at 2 the page is finished.
    const auto& [client, path] = page.Filters[page.Next++];
    QDBusMessage call = QDBusMessage::createMethodCall(
        client, path, QLatin1String(kPageFilterInterface), QStringLiteral("OnPageLoaded"));
    call << page.IID << page.Url << page.Header << page.Contents;
    auto* watcher =
        new QDBusPendingCallWatcher(connection_.asyncCall(call, timeoutMs_), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, Id](QDBusPendingCallWatcher* W) {
                         W->deleteLater();
                         // Stop may have dropped the page while the call was out, so it is looked
                         // up afresh.
                         const auto p = pages_.constFind(Id);
                         if (p == pages_.constEnd()) return;
                         const QDBusMessage reply = W->reply();
                         // Anything but one byte array of a bounded length leaves the page
                         // as it was before this filter.
                         if (reply.type() == QDBusMessage::ReplyMessage &&
                             reply.signature() == QLatin1String("ay")) {
                             QByteArray out = reply.arguments().value(0).toByteArray();
                             if (out.size() <= kMaxFilteredPage) (*p)->Contents = std::move(out);
                         }
                         CallFilter(Id);
                     });
}

void TPageFilters::Finish(std::uint64_t Id) {
    // Taken out before Then runs, so a Stop made from inside Then cannot release the same record.
    const std::shared_ptr<TPage> page = pages_.take(Id);
    if (!page) return;
    TGetRec& rec = *page->Rec;
    if (ProjectBySerial(page->ProjectSerial) != rec.Project) {
        // Its project went while the page waited: nothing is left to parse it for.
        ReleaseGetRec(&rec);
        return;
    }
    // An unchanged body is not copied back.
    if (page->InMemory && rec.Data.View() != std::string_view(page->Contents.constData(),
                                                              size_t(page->Contents.size())))
        rec.Data.Assign(std::string_view(page->Contents.constData(), size_t(page->Contents.size())),
                        100);
    page->Then(rec);
}

}  // namespace tw
