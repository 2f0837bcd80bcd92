/*
 * Checks how parse output reaches disk, whether through the buffer or straight to the handle, and
 * how the files around it are created and opened. The Output fixture sets up a ParseState with a
 * real file in a temporary folder; tests push bytes through OutWrite and compare bytes on disk,
 * bytes between OutBuf and OutPos, and the running OutCount. Buffered bytes reach the file only
 * when a block fills or OutFlush runs, so full contents are compared after the flush. A failed
 * write shows in OutFailed.
 */
#include "parse/parse_output.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/file_util.h"
#include "support/test_support.h"

namespace tw {
namespace {

// 131 is odd, so any 256 neighbouring bytes hold each value once, NUL included; another Seed
// shifts the sequence, which tells one piece from the next.
std::string Pattern(std::size_t N, unsigned Seed) {
    std::string S(N, '\0');
    for (std::size_t I = 0; I < N; ++I) S[I] = static_cast<char>((I * 131 + Seed) & 0xFF);
    return S;
}

// An output file in a temporary folder with the state set up to write into it.
struct Output {
    twtest::TempDir Dir;
    // Members are initialized in declaration order, so Dir must stand before Name. On destruction
    // the handle is closed in the destructor's body, before the folder member goes.
    std::string Name = Dir.str() + "/out.htm";
    ParseState State;
    explicit Output(bool Buffered = true) {
        State.Writable = true;
        State.OutFile = CreateOutputFile(State, Name);
        if (Buffered) AllocOutputBuffer(State);
    }
    ~Output() { CloseFile(State.OutFile); }
    std::int64_t OnDisk() const { return FileSizeByName(Name); }
    std::int64_t Buffered() const { return State.OutBuf ? State.OutPos - State.OutBuf.get() : 0; }
};

TEST(OutWrite, LargeWriteCopiesOneBlockWritesWholeBlocksDirectAndBuffersTheRest) {
    Output O;
    ASSERT_NE(O.State.OutFile, InvalidHandle);
    const std::string Data = Pattern(100000, 7);
    OutWrite(O.State, Data.data(), 100000);
    // 32,768 copied and written, 65,536 written from the caller's memory, 1,696 buffered.
    EXPECT_EQ(O.OnDisk(), 32768 + 65536);
    EXPECT_EQ(O.Buffered(), 1696);
    EXPECT_EQ(O.State.OutCount, 100000);
    OutFlush(O.State);
    EXPECT_EQ(twtest::ReadFileBytes(O.Name), Data);
}

TEST(OutWrite, BufferingOverSequencesOfWrites) {
    struct Case {
        const char* Name;
        std::vector<std::size_t> Writes;
        std::int64_t OnDiskAfter;  // before the final flush
        std::int64_t BufferedAfter;
    };
    // Worked row: after 10 bytes, 32,758 of the 70,000 fill the block, 32,768 go out as a whole
    // block and 4,474 stay, so the disk holds 65,536.
    const Case Cases[] = {
        {"exactly the free space fills one block", {100, 32668}, 32768, 0},
        {"one byte short", {100, 32667}, 0, 32767},
        {"one byte over", {32769}, 32768, 1},
        {"two whole blocks", {65536}, 65536, 0},
        {"from a partly used buffer", {10, 70000}, 65536, 4474},
        {"many small writes", std::vector<std::size_t>(1000, 77), 65536, 11464},
        {"zero length ignored", {0, 5}, 0, 5},
    };
    for (const Case& C : Cases) {
        Output O;
        std::string All;
        unsigned Seed = 1;
        for (std::size_t N : C.Writes) {
            const std::string Piece = Pattern(N, Seed++);
            OutWrite(O.State, Piece.data(), static_cast<std::int64_t>(N));
            All += Piece;
        }
        EXPECT_EQ(O.OnDisk(), C.OnDiskAfter) << C.Name;
        EXPECT_EQ(O.Buffered(), C.BufferedAfter) << C.Name;
        EXPECT_EQ(O.State.OutCount, static_cast<std::int64_t>(All.size())) << C.Name;
        OutFlush(O.State);
        EXPECT_EQ(twtest::ReadFileBytes(O.Name), All) << C.Name;
    }
}

TEST(OutWrite, IgnoredWhenNotWritableOrNothingGiven) {
    Output O;
    O.State.Writable = false;
    OutWrite(O.State, "abc", 3);
    EXPECT_EQ(O.State.OutCount, 0);
    EXPECT_EQ(O.Buffered(), 0);
    O.State.Writable = true;
    // A null pointer or a negative length counts as nothing, so OutCount stays 0 and the later
    // flush has no bytes to write.
    OutWrite(O.State, nullptr, 3);
    OutWrite(O.State, "abc", -1);
    EXPECT_EQ(O.State.OutCount, 0);
    OutFlush(O.State);
    EXPECT_EQ(O.OnDisk(), 0);
}

TEST(OutWrite, UnbufferedWritesAtOnce) {
    Output O(false);
    OutWrite(O.State, "hello", 5);
    EXPECT_EQ(O.OnDisk(), 5);
    EXPECT_EQ(O.State.OutCount, 5);
}

TEST(OutWrite, FailedWriteIsReported) {
    ParseState S;
    S.Writable = true;
    S.OutFile = InvalidHandle;
    OutWrite(S, "abc", 3);
    EXPECT_TRUE(S.OutFailed);
    AllocOutputBuffer(S);
    S.OutFailed = false;
    // 40,000 bytes exceed the 32,768-byte block, so a write must reach the invalid handle now; the
    // three bytes used above would only be buffered.
    const std::string Big = Pattern(40000, 3);
    OutWrite(S, Big.data(), 40000);
    EXPECT_TRUE(S.OutFailed);
}

TEST(ParseFiles, CreateOpenAndFolderTest) {
    twtest::TempDir Dir;
    for (bool Utf8 : {false, true}) {
        ParseState S;
        S.Utf8Names = Utf8;
        const std::string Name = Dir.str() + (Utf8 ? "/caf\xc3\xa9.htm" : "/plain.htm");
        const FileHandle H = CreateOutputFile(S, Name);
        ASSERT_NE(H, InvalidHandle);
        ASSERT_TRUE(WriteExact(H, "xyz", 3));
        CloseFile(H);
        // Created again: truncated.
        CloseFile(CreateOutputFile(S, Name));
        EXPECT_EQ(FileSizeByName(Name), 0);
        const FileHandle R = OpenSourceFile(S, Name);
        EXPECT_NE(R, InvalidHandle);
        CloseFile(R);
        EXPECT_EQ(OpenSourceFile(S, Dir.str() + "/missing.htm"), InvalidHandle);
        EXPECT_TRUE(LocalDirExists(S, Dir.str()));
        EXPECT_FALSE(LocalDirExists(S, Name));
        EXPECT_FALSE(LocalDirExists(S, Dir.str() + "/nope"));
    }
}

}  // namespace
}  // namespace tw
