// File routines on a temporary folder: opening modes, reading and writing, 64-bit sizes on
// sparse files, Windows name semantics (case-insensitive look-up with its cache, trailing dots
// and spaces), file dates against the system's `date`, non-UTF-8 names and mapping.
#include "foundation/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_map.h"
#include "foundation/file_names.h"
#include "foundation/folder_util.h"
#include "foundation/safe_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

// The internal spelling of a test path.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

// Makes a sparse file of Size bytes whose last byte is 'z'.
void MakeSparse(const fs::path& P, int64_t Size) {
    int fd = ::open(P.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, Size - 1), 0);
    ASSERT_EQ(pwrite(fd, "z", 1, Size - 1), 1);
    close(fd);
}

}  // namespace

TEST(FileUtilOpen, ModesCreateTruncateAndRefuse) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "a.bin");

    EXPECT_EQ(OpenFileRead(name), InvalidHandle) << "missing file is not created by a read open";
    EXPECT_EQ(OpenFileReadWrite(name), InvalidHandle);
    EXPECT_EQ(OpenFileAppend(name), InvalidHandle);
    EXPECT_FALSE(fs::exists(dir.path() / "a.bin"));

    FileHandle h = OpenOrCreateFile(name);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_TRUE(WriteExact(h, "hello", 5));
    EXPECT_TRUE(CloseFile(h));

    h = OpenOrCreateFile(name);  // opens, keeps the contents
    EXPECT_EQ(HandleFileSize(h), 5);
    CloseFile(h);

    h = OpenFileAppend(name);
    EXPECT_TRUE(WriteExact(h, "!!", 2));
    CloseFile(h);
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "a.bin"), "hello!!");

    h = CreateNewFile(name);  // truncates
    EXPECT_EQ(HandleFileSize64(h), 0);
    CloseFile(h);

    // Folders are not opened as files.
    EXPECT_EQ(OpenFileRead(In(dir.path())), InvalidHandle);
    EXPECT_EQ(CreateNewFile(In(dir.path())), InvalidHandle);
    // A file in a missing folder can't be created.
    EXPECT_EQ(CreateNewFile(In(dir.path() / "nope" / "x")), InvalidHandle);
    EXPECT_EQ(OpenOrCreateFile(""), InvalidHandle);
}

TEST(FileUtilOpen, PrivateFileIsUserOnly) {
    twtest::TempDir dir;
    fs::path p = dir.path() / "secret.dat";
    twtest::WriteFileBytes(p, "old");
    fs::permissions(p, fs::perms::all);
    FileHandle h = CreateNewPrivateFile(In(p));
    ASSERT_NE(h, InvalidHandle);
    CloseFile(h);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(FileUtilHandle, InvalidHandleResults) {
    char buf[4];
    int64_t n = 7;
    EXPECT_FALSE(ReadExact(InvalidHandle, buf, 4));
    EXPECT_FALSE(ReadSome(InvalidHandle, buf, 4, n));
    EXPECT_EQ(n, 0);
    n = 7;
    EXPECT_FALSE(WriteSome(InvalidHandle, buf, 4, n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(WriteExact(InvalidHandle, buf, 4));
    EXPECT_EQ(HandleFileSize(InvalidHandle), -1);
    EXPECT_EQ(HandleFileSize64(InvalidHandle), 0);
    EXPECT_EQ(SeekCur(InvalidHandle, 1), -1);
    EXPECT_EQ(SeekEnd(InvalidHandle), -1);
    EXPECT_FALSE(Seek64(InvalidHandle, 0));
    EXPECT_FALSE(SeekCur64(InvalidHandle, 0));
    EXPECT_EQ(ReadStrFromHandle(InvalidHandle, 10), "");
    EXPECT_FALSE(CloseFile(InvalidHandle));
}

TEST(FileUtilHandle, ReadWriteSeekAndPartialReads) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "f");
    ASSERT_TRUE(SaveStrToFile(name, "0123456789"));
    FileHandle h = OpenFileRead(name);
    ASSERT_NE(h, InvalidHandle);
    char buf[16] = {};
    EXPECT_TRUE(ReadExact(h, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(SeekCur(h, 2), 6);
    EXPECT_EQ(ReadStrFromHandle(h, 100), "6789") << "only what the file still holds";
    EXPECT_FALSE(ReadExact(h, buf, 1)) << "at the end";
    int64_t n = -1;
    EXPECT_TRUE(ReadSome(h, buf, 4, n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(Seek64(h, 1));
    EXPECT_EQ(ReadStrFromHandle(h, 3), "123");
    EXPECT_TRUE(SeekCur64(h, -2));
    EXPECT_EQ(ReadStrFromHandle(h, 1), "2");
    EXPECT_EQ(SeekEnd(h), 10);
    EXPECT_EQ(ReadStrFromHandle(h, 0), "");
    CloseFile(h);

    h = OpenOrCreateFile(name);
    EXPECT_TRUE(Seek64(h, 2));
    EXPECT_TRUE(WriteSome(h, "ab", 2, n));
    EXPECT_EQ(n, 2);
    CloseFile(h);
    EXPECT_EQ(LoadFileToStr(name), "01ab456789");
}

TEST(FileUtilSizes, SparseFilesAboveFourGigabytes) {
    twtest::TempDir dir;
    fs::path p = dir.path() / "big.bin";
    const int64_t size = 5000000001;  // above 4 GB, and not a multiple of 2^32
    MakeSparse(p, size);
    std::string name = In(p);

    EXPECT_EQ(FileSize64ByName(name), size);
    EXPECT_EQ(FileSizeByName(name), size);
    FileHandle h = OpenFileRead(name);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_EQ(HandleFileSize64(h), size);
    EXPECT_EQ(HandleFileSize(h), size);
    EXPECT_TRUE(Seek64(h, size - 1));
    EXPECT_EQ(ReadStrFromHandle(h, 10), "z");
    EXPECT_EQ(SeekEnd(h), size);
    EXPECT_TRUE(Seek64(h, 4294967296));
    EXPECT_EQ(SeekCur(h, 4294967296 - 1), 8589934591) << "relative moves beyond 32 bits";
    CloseFile(h);

    // Writing far beyond 4 GB through the handle routines.
    h = OpenOrCreateFile(name);
    ASSERT_TRUE(Seek64(h, 6000000000));
    EXPECT_TRUE(WriteExact(h, "end", 3));
    CloseFile(h);
    EXPECT_EQ(FileSize64ByName(name), 6000000003);

    // Too large for the whole-file loaders, which say so without reading.
    EXPECT_EQ(LoadFileToStr(name), "");
    int64_t got = 0;
    EXPECT_EQ(LoadFileToPChar(name, got, 1000), nullptr);
    EXPECT_EQ(got, 6000000003);
}

TEST(FileUtilWhole, LoadAndSaveEdges) {
    twtest::TempDir dir;
    std::string missing = In(dir.path() / "missing");
    std::string empty = In(dir.path() / "empty");
    std::string limit = In(dir.path() / "limit");
    std::string below = In(dir.path() / "below");

    EXPECT_TRUE(SaveStrToFile(empty, "")) << "an empty text gives an empty file";
    EXPECT_TRUE(fs::exists(dir.path() / "empty"));
    EXPECT_EQ(fs::file_size(dir.path() / "empty"), 0u);
    EXPECT_FALSE(SaveStrToFile(In(dir.path() / "no" / "x"), "x"));

    EXPECT_EQ(LoadFileToStr(missing), "");
    EXPECT_EQ(LoadFileToStr(empty), "");
    MakeSparse(dir.path() / "limit", MaxLoadFileSize);
    EXPECT_EQ(LoadFileToStr(limit), "") << "100,000,000 bytes are not loaded";
    MakeSparse(dir.path() / "below", MaxLoadFileSize - 1);
    std::string s = LoadFileToStr(below);
    EXPECT_EQ(int64_t(s.size()), MaxLoadFileSize - 1);
    EXPECT_EQ(s.back(), 'z');

    ASSERT_TRUE(SaveBufToFile(In(dir.path() / "b"), "a\0b", 3));
    EXPECT_EQ(LoadFileToStr(In(dir.path() / "b")), std::string("a\0b", 3));
    EXPECT_EQ(LoadFileHeadUtf8(In(dir.path() / "b"), 2), std::string("a\0", 2));
    EXPECT_EQ(LoadFileHeadUtf8(In(dir.path() / "b"), 99).size(), 3u);
    EXPECT_EQ(LoadFileHeadUtf8(missing, 5), "");

    char head[3];
    EXPECT_TRUE(ReadFileHead(In(dir.path() / "b"), head, 3));
    EXPECT_FALSE(ReadFileHead(In(dir.path() / "b"), head, 4)) << "fewer bytes than asked";
    EXPECT_FALSE(ReadFileHead(missing, head, 1));
}

TEST(FileUtilWhole, LoadFileToPCharIsZeroTerminated) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "t.txt");
    ASSERT_TRUE(SaveStrToFile(name, "abcdef"));
    int64_t size = 0;
    PCharBuffer buf = LoadFileToPChar(name, size, 100);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 6);
    EXPECT_STREQ(buf.get(), "abcdef");
    for (int i = 6; i < 16; ++i) EXPECT_EQ(buf[i], 0) << i;

    EXPECT_EQ(LoadFileToPChar(name, size, 6), nullptr) << "size must be below the limit";
    EXPECT_EQ(size, 6);
    ASSERT_TRUE(SaveStrToFile(name, ""));
    EXPECT_EQ(LoadFileToPChar(name, size, 100), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(LoadFileToPChar(In(dir.path() / "none"), size, 100), nullptr);
    EXPECT_EQ(size, -1);
}

TEST(FileUtilWhole, FileStartsWith) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "h");
    ASSERT_TRUE(SaveStrToFile(name, "GIF89a..."));
    std::string missing = In(dir.path() / "m");
    struct Case {
        std::vector<std::string> strings;
        bool any;
    };
    const Case cases[] = {
        {{"GIF8"}, true},        {{"GIF89a...x"}, false}, {{"gif"}, false}, {{"PNG", "GIF"}, true},
        {{"PNG", "JPG"}, false}, {{"PNG", ""}, true},     {{}, false},      {{"GIF89a..."}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileStartsWithAny(name, c.strings), c.any) << ::testing::PrintToString(c.strings);
        if (c.strings.size() == 1) { EXPECT_EQ(FileStartsWith(name, c.strings[0]), c.any); }
    }
    EXPECT_FALSE(FileStartsWith(name, "")) << "an empty text never matches";
    EXPECT_FALSE(FileStartsWith(missing, "G"));
    EXPECT_FALSE(FileStartsWithAny(missing, {""}));
}

TEST(FileUtilNames, CaseInsensitiveLookupPerComponent) {
    twtest::TempDir dir;
    fs::create_directories(dir.path() / "Site" / "Images");
    twtest::WriteFileBytes(dir.path() / "Site" / "Images" / "Logo.GIF", "gif");
    twtest::WriteFileBytes(dir.path() / "Site" / "index.htm", "page");
    std::string root = In(dir.path());

    EXPECT_EQ(LoadFileToStr(root + "\\site\\IMAGES\\logo.gif"), "gif");
    EXPECT_TRUE(FileExistsNotDir(root + "\\SITE\\Index.HTM"));
    EXPECT_TRUE(DirectoryExistsW(root + "\\site\\images"));
    EXPECT_FALSE(FileExistsNotDir(root + "\\site\\images"));
    EXPECT_TRUE(PathExists(root + "\\site\\images\\LOGO.gif"));
    EXPECT_EQ(FileSizeByName(root + "\\sItE\\INDEX.htm"), 4);
    EXPECT_FALSE(PathExists(root + "\\site\\index.html"));
    EXPECT_EQ(ToSystemPath(root + "\\site\\images\\new.gif"),
              (dir.path() / "Site" / "Images" / "new.gif").string())
        << "missing names keep their spelling under the folders found";

    // Creating a name that exists in another letter case reuses the existing file.
    ASSERT_TRUE(SaveStrToFile(root + "\\site\\INDEX.HTM", "new"));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "Site" / "index.htm"), "new");
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path() / "Site")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // An exact match wins over another spelling.
    twtest::WriteFileBytes(dir.path() / "Site" / "INDEX.HTM", "upper");
    EXPECT_EQ(LoadFileToStr(root + "\\Site\\INDEX.HTM"), "upper");
    EXPECT_EQ(LoadFileToStr(root + "\\Site\\index.htm"), "new");
    // Several spellings and no exact one: the first in byte order, every time.
    EXPECT_EQ(LoadFileToStr(root + "\\Site\\Index.htm"), "upper");
}

