// Many files of a folder deleted by one request through the store's door: each name goes or
// says why it stayed, nothing is reached through a link, and the request keeps the store's order
// with the writes of the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "store/download_store.h"
#include "store/store_door.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& P) {
    struct stat St {};
    return ::lstat(P.c_str(), &St) == 0;
}

// Waits up to a minute for Condition (the machine may be busy).
template <class F>
bool WaitUntil(F Condition) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(StoreDeletion, EachNameGoesOrSaysWhyItStayed) {
    twtest::TempDir Dir;
    const fs::path Site = Dir.path() / "site", Outside = Dir.path() / "outside", F = Site / "f";
    fs::create_directories(F / "sub");
    fs::create_directories(Outside / "deep");
    twtest::WriteFileBytes(Outside / "secret.txt", "secret");
    twtest::WriteFileBytes(Outside / "deep" / "keep.htm", "keep");
    twtest::WriteFileBytes(F / "sub" / "inner.htm", "inner");
    const std::string Root = ToInternalSpelling(Site), Folder = ToInternalSpelling(F);
    enum Kind { File, FileWithCompanion, LinkToFile, LinkToFolder, Folder_, Nothing };
    const struct Row {
        const char* Name;       // as handed to the request
        const char* OnDisk;     // what is made in the folder
        Kind Made;
        int Error;              // the name's outcome
        bool Gone;              // OnDisk is gone afterwards
    } Rows[] = {
        {"page.htm", "page.htm", File, 0, true},
        {"rewritten.htm", "rewritten.htm", FileWithCompanion, 0, true},
        {"MixedCase.HTM", "mixedcase.htm", File, 0, true},
        {"trailing.htm. ", "trailing.htm", File, 0, true},
        {"to-secret", "to-secret", LinkToFile, 0, true},
        {"to-outside", "to-outside", LinkToFolder, 0, true},
        {"sub", "sub", Folder_, EISDIR, false},
        {"missing.htm", "missing.htm", Nothing, ENOENT, false},
        {"..\\secret.txt", "", Nothing, EINVAL, false},
        {"sub\\inner.htm", "sub/inner.htm", Nothing, EINVAL, false},
        {"", "", Nothing, EINVAL, false},
    };
    std::vector<std::string> Names;
    for (const Row& R : Rows) {
        Names.push_back(R.Name);
        const fs::path P = F / R.OnDisk;
        switch (R.Made) {
            case File: twtest::WriteFileBytes(P, "x"); break;
            case FileWithCompanion:
                twtest::WriteFileBytes(P, "x");
                twtest::WriteFileBytes(P.string() + ".primary", "p");
                break;
            case LinkToFile: fs::create_symlink(Outside / "secret.txt", P); break;
            case LinkToFolder: fs::create_directory_symlink(Outside, P); break;
            case Folder_:
            case Nothing: break;
        }
    }

    const TStoreDeletion D = DeleteStoreFiles(Root, Folder, Names, true, true);
    ASSERT_EQ(D.Errors.size(), std::size(Rows));
    std::size_t Deleted = 0, Failed = 0;
    for (std::size_t K = 0; K < std::size(Rows); ++K) {
        const Row& R = Rows[K];
        EXPECT_EQ(D.Errors[K], R.Error) << '"' << R.Name << '"';
        if (R.Made != Nothing) EXPECT_EQ(!Exists(F / R.OnDisk), R.Gone) << R.Name;
        Deleted += R.Error == 0;
        Failed += R.Error != 0 && R.Error != ENOENT;
    }
    EXPECT_FALSE(Exists(F / "rewritten.htm.primary"));
    EXPECT_EQ(D.Deleted, Deleted);
    EXPECT_EQ(D.Failed, Failed);
    // The folder "sub" is left, so the folder stays.
    EXPECT_FALSE(D.FolderRemoved);
    EXPECT_EQ(D.FolderError, ENOTEMPTY);
    EXPECT_EQ(twtest::ReadFileBytes(Outside / "secret.txt"), "secret");
    EXPECT_EQ(twtest::ReadFileBytes(Outside / "deep" / "keep.htm"), "keep");
    EXPECT_EQ(twtest::ReadFileBytes(F / "sub" / "inner.htm"), "inner");

    // Once the folder holds nothing, the same request removes it; the root itself never goes.
    fs::remove_all(F / "sub");
    const TStoreDeletion Empty = DeleteStoreFiles(Root, Folder, {}, true, true);
    EXPECT_TRUE(Empty.FolderRemoved);
    EXPECT_FALSE(Exists(F));
    const TStoreDeletion AtRoot = DeleteStoreFiles(Root, Root, {}, false, true);
    EXPECT_FALSE(AtRoot.FolderRemoved);
    EXPECT_TRUE(fs::is_directory(Site));
}

