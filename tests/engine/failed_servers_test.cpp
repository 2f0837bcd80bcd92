// A server found out of reach in a run (its name does not resolve, nothing listens on its port)
// once one record's tries are spent, or as many tries of its records together, with no answer
// between them: the server's other records fail at once with the same
// reason, counted like any failure, instead of each trying and pausing again; other servers,
// another port of the host, failures through a proxy and the next run are not touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/completion.h"
#include "engine/failure_reason.h"
#include "net/http_client_settings.h"
#include "reply_support.h"

using namespace tw;
using namespace h19test;

namespace {

class FailedServers : public ReplyFixture {
protected:
    void SetUp() override {
        ReplyFixture::SetUp();
        Manager->OnRecordFailed = [this](TGetRec& R, const TFailure& Why) {
            Reported.emplace_back(R.URL, Why.Reason);
        };
        ForgetFailedServers(*Project);
    }
    void TearDown() override {
        ForgetFailedServers(*Project);
        ReplyFixture::TearDown();
    }

    // A transfer of Url that ended without a reply: Failure says why; the record had Tries
    // left before it.
    TGetRec* EndWithoutReply(const std::string& Url, ClientFailure Failure, int Tries,
                             int Proxy = PROXY_NONE) {
        TGetRec* R = Bound(Url);
        R->Retries = Tries;
        Facts = {};
        Facts.HeaderReceived = false;
        Facts.Failure = Failure;
        Client().ProxyKind = Proxy;
        Client().OnDone(&Client(), TDoneCode::NoConnection, 0);
        Client().ProxyKind = PROXY_NONE;
        return R;
    }

    // A record of Url the request step is about to fetch: true when it was failed at once.
    bool FailedBeforeItsTransfer(const std::string& Url) {
        TGetRec* R = Bound(Url);
        if (FailRecordOfFailedServer(*R)) return true;
        Client().SetBusy(false);
        Client().OwnerRecord = nullptr;
        Project->Queue->RemoveFinished(R);
        ReleaseGetRec(R);
        return false;
    }

    std::vector<std::pair<std::string, TFailureReason>> Reported;
};

TEST_F(FailedServers, OneRecordsSpentTriesEndTheServersOtherRecordsAtOnce) {
    // Before any failure every record is fetched.
    EXPECT_FALSE(FailedBeforeItsTransfer("http://gone.example/a.png"));

    // A record with tries left is queued again: one failure alone decides nothing.
    TGetRec* First = EndWithoutReply("http://gone.example/b.png", ClientFailure::HostNotFound, 3);
    EXPECT_TRUE(InQueue(First));
    EXPECT_FALSE(FailedBeforeItsTransfer("http://gone.example/a.png"));
    Project->Queue->RemoveFinished(First);
    ReleaseGetRec(First);

    // Its last try fails: the server is out of reach for the run.
    Project->SErr = 0;
    TGetRec* Last = EndWithoutReply("http://gone.example/c.png", ClientFailure::HostNotFound, 1);
    EXPECT_FALSE(InQueue(Last));
    EXPECT_EQ(Project->SErr, 1);
    ExpectBalanced();

    struct Case {
        const char* Url;
        bool FailedAtOnce;
    } Cases[] = {
        {"http://gone.example/d.png", true},
        {"http://GONE.example/e.png", true},         // host names in any case
        {"http://gone.example/deep/f.html", true},
        {"http://gone.example:8080/g.png", false},   // another port is another server
        {"https://gone.example/h.png", false},       // and another scheme
        {"http://a.example/i.png", false},           // another server of the run
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Url);
        const int ErrorsBefore = Project->SErr;
        const std::size_t ReportedBefore = Reported.size();
        EXPECT_EQ(FailedBeforeItsTransfer(C.Url), C.FailedAtOnce);
        // A record failed at once is counted and reported with the server's reason.
        EXPECT_EQ(Project->SErr - ErrorsBefore, C.FailedAtOnce ? 1 : 0);
        ASSERT_EQ(Reported.size() - ReportedBefore, C.FailedAtOnce ? 1u : 0u);
        if (C.FailedAtOnce) EXPECT_EQ(Reported.back().second, TFailureReason::HostNotFound);
        ExpectBalanced();
    }