// Names beneath a folder found by case: the remembered spelling of the folder is used only
// while that very folder is still there.
TEST(FileUtilNames, FolderFoundByCaseIsFollowedOnlyWhileItStays) {
    twtest::TempDir dir;
    fs::create_directories(dir.path() / "Deep" / "Pages");
    twtest::WriteFileBytes(dir.path() / "Deep" / "Pages" / "a.htm", "a");
    const std::string root = In(dir.path());
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* name;     // asked for beneath root
        bool exists;
        const char* content;  // when it exists
    };
    const Step steps[] = {
        {"found by case", [] {}, "\\deep\\pages\\a.htm", true, "a"},
        {"a missing name in the same folder", [] {}, "\\deep\\pages\\b.htm", false, ""},
        {"a name added behind the routines' back",
         [&] { twtest::WriteFileBytes(dir.path() / "Deep" / "Pages" / "B.HTM", "b"); },
         "\\deep\\pages\\b.htm", true, "b"},
        {"the folder renamed to another spelling",
         [&] { fs::rename(dir.path() / "Deep" / "Pages", dir.path() / "Deep" / "PAGES"); },
         "\\deep\\pages\\a.htm", true, "a"},
        {"the folder gone and made again with a third spelling",
         [&] {
             fs::remove_all(dir.path() / "Deep" / "PAGES");
             fs::create_directories(dir.path() / "Deep" / "pAges");
             twtest::WriteFileBytes(dir.path() / "Deep" / "pAges" / "a.htm", "new");
         },
         "\\deep\\pages\\a.htm", true, "new"},
        {"a folder of the exact spelling made beside it wins",
         [&] {
             fs::create_directories(dir.path() / "deep" / "pages");
             twtest::WriteFileBytes(dir.path() / "deep" / "pages" / "A.HTM", "exact");
         },
         "\\deep\\pages\\a.htm", true, "exact"},
    };
    for (const Step& s : steps) {
        s.change();
        const std::string name = root + s.name;
        EXPECT_EQ(FileExistsNotDir(name), s.exists) << s.what;
        if (s.exists) EXPECT_EQ(LoadFileToStr(name), s.content) << s.what;
    }
}

