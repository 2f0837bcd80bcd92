// TParser: the worker thread that finishes and parses one downloaded record. It puts the
// downloaded bytes into their final file (an encoded body is unpacked into a ".primary"
// companion through a temporary file), runs the parse step, examines the found links whose
// local copy already exists (HandleExistingFiles) and hands the record with its found links
// back to the main thread.
//
// The hand-back never waits for the main thread: the parser packs its results into a
// TParsedRecord and posts it (Thread::Queue) to the one delivery path of the parse backlog,
// which queues the links in the order files finish parsing. So shut-down may wait for parser
// threads on the main thread without a deadlock. A delivery that finds no backlog frees the
// records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/get_rec.h"
#include "platform/thread.h"
#include "store/download_store.h"

namespace tw {

class TDClass;
class TDBURLs2;
struct TPageCommitLater;

// One found link: its key (URL, or URL + "?" + POST data) and its record (null: dropped).
struct TFoundLink {
    std::string Key;
    TGetRec* Rec = nullptr;
};

// What a parser hands back to the main thread.
struct TParsedRecord {
    TParsedRecord() = default;
    ~TParsedRecord();
    TParsedRecord(const TParsedRecord&) = delete;
    TParsedRecord& operator=(const TParsedRecord&) = delete;

    TGetRec* Record = nullptr;           // owned until delivered
    std::vector<TFoundLink> FoundLinks;  // owned records, in list order
    // URL → link-database id (only while the manager reports found links), and URLs already
    // seen with their link kind × 65536.
    std::vector<std::pair<std::string, std::int32_t>> DbLinks, KnownLinks;
    bool HasDbLinks = false;
    std::uint64_t ProjectSerial = 0;
    bool StopRequested = false;
    std::int64_t TargetSize = -1;
    class TParser* Parser = nullptr;  // for identification only; the thread may be gone
};

// The priorities a parser runs at, from the option "ParsingPriority": 1 lower (nice 5),
// 2 lowest (nice 10), 3 idle (SCHED_IDLE), anything else the normal priority.
enum class TParserPriority : std::uint8_t { Normal, Lower, Lowest, Idle };
TParserPriority ParserPriorityFromOption(std::int32_t Value);
// Applies a priority to the calling thread; false when the system refused it.
bool ApplyThreadPriority(TParserPriority Priority);

class TParser : public Thread {
public:
    // Where the finished record goes (called on the parser thread); set by the backlog.
    using Delivery = std::function<void(std::unique_ptr<TParsedRecord>)>;
    // Called on the parser thread as its very last step (the backlog forgets the thread).
    using Ended = std::function<void(TParser*)>;

    TParser(TGetRec* Record, Delivery Deliver, Ended OnEnded, TParserPriority Priority,
            bool ReportDbLinks);
    ~TParser() override;

    // Link acceptance: adds the record under its key unless the project's queue is stopping or
    // the key was seen (Force passes both tests); otherwise the URL goes to the known links and
    // the record is freed (Rec := null). A record added stays the parser's until the next call:
    // that call may hand it over (HandPartIfFull).
    static void AddLink(TParser* Parser, TGetRec*& Rec, bool Force);
    // A record's levels left decide something on this parser's page (a page with no levels
    // left finds a link): the links its project kept aside are taken with the page's links.
    static void LevelsDecide(TParser* Parser, TDClass& Project);
    static void AddLinkForDatabase(TParser* Parser, const TGetRec& Rec);
    static void SetStatusMessage(TParser* Parser, const std::string& Text, bool HoldUntilEnd);
    static void PostStatusMessage(TParser* Parser);
    static void PostLimitMessage(TParser* Parser);

    // Set (under the parse lock) by the backlog to stop the hand-over.
    void RequestStop() { stopRequested_.store(true, std::memory_order_release); }
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }

    // The record of a parser that has not started (read by the backlog under the parse lock).
    const TGetRec* Record() const { return record_; }
    // Gives the record back (a parser that never ran); the parser then holds none.
    TGetRec* TakeRecord() {
        TGetRec* R = record_;
        record_ = nullptr;
        return R;
    }

