// The mark that a saved page needs no ".primary" companion, set when its parse ends, follows the
// download's own description record however soon it is handed to the store after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store_requests.h"
#include "support/test_support.h"

namespace {

using namespace tw;

class DescrPrimaryMark : public ::testing::Test {
protected:
    void SetUp() override {
        ClearDescrCache();
        Engine().SkipDescr = false;
        std::filesystem::create_directories(Dir.path() / "site");
        Folder = ToInternalSpelling(Dir.path() / "site");
    }
    void TearDown() override { ClearDescrCache(); }
    static TDescr3Rec Rec(const std::string& Name) {
        TDescr3Rec R;
        R.Name = Name;
        R.Modf = "Tue, 14 Nov 2023 22:13:20 GMT";
        R.MIME = "text/html";
        R.NeedPrimary = 0;
        return R;
    }
    // Waits for the record's write, within bounds.
    bool WaitFor(const std::string& Name, TDescr3Rec& Out) {
        for (int I = 0; I < 500; ++I) {
            if (ReadDescr(Folder, Name, Out)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Put(const TDescr3Rec& R) { twtest::StorePutRecord(Folder, R); }
    void Mark(const std::string& Name) { twtest::StoreMarkParsed(Folder, Name); }
    twtest::TempDir Dir;
    std::string Folder;
};

TEST_F(DescrPrimaryMark, ConcurrentWriteAndMarkEndMarked) {
    // The write is handed over and the mark follows at once, as a parse that ends right after
    // the download's record was handed over.
    for (int I = 0; I < 60; ++I) {
        const std::string Name = "page" + std::to_string(I) + ".html";
        Put(Rec(Name));
        if (I % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Mark(Name);
        ASSERT_TRUE(FlushStore(10000));
        TDescr3Rec Got;
        ASSERT_TRUE(WaitFor(Name, Got)) << Name;
        // A later write already on its way cannot undo the mark either.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ClearDescrCache();
        ASSERT_TRUE(ReadDescr(Folder, Name, Got));
        EXPECT_EQ(Got.NeedPrimary, 1) << Name;
        EXPECT_EQ(Got.Modf, "Tue, 14 Nov 2023 22:13:20 GMT") << Name;
    }
}

TEST_F(DescrPrimaryMark, AWrittenRecordIsMarkedAndAMissingOneLeftAlone) {
    TDescr3Rec R = Rec("a.html");
    WriteDescr(Folder, R, false);
    Mark("a.html");
    ASSERT_TRUE(FlushStore(10000));
    TDescr3Rec Got;
    ASSERT_TRUE(ReadDescr(Folder, "a.html", Got));
    EXPECT_EQ(Got.NeedPrimary, 1);
    Mark("none.html");
    ASSERT_TRUE(FlushStore(10000));
    EXPECT_FALSE(ReadDescr(Folder, "none.html", Got));
    // A later download of the same file starts without the mark again.
    TDescr3Rec Again = Rec("a.html");
    WriteDescr(Folder, Again, false);
    ASSERT_TRUE(ReadDescr(Folder, "a.html", Got));
    EXPECT_EQ(Got.NeedPrimary, 0);
}

}  // namespace