TEST(FileUtilNames, CacheNeverGivesStaleAnswers) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    // A miss is remembered ...
    EXPECT_FALSE(FileExistsNotDir(root + "\\readme.TXT"));
    // ... until the folder changes behind the file routines' back.
    twtest::WriteFileBytes(dir.path() / "README.txt", "1");
    EXPECT_TRUE(FileExistsNotDir(root + "\\readme.TXT"));
    EXPECT_EQ(LoadFileToStr(root + "\\readme.txt"), "1");

    // The remembered match is gone and another spelling took its place.
    fs::remove(dir.path() / "README.txt");
    twtest::WriteFileBytes(dir.path() / "ReadMe.Txt", "2");
    EXPECT_EQ(LoadFileToStr(root + "\\readme.txt"), "2");
    fs::remove(dir.path() / "ReadMe.Txt");
    EXPECT_FALSE(PathExists(root + "\\readme.txt"));

    // Changes through the routines themselves are seen at once.
    EXPECT_FALSE(PathExists(root + "\\data.BIN"));
    ASSERT_TRUE(SaveStrToFile(root + "\\Data.bin", "x"));
    EXPECT_TRUE(PathExists(root + "\\data.BIN"));
    EXPECT_TRUE(DeleteFile(root + "\\DATA.BIN"));
    EXPECT_FALSE(PathExists(root + "\\data.bin"));

    ClearFolderNameCache();
    twtest::WriteFileBytes(dir.path() / "Late.txt", "3");
    EXPECT_EQ(LoadFileToStr(root + "\\late.TXT"), "3");
}

// Own creates, renames and deletes edit the remembered listing instead of dropping it; the
// answers must stay those of a fresh listing, also where two names differ only in case.
TEST(FileUtilNames, OwnChangesKeepTheListingTrue) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    twtest::WriteFileBytes(dir.path() / "Page.htm", "upper");
    twtest::WriteFileBytes(dir.path() / "page.htm", "lower");
    twtest::WriteFileBytes(dir.path() / "Other.htm", "o");
    // The smallest spelling answers while both are there.
    EXPECT_EQ(LoadFileToStr(root + "\\PAGE.HTM"), "upper");
    struct Step {
        std::function<bool()> change;
        const char* asked;
        const char* expected;  // null: no such file
    };
    const Step steps[] = {
        {[&] { return DeleteFile(root + "\\Page.htm"); }, "PAGE.HTM", "lower"},
        {[&] { return DeleteFile(root + "\\page.htm"); }, "PAGE.HTM", nullptr},
        {[&] { return RenameFile(root + "\\other.HTM", root + "\\Moved.htm"); }, "OTHER.htm", nullptr},
        {[] { return true; }, "moved.HTM", "o"},
        {[&] { return SaveStrToFile(root + "\\New.htm", "n"); }, "NEW.HTM", "n"},
        {[&] { return ReplaceFileBeneath(root, root + "\\Atomic.htm", "a"); }, "atomic.HTM", "a"},
        {[&] { return ReplaceFileBeneath(root, root + "\\ATOMIC.htm", "b"); }, "Atomic.HTM", "b"},
        {[&] { return DeleteFileBeneath(root, root + "\\atomic.htm"); }, "ATOMIC.HTM", nullptr},
    };
    for (const Step& st : steps) {
        ASSERT_TRUE(st.change()) << st.asked;
        if (st.expected) {
            EXPECT_EQ(LoadFileToStr(root + "\\" + st.asked), st.expected) << st.asked;
        } else {
            EXPECT_FALSE(PathExists(root + "\\" + st.asked)) << st.asked;
        }
    }
    // No temporary of the atomic writer is left, on disk or in the answers.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "Moved.htm and New.htm";
    // A change made behind the routines' back after their own is still seen.
    twtest::WriteFileBytes(dir.path() / "Late.htm", "late");
    EXPECT_EQ(LoadFileToStr(root + "\\LATE.HTM"), "late");
}

// A listing kept up to date by the routines' own changes must still notice someone else's change
// made just after them, whatever that change does to the folder's modification time (a copy
// that keeps times sets it back, a clock set ahead moves it forward): while the writers are
// busy, each look at a missing name still sees a name that appeared behind their back.
TEST(FileUtilNames, ChangesBehindOwnChangesAreSeenWhateverTheFolderTimeSays) {
    enum class FolderTime { AsTheSystemSetsIt, SetBack, SetAhead };
    for (FolderTime how : {FolderTime::AsTheSystemSetsIt, FolderTime::SetBack, FolderTime::SetAhead}) {
        SCOPED_TRACE(int(how));
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        EXPECT_FALSE(FileExistsNotDir(root + "\\LATE.HTM"));  // listed and remembered
        for (int i = 0; i < 3; ++i) {
            // Own changes of several writers, each noted: the listing stays in use ...
            ASSERT_TRUE(ReplaceFileBeneath(root, root + "\\Own" + std::to_string(i) + ".htm", "o"));
            EXPECT_FALSE(FileExistsNotDir(root + "\\LATE.HTM"));
        }
        // ... and someone else adds a name in another letter case and sets the folder's time.
        twtest::WriteFileBytes(dir.path() / "Late.htm", "late");
        struct timespec when[2] = {{0, UTIME_OMIT}, {0, 0}};
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        if (how == FolderTime::SetBack) when[1].tv_sec = now.tv_sec - 3600;
        if (how == FolderTime::SetAhead) when[1].tv_sec = now.tv_sec + 3600;
        if (how != FolderTime::AsTheSystemSetsIt)
            ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), when, 0), 0);
        EXPECT_TRUE(FileExistsNotDir(root + "\\LATE.HTM"));
        EXPECT_EQ(LoadFileToStr(root + "\\late.HTM"), "late");
        // An own change after it keeps the name known.
        ASSERT_TRUE(ReplaceFileBeneath(root, root + "\\Own9.htm", "o"));
        EXPECT_TRUE(PathExists(root + "\\LATE.htm"));
    }
}

// A folder the file routines made themselves answers matches by letter case from the names they
// noted; a name with its exact spelling that someone else adds is still seen, and so is a name
// the routines made and someone else took away.
TEST(FileUtilNames, AFolderTheRoutinesMadeKnowsItsNamesAndStillSeesOthersExactNames) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const fs::path made = dir.path() / "Made";
    ASSERT_TRUE(CreateFoldersBeneath(root, root + "\\Made"));
    const std::string in = root + "\\Made\\";
    struct Step {
        const char* what;
        std::function<bool()> change;
        const char* asked;
        const char* expected;  // null: no such file
    };
    const Step steps[] = {
        {"nothing yet", [] { return true; }, "PAGE.HTM", nullptr},
        {"made by the routines", [&] { return ReplaceFileBeneath(root, in + "Page.htm", "p"); },
         "page.HTM", "p"},
        {"renamed by the routines",
         [&] { return RenameBeneath(root, in + "page.htm", in + "Moved.htm", false); }, "PAGE.htm",
         nullptr},
        {"found under its new name", [] { return true; }, "MOVED.HTM", "p"},
        {"added by someone else, asked as spelled",
         [&] {
             twtest::WriteFileBytes(made / "Other.htm", "o");
             return true;
         },
         "Other.htm", "o"},
        {"taken away by someone else",
         [&] { return fs::remove(made / "Moved.htm"); }, "moved.htm", nullptr},
        {"removed by the routines", [&] { return DeleteFileBeneath(root, in + "OTHER.HTM"); },
         "Other.htm", nullptr},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_TRUE(st.change());
        const std::string name = in + st.asked;
        if (st.expected) {
            EXPECT_EQ(LoadFileToStr(name), st.expected);
        } else {
            EXPECT_FALSE(PathExists(name));
        }
    }
}

