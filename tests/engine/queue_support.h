// Shared fixture of the queue tests: a project in the tree, a private data folder, and a
// scripted client driver that records what the engine asks of the clients.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/request.h"
#include "engine/start_download.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "net/http_client.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"

namespace h18test {

using namespace tw;

// Internal spelling of a path (backslashes).
inline std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

// Scripted clients: Start answers StartResult and is recorded; Fail ends the transfer through
// the client's done callback, as a real client does.
struct ScriptedDriver : TClientDriver {
    bool StartResult = true;
    std::vector<std::string> Started;  // URLs, in start order
    std::vector<THTTPClient*> Failed;
    std::vector<THTTPClient*> Disconnected;
    std::set<const THTTPClient*> WaitingDelay;
    bool Start(THTTPClient& C) override {
        Started.push_back(C.GetURL());
        return StartResult;
    }
    void Fail(THTTPClient& C, const std::string&) override {
        Failed.push_back(&C);
        if (C.OnDone) {
            auto Done = C.OnDone;
            Done(&C, TDoneCode::Failed, 0);
        } else {
            C.SetBusy(false);
        }
    }
    void Disconnect(THTTPClient& C) override {
        Disconnected.push_back(&C);
        if (C.OnDone) {
            auto Done = C.OnDone;
            Done(&C, TDoneCode::Closed, 0);
        }
    }
    bool WaitingStartDelay(const THTTPClient& C) override { return WaitingDelay.count(&C) > 0; }
};

class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        RegisterGetRecStreamClass();
        SetDataDir(Data.str());
        Driver = std::make_shared<ScriptedDriver>();
        SetClientDriver(Driver);
        SetRecordReplyHandlers({});
        SetGet2ThreadStartFails(true);
        Project = AddProject(7);
    }
    void TearDown() override {
        // What a case handed to the store ends before its projects go (a request may still
        // look at its project), not in the next case.
        EXPECT_TRUE(FlushStore(20000));
        Manager.reset();
        twtest::PumpFor(20);
        SetGet2ThreadStartFails(false);
        SetClientDriver(nullptr);
        ResetEngineGlobals();
    }

    TDClass* AddProject(std::int32_t IID) {
        auto Folder = std::make_unique<TDContainer>();
        auto P = std::make_unique<TDClass>();
        P->IID = IID;
        P->Caption = "P" + std::to_string(IID);
        P->DownloadDir = Internal(Download.path()) + "\\";
        TDClass* Raw = P.get();
        Folder->AddChild(std::move(P));
        RootFolders().push_back(std::move(Folder));
        return Raw;
    }

    // A record with a local name (so no normalisation is needed to start it).
    TGetRec* NewRec(const std::string& Url, TDClass* P = nullptr) {
        auto* R = new TGetRec();
        R->URL = Url;
        R->Project = P ? P : Project;
        R->Path = Internal(Download.path());
        R->RFile = "f" + std::to_string(++Serial) + ".htm";
        R->FName = R->Path + "\\" + R->RFile;
        return R;
    }

    void MakeManager(int Clients = 1) { Manager = std::make_unique<TQueueManager>(Clients); }

    twtest::TempDir Data, Download;
    std::shared_ptr<ScriptedDriver> Driver;
    TDClass* Project = nullptr;
    std::unique_ptr<TQueueManager> Manager;
    int Serial = 0;
};

// Gives the file Name the write time Seconds (Unix time).
inline void SetWriteTime(const std::string& Name, std::int64_t Seconds) {
    struct timespec Times[2];
    Times[0].tv_sec = time_t(Seconds);
    Times[0].tv_nsec = 0;
    Times[1] = Times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, tw::ToSystemPath(Name).c_str(), Times, 0), 0);
}

}  // namespace h18test
