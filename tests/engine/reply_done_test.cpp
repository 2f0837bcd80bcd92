// The done handling: the status table, retries, the failure path, the completeness check,
// redirects, unchanged files and credentials requests. After every scenario the project's
// parse-pending count equals what the parse backlog holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/credentials_queue.h"
#include "foundation/file_util.h"
#include "reply_support.h"
#include "store/descr_file.h"
#include "store/local_path.h"

using namespace tw;
using namespace h19test;

namespace {

enum class Where { Finished, Requeued, InQueue, Parsing, Parked };

struct StatusCase {
    const char* Name;
    int Status;
    TDoneCode Kind;
    int Retries;
    int Proxy;
    std::string Url;
    Where Goes;
    int S400, SErr, SAbr;
    int RetriesAfter;
};

class Done : public ReplyFixture {
protected:
    Where WhereIs(TGetRec* R, std::size_t ParsingBefore) {
        if (Parsing.size() > ParsingBefore) return Where::Parsing;
        if (AskPassword().WaitingCount() > 0) return Where::Parked;
        if (InQueue(R)) return R->Busy ? Where::InQueue : Where::InQueue;
        return Where::Finished;
    }
};

TEST_F(Done, StatusTable) {
    const std::vector<StatusCase> Cases = {
        {"400 direct", 400, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x",
         Where::Finished, 1, 0, 0, 3},
        {"400 proxy retried", 400, TDoneCode::Complete, 3, PROXY_HTTP, "http://a.example/x",
         Where::InQueue, 0, 0, 0, 2},
        {"400 proxy last", 400, TDoneCode::Complete, 1, PROXY_HTTP, "http://a.example/x",
         Where::Finished, 1, 0, 0, 1},
        {"401 no login", 401, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x",
         Where::Finished, 1, 0, 0, 3},
        {"402", 402, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished, 1,
         0, 0, 3},
        {"403 rtsp retried", 403, TDoneCode::Complete, 3, PROXY_NONE, "rtsp://a.example/x",
         Where::InQueue, 0, 0, 0, 2},
        {"403 http", 403, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished,
         1, 0, 0, 3},
        {"404", 404, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished, 1,
         0, 0, 3},
        {"410", 410, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished, 1,
         0, 0, 3},
        {"500 direct", 500, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x",
         Where::Finished, 1, 0, 0, 3},
        {"500 proxy", 500, TDoneCode::Complete, 3, PROXY_HTTP, "http://a.example/x", Where::InQueue,
         0, 0, 0, 2},
        {"503 direct retried", 503, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x",
         Where::InQueue, 0, 0, 0, 2},
        {"503 last", 503, TDoneCode::Complete, 1, PROXY_NONE, "http://a.example/x", Where::Finished,
         1, 0, 0, 1},
        {"503 never runs out", 503, TDoneCode::Complete, 0, PROXY_NONE, "http://a.example/x",
         Where::InQueue, 0, 0, 0, 0},
        {"100", 100, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished, 0,
         0, 0, 3},
        {"204", 204, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished, 0,
         0, 0, 3},
        {"600", 600, TDoneCode::Complete, 3, PROXY_NONE, "http://a.example/x", Where::Finished, 0,
         0, 0, 3},
        {"305 unknown proxy", 305, TDoneCode::Complete, 3, PROXY_NONE, "rtsp://a.example/x",
         Where::Finished, 0, 0, 0, 3},
        {"no connection retried", 0, TDoneCode::NoConnection, 3, PROXY_NONE, "http://a.example/x",
         Where::InQueue, 0, 0, 0, 2},
        // The client may still hold the status of its previous transfer: not a reply.
        {"no connection, earlier status", 200, TDoneCode::NoConnection, 1, PROXY_NONE,
         "http://a.example/x", Where::Finished, 0, 1, 0, 1},
        {"no connection last", 0, TDoneCode::NoConnection, 1, PROXY_NONE, "http://a.example/x",
         Where::Finished, 0, 1, 0, 1},
        {"failed by a filter", 200, TDoneCode::Failed, 3, PROXY_NONE, "http://a.example/x",
         Where::Finished, 0, 0, 1, 3},
        {"client size limit", 200, TDoneCode::SizeLimit, 3, PROXY_NONE, "http://a.example/x",
         Where::Finished, 0, 1, 0, 3},
        {"aborted", 200, TDoneCode::Aborted, 3, PROXY_NONE, "http://a.example/x", Where::InQueue, 0,
         0, 0, 3},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Project->S400 = Project->SErr = Project->SAbr = 0;
        TGetRec* R = Bound(C.Url);
        R->Retries = C.Retries;
        Client().ProxyKind = C.Proxy;
        Facts = {};
        Facts.Status = C.Status;
        Facts.Header = "HTTP/1.1 " + std::to_string(C.Status) +
                       " X\r\nLocation: rtsp://p.example:554/\r\n\r\n";
        Facts.Complete = C.Kind == TDoneCode::Complete;
        Facts.HeaderReceived = C.Kind != TDoneCode::NoConnection;
        const std::size_t Before = Parsing.size();
        Client().OnDone(&Client(), C.Kind, 0);
        EXPECT_EQ(WhereIs(R, Before), C.Goes);
        EXPECT_EQ(Project->S400, C.S400);
        EXPECT_EQ(Project->SErr, C.SErr);
        EXPECT_EQ(Project->SAbr, C.SAbr);
        ExpectBalanced();
        if (C.Goes == Where::InQueue) {
            EXPECT_FALSE(R->Busy);
            EXPECT_EQ(R->Retries, C.RetriesAfter);
            Project->Queue->RemoveFinished(R);
            ReleaseGetRec(R);
        }
        EXPECT_EQ(Project->QueuedCount.load(), 0);
    }
}

TEST_F(Done, NotFoundCountsAFailedAndLoadedFile) {
    Bound("http://a.example/gone");
    Facts.Status = 404;
    Facts.Header = "HTTP/1.1 404 Not Found\r\n\r\n";
    Facts.Complete = true;
    Client().OnDone(&Client(), TDoneCode::Complete, 0);
    EXPECT_EQ(Project->FailedCount.load() + Project->LFiles.load(), 2);
    ExpectBalanced();
}

TEST_F(Done, ErrorPageKeptAsPageUnlessMarked) {
    struct Case {
        bool IgnoreErrors;
        std::string Body;
        bool StoredAsPage;
    };
    const std::string Big = "<html><body>" + std::string(5000, 'x') + "</body></html>";
    const std::vector<Case> Cases = {
        {true, Big, true},
        {false, Big, false},
        {true, "<html><body><h1>>404 Not found</h1>" + std::string(5000, 'x') + "</body></html>",
         false},
    };
    for (const auto& C : Cases) {
        Project->S200 = Project->S400 = 0;
        Project->IgnoreErrors = C.IgnoreErrors;
        TGetRec* R = Bound("http://a.example/err.htm");
        Facts = {};
        Facts.Status = 404;
        Facts.Header = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n";
        Facts.Complete = true;
        Facts.ContentLength = std::int64_t(C.Body.size());
        Transfer(R, {C.Body}, TDoneCode::Complete);
        EXPECT_EQ(Project->S200, C.StoredAsPage ? 1 : 0);
        EXPECT_EQ(Project->S400, C.StoredAsPage ? 0 : 1);
        ExpectBalanced();
    }
}

TEST_F(Done, IncompletePageIsFetchedAgainThenAcceptedWithTheSameTail) {
    const std::string Cut = "<html><body>" + std::string(3000, 'y');
    TGetRec* R = Bound("http://a.example/cut.htm");
    R->Retries = 3;
    Facts.Status = 200;
    Facts.Header = Html();
    Transfer(R, {Cut}, TDoneCode::Closed);
    EXPECT_TRUE(InQueue(R));
    EXPECT_EQ(R->Retries, 2);
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), kMsgProbablyIncomplete);
    ExpectBalanced();
    // The second attempt ends the same way: accepted.
    R->Busy = true;
    R->Client = &Client();
    Client().SetBusy(true);
    Client().OnDone = [R](THTTPClient* S, TDoneCode Code, std::intptr_t) {
        RecordOnDone(*R, S, Code);
    };
    Transfer(R, {Cut}, TDoneCode::Closed);
    EXPECT_EQ(Project->S200, 1);
    ExpectBalanced();
}