// A crawl writes into many folders by turns, each new name looked up by another letter case
// first, as the store does. The folders the routines made answer from their notes while the
// cache keeps them; the cache used to stop noting new folders, and to start afresh, once it held
// 256, so that on a site of a thousand folders nearly every new name read its folder again. A
// folder that has left the cache (those used longest ago leave first) is read again and still
// answers right.
TEST(FileUtilNames, ManyFoldersWrittenByTurnsKeepTheirNotes) {
    struct Row {
        const char* what;
        size_t bound;  // the most folders the cache keeps; 0: the program's own
        int folders;
        bool readNone;  // no folder is read for the new names
    };
    const Row rows[] = {
        {"a thousand folders, as a site in folders of a hundred pages has", 0, 1000, true},
        {"more folders than the cache keeps", 16, 40, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        filenames::SetMaxCachedFoldersForTest(row.bound);
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        auto folder = [&](int f) { return root + "\\D" + std::to_string(f); };
        for (int f = 0; f < row.folders; ++f) ASSERT_TRUE(CreateFoldersBeneath(root, folder(f)));
        const size_t before = filenames::FolderListings();
        int wrong = 0;
        for (int round = 0; round < 2; ++round) {
            for (int f = 0; f < row.folders; ++f) {
                const std::string name = folder(f) + "\\P" + std::to_string(round);
                if (FileExistsNotDir(name + ".HTM")) ++wrong;
                if (!ReplaceFileBeneath(root, name + ".htm", "p")) ++wrong;
                if (LoadFileToStr(name + ".HTM") != "p") ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        const size_t listings = filenames::FolderListings() - before;
        if (row.readNone) {
            EXPECT_EQ(listings, 0u);
        } else {
            EXPECT_GT(listings, 0u);
        }
        // The folder used last answers from its notes.
        const size_t last = filenames::FolderListings();
        EXPECT_FALSE(FileExistsNotDir(folder(row.folders - 1) + "\\NEW.HTM"));
        EXPECT_EQ(filenames::FolderListings(), last);
    }
    filenames::SetMaxCachedFoldersForTest(0);
}

// The download store answers "is this name there?" in a folder made during the run from the
// routines' notes alone, so every way the routines put a name in place or take it away must be
// noted: after each step the notes agree with the disk on every name the folder has or had.
// A folder that was there before, and a made folder after a new run begins, are not answered.
TEST(FileUtilNames, TheNotesOfAMadeFolderAgreeWithTheDiskAfterEveryRoutine) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const fs::path made = dir.path() / "Made";
    const std::string in = root + "\\Made\\";
    twtest::WriteFileBytes(dir.path() / "outside.bin", "x");
    ASSERT_TRUE(CreateFoldersBeneath(root, root + "\\Made"));
    ASSERT_TRUE(FolderMadeThisRun(root + "\\Made"));
    EXPECT_FALSE(FolderMadeThisRun(root));  // there before: looked at as before
    EXPECT_EQ(NotedNameOf(root + "\\outside.bin"), NotedName::Unknown);
    const auto writeAtomic = [&](const std::string& name, const char* bytes) {
        AtomicFileWriter w;
        return w.Open(root, in + name) && w.Write(bytes, std::int64_t(std::strlen(bytes))) &&
               w.Commit();
    };
    struct Step {
        const char* what;
        std::function<bool()> change;
    };
    const Step steps[] = {
        {"nothing yet", [] { return true; }},
        {"replaced whole (new)", [&] { return ReplaceFileBeneath(root, in + "a.htm", "a"); }},
        {"written piece by piece (new)", [&] { return writeAtomic("b.htm", "b"); }},
        {"written piece by piece over a file", [&] { return writeAtomic("a.htm", "a2"); }},
        {"abandoned",
         [&] {
             AtomicFileWriter w;
             if (!w.Open(root, in + "never.htm")) return false;
             w.Abandon();
             return true;
         }},
        {"renamed", [&] { return RenameBeneath(root, in + "b.htm", in + "c.htm", false); }},
        {"moved in from outside",
         [&] { return MoveIntoBeneath(dir.path().string() + "/outside.bin", root, in + "d.bin"); }},
        {"second name", [&] { return LinkBeneath(root, in + "d.bin", in + "e.bin"); }},
        {"created", [&] {
             const FileHandle h = CreateFileBeneath(root, in + "f.htm");
             if (h == InvalidHandle) return false;
             CloseFile(h);
             return true;
         }},
        {"opened for records", [&] {
             const FileHandle h =
                 OpenFileBeneath(root + "\\Made", in + "Descr.QB3", BeneathAccess::CreateInFolder);
             if (h == InvalidHandle) return false;
             CloseFile(h);
             return true;
         }},
        {"folder made inside", [&] { return CreateFoldersBeneath(root, in + "sub"); }},
        {"deleted", [&] { return DeleteFileBeneath(root, in + "c.htm"); }},
        {"deleted with others", [&] {
             std::vector<int> errors;
             return DeleteFilesBeneath(root, root + "\\Made", {"d.bin", "f.htm"}, errors);
         }},
        {"folder removed", [&] { return RemoveFolderBeneath(root, in + "sub"); }},
    };
    const std::vector<std::string> asked = {"a.htm", "b.htm", "c.htm", "d.bin", "e.bin", "f.htm",
                                            "never.htm", "Descr.QB3", "sub", "A.HTM", "E.BIN"};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_TRUE(st.change());
        for (const std::string& name : asked) {
            SCOPED_TRACE(name);
            // By letter case, as every look of the store is.
            bool onDisk = false;
            for (const auto& e : fs::directory_iterator(made))
                onDisk = onDisk || tw::filenames::LowerAscii(e.path().filename().string()) == tw::filenames::LowerAscii(name);
            EXPECT_EQ(NotedNameOf(in + name), onDisk ? NotedName::Exists : NotedName::Missing);
        }
        for (const auto& e : fs::directory_iterator(made))
            EXPECT_EQ(NotedNameOf(in + e.path().filename().string()), NotedName::Exists)
                << e.path().filename().string();
    }
    // Someone else's name is not among the notes; a new run looks at the disk again.
    twtest::WriteFileBytes(made / "other.htm", "o");
    EXPECT_EQ(NotedNameOf(in + "other.htm"), NotedName::Missing);
    ForgetMadeFolders();
    EXPECT_EQ(NotedNameOf(in + "other.htm"), NotedName::Unknown);
    EXPECT_FALSE(FolderMadeThisRun(root + "\\Made"));
}

// A name below a folder made during the run whose way leads through a folder it lacks is missing
// without a look; one whose way leads through a folder it has may be anywhere, and is looked at.
TEST(FileUtilNames, ANameBeneathAFolderAMadeFolderLacksIsMissing) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const std::string in = root + "\\Made\\";
    fs::create_directories(dir.path() / "old");
    twtest::WriteFileBytes(dir.path() / "old" / "x.htm", "x");
    ASSERT_TRUE(CreateFoldersBeneath(root, root + "\\Made"));
    ASSERT_TRUE(CreateFoldersBeneath(root, in + "sub"));
    // A folder made by the plain routines: noted in its parent, its own content not.
    ForceDirectoriesFull(in + "forced");
    twtest::WriteFileBytes(dir.path() / "Made" / "forced" / "x.htm", "x");
    const struct {
        std::string name;
        NotedName noted;
    } cases[] = {
        {in + "none\\x.htm", NotedName::Missing},
        {in + "none\\deeper\\x.htm", NotedName::Missing},
        {in + "NONE\\x.htm", NotedName::Missing},
        {in + "sub\\x.htm", NotedName::Missing},
        {in + "sub\\none\\x.htm", NotedName::Missing},
        {in + "forced\\x.htm", NotedName::Unknown},
        {in + "FORCED\\x.htm", NotedName::Unknown},
        {in + "forced\\none\\x.htm", NotedName::Unknown},
        {root + "\\old\\x.htm", NotedName::Unknown},
        {root + "\\none\\x.htm", NotedName::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotedNameOf(c.name), c.noted);
    }
    ForgetMadeFolders();
}

