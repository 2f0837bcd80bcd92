// The credentials queue.
#include "engine/credentials_queue.h"

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/strsearch.h"
#include "store/project.h"

namespace tw {

namespace {
// Empty until AskPassword first runs. No lock guards it or the queue behind it, so every use has
// to stay on one thread.
std::unique_ptr<TAskPassword> gAsk;
}

TAskPassword& AskPassword() {
    if (!gAsk) gAsk = std::make_unique<TAskPassword>();
    return *gAsk;
}

// A later AskPassword call makes a fresh queue whose OnAsk is unset, so Enqueue returns false
// until a prompt is installed again.
void FreeAskPassword() { gAsk.reset(); }

TAskPassword::~TAskPassword() {
    for (TGetRec* R : Waiting) ReleaseGetRec(R);
    Waiting.clear();
}

bool TAskPassword::Enqueue(TGetRec* Rec) {
    if (!Rec || !OnAsk) return false;
    Waiting.push_back(Rec);
    return true;
}

// Takes the front record out of Waiting before prompting, so the loops below meet only the other
// records. Asking stays true until the answer is dealt with, which turns a nested call from inside
// the prompt into a no-op.
void TAskPassword::AskNext() {
    if (Asking || Waiting.empty() || !OnAsk) return;
    TGetRec* Rec = Waiting.front();
    Waiting.pop_front();
    Asking = true;
    const std::string Realm = Rec->HasWork() ? Rec->Ext().AskRealm : std::string();
    std::string Answer;
    OnAsk(*Rec, Answer, Realm);
    TDClass* P = Rec->Project;
    TQueueManager* M = QueueManager();
    // Without a queue manager nobody would take the record over, so it is freed here.
    auto Requeue = [&](TGetRec* R) {
        if (M)
            M->Requeue(R, false, true, true);
        else
            ReleaseGetRec(R);
    };
    if (!Answer.empty()) {
        // The stored answer carries the scheme as a prefix: for realm "NTLM" in any letter case,
        // "bob:pw" becomes "\\ntlm\bob:pw". This comes before the answer is copied to the record,
        // to RealmAnswers and to the other parked records.
        if (LowerAscii(Realm) == "ntlm") Answer = "\\\\ntlm\\" + Answer;
        Rec->URLPsw = Answer;
        if (P) P->RealmAnswers.Add(Realm + "=" + Answer);
        for (auto It = Waiting.begin(); It != Waiting.end();) {
            TGetRec* R = *It;
            if (R->Project == P && R->HasWork() && R->Ext().AskRealm == Realm) {
                R->URLPsw = Answer;
                // The record leaves the deque before Requeue gives it away, and erase supplies the
                // next valid iterator.
                It = Waiting.erase(It);
                Requeue(R);
            } else {
                ++It;
            }
        }
        Requeue(Rec);
    } else {
        for (auto It = Waiting.begin(); It != Waiting.end();) {
            TGetRec* R = *It;
            if (R->Project == P && R->HasWork() && R->Ext().AskRealm == Realm) {
                It = Waiting.erase(It);
                if (P) ++P->S400;
                ReleaseGetRec(R);
            } else {
                ++It;
            }
        }
        if (P) {
            ++P->S400;
            // S400 is raised first, so the count is complete if this was the last open record and
            // the run ends here.
            if (P->QueuedCount.load() == 0 && P->ParsePendingCount.load() == 0) P->FinishRun();
        }
        ReleaseGetRec(Rec);
    }
    Asking = false;
}

std::int32_t TAskPassword::DropProject(TDClass* Project) {
    std::int32_t N = 0;
    for (auto It = Waiting.begin(); It != Waiting.end();) {
        TGetRec* R = *It;
        if (!Project || R->Project == Project) {
            It = Waiting.erase(It);
            // Counted before the release, because R may not be read afterwards.
            if (R->Project) ++R->Project->SAbr;
            ReleaseGetRec(R);
            ++N;
        } else {
            ++It;
        }
    }
    return N;
}

void AddCredentialsQueueHooks(TQueueManagerHooks& Hooks) {
    Hooks.DropCredentialsWaiting = [](TDClass* Project) {
        return AskPassword().DropProject(Project);
    };
}

}  // namespace tw