TEST_F(Done, PartialContentCountsAsOk) {
    TGetRec* R = Bound("http://a.example/p.bin");
    Facts.Status = 206;
    Facts.Header = Html("application/octet-stream");
    Facts.Complete = true;
    Transfer(R, {"abc"}, TDoneCode::Complete);
    EXPECT_EQ(Project->S200, 1);
    EXPECT_EQ(Project->SLast, 200);
    ExpectBalanced();
}

TEST_F(Done, UseProxyOnlyForAConfiguredProxy) {
    Project->ProxyList.Add("rtsp-proxy:554");
    TGetRec* R = Bound("rtsp://a.example/s");
    R->Retries = 3;
    Facts.Status = 305;
    Facts.Header = "RTSP/1.0 305 Use Proxy\r\nLocation: rtsp://rtsp-proxy:554/\r\n\r\n";
    Facts.Complete = true;
    Client().OnDone(&Client(), TDoneCode::Complete, 0);
    EXPECT_TRUE(InQueue(R));
    EXPECT_EQ(R->RTSPProxy, "5,rtsp-proxy:554");
    ExpectBalanced();
}

// ---- Redirects ------------------------------------------------------------------------------

class Redirects : public ReplyFixture {
protected:
    void Redirect(TGetRec* R, const std::string& Location, int Status = 302) {
        R->Busy = true;
        R->Client = &Client();
        Client().SetBusy(true);
        Client().OnDone = [R](THTTPClient* S, TDoneCode Code, std::intptr_t) {
            RecordOnDone(*R, S, Code);
        };
        Facts = {};
        Facts.Status = Status;
        Facts.Header =
            "HTTP/1.1 " + std::to_string(Status) + " Found\r\nLocation: " + Location + "\r\n\r\n";
        Facts.Complete = true;
        Client().OnDone(&Client(), TDoneCode::Complete, 0);
    }
};