// Writers committing new files into a folder made during the run while other threads ask its
// notes: every name a writer has committed is noted as existing at once, a name nobody wrote is
// missing, and so is anything beneath a folder the made folder lacks, whatever runs beside.
TEST(FileUtilNames, ConcurrentNotesOfAMadeFolderAnswerWhileWritersCommit) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const std::string in = root + "\\Made\\";
    ASSERT_TRUE(CreateFoldersBeneath(root, root + "\\Made"));
    ASSERT_TRUE(CreateFoldersBeneath(root, in + "sub"));
    constexpr int kWriters = 4, kReaders = 3, kFiles = 60;
    std::atomic<int> wrong{0};
    std::atomic<int> writing{kWriters};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string n =
                    "Page_" + std::to_string(t) + "_" + std::to_string(i) + ".htm";
                AtomicFileWriter w;
                if (!w.Open(root, in + n) || !w.Write(n.data(), n.size()) ||
                    !w.Commit(false, false))
                    ++wrong;
                if (NotedNameOf(in + n) != NotedName::Exists) ++wrong;
                if (NotedNameOf(in + "PAGE_" + std::to_string(t) + "_" + std::to_string(i) +
                                ".HTM") != NotedName::Exists)
                    ++wrong;
            }
            --writing;
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            const struct {
                std::string name;
                NotedName noted;
            } cases[] = {
                {in + "sub", NotedName::Exists},
                {in + "never.htm", NotedName::Missing},
                {in + "none\\deeper\\x.htm", NotedName::Missing},
                {in + "sub\\never.htm", NotedName::Missing},
                {root + "\\outside.htm", NotedName::Unknown},
            };
            do {
                for (const auto& c : cases)
                    if (NotedNameOf(c.name) != c.noted) ++wrong;
            } while (writing.load() > 0);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    ForgetMadeFolders();
}

// A writer in a folder made during the run takes a name its notes lack for new without a look;
// a file someone else put there behind the routines' back is still found at the commit: kept
// when the writer keeps existing files, otherwise replaced whole, with no temporary left.
TEST(FileUtilNames, AFileOthersPutInAMadeFolderIsFoundWhenTheWriterCommits) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const fs::path made = dir.path() / "Made";
    const std::string in = root + "\\Made\\";
    ASSERT_TRUE(CreateFoldersBeneath(root, root + "\\Made"));
    struct Row {
        const char* what;
        bool keepExisting;
        bool committed;
        const char* left;  // the file's content afterwards
    };
    const Row rows[] = {
        {"kept when the writer keeps existing files", true, false, "theirs"},
        {"replaced whole otherwise", false, true, "ours"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = "page" + std::to_string(n++) + ".htm";
        twtest::WriteFileBytes(made / name, "theirs");
        ASSERT_EQ(NotedNameOf(in + name), NotedName::Missing);  // not through the routines
        AtomicFileWriter w;
        ASSERT_TRUE(w.Open(root, in + name, r.keepExisting));
        ASSERT_TRUE(w.Write("ours", 4));
        EXPECT_EQ(w.Commit(), r.committed);
        EXPECT_EQ(twtest::ReadFileBytes(made / name), r.left);
    }
    for (const auto& e : fs::directory_iterator(made))
        EXPECT_FALSE(IsAtomicTemporaryName(e.path().filename().string())) << e.path();
}

// A folder the routines made is trusted to their own notes only while a run lasts: after a new
// run begins, names others added or removed in it meanwhile are matched by letter case again.
TEST(FileUtilNames, AFolderMadeInAnEarlierRunIsReadAfreshInTheNext) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const fs::path made = dir.path() / "Made";
    const std::string in = root + "\\Made\\";
    ASSERT_TRUE(ReplaceFileBeneath(root, in + "Page.htm", "p"));
    ASSERT_EQ(LoadFileToStr(in + "PAGE.HTM"), "p");
    twtest::WriteFileBytes(made / "Later.htm", "l");
    ASSERT_TRUE(fs::remove(made / "Page.htm"));
    ForgetMadeFolders();
    EXPECT_EQ(LoadFileToStr(in + "LATER.HTM"), "l");
    EXPECT_FALSE(PathExists(in + "page.htm"));
    ASSERT_TRUE(ReplaceFileBeneath(root, in + "Next.htm", "n"));
    EXPECT_EQ(LoadFileToStr(in + "next.HTM"), "n");
    EXPECT_EQ(LoadFileToStr(in + "later.htm"), "l");
}

// Writers that race to make one new folder and their files in it: every file is found by another
// letter case afterwards, also one made in the folder before the writer that made the folder
// had noted it.
TEST(FileUtilNames, ConcurrentWritersMakingOneNewFolderAllFindTheirFiles) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    constexpr int kThreads = 4, kRounds = 25;
    std::atomic<int> failed{0};
    for (int round = 0; round < kRounds; ++round) {
        const std::string folder = root + "\\Race" + std::to_string(round) + "\\";
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                if (!ReplaceFileBeneath(root, folder + "File" + std::to_string(t) + ".htm", "x"))
                    ++failed;
            });
        }
        for (auto& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) {
            const std::string other = folder + "file" + std::to_string(t) + ".HTM";
            EXPECT_TRUE(FileExistsNotDir(other)) << other;
        }
    }
    EXPECT_EQ(failed.load(), 0);
}

TEST(FileUtilNames, TrailingDotsAndSpacesAreDropped) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    struct Case {
        const char* name;
        const char* onDisk;
    };
    const Case cases[] = {
        {"a.txt.", "a.txt"}, {"b.txt . .", "b.txt"}, {"c  ", "c"}, {"sub. \\d.htm..", "sub/d.htm"},
        {"e...", "e"},
    };
    fs::create_directories(dir.path() / "sub");
    for (const Case& c : cases) {
        std::string name = root + "\\" + c.name;
        ASSERT_TRUE(SaveStrToFile(name, c.onDisk)) << c.name;
        EXPECT_TRUE(fs::is_regular_file(dir.path() / c.onDisk)) << c.name;
        EXPECT_EQ(LoadFileToStr(name), c.onDisk) << c.name;
        EXPECT_EQ(LoadFileToStr(root + "\\" + c.onDisk), c.onDisk) << c.name;
    }
    // Nothing with a trailing dot or space was made.
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string n = e.path().filename().string();
        EXPECT_NE(n.back(), '.') << n;
        EXPECT_NE(n.back(), ' ') << n;
    }
    // Dot segments go by spelling; ".." can't climb above the root.
    EXPECT_EQ(LoadFileToStr(root + "\\sub\\..\\a.txt"), "a.txt");
    EXPECT_EQ(LoadFileToStr(root + "\\nothing\\..\\.\\sub\\d.htm"), "sub/d.htm");
    EXPECT_EQ(ToSystemPath("\\..\\..\\etc"), "/etc");
    EXPECT_EQ(ToSystemPath("a\\b\\..\\..\\..\\c"), "../c");
    EXPECT_EQ(FromSystemPath("/home/u/x.htm"), "\\home\\u\\x.htm");
}

