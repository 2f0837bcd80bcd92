// Files committed together through the store's door: none takes its name before the batch is
// flushed, each then has its content and time, and a writer that failed never lands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/file_util.h"
#include "platform/paths.h"
#include "store/store_door.h"
#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(StoreFileBatch, FilesTakeTheirNamesOnlyWhenTheBatchIsFlushed) {
    twtest::TempDir Dir;
    const std::string Root = ToInternalSpelling(Dir.path()) + "\\";
    fs::create_directories(Dir.path() / "a");
    twtest::WriteFileBytes(Dir.path() / "a" / "old.htm", "before");
    struct Row {
        const char* Path;
        const char* Bytes;
        std::int64_t Time;
        bool NamedAfterAdd;  // the batch of two was full and flushed
    } Rows[] = {
        {"a\\one.htm", "first", 1000000000, false},
        {"a\\old.htm", "replaced", 1100000000, true},
        {"a\\three.bin", "third", 0, false},
    };
    {
        TStoreFileBatch Batch(2);
        for (const Row& R : Rows) {
            TStoreFileWriter W;
            ASSERT_TRUE(W.Open(Root, Root + R.Path)) << R.Path;
            ASSERT_TRUE(W.Write(R.Bytes)) << R.Path;
            ASSERT_TRUE(Batch.Add(W, R.Time)) << R.Path;
            EXPECT_FALSE(W.Commit(0)) << "the batch took the file: " << R.Path;
            const fs::path P = ToSystemPath(Root + R.Path);
            const std::string Now = fs::exists(P) ? twtest::ReadFileBytes(P) : "";
            EXPECT_EQ(Now == R.Bytes, R.NamedAfterAdd) << R.Path;
        }
        // A writer that failed to open adds nothing.
        TStoreFileWriter Outside;
        EXPECT_FALSE(Outside.Open(Root, Root + "..\\escape.htm"));
        EXPECT_FALSE(Batch.Add(Outside, 0));
        EXPECT_TRUE(Batch.Flush());
        EXPECT_EQ(Batch.Failures(), 0u);
    }
    for (const Row& R : Rows) {
        const fs::path P = ToSystemPath(Root + R.Path);
        EXPECT_EQ(twtest::ReadFileBytes(P), R.Bytes) << R.Path;
        struct stat St {};
        ASSERT_EQ(::stat(P.c_str(), &St), 0) << R.Path;
        if (R.Time > 0) EXPECT_EQ(St.st_mtime, R.Time) << R.Path;
    }
    EXPECT_FALSE(fs::exists(Dir.path().parent_path() / "escape.htm"));
    // Nothing but the files: no temporary is left behind.
    int Entries = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator(Dir.path() / "a")) ++Entries;
    EXPECT_EQ(Entries, 3);
}

}  // namespace
}  // namespace tw