TEST_F(Redirects, RelativeAndAbsoluteLocations) {
    const std::vector<std::pair<std::string, std::string>> Table = {
        {"/b/c.htm", "http://a.example/b/c.htm"},
        {"d.htm", "http://a.example/dir/d.htm"},
        {"../up.htm", "http://a.example/up.htm"},
        {"https://other.example/x", "https://other.example/x"},
        {"?q=1", "http://a.example/dir/page.htm?q=1"},
    };
    for (const auto& [Loc, Want] : Table)
        EXPECT_EQ(ResolveLocation("http://a.example/dir/page.htm", Loc), Want) << Loc;
}

TEST_F(Redirects, FollowedRedirectKeepsItsPlaceWithTheNewUrl) {
    TGetRec* R = Bound("http://a.example/old.htm");
    const std::string OldName = R->FName;
    Redirect(R, "/new.htm");
    ASSERT_TRUE(InQueue(R));
    EXPECT_EQ(R->URL, "http://a.example/new.htm");
    EXPECT_EQ(R->MovedFrom, OldName);
    EXPECT_EQ(R->MovedTo, R->FName);
    EXPECT_EQ(R->RedirectCount, 1);
    EXPECT_EQ(R->Ext().FirstUrl, "http://a.example/old.htm");
    ExpectBalanced();
}

TEST_F(Redirects, EighthRedirectDropsTheRecord) {
    TGetRec* R = Bound("http://a.example/r0");
    for (int I = 1; I <= 7; ++I) {
        Redirect(R, "/r" + std::to_string(I));
        ASSERT_TRUE(InQueue(R)) << I;
    }
    Redirect(R, "/r8");
    EXPECT_FALSE(InQueue(R));
    EXPECT_EQ(Project->QueuedCount.load(), 0);
    ExpectBalanced();
}

TEST_F(Redirects, MailtoIsCollectedAndTheRecordEnds) {
    Project->Emails = std::make_unique<TStringList>();
    TGetRec* R = Bound("http://a.example/contact");
    Redirect(R, "mailto:me@a.example");
    EXPECT_FALSE(InQueue(R));
    ASSERT_EQ(Project->Emails->Count(), 1);
    EXPECT_EQ((*Project->Emails)[0], "me@a.example");
    ExpectBalanced();
}

TEST_F(Redirects, SlashAddedClearsMovedFrom) {
    TGetRec* R = Bound("http://a.example/dir");
    Redirect(R, "http://a.example/dir/");
    ASSERT_TRUE(InQueue(R));
    EXPECT_TRUE(R->MovedFrom.empty());
    ExpectBalanced();
}