// The system path made in one pass is the one the split and join make, for every piece of
// names of every shape (a piece may end in the middle of a component or of a separator run).
TEST(FileUtilNames, SystemPathInOnePassIsTheSplitsPath) {
    const std::string Names[] = {
        "\\var\\tmp\\home\\Download\\Bench\\127.0.0.1_3A8080\\p1.html", "/var/tmp//x///y/",
        "\\\\server\\share\\a b\\c", "rel\\dir\\file.htm", "a\\.\\b\\..\\..\\..\\c",
        "\\..\\..\\etc", "x. \\y..\\z .\\w", "...", ". .", "\\", "/", "", ".", "..", "a/./b",
        "a/../b", "sub. \\d.htm..", "caf\xE9.htm\\x\xFF\xFE\x80.bin", "a\\b c\\d.e.f",
        "\\a\\b\\.hidden\\x", "\\a\\b\\x.\\", "C:\\dir\\x.html", "a\\\\b",
        // Separators at every place of an eight-byte word, and bytes one bit away from them.
        "abcdefg\\hijklmno/pqrstuvwx\\\\yz0123456789\xDC\xAF\x5D\x2E\x1C\x0F\x6F/z"};
    for (const std::string& Name : Names)
        for (size_t From = 0; From <= Name.size(); ++From)
            for (size_t To = From; To <= Name.size(); ++To) {
                const std::string_view Piece = std::string_view(Name).substr(From, To - From);
                EXPECT_EQ(filenames::SystemPathOf(Piece), filenames::Join(filenames::Split(Piece)))
                    << "\"" << Piece << "\"";
            }
}

TEST(FileUtilNames, NonUtf8NamesPassThrough) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    const std::string latin1 = "caf\xE9.htm";    // Windows-1252 bytes, not UTF-8
    const std::string utf8 = "caf\xC3\xA9.htm";  // UTF-8
    const std::string broken = "x\xFF\xFE\x80.bin";
    for (const std::string& n : {latin1, utf8, broken}) {
        ASSERT_TRUE(SaveStrToFile(root + "\\" + n, n));
        EXPECT_TRUE(fs::exists(dir.path() / n));
        EXPECT_TRUE(FileExistsUtf8(root + "\\" + n));
        EXPECT_EQ(LoadFileToStr(root + "\\" + n), n);
    }
    // Upper-case ASCII around the high bytes still finds the file; the high bytes are compared
    // exactly.
    EXPECT_EQ(LoadFileToStr(root + "\\CAF\xE9.HTM"), latin1);
    EXPECT_FALSE(PathExists(root + "\\caf\xC9.htm"));
    EXPECT_TRUE(DeleteFile(root + "\\" + broken));
    EXPECT_FALSE(fs::exists(dir.path() / broken));
}

TEST(FileUtilDates, DosRoundingAndRoundTripAgainstDate) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "d.txt");
    EXPECT_EQ(GetFileDateTime(name), 0) << "missing file";
    ASSERT_TRUE(SaveStrToFile(name, "x"));

    struct Case {
        int y, mo, d, h, mi, s, ms;
        int wantS;  // the seconds read back
    };
    const Case cases[] = {
        {2021, 3, 14, 15, 9, 26, 535, 26}, {2021, 3, 14, 15, 9, 27, 999, 26},
        {1999, 12, 31, 23, 59, 59, 0, 58}, {1980, 1, 1, 0, 0, 1, 0, 0},
        {2024, 7, 1, 12, 0, 0, 0, 0},      {2107, 12, 31, 23, 59, 58, 0, 58},
    };
    for (const Case& c : cases) {
        TDateTime t = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        ASSERT_TRUE(SetFileDateTime(name, t));
        TDateTime back = GetFileDateTime(name);
        EXPECT_NEAR(back, EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.wantS), 1e-9)
            << FormatStoredDateTime(t) << " read " << FormatStoredDateTime(back);
        // The system agrees on the full local time that was set.
        twtest::RunResult r =
            twtest::RunProgram({"date", "-r", ToSystemPath(name), "+%Y-%m-%d %H:%M:%S"});
        ASSERT_EQ(r.exitCode, 0);
        TDateTime whole = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(r.out, FormatStoredDateTime(whole) + "\n");
    }
    // Outside the DOS range: no date.
    ASSERT_TRUE(SetFileDateTime(name, EncodeDateTime(1975, 6, 1)));
    EXPECT_EQ(GetFileDateTime(name), 0);
    // Folders and missing files are refused.
    EXPECT_FALSE(SetFileDateTime(In(dir.path()), EncodeDateTime(2020, 1, 1)));
    EXPECT_FALSE(SetFileDateTime(In(dir.path() / "none"), EncodeDateTime(2020, 1, 1)));
}

TEST(FileUtilExists, FilesFoldersAndFreeSpace) {
    twtest::TempDir dir;
    fs::create_directories(dir.path() / "f");
    twtest::WriteFileBytes(dir.path() / "x", "1");
    std::string root = In(dir.path());
    struct Case {
        std::string name;
        bool file, path, folder;
    };
    const Case cases[] = {
        {root + "\\x", true, true, false},   {root + "\\f", false, true, true},
        {root + "\\f\\", false, true, true}, {root + "\\nope", false, false, false},
        {"", false, false, false},
        // A NUL byte ends the name for the system: "f" or "x" must not answer for it.
        {root + std::string("\\f\0z", 4), false, false, false},
        {root + std::string("\\x\0", 3), false, false, false},
    };
    for (const Case& c : cases) {
        int64_t size = 7;
        const PathKind kind = PathKindOf(c.name, &size);
        EXPECT_EQ(kind, c.folder ? PathKind::Folder : c.file ? PathKind::File : PathKind::Missing)
            << c.name;
        EXPECT_EQ(size, c.file ? 1 : -1) << c.name;
        EXPECT_EQ(FileExistsNotDir(c.name), c.file) << c.name;
        EXPECT_EQ(FileExistsUtf8(c.name), c.file) << c.name;
        EXPECT_EQ(PathExists(c.name), c.path) << c.name;
        EXPECT_EQ(PathExistsUtf8(c.name), c.path) << c.name;
        EXPECT_EQ(DirectoryExistsW(c.name), c.folder) << c.name;
        EXPECT_EQ(DirExistsUtf8(c.name), c.folder) << c.name;
        EXPECT_EQ(DirectoryExistsUtf8(c.name), c.folder) << c.name;
    }
    EXPECT_EQ(FileSizeByName(root + "\\f"), -1) << "a folder has no file size";
    EXPECT_EQ(FileSize64ByName(root + "\\nope"), -1);

    EXPECT_EQ(DiskFreeForPath(""), -1);
    EXPECT_EQ(DiskFreeForPath("relative\\x"), -1);
    EXPECT_EQ(DiskFreeForPath("c:\\x"), -1) << "no drive letters here";
    int64_t free = DiskFreeForPath(root + "\\not\\yet\\made");
    EXPECT_GT(free, 0) << "the nearest existing folder answers";
    // Both answers come from the same file system; other processes may write between the two
    // questions, so they agree within a margin, not to the byte.
    const int64_t again = DiskFreeForPath(root);
    EXPECT_LT(std::llabs(free - again), int64_t(256) << 20) << free << " vs " << again;
    EXPECT_TRUE(DriveReady(root));
    EXPECT_FALSE(DriveReady(root + "\\nope"));
}

