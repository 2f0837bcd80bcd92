// Copying a file's content in the kernel, and the copy by read and write where the kernel
// cannot copy between the two files.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string Bytes(std::size_t N) {
    std::string S(N, '\0');
    std::uint32_t X = 2463534242u;
    for (char& C : S) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        C = char(X);
    }
    return S;
}

// Copies From (after skipping Offset bytes) into a new file To; the bytes copied.
FileCopyResult CopyInto(const fs::path& From, const fs::path& To, off_t Offset, std::int64_t& Copied,
                        const std::atomic<bool>* Stop = nullptr) {
    const int In = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    const int Out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(In, 0);
    EXPECT_GE(Out, 0);
    EXPECT_EQ(::lseek(In, Offset, SEEK_SET), Offset);
    const FileCopyResult R = CopyFileContent(In, Out, Copied, Stop);
    EXPECT_EQ(::close(In), 0);
    EXPECT_EQ(::close(Out), 0);
    return R;
}

TEST(FileCopy, CopiesTheRestOfTheSourceWhateverItsSize) {
    twtest::TempDir Dir;
    const struct {
        std::size_t Size;
        off_t Offset;
    } Cases[] = {
        {0, 0},
        {1, 0},
        {4096, 0},
        {100000, 7},              // from a position inside the file
        {(8u << 20) + 1, 0},      // past one step of the kernel copy
        {3 * (8u << 20) - 5, 4096},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Size) + " bytes from " + std::to_string(C.Offset));
        const std::string Data = Bytes(C.Size);
        twtest::WriteFileBytes(Dir.path() / "src", Data);
        std::int64_t Copied = -1;
        EXPECT_EQ(CopyInto(Dir.path() / "src", Dir.path() / "dst", C.Offset, Copied), FileCopyResult::Copied);
        EXPECT_EQ(Copied, std::int64_t(C.Size) - C.Offset);
        EXPECT_TRUE(twtest::ReadFileBytes(Dir.path() / "dst") == Data.substr(std::size_t(C.Offset)));
    }
}

// Between two file systems (a memory file system and the test folder's) older kernels refuse
// the kernel copy: the content still arrives whole, by read and write.
TEST(FileCopy, CopiesBetweenFileSystems) {
    twtest::TempDir Dir;
    struct stat A {}, B {};
    ASSERT_EQ(::stat("/dev/shm", &B), 0) << "a tmpfs at /dev/shm";
    ASSERT_EQ(::stat(Dir.str().c_str(), &A), 0);
    ASSERT_NE(A.st_dev, B.st_dev) << "the test folder and /dev/shm share a file system";
    const fs::path Shm = fs::path("/dev/shm") / ("tw-copy-" + Dir.path().filename().string());
    const std::string Data = Bytes((1u << 20) + 3);
    twtest::WriteFileBytes(Shm, Data);
    std::int64_t Copied = 0;
    EXPECT_EQ(CopyInto(Shm, Dir.path() / "dst", 0, Copied), FileCopyResult::Copied);
    EXPECT_TRUE(twtest::ReadFileBytes(Dir.path() / "dst") == Data);
    EXPECT_EQ(CopyInto(Dir.path() / "dst", Shm.string() + ".back", 0, Copied), FileCopyResult::Copied);
    EXPECT_TRUE(twtest::ReadFileBytes(Shm.string() + ".back") == Data);
    fs::remove(Shm);
    fs::remove(Shm.string() + ".back");
}

TEST(FileCopy, StopEndsTheCopyAndAFailedWriteIsReported) {
    twtest::TempDir Dir;
    twtest::WriteFileBytes(Dir.path() / "src", Bytes(1 << 16));
    std::atomic<bool> Stop{true};
    std::int64_t Copied = -1;
    EXPECT_EQ(CopyInto(Dir.path() / "src", Dir.path() / "dst", 0, Copied, &Stop), FileCopyResult::Stopped);
    EXPECT_EQ(Copied, 0);

    // A target the process may not write to: the copy fails with the system's reason.
    const int In = ::open((Dir.path() / "src").c_str(), O_RDONLY | O_CLOEXEC);
    const int Out = ::open((Dir.path() / "src").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(In, 0);
    ASSERT_GE(Out, 0);
    errno = 0;
    EXPECT_EQ(CopyFileContent(In, Out, Copied), FileCopyResult::Failed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(::close(In), 0);
    EXPECT_EQ(::close(Out), 0);
}

}  // namespace
}  // namespace tw