    // Told (on the parser's thread) when the parse begins and ends a wait that uses no processor
    // and holds no page: for the store to put the written page in place, or for room in the
    // parsers' text budget before a large page is read; set before Start.
    using StoreWait = std::function<void(bool Waiting)>;
    void SetStoreWait(StoreWait OnWait) { onStoreWait_ = std::move(OnWait); }
    // Tells the owner that the parse begins (true) or ends (false) such a wait.
    void NoteIdleWait(bool Waiting) {
        if (onStoreWait_) onStoreWait_(Waiting);
    }
    // Where the page's found links go once the page's text has been walked, while the written
    // page is still flushed and put in place: a pack without the record, called on the parser
    // thread before the record's own delivery. The next pages of a crawl need only the links;
    // the record follows once its page is in place. Unset (or when a found link names the
    // page's own file, whose look at the disk must see the page in place), the links go with
    // the record. Set before Start.
    void SetLinksAhead(Delivery Deliver) { deliverLinks_ = std::move(Deliver); }
    // Found links of a page handed over in one part there while the page is still walked. A
    // page of more links than this (an index of a large site) starts its first downloads long
    // before its walk ends, and its parser's heap holds a part's records rather than the whole
    // page's. Each part is put in key order on its own.
    static constexpr std::size_t kLinksPerPart = 1024;
    // Told on the parser thread once the page's text has been walked and before its file is made
    // and written: the found links go ahead now (see SetLinksAhead).
    void PageWalked();

    // Told when the parse's complete page begins (true) and ends (false) a wait for its commit
    // that holds no thread. With it set, the page is handed to the store without waiting, the
    // parser's thread goes back to the pool, and the rest of the parse (the record's hand-back)
    // runs on a pooled thread once the store has put the page in place; false comes from there.
    // Set before Start.
    using CommitPending = std::function<void(bool Pending)>;
    void SetCommitPending(CommitPending OnPending) { onCommitPending_ = std::move(OnPending); }
    // Keeps Owner alive as long as the parser lives: what its callbacks point at without
    // holding it themselves (every callback runs while the parser lives). Set before Start.
    void KeepAlive(std::shared_ptr<const void> Owner) { keepAlive_ = std::move(Owner); }

    const std::string& DisplayText() const { return displayText_; }
    std::uint64_t ProjectSerial() const { return projectSerial_; }

    // The found links of the current parse (parser thread only).
    std::vector<TFoundLink>& FoundLinks() { return foundLinks_; }
    std::string& StateText() { return stateText_; }

    // The examination of found links with existing local copies (existing_files.cpp).
    void HandleExistingFiles();

protected:
    void Execute() override;

private:
    // The notice of the store's waits (SetStoreWaitNotice) for one thread of this parse: the
    // found links go ahead when the first wait begins.
    struct WaitNoticeScope {
        explicit WaitNoticeScope(TParser& Parser);
        ~WaitNoticeScope();
        WaitNoticeScope(const WaitNoticeScope&) = delete;
        WaitNoticeScope& operator=(const WaitNoticeScope&) = delete;
        bool set;
    };
    friend class TParseAfterCommit;

    void FinishFile();
    // The end of a parse whose page was committed without waiting, after the store's report:
    // on a pooled thread, or on the parser's own when the report came first.
    void EndPageCommit();
    void FinishAfterCommit();
    // Packs the record with its found links and hands it back; Notice is let go on the way.
    void HandOver(std::optional<WaitNoticeScope>& Notice);
    // The found links made ready to hand over: the links the project kept aside join them, they
    // are put in key order, the existing local copies are examined and, once a stop was asked
    // for, the records are freed.
    void SettleFoundLinks();
    // Hands the found links over ahead of the record (see SetLinksAhead), once per page; true
    // when they went.
    bool HandLinksAhead();
    // While a page with many links is walked, hands each kLinksPerPart of them over ahead of the
    // rest (see SetLinksAhead), unless a found link names the page's own file. Called as the
    // next link comes: a record the walk was given back by AddLink stays the parser's until the
    // walk hands in another.
    void HandPartIfFull();
    // Settles the found links and hands them over ahead of the record; true when they went.
    bool DeliverFoundLinksAhead();
    // True when a found link's local file is the page's own target.
    bool LinkNamesOwnFile() const;
    void ReportError(int N, const std::string& What, int StageNo);
    bool HasKey(const std::string& Key);