TEST_F(Redirects, PageSavedThroughTheBrowserIsRefusedWithCode14) {
    Project->SavedPageKeys.Add(MakeShortHash("http://a.example/saved.htm"));
    TGetRec* R = Bound("http://a.example/x");
    Redirect(R, "/saved.htm");
    EXPECT_FALSE(InQueue(R));
    ExpectBalanced();
}

TEST_F(Redirects, CredentialsDoNotFollowToAnotherOrigin) {
    struct Case {
        std::string Location;
        std::string Psw;
    };
    const std::vector<Case> Cases = {
        {"http://a.example/same", "u:p"},
        {"http://b.example/other", ""},
        {"https://a.example/tls", ""},
        {"http://a.example:8080/port", ""},
        {"http://own:cred@b.example/x", "own:cred"},
    };
    for (const auto& C : Cases) {
        TGetRec* R = Bound("http://a.example/start");
        R->URLPsw = "u:p";
        Redirect(R, C.Location);
        ASSERT_TRUE(InQueue(R)) << C.Location;
        EXPECT_EQ(R->URLPsw, C.Psw) << C.Location;
        Project->Queue->RemoveFinished(R);
        ReleaseGetRec(R);
    }
    ExpectBalanced();
}

// A redirect counts as found on the page that redirected: a server on this machine may move a
// page within itself, a remote server may not send the crawl to this machine.
TEST_F(Redirects, OnlyAPageOnThisMachineMayRedirectToIt) {
    struct Case {
        std::string From, Location;
        bool Followed;
    };
    const std::vector<Case> Cases = {
        {"http://127.0.0.1:8080/start", "http://127.0.0.1:8080/moved", true},
        {"http://localhost/a", "/b", true},
        {"http://a.example/start", "http://127.0.0.1:8080/admin", false},
        {"http://a.example/start", "http://localhost/", false},
        {"http://a.example/start", "http://[::1]/x", false},
    };
    for (const auto& C : Cases) {
        Project->URL = C.From;
        TGetRec* R = Bound(C.From);
        R->StartingURL = true;
        R->Referer.clear();
        Redirect(R, C.Location);
        EXPECT_EQ(InQueue(R), C.Followed) << C.From << " -> " << C.Location;
        if (InQueue(R)) {
            Project->Queue->RemoveFinished(R);
            ReleaseGetRec(R);
        }
    }
    ExpectBalanced();
}

TEST_F(Redirects, StartingUrlMovedBelowTheProjectUrlBecomesIt) {
    Project->URL = "http://a.example/site";
    TGetRec* R = Bound("http://a.example/site");
    R->StartingURL = true;
    Redirect(R, "http://a.example/site/index.htm");
    EXPECT_EQ(Project->URL, "http://a.example/site/index.htm");
    EXPECT_EQ(Project->PrevURL, "http://a.example/site/index.htm");
    ExpectBalanced();
}

TEST(LoginBody, ValuesArePercentEncoded) {
    EXPECT_EQ(LoginBody("a b&c", "p=w%d"),
              "CPUserGroup=&user=a%20b%26c&pwd=p%3Dw%25d&action=Login");
}

// ---- Not modified -------------------------------------------------------------------------------

TEST_F(Done, NotModifiedWithoutTransferCountsAndReparsesThePrimary) {
    SaveStrToFile(Project->DownloadDir + "f1.htm", "<html></html>");
    TGetRec* R = Bound("http://a.example/f1.htm");
    SaveStrToFile(R->FName + ".primary", "<html></html>");
    R->Client = nullptr;
    R->Status = 304;
    RecordOnDone(*R, nullptr, TDoneCode::Complete);
    EXPECT_EQ(Project->S304, 1);
    EXPECT_EQ(Project->UnchangedCount.load(), 1);
    ASSERT_EQ(Parsing.size(), 1u);
    EXPECT_EQ(Parsing[0]->Ext().ParseSource, R->FName + ".primary");
    EXPECT_TRUE(R->Writable);
    ExpectBalanced();
}

