// The mark that a saved page needs no ".primary" companion, set when its parse ends, holds
// whether the download's own description record reaches the disk before or after it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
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
    twtest::TempDir Dir;
    std::string Folder;
};

TEST_F(DescrPrimaryMark, ConcurrentWriteAndMarkEndMarked) {
    // The write is started on its own thread and the mark follows at once, as a download hands
    // its file to the parser right after starting the description write.
    for (int I = 0; I < 60; ++I) {
        const std::string Name = "page" + std::to_string(I) + ".html";
        StartDescrThread(Folder, Rec(Name), {}, false, {}, {});
        if (I % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        MarkDescrPrimaryDoneForPath(Folder + "\\" + Name, false);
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
    MarkDescrPrimaryDoneForPath(Folder + "\\a.html", false);
    TDescr3Rec Got;
    ASSERT_TRUE(ReadDescr(Folder, "a.html", Got));
    EXPECT_EQ(Got.NeedPrimary, 1);
    MarkDescrPrimaryDoneForPath(Folder + "\\none.html", false);
    EXPECT_FALSE(ReadDescr(Folder, "none.html", Got));
    // A later download of the same file starts without the mark again.
    TDescr3Rec Again = Rec("a.html");
    WriteDescr(Folder, Again, false);
    ASSERT_TRUE(ReadDescr(Folder, "a.html", Got));
    EXPECT_EQ(Got.NeedPrimary, 0);
}

}  // namespace