    // Declared first, so it goes after the callbacks that point at it.
    std::shared_ptr<const void> keepAlive_;
    TGetRec* record_ = nullptr;
    Delivery deliver_;
    Delivery deliverLinks_;
    bool linksAheadTried_ = false;
    bool partsRefused_ = false;  // a found link names the page's own file: no more parts
    bool aheadFailed_ =
        false;  // settling the links ahead threw: they go with the record as they are
    Ended onEnded_;
    StoreWait onStoreWait_;
    CommitPending onCommitPending_;
    // A page committed without waiting: the parse's part that follows the store's report, and
    // the meeting of the two ends that must both have come before the parse goes on (the
    // store's report, the end of the parser's thread), shared with the report so that a report
    // that comes after all never finds a parser gone.
    struct TCommitEnds {
        TParser* Parser = nullptr;
        std::atomic<int> Left{2};
        StoreResult Result;  // written before the report's end is counted
        // Counts one end; true for the last.
        bool Ended() { return Left.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    };
    std::unique_ptr<TPageCommitLater> commitLater_;
    std::shared_ptr<TCommitEnds> commitEnds_;
    // The page's own output as it went to the store (empty target: none did).
    std::string handedTarget_;
    std::int64_t handedSize_ = -1;
    // The size of the saved file Name: the handed output's when that took Name, else a look.
    std::int64_t SavedSize(const std::string& Name) const;
    TParserPriority priority_;
    bool reportDbLinks_;
    std::string statusText_;
    bool limitReached_ = false;
    std::vector<TFoundLink> foundLinks_;
    // Links the project had kept aside, handed to this page when levels decided something;
    // they join foundLinks_ at the hand-over, so the page's own links never meet them in
    // HasKey (a page link found with more levels than a kept one is still taken).
    std::vector<TFoundLink> retakes_;
    // The found links by key, once a page has more than a few: positions in foundLinks_ (which
    // holds the keys), hashed and compared through the list, so that a page of many links costs
    // one look-up per link instead of a walk over all links taken before it. kProbe stands for
    // the key being looked up.
    static constexpr std::size_t kProbe = ~std::size_t(0);
    std::string_view KeyAt(std::size_t I) const {
        return I == kProbe ? probe_ : foundLinks_[I].Key;
    }
    struct TKeyHash {
        const TParser* P;
        std::size_t operator()(std::size_t I) const {
            return std::hash<std::string_view>{}(P->KeyAt(I));
        }
    };
    struct TKeyEqual {
        const TParser* P;
        bool operator()(std::size_t A, std::size_t B) const { return P->KeyAt(A) == P->KeyAt(B); }
    };
    std::unordered_set<std::size_t, TKeyHash, TKeyEqual> keyIndex_{0, TKeyHash{this},
                                                                   TKeyEqual{this}};
    std::size_t indexedLinks_ = 0;
    std::string_view probe_;
    std::vector<std::pair<std::string, std::int32_t>> dbLinks_, knownLinks_;
    // The keys the project answered as known on this page, with the most levels they were
    // offered with. A known link's levels only grow or are cleared, so the same key offered
    // again with no more levels is known again without asking the project (which works out the
    // key's visited form and digest each time). At most kKnownKeys keys.
    static constexpr std::size_t kKnownKeys = 4096;
    std::unordered_map<std::string, std::int32_t> knownKeys_;
    std::atomic<bool> stopRequested_{false};
    std::uint64_t projectSerial_ = 0;
    std::string displayText_;
    std::string stateText_;
    std::string url_;
    int stage_ = 0;
    std::unique_ptr<TDBURLs2> urlDb_;
};

// Key of a found link: the URL, or URL + "?" + the POST data without ASP.NET state fields; a body
// that holds a password is replaced by a keyed digest valid for this process only.
std::string FoundLinkKey(const TGetRec& Rec);
// POST data without the "__VIEWSTATE", "__EVENTVALIDATION" and "__VIEWSTATEGENERATOR" fields.
std::string StripAspNetStateFields(std::string_view PostData);

}  // namespace tw