TEST(StoreDeletion, AFolderReachedThroughALinkIsNeverEntered) {
    twtest::TempDir Dir;
    const fs::path Site = Dir.path() / "site", Outside = Dir.path() / "outside";
    fs::create_directories(Site / "real");
    fs::create_directories(Outside);
    twtest::WriteFileBytes(Outside / "a.htm", "outside a");
    twtest::WriteFileBytes(Outside / "a.htm.primary", "outside companion");
    fs::create_directory_symlink(Outside, Site / "planted");
    fs::create_directory_symlink(Outside, Site / "real" / "deeper");
    const std::string Root = ToInternalSpelling(Site);
    for (const char* Folder : {"planted", "real\\deeper", "real\\deeper\\..\\deeper"}) {
        const TStoreDeletion D = DeleteStoreFiles(Root, Root + "\\" + Folder, {"a.htm"}, true, true);
        ASSERT_EQ(D.Errors.size(), 1u) << Folder;
        EXPECT_TRUE(D.Errors[0] == ELOOP || D.Errors[0] == ENOTDIR) << Folder << ": " << D.Errors[0];
        EXPECT_EQ(D.Deleted, 0u) << Folder;
        EXPECT_EQ(D.Failed, 1u) << Folder;
        EXPECT_FALSE(D.FolderRemoved) << Folder;
    }
    // Outside the root altogether.
    const TStoreDeletion Out = DeleteStoreFiles(Root, ToInternalSpelling(Outside), {"a.htm"}, true, false);
    EXPECT_EQ(Out.Failed, 1u);
    EXPECT_EQ(twtest::ReadFileBytes(Outside / "a.htm"), "outside a");
    EXPECT_EQ(twtest::ReadFileBytes(Outside / "a.htm.primary"), "outside companion");
    EXPECT_TRUE(fs::is_symlink(Site / "planted"));
}

TEST(StoreDeletion, AFileThatCannotGoIsReportedAndStays) {
    // Permissions hold only for a user other than root.
    twtest::RunUnprivileged([](const fs::path& Home) {
        const fs::path F = Home / "site" / "locked";
        fs::create_directories(F);
        twtest::WriteFileBytes(F / "kept.htm", "kept");
        twtest::WriteFileBytes(F / "kept.htm.primary", "companion");
        ASSERT_EQ(::chmod(F.c_str(), 0555), 0);
        const std::string Root = ToInternalSpelling(Home / "site");
        const TStoreDeletion D = DeleteStoreFiles(Root, ToInternalSpelling(F), {"kept.htm"}, true, true);
        ::chmod(F.c_str(), 0755);
        ASSERT_EQ(D.Errors.size(), 1u);
        EXPECT_EQ(D.Errors[0], EACCES);
        EXPECT_EQ(D.Deleted, 0u);
        EXPECT_EQ(D.Failed, 1u);
        EXPECT_FALSE(D.FolderRemoved);
        EXPECT_EQ(twtest::ReadFileBytes(F / "kept.htm"), "kept");
        EXPECT_EQ(twtest::ReadFileBytes(F / "kept.htm.primary"), "companion");
    });
}

// From a worker the request goes to the store's writers: it waits for a write of one of its
// files taken before it (the write lands first, the deletion takes the new file), and touches
// nothing meanwhile.
TEST(StoreDeletion, ConcurrentRequestWaitsForAnEarlierWriteOfItsFiles) {
    twtest::TempDir Dir;
    const fs::path Site = Dir.path() / "site", F = Site / "f";
    fs::create_directories(F);
    const std::string Root = ToInternalSpelling(Site), Folder = ToInternalSpelling(F);
    // More names than one request takes: the last ones go in a second request.
    const std::size_t Count = kStoreDeletionBatch + 20;
    std::vector<std::string> Names;
    for (std::size_t I = 0; I < Count; ++I) {
        Names.push_back("n" + std::to_string(I) + ".htm");
        twtest::WriteFileBytes(F / Names.back(), "old");
    }
    // The companion of one name is written by the held request, so the order holds for
    // companions too.
    for (const bool Companion : {false, true}) {
        SCOPED_TRACE(Companion ? "write of a companion" : "write of a file");
        const std::string Written = Companion ? Names[3] + ".primary" : Names[0];
        std::promise<void> Release;
        std::shared_future<void> Released = Release.get_future().share();
        StoreRequest W;
        W.Root = Root;
        W.Target = Folder + "\\" + Written;
        W.Body = StoreBytes::Of("new");
        W.Prepare = [Released] { Released.wait(); };
        const auto WriteTicket = SubmitToStore(std::move(W));
        TStoreDeletion D;
        std::thread Worker([&] { D = DeleteStoreFiles(Root, Folder, Names, Companion, false); });
        ASSERT_TRUE(WaitUntil([] { return CurrentStoreStats().WaitingJobs >= 2; }));
        EXPECT_TRUE(Exists(F / Names[1]));
        EXPECT_TRUE(Exists(F / Names[Count - 1]));
        Release.set_value();
        Worker.join();
        ASSERT_TRUE(WriteTicket->Wait(60000));
        EXPECT_TRUE(WriteTicket->Result().Succeeded());
        EXPECT_FALSE(Exists(F / Written)) << "the deletion ran before the write";
        ASSERT_EQ(D.Errors.size(), Count);
        for (std::size_t I = 0; I < Count; ++I) EXPECT_EQ(D.Errors[I], 0) << Names[I];
        EXPECT_EQ(D.Deleted, Count);
        EXPECT_EQ(D.Failed, 0u);
        for (const std::string& N : Names) twtest::WriteFileBytes(F / N, "old");
    }
}

}  // namespace
}  // namespace tw
