// The done handling of a reply the client says was cut: whatever its bytes look like it is not
// stored, it is retried a bounded number of times and then counted as an error; and a server
// that cannot be reached is retried as boundedly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/completion.h"
#include "foundation/program_options.h"
#include "reply_support.h"

using namespace tw;
using namespace h19test;

namespace {

class CutDone : public ReplyFixture {};

TEST_F(CutDone, CutRepliesAreRetriedThenErrors) {
    // A page that ends in "</html>", as the completeness check wants it.
    const std::string Page = "<html><body>" + std::string(3000, 'y') + "</body></html>";
    struct Case {
        const char* Name;
        TDoneCode Kind;
        std::int64_t Announced;  // 0: none (chunked)
        bool Cut;
        int Retries;
        bool Requeued;           // else finished
        int SErr, SAbr, Stored;  // Stored: S200 afterwards
        int RetriesAfter;
    } Cases[] = {
        {"chunked without its last chunk", TDoneCode::Closed, 0, true, 3, true, 0, 0, 0, 2},
        {"length 1000, fewer bytes", TDoneCode::Closed, 100000, true, 3, true, 0, 0, 0, 2},
        {"stalled chunked body", TDoneCode::Timeout, 0, true, 3, true, 0, 0, 0, 2},
        {"last try", TDoneCode::Closed, 0, true, 1, false, 1, 0, 0, 1},
        // A broken coding is the server's fault, not a filter's: counted with the errors.
        {"broken coding, last try", TDoneCode::Failed, 0, true, 1, false, 1, 0, 0, 1},
        {"broken coding retried", TDoneCode::Failed, 0, true, 3, true, 0, 0, 0, 2},
        // The options' many retries (or none that run out) are bounded for a cut reply.
        {"retries of the options", TDoneCode::Closed, 0, true, 99, true, 0, 0, 0,
         kBrokenTransferRetries},
        {"retries that never run out", TDoneCode::Closed, 0, true, 0, true, 0, 0, 0,
         kBrokenTransferRetries},
        // Neighbours: a whole close-delimited page is stored; a filter's end stays an abort.
        {"close-delimited, whole", TDoneCode::Closed, 0, false, 3, false, 0, 0, 1, 3},
        {"failed by a filter", TDoneCode::Failed, 0, false, 3, false, 0, 1, 0, 3},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Project->S200 = Project->SErr = Project->SAbr = 0;
        const std::size_t ParsingBefore = Parsing.size();
        TGetRec* R = Bound("http://a.example/page.html");
        R->Retries = C.Retries;
        Facts = {};
        Facts.Status = 200;
        Facts.Header = Html();
        Facts.ContentLength = C.Announced;
        Facts.Complete = !C.Cut && C.Kind != TDoneCode::Failed;
        Facts.Cut = C.Cut;
        Transfer(R, {Page}, C.Kind);
        EXPECT_EQ(InQueue(R), C.Requeued);
        EXPECT_EQ(Project->SErr, C.SErr);
        EXPECT_EQ(Project->SAbr, C.SAbr);
        // A stored page goes to the parse backlog.
        EXPECT_EQ(int(Parsing.size() - ParsingBefore), C.Stored);
        ExpectBalanced();
        if (C.Requeued) {
            EXPECT_EQ(R->Retries, C.RetriesAfter);
            Project->Queue->RemoveFinished(R);
            ReleaseGetRec(R);
        }
    }
}

TEST_F(CutDone, UnreachableServersAreRetriedBoundedly) {
    struct Case {
        const char* Name;
        int Retries;
        int RetriesAfter;
    } Cases[] = {
        {"few retries", 2, 1},
        {"retries of the options", 99, kBrokenTransferRetries},
        {"retries that never run out", 0, kBrokenTransferRetries},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TGetRec* R = Bound("http://a.example/x");
        R->Retries = C.Retries;
        Facts = {};
        Facts.HeaderReceived = false;
        Client().OnDone(&Client(), TDoneCode::NoConnection, 0);
        ASSERT_TRUE(InQueue(R));
        EXPECT_EQ(R->Retries, C.RetriesAfter);
        ExpectBalanced();
        Project->Queue->RemoveFinished(R);
        ReleaseGetRec(R);
    }
}

// The options' Retries holds for a server that breaks off, refuses, stays silent or sends no
// reply at all; only its default (as often as it takes) is bounded. A filter's end is no
// failure of the server.
TEST_F(CutDone, TheOptionsRetriesHoldAndTheirDefaultIsBounded) {
    const std::int32_t OptionsBefore = CurrentOptions()->Retries;
    struct Case {
        const char* Name;
        int OptionRetries;
        TDoneCode Kind;
        ClientFailure Failure;
        bool HeaderReceived, Cut;
        int Retries;     // the record's before its end
        bool Requeued;   // else finished
        int RetriesAfter, SErr, SAbr;
    } Cases[] = {
        {"silent server, default retries", kDefaultRetries, TDoneCode::Timeout, ClientFailure::None,
         false, false, kDefaultRetries, true, kBrokenTransferRetries, 0, 0},
        {"silent server, the user's 5", 5, TDoneCode::Timeout, ClientFailure::None, false, false, 5,
         true, 4, 0, 0},
        {"refused, the user's 6", 6, TDoneCode::NoConnection, ClientFailure::ConnectFailedAtOnce,
         false, false, 6, true, 5, 0, 0},
        {"refused, the user's single try", 1, TDoneCode::NoConnection,
         ClientFailure::ConnectFailedAtOnce, false, false, 1, false, 1, 1, 0},
        {"cut reply, the user's 10", 10, TDoneCode::Closed, ClientFailure::None, true, true, 10,
         true, 9, 0, 0},
        {"no status line, default retries", kDefaultRetries, TDoneCode::Failed,
         ClientFailure::ProtocolError, false, false, kDefaultRetries, true, kBrokenTransferRetries,
         0, 0},
        {"no status line, last try", kDefaultRetries, TDoneCode::Failed,
         ClientFailure::ProtocolError, false, false, 1, false, 1, 1, 0},
        {"header over its limit, default retries", kDefaultRetries, TDoneCode::Failed,
         ClientFailure::HeaderTooLarge, false, false, kDefaultRetries, true, kBrokenTransferRetries,
         0, 0},
        {"ended by a filter", kDefaultRetries, TDoneCode::Failed, ClientFailure::None, true, false,
         kDefaultRetries, false, kDefaultRetries, 0, 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        UpdateOptions([&](ProgramOptions& O) { O.Retries = C.OptionRetries; });
        Project->SErr = Project->SAbr = 0;
        TGetRec* R = Bound("http://a.example/x.html");
        R->Retries = C.Retries;
        Facts = {};
        Facts.HeaderReceived = C.HeaderReceived;
        Facts.Cut = C.Cut;
        Facts.Failure = C.Failure;
        if (C.HeaderReceived) {
            Facts.Status = 200;
            Facts.Header = Html();
            Facts.ContentLength = C.Cut ? 5000 : 0;
            Transfer(R, {"<html>"}, C.Kind);
        } else {
            Client().OnDone(&Client(), C.Kind, 0);
        }
        EXPECT_EQ(InQueue(R), C.Requeued);
        EXPECT_EQ(Project->SErr, C.SErr);
        EXPECT_EQ(Project->SAbr, C.SAbr);
        ExpectBalanced();
        if (C.Requeued) {
            EXPECT_EQ(R->Retries, C.RetriesAfter);
            Project->Queue->RemoveFinished(R);
            ReleaseGetRec(R);
        }
    }
    UpdateOptions([&](ProgramOptions& O) { O.Retries = OptionsBefore; });
}

}  // namespace