TEST_F(Done, NotModifiedUnparsableFileIsFinished) {
    TGetRec* R = Bound("http://a.example/img.png");
    R->Client = nullptr;
    R->Status = 304;
    R->MIMEType = "image/png";
    RecordOnDone(*R, nullptr, TDoneCode::Complete);
    EXPECT_EQ(Project->S304, 1);
    EXPECT_TRUE(Parsing.empty());
    ExpectBalanced();
}

// ---- Credentials ------------------------------------------------------------------------------

class Credentials : public ReplyFixture {
protected:
    void TearDown() override {
        AskPassword().OnAsk = nullptr;
        AskPassword().DropProject(nullptr);
        ReplyFixture::TearDown();
    }
    TGetRec* Ask401(const std::string& Url, const std::string& Realm) {
        TGetRec* R = Bound(Url);
        Facts = {};
        Facts.Status = 401;
        Facts.Header =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" + Realm + "\"\r\n\r\n";
        Facts.Complete = true;
        Client().OnDone(&Client(), TDoneCode::Complete, 0);
        return R;
    }
};

TEST_F(Credentials, OneAnswerReleasesEveryRecordOfTheRealm) {
    Project->pswMethod = 1;
    int Asked = 0;
    AskPassword().OnAsk = [&](TGetRec&, std::string& Answer, const std::string& Realm) {
        ++Asked;
        if (Realm == "A") Answer = "u:p";
    };
    TGetRec* A1 = Ask401("http://a.example/1", "A");
    TGetRec* B1 = Ask401("http://a.example/2", "B");
    TGetRec* A2 = Ask401("http://a.example/3", "A");
    TGetRec* A3 = Ask401("http://a.example/4", "A");
    EXPECT_EQ(AskPassword().WaitingCount(), 4u);
    ExpectBalanced();
    AskPassword().AskNext();
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(AskPassword().WaitingCount(), 1u);
    for (TGetRec* R : {A1, A2, A3}) {
        EXPECT_TRUE(InQueue(R));
        EXPECT_EQ(R->URLPsw, "u:p");
    }
    EXPECT_FALSE(InQueue(B1));
    EXPECT_EQ(Project->RealmAnswers.Count(), 1);
    // Realm B is declined: counted once.
    AskPassword().AskNext();
    EXPECT_EQ(Project->S400, 1);
    EXPECT_EQ(AskPassword().WaitingCount(), 0u);
    ExpectBalanced();
}

TEST_F(Credentials, WithoutAPromptTheRecordFails) {
    Project->pswMethod = 1;
    Ask401("http://a.example/1", "A");
    EXPECT_EQ(AskPassword().WaitingCount(), 0u);
    EXPECT_EQ(Project->S400, 1);
    ExpectBalanced();
}

TEST_F(Credentials, TheSameFailedAnswerIsNotSentAgain) {
    Project->pswMethod = 1;
    Project->RealmAnswers.Add("A=u:p");
    TGetRec* R = Bound("http://a.example/1");
    R->URLPsw = "u:p";
    Facts.Status = 401;
    Facts.Header = "HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"A\"\r\n\r\n";
    Facts.Complete = true;
    Client().OnDone(&Client(), TDoneCode::Complete, 0);
    EXPECT_EQ(Project->S400, 1);
    ExpectBalanced();
}

TEST_F(Credentials, NtlmLoginIsTriedOnce) {
    Project->pswMethod = 0;
    Project->User = "joe";
    Project->Psw = "pw";
    TGetRec* R = Bound("http://a.example/1");
    Facts.Status = 401;
    Facts.Header = "HTTP/1.1 401 X\r\nWWW-Authenticate: NTLM\r\n\r\n";
    Facts.Complete = true;
    Client().OnDone(&Client(), TDoneCode::Complete, 0);
    ASSERT_TRUE(InQueue(R));
    EXPECT_EQ(R->URLPsw, "\\\\ntlm\\joe:pw");
    R->Busy = true;
    R->Client = &Client();
    Client().SetBusy(true);
    Client().OnDone = [R](THTTPClient* S, TDoneCode Code, std::intptr_t) {
        RecordOnDone(*R, S, Code);
    };
    Client().OnDone(&Client(), TDoneCode::Complete, 0);
    EXPECT_FALSE(InQueue(R));
    EXPECT_EQ(Project->S400, 1);
    ExpectBalanced();
}

}  // namespace