// One look tells what a name is, by any letter case, and what others did to it since the last
// look is seen.
TEST(FileUtilExists, PathKindFollowsChangesFromOutside) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* asked;  // beneath root
        PathKind kind;
        int64_t size;
    };
    const Step steps[] = {
        {"nothing yet", [] {}, "\\Page.htm", PathKind::Missing, -1},
        {"an empty file", [&] { twtest::WriteFileBytes(dir.path() / "page.htm", ""); },
         "\\Page.htm", PathKind::File, 0},
        {"the file grows", [&] { twtest::WriteFileBytes(dir.path() / "page.htm", "abc"); },
         "\\PAGE.HTM", PathKind::File, 3},
        {"the file replaced by a folder",
         [&] {
             fs::remove(dir.path() / "page.htm");
             fs::create_directories(dir.path() / "Page.htm");
         },
         "\\page.htm", PathKind::Folder, -1},
        {"the folder replaced by a file",
         [&] {
             fs::remove(dir.path() / "Page.htm");
             twtest::WriteFileBytes(dir.path() / "PAGE.htm", "xy");
         },
         "\\page.htm", PathKind::File, 2},
        {"the file removed", [&] { fs::remove(dir.path() / "PAGE.htm"); }, "\\page.htm",
         PathKind::Missing, -1},
        {"a name below a folder that is not there", [] {}, "\\none\\page.htm",
         PathKind::Missing, -1},
    };
    for (const Step& st : steps) {
        st.change();
        int64_t size = 7;
        EXPECT_EQ(PathKindOf(root + st.asked, &size), st.kind) << st.what;
        EXPECT_EQ(size, st.size) << st.what;
        EXPECT_EQ(PathKindOf(root + st.asked), st.kind) << st.what;
    }
}

TEST(FileUtilEntries, DeleteRenameCopy) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    ASSERT_TRUE(SaveStrToFile(root + "\\a.txt", "A"));
    ASSERT_TRUE(SaveStrToFile(root + "\\b.txt", "B"));

    EXPECT_FALSE(RenameFile(root + "\\a.txt", root + "\\B.TXT")) << "no replace by default";
    EXPECT_TRUE(RenameFile(root + "\\a.txt", root + "\\c.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
    EXPECT_TRUE(RenameFile(root + "\\C.TXT", root + "\\b.txt", true));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "b.txt"), "A");
    // A rename that only changes the letter case.
    EXPECT_TRUE(RenameFile(root + "\\b.txt", root + "\\B.Txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "B.Txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "b.txt"));
    EXPECT_FALSE(RenameFile(root + "\\none", root + "\\x"));

    EXPECT_TRUE(CopyFile(root + "\\b.txt", root + "\\copy.txt"));
    EXPECT_EQ(twtest::ReadFileBytes(dir.path() / "copy.txt"), "A");
    EXPECT_FALSE(CopyFile(root + "\\b.txt", root + "\\COPY.TXT", true));
    EXPECT_TRUE(CopyFile(root + "\\none", root + "\\x") == false);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    EXPECT_EQ(fs::last_write_time(dir.path() / "copy.txt"),
              fs::last_write_time(dir.path() / "B.Txt"));

    EXPECT_TRUE(CreateDir(root + "\\New"));
    EXPECT_FALSE(CreateDir(root + "\\new")) << "exists in another letter case";
    EXPECT_FALSE(DeleteFile(root + "\\new")) << "a folder is not a file";
    EXPECT_TRUE(RemoveDir(root + "\\NEW"));
    EXPECT_TRUE(DeleteFile(root + "\\copy.txt"));
    EXPECT_FALSE(DeleteFile(root + "\\copy.txt"));
}

TEST(FileMap, ReadOnlyReadWriteAndEmpty) {
    twtest::TempDir dir;
    std::string name = In(dir.path() / "m.bin");
    ASSERT_TRUE(SaveStrToFile(name, "abcdef"));
    {
        TMappedFile m;
        ASSERT_TRUE(MapFileReadOnly(name, m));
        EXPECT_EQ(m.Size(), 6);
        EXPECT_FALSE(m.Writable());
        EXPECT_EQ(std::string(m.View(), 6), "abcdef");
        EXPECT_NE(m.File(), InvalidHandle);
        TMappedFile moved = std::move(m);
        EXPECT_FALSE(m.IsMapped());
        EXPECT_TRUE(moved.IsMapped());
    }
    {
        TMappedFile m;
        ASSERT_TRUE(MapFileReadWrite(name, m));
        m.View()[0] = 'X';
        UnmapFile(m);
        EXPECT_FALSE(m.IsMapped());
        EXPECT_EQ(m.File(), InvalidHandle);
    }
    EXPECT_EQ(LoadFileToStr(name), "Xbcdef");

    TMappedFile m;
    ASSERT_TRUE(SaveStrToFile(name, ""));
    EXPECT_FALSE(MapFileReadOnly(name, m)) << "an empty file can't be mapped";
    EXPECT_FALSE(MapFileReadWrite(In(dir.path() / "new"), m, false));
    EXPECT_FALSE(fs::exists(dir.path() / "new"));
    EXPECT_FALSE(MapFileReadWrite(In(dir.path() / "new"), m));
    EXPECT_TRUE(fs::exists(dir.path() / "new")) << "created, but empty, so not mapped";
}

TEST(FileUtilNames, ConcurrentCaseLookupsAndCreates) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    constexpr int kThreads = 8, kFiles = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                std::string n = "File_" + std::to_string(t) + "_" + std::to_string(i) + ".TXT";
                if (!SaveStrToFile(root + "\\" + n, n)) ++wrong;
                std::string lower = "file_" + std::to_string(t) + "_" + std::to_string(i) + ".txt";
                if (LoadFileToStr(root + "\\" + lower) != n) ++wrong;
                if (PathExists(root + "\\missing_" + std::to_string(i))) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, kThreads * kFiles);
}

// Several writers saving new files into one folder, each name looked up by another letter case
// first, as the store does. Every file is found by case at once, and the folder is listed a few
// times only: the writers' own changes used to make each other's listing look stale, so that
// every look-up of a new name read the whole folder again (quadratic in the folder's size).
TEST(FileUtilNames, ConcurrentWritersOfOneFolderKeepItsListing) {
    twtest::TempDir dir;
    std::string root = In(dir.path());
    constexpr int kThreads = 4, kFiles = 150;
    // A folder that already holds names, so a listing is not free.
    for (int i = 0; i < 500; ++i)
        twtest::WriteFileBytes(dir.path() / ("Old" + std::to_string(i) + ".htm"), "o");
    // Listed once, with the folder's time well in the past.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), old, 0), 0);
    EXPECT_EQ(LoadFileToStr(root + "\\OLD7.HTM"), "o");
    const size_t before = filenames::FolderListings();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string n = "Page_" + std::to_string(t) + "_" + std::to_string(i);
                if (FileExistsNotDir(root + "\\" + n + ".HTM")) ++wrong;
                AtomicFileWriter w;
                if (!w.Open(root, root + "\\" + n + ".htm") || !w.Write(n.data(), n.size()) ||
                    !w.Commit(false, false))
                    ++wrong;
                if (LoadFileToStr(root + "\\" + n + ".HTM") != n) ++wrong;
                // Replaced once: a temporary renamed over it.
                if (!ReplaceFileBeneath(root, root + "\\" + n + ".HTM", n + "+") ||
                    LoadFileToStr(root + "\\" + n + ".htm") != n + "+")
                    ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    const size_t listings = filenames::FolderListings() - before;
    EXPECT_LE(listings, 10u) << "for " << kThreads * kFiles << " new files";
    // The count of entries follows the writers' own changes without a listing.
    const std::string system = dir.path().string();
    size_t count = 0;
    ASSERT_TRUE(filenames::CountNames(system, count));
    EXPECT_EQ(count, size_t(500 + kThreads * kFiles));
    EXPECT_EQ(filenames::FolderListings() - before, listings);
    // Someone else's change is still seen once the writers are done; a second spelling of one
    // name counts as an entry of its own.
    twtest::WriteFileBytes(dir.path() / "Late.htm", "late");
    EXPECT_EQ(LoadFileToStr(root + "\\LATE.HTM"), "late");
    twtest::WriteFileBytes(dir.path() / "late.htm", "second");
    ASSERT_TRUE(filenames::CountNames(system, count));
    EXPECT_EQ(count, size_t(502 + kThreads * kFiles));
    ASSERT_TRUE(DeleteFile(root + "\\Old7.htm"));
    ASSERT_TRUE(filenames::CountNames(system, count));
    EXPECT_EQ(count, size_t(501 + kThreads * kFiles));
    EXPECT_FALSE(filenames::CountNames(system + "/missing", count));
}

