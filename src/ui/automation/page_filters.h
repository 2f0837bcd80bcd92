// TPageFilters: clients' filters over downloaded pages. A client registers an object of its own
// (RegisterPageFilter on /MainZq); every page of a project then passes each filter in the order
// they were registered, before it is parsed:
//   com.brevlin.Tarnwell.PageFilter.OnPageLoaded(i IID, s URL, s Header, ay Contents) -> ay
// Contents is the page's body when it is held in memory, else the name of the file it was
// received into. Each filter gets what the one before it answered; the body is replaced only
// when the last answer differs from the page's own bytes (never for a page on disk).
//
// Calls are asynchronous: the page waits, the engine and the window do not. A filter that fails,
// answers another type, answers more than kMaxFilteredPage bytes or takes longer than the
// time-out is skipped and the next one is called. When the chain is through, the page goes on to
// its parse (Next), unless its project was deleted meanwhile (then it is freed). A filter's
// client leaving the bus removes its filters. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

class TDClass;

class TGetRec;

inline constexpr char kPageFilterInterface[] = "com.brevlin.Tarnwell.PageFilter";
// Filters at most, over all clients.
inline constexpr int kMaxPageFilters = 64;
// The longest answer a filter may give.
inline constexpr qsizetype kMaxFilteredPage = qsizetype(64) << 20;
// How long one filter may take for one page.
inline constexpr int kPageFilterTimeoutMs = 10000;

class TPageFilters : public QObject {
public:
    using TNext = std::function<void(TGetRec& Rec)>;

    TPageFilters(QDBusConnection Connection, QObject* Parent = nullptr);
    // Pages still waiting go on to their parse unfiltered.
    ~TPageFilters() override;

    // Adds the object Path of the bus client Client; false when the list is full. The same
    // object twice is one filter.
    bool Add(const QString& Client, const QString& Path);
    // Removes every filter of Client.
    void RemoveClient(const QString& Client);
    bool Empty() const { return filters_.isEmpty(); }
    int Waiting() const { return int(pages_.size()); }
    void SetTimeout(int Milliseconds) { timeoutMs_ = Milliseconds; }

    // Passes Rec (a page of a project) through the filters, then hands it to Next. Without
    // filters Next runs at once.
    void Filter(TGetRec& Rec, TNext Next);
    // A stop of Project (null: of every project): its waiting pages are dropped unparsed, as
    // the parse backlog drops its own, and no longer count as waiting for their parse.
    void Stop(const TDClass* Project);

private:
    struct TPage;
    void CallFilter(std::uint64_t Id);
    void Finish(std::uint64_t Id);

    QDBusConnection connection_;
    QList<QPair<QString, QString>> filters_;  // client, object path
    QHash<std::uint64_t, std::shared_ptr<TPage>> pages_;
    std::uint64_t nextId_ = 1;
    int timeoutMs_ = kPageFilterTimeoutMs;
};

}  // namespace tw
