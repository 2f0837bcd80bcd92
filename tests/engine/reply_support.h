// Fixture of the reply tests: a project with a queue manager, a scripted client driver that
// keeps the messages of failed transfers, scripted reply facts, and a parse backlog that holds
// the records handed to it (so the parse-pending balance can be checked after every scenario).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/completion.h"
#include "engine/reply_callbacks.h"
#include "engine/reply_common.h"
#include "queue_support.h"

namespace h19test {

using namespace tw;

struct MsgDriver : h18test::ScriptedDriver {
    std::vector<std::string> Messages;
    void Fail(THTTPClient& C, const std::string& Text) override {
        Messages.push_back(Text);
        h18test::ScriptedDriver::Fail(C, Text);
    }
};

class ReplyFixture : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        Msgs = std::make_shared<MsgDriver>();
        SetClientDriver(Msgs);
        MakeManager(1);
        Manager->OnLog = [this](THTTPClient*, const std::string& Text, int, int) {
            Log.push_back(Text);
        };
        Manager->OnFileSaved = [this](TGetRec& R, std::int64_t Size) {
            Saved.emplace_back(R.FName, Size);
        };
        UpdateOptions(
            [this](ProgramOptions& O) { O.TempDirectory = h18test::Internal(Temp.path()) + "\\"; });
        SetReplyFactsSource([this](const THTTPClient&) { return Facts; });
        TReplyHooks H;
        H.ParseBacklog = [this](TGetRec& R) { Parsing.push_back(&R); };
        SetReplyHooks(H);
        InstallRecordReplyHandlers();
        Project->URL = "http://a.example/";
        Project->Running = true;
        for (auto& G : Project->FT) G = TFTRec{};
    }
    void TearDown() override {
        for (TGetRec* R : Parsing) {
            Project->DecParsePending(1);
            ReleaseGetRec(R);
        }
        Parsing.clear();
        SetReplyFactsSource(nullptr);
        SetReplyHooks({});
        SetRecordReplyHandlers({});
        QueueFixture::TearDown();
    }

    // A queued record bound to client 0, as the request leaves it.
    TGetRec* Bound(const std::string& Url) {
        TGetRec* R = NewRec(Url);
        R->Img = true;
        R->Retries = 1;
        TQueue* Q = Manager->GetProjectQueue(*Project);
        // Nothing is handed out again by itself: the tests look at where records went.
        Q->Paused = true;
        TGetRec* Keep = R;
        Q->Enqueue(R, false, false, false);
        THTTPClient& C = Client();
        Keep->Busy = true;
        Keep->Client = &C;
        C.SetBusy(true);
        C.OwnerRecord = Keep;
        C.OnDone = [Keep](THTTPClient* S, TDoneCode Code, std::intptr_t) {
            RecordOnDone(*Keep, S, Code);
        };
        return Keep;
    }
    THTTPClient& Client() { return *Manager->Clients[0]; }

    // Header, the blocks (until the transfer ends), then the done kind when it is still running.
    void Transfer(TGetRec* R, const std::vector<std::string>& Blocks,
                  TDoneCode Kind = TDoneCode::Complete) {
        THTTPClient& C = Client();
        const std::size_t Before = Msgs->Failed.size() + Msgs->Disconnected.size();
        auto Ended = [&] { return Msgs->Failed.size() + Msgs->Disconnected.size() != Before; };
        bool Stop = false;
        RecordOnHeader(*R, C, Stop);
        if (Ended()) return;
        for (const auto& B : Blocks) {
            RecordOnFirstData(*R, C, B.data(), Stop, std::int64_t(B.size()));
            if (Ended() || Stop) return;
        }
        if (C.OnDone) {
            auto Done = C.OnDone;
            Done(&C, Kind, 0);
        }
    }
    // The parse-pending count is what the parse backlog holds.
    void ExpectBalanced() {
        EXPECT_EQ(Project->ParsePendingCount.load(), std::int32_t(Parsing.size()));
    }
    bool InQueue(TGetRec* R) {
        if (!Project->Queue) return false;
        for (TGetRec* A : Project->Queue->Active)
            if (A == R) return true;
        return false;
    }
    std::string Html(std::string_view Type = "text/html") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(Type) + "\r\n\r\n";
    }

    twtest::TempDir Temp;
    std::shared_ptr<MsgDriver> Msgs;
    TReplyFacts Facts;
    std::vector<std::string> Log;
    std::vector<std::pair<std::string, std::int64_t>> Saved;
    std::vector<TGetRec*> Parsing;
};

}  // namespace h19test