// A folder is read without the cache's lock: while one look-up reads a large folder, look-ups
// and changes elsewhere go on, and the changes made in that very folder meanwhile are in the
// listing it keeps (whether the read saw them or not), so no second read is needed for them.
TEST(FileUtilNames, AFolderBeingReadHoldsNothingUpAndKeepsTheChangesMadeMeanwhile) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    const fs::path big = dir.path() / "Big";
    fs::create_directories(big);
    for (int i = 0; i < 50; ++i)
        twtest::WriteFileBytes(big / ("Old" + std::to_string(i) + ".htm"), "o");
    ASSERT_TRUE(CreateFoldersBeneath(root, root + "\\Made"));
    ASSERT_TRUE(SaveStrToFile(root + "\\Made\\Kept.htm", "k"));
    const std::string in = root + "\\Big\\";
    struct Row {
        const char* what;
        // Run on another thread while Big is being read; true when it did what it should.
        std::function<bool()> meanwhile;
        const char* asked;
        const char* expected;  // null: no such file
    };
    const std::string system = big.string();
    // The changes are made on the disk and told to the cache as the file routines tell it (the
    // routines' own look-ups in the folder would wait for the read that this test holds).
    const Row rows[] = {
        {"a look-up in another folder", [&] { return LoadFileToStr(root + "\\Made\\KEPT.HTM") == "k"; },
         "OLD3.HTM", "o"},
        {"a file made in the folder",
         [&] {
             twtest::WriteFileBytes(big / "Fresh.htm", "f");
             filenames::NoteCreated(system + "/Fresh.htm");
             return true;
         },
         "FRESH.HTM", "f"},
        {"a file of the folder renamed",
         [&] {
             fs::rename(big / "Old4.htm", big / "Moved.htm");
             filenames::NoteRenamed(system, "Old4.htm", "Moved.htm");
             return true;
         },
         "MOVED.htm", "o"},
        {"the same, under its old name", [] { return true; }, "OLD4.HTM", nullptr},
        {"a file of the folder deleted",
         [&] {
             fs::remove(big / "Old5.htm");
             filenames::NoteRemoved(system + "/Old5.htm");
             return true;
         },
         "old5.HTM", nullptr},
    };
    for (const Row& row : rows) {
        ClearFolderNameCache();
        // The folder last changed long ago, so its listing is trusted at once.
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), old, 0), 0);
        std::atomic<int> reads{0};
        bool answered = false;
        std::future<bool> other;
        filenames::SetFolderReadHookForTest([&](const std::string& folder) {
            if (folder != big.string() || reads++ != 0) return;
            other = std::async(std::launch::async, row.meanwhile);
            // Within the time, unless the reading look-up holds what the other one needs.
            answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        });
        const bool first = FileExistsNotDir(in + "OLD1.HTM");
        const bool did = other.valid() && other.get();
        EXPECT_TRUE(first) << row.what;
        EXPECT_TRUE(answered) << row.what;
        EXPECT_TRUE(did) << row.what;
        if (row.expected) {
            EXPECT_EQ(LoadFileToStr(in + row.asked), row.expected) << row.what;
        } else {
            EXPECT_FALSE(PathExists(in + row.asked)) << row.what;
        }
        filenames::SetFolderReadHookForTest({});
        EXPECT_EQ(reads.load(), 1) << row.what << ": the folder was read again";
    }
}

// A folder the file routines made and then removed or renamed away loses its notes with it: a
// folder someone else makes later under that name is looked at on the disk, not answered from
// the notes of the one that went.
// A read of a folder that ends by an exception (memory running out while the names are taken
// in) leaves nobody waiting for its listing: the next look-up in that folder reads it itself.
TEST(FileUtilNames, AReadThatEndsByAnExceptionLeavesNoLookUpWaiting) {
    twtest::TempDir dir;
    const std::string root = In(dir.path());
    twtest::WriteFileBytes(dir.path() / "Page.htm", "p");
    ClearFolderNameCache();
    int reads = 0;
    filenames::SetFolderReadHookForTest([&](const std::string&) {
        if (reads++ == 0) throw std::bad_alloc();
    });
    EXPECT_THROW(FileExistsNotDir(root + "\\PAGE.HTM"), std::bad_alloc);
    auto next = std::async(std::launch::async, [&] { return LoadFileToStr(root + "\\page.HTM"); });
    const bool answered = next.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered);
    if (answered) {
        EXPECT_EQ(next.get(), "p");
    } else {
        // Left waiting: the test has failed; end it without hanging on the future.
        std::quick_exit(1);
    }
    filenames::SetFolderReadHookForTest({});
    EXPECT_EQ(reads, 2);
}

TEST(FileUtilNames, AMadeFolderThatWentLeavesNoNotesBehind) {
    struct Row {
        const char* what;
        std::function<bool(const std::string& Root, const std::string& Folder)> takeAway;
    };
    const Row rows[] = {
        {"removed",
         [](const std::string& Root, const std::string& Folder) {
             return DeleteFileBeneath(Root, Folder + "\\Old.htm") && RemoveFolderBeneath(Root, Folder);
         }},
        {"renamed away",
         [](const std::string& Root, const std::string& Folder) {
             return RenameBeneath(Root, Folder, Root + "\\Elsewhere", false);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        twtest::TempDir dir;
        const std::string root = In(dir.path());
        const std::string folder = root + "\\Made";
        ASSERT_TRUE(CreateFoldersBeneath(root, folder));
        ASSERT_TRUE(ReplaceFileBeneath(root, folder + "\\Old.htm", "o"));
        ASSERT_EQ(NotedNameOf(folder + "\\New.htm"), NotedName::Missing);
        ASSERT_TRUE(row.takeAway(root, folder));
        // Someone else makes the folder again, with a file the routines never heard of.
        fs::create_directory(dir.path() / "Made");
        twtest::WriteFileBytes(dir.path() / "Made" / "New.htm", "n");
        EXPECT_NE(NotedNameOf(folder + "\\New.htm"), NotedName::Missing);
        EXPECT_FALSE(FolderMadeThisRun(folder));
        EXPECT_EQ(LoadFileToStr(folder + "\\NEW.HTM"), "n");
    }
}

TEST(FileUtilNames, FolderAndNameParts) {
    struct Case {
        const char* Name;
        const char* Folder;
        const char* Last;
    };
    // Only the internal separator splits: a "/" is part of a component.
    const Case Cases[] = {
        {"\\home\\me\\a.htm", "\\home\\me", "a.htm"},
        {"a.htm", "", "a.htm"},
        {"\\a.htm", "", "a.htm"},
        {"dir\\", "dir", ""},
        {"", "", ""},
        {"x\\y/z.htm", "x", "y/z.htm"},
        {"\\\\server\\share\\f", "\\\\server\\share", "f"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(FolderOf(C.Name), C.Folder) << C.Name;
        EXPECT_EQ(NameOf(C.Name), C.Last) << C.Name;
    }
}