    // A record that was waiting to try again gives up at its next failure.
    TGetRec* Waiting = EndWithoutReply("http://gone.example/j.png", ClientFailure::HostNotFound, 3);
    EXPECT_FALSE(InQueue(Waiting));
    ExpectBalanced();

    // The next run of the project tries the server again.
    ForgetFailedServers(*Project);
    EXPECT_FALSE(FailedBeforeItsTransfer("http://gone.example/k.png"));
}

TEST_F(FailedServers, TheServersTriesCountTogetherAcrossItsRecords) {
    // Each step ends one record of a server: without a reply ("fail", three tries left, as
    // records started together have) or with an answer ("answer"). The options leave Retries
    // at its default: three tries.
    struct Step {
        const char* Url;
        bool Answer;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        bool LastEndsAtOnce;  // the last record is not queued again
        bool Marked;          // gone.example's next record fails before its transfer
    } Cases[] = {
        {"three records, one try each", {{"http://gone.example/1", false},
                                         {"http://gone.example/2", false},
                                         {"http://gone.example/3", false}}, true, true},
        {"two tries decide nothing", {{"http://gone.example/1", false},
                                      {"http://gone.example/2", false}}, false, false},
        {"an answer between starts the count again", {{"http://gone.example/1", false},
                                                      {"http://gone.example/2", false},
                                                      {"http://gone.example/3", true},
                                                      {"http://gone.example/4", false},
                                                      {"http://gone.example/5", false}},
         false, false},
        {"another server's failures are its own", {{"http://a.example/1", false},
                                                   {"http://gone.example/2", false},
                                                   {"http://a.example:81/3", false},
                                                   {"http://gone.example/4", false}},
         false, false},
        {"an answer of another server counts for nothing", {{"http://gone.example/1", false},
                                                            {"http://gone.example/2", false},
                                                            {"http://a.example/3", true},
                                                            {"http://gone.example/4", false}},
         true, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ForgetFailedServers(*Project);
        std::vector<TGetRec*> Requeued;
        bool LastQueued = false;
        for (const Step& S : C.Steps) {
            TGetRec* R = nullptr;
            if (S.Answer) {
                R = Bound(S.Url);
                R->Retries = 3;
                Facts = {};
                Facts.Status = 404;
                Facts.Header = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                Facts.Complete = true;
                Transfer(R, {});
                LastQueued = false;
                continue;
            }
            R = EndWithoutReply(S.Url, ClientFailure::HostNotFound, 3);
            LastQueued = InQueue(R);
            if (LastQueued) Requeued.push_back(R);
        }
        EXPECT_EQ(!LastQueued, C.LastEndsAtOnce);
        EXPECT_EQ(FailedBeforeItsTransfer("http://gone.example/next"), C.Marked);
        for (TGetRec* R : Requeued) {
            Project->Queue->RemoveFinished(R);
            ReleaseGetRec(R);
        }
        ExpectBalanced();
    }
}

TEST_F(FailedServers, OnlyFailuresOfTheServerItselfWithoutAProxyCount) {
    struct Case {
        const char* Name;
        ClientFailure Failure;
        int Proxy;
        bool Marks;
    } Cases[] = {
        {"name that does not resolve", ClientFailure::HostNotFound, PROXY_NONE, true},
        // Through a proxy the failure may be the proxy's, and the next proxy may do.
        {"through a proxy", ClientFailure::HostNotFound, PROXY_HTTP, false},
        // A reply that broke off is one file's trouble, not the server's.
        {"broken reply", ClientFailure::ProtocolError, PROXY_NONE, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ForgetFailedServers(*Project);
        TGetRec* R = EndWithoutReply("http://gone.example/x.png", C.Failure, 1, C.Proxy);
        EXPECT_FALSE(InQueue(R));
        EXPECT_EQ(FailedBeforeItsTransfer("http://gone.example/y.png"), C.Marks);
        ExpectBalanced();
    }
}

}  // namespace
