// Folder description files: fixtures written byte by byte with Python's struct module (not with
// our writer), read and changed by our reader and writer, and read back by the same Python code.
#include "store/descr_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <chrono>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store_requests.h"
#include "support/test_support.h"

namespace {

// Writes the fixture folders named in the script into argv[1]; with "dump" as argv[2], prints the
// records of the file argv[1] instead, one per line, with a mark when padding is not zero.
const char* kPython = R"PY(
import struct, sys, os
def fixed(stamp, modf, mime, subd, olen, prim, modf_len=None, mime_len=None):
    m = modf.encode('latin-1'); t = mime.encode('latin-1')
    return (struct.pack('<I', stamp)
            + bytes([len(m) if modf_len is None else modf_len]) + m.ljust(30, b'\0')[:30]
            + bytes([len(t) if mime_len is None else mime_len]) + t.ljust(34, b'\0')[:34]
            + struct.pack('<BIB', subd, olen, prim))
def rec(name, data=b'', fx=None, total=None, dlen=None):
    n = name.encode('latin-1')
    fx = fx if fx is not None else fixed(7, 'Mon, 01 Jan 2024', 'text/html', 0, 10, 0)
    t = len(n) + len(data) + 88 if total is None else total
    return struct.pack('<iiI', t, len(n), len(data) if dlen is None else dlen) + n + data + fx
def put(folder, *parts):
    os.makedirs(os.path.join(sys.argv[1], folder), exist_ok=True)
    with open(os.path.join(sys.argv[1], folder, 'Descr.QB3'), 'wb') as f:
        f.write(b''.join(parts))
if len(sys.argv) > 2 and sys.argv[2] == 'dump':
    b = open(sys.argv[1], 'rb').read(); p = 0
    while p + 12 <= len(b):
        t, n, d = struct.unpack_from('<iiI', b, p)
        if t < n + d + 88 or p + t > len(b): print('broken@%d' % p); break
        name = b[p+12:p+12+n].decode('latin-1'); data = b[p+12+n:p+12+n+d].decode('latin-1')
        f = p + 12 + n + d
        stamp, = struct.unpack_from('<I', b, f)
        ml = b[f+4]; mime_l = b[f+35]
        modf = b[f+5:f+5+ml].decode('latin-1'); mime = b[f+36:f+36+mime_l].decode('latin-1')
        pad = b[f+5+ml:f+35] + b[f+36+mime_l:f+70]
        subd, olen, prim = struct.unpack_from('<BIB', b, f + 70)
        print('%s|%s|%s|%s|%d|%d|%d%s' % (name, data, modf, mime, subd, olen, prim,
              '' if pad.strip(b'\0') == b'' else '|dirty'))
        p += t
    if p < len(b) and p + 12 > len(b): print('tail@%d' % p)
    sys.exit(0)
put('update', rec('Index.HTML', b'd1'), rec('b.png', fx=fixed(7, '', 'image/png', 1, 5, 0)))
put('broken', rec('a.htm'), struct.pack('<iiI', 200, 7, 0) + b'cut.htm' + b'x' * 30)
put('partial', rec('a.htm'), b'\x01\x02\x03\x04\x05\x06\x07')
put('total0', rec('z.htm', b'zz', total=0), rec('y.htm', b'yy'))
put('baddata', rec('a.htm'), rec('bad.htm', b'abc', dlen=1000000), rec('after.htm'))
put('longlen', rec('m.htm', fx=fixed(7, 'x' * 30, 'a' * 34, 0, 1, 1, modf_len=255, mime_len=200)))
put('crlf', rec('c.htm', fx=fixed(7, 'abc\r\n', 'text/css', 0, 1, 0)))
put('negative', rec('a.htm'), struct.pack('<iiI', -5, 3, 0) + b'neg' + b'\0' * 76)
put('twice', rec('A.htm', b'first'), rec('a.HTM', b'second'), rec('b.htm', b'third'))
)PY";

// The system's interpreter when there is one (a version manager's wrapper starts slowly).
std::string Python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

class DescrFile : public ::testing::Test {
protected:
    void SetUp() override {
        tw::ClearDescrCache();
        tw::Engine().SkipDescr = false;
        const auto R = twtest::RunProgram({Python(), "-c", kPython, Dir.str()});
        ASSERT_EQ(R.exitCode, 0) << R.out;
    }
    void TearDown() override {
        tw::Engine().SkipDescr = false;
        tw::SetKeptDescrFilesLimitForTest(0);
        tw::SetDescrIndexBudgetForTest(0);
        tw::ClearDescrCache();
    }
    std::string Folder(const std::string& Name) const {
        return tw::ToInternalSpelling(Dir.path() / Name);
    }
    std::string Dump(const std::string& Name) const {
        return twtest::RunProgram({Python(), "-c", kPython,
                                   (Dir.path() / Name / "Descr.QB3").string(), "dump"})
            .out;
    }
    static tw::TDescr3Rec Rec(const std::string& Name, const std::string& Mime, std::uint32_t OLen) {
        tw::TDescr3Rec R;
        R.Name = Name;
        R.Data = "new data";
        R.Modf = "CSum=12345";
        R.MIME = Mime;
        R.OLen = OLen;
        R.SubD = 1;
        return R;
    }
    twtest::TempDir Dir;
};

TEST_F(DescrFile, ReadsFixtures) {
    struct Row {
        const char* Folder;
        const char* Name;
        bool Found;
        const char* Data;
        const char* Modf;
        const char* Mime;
    };
    const std::string X30(30, 'x'), A34(34, 'a');
    const Row Rows[] = {
        {"update", "index.html", true, "d1", "Mon, 01 Jan 2024", "text/html"},
        {"update", "B.PNG", true, "", "", "image/png"},
        {"update", "c.png", false, "", "", ""},
        {"broken", "a.htm", true, "", "Mon, 01 Jan 2024", "text/html"},
        {"broken", "cut.htm", false, "", "", ""},
        {"partial", "a.htm", true, "", "Mon, 01 Jan 2024", "text/html"},
        {"total0", "z.htm", true, "zz", "Mon, 01 Jan 2024", "text/html"},
        {"total0", "y.htm", true, "yy", "Mon, 01 Jan 2024", "text/html"},
        // A data length beyond the file makes the record and everything after it a broken tail.
        {"baddata", "a.htm", true, "", "Mon, 01 Jan 2024", "text/html"},
        {"baddata", "bad.htm", false, "", "", ""},
        {"baddata", "after.htm", false, "", "", ""},
        {"longlen", "m.htm", true, "", X30.c_str(), A34.c_str()},
        {"crlf", "c.htm", true, "", "", "text/css"},
        {"negative", "a.htm", true, "", "Mon, 01 Jan 2024", "text/html"},
        {"negative", "neg", false, "", "", ""},
        {"missing", "a.htm", false, "", "", ""},
    };
    for (const auto& R : Rows) {
        tw::TDescr3Rec Got;
        Got.MIME = "untouched";
        EXPECT_EQ(tw::ReadDescr(Folder(R.Folder), R.Name, Got), R.Found) << R.Folder << " " << R.Name;
        if (!R.Found) {
            EXPECT_EQ(Got.MIME, "untouched");
            continue;
        }
        EXPECT_EQ(Got.Data, R.Data) << R.Folder << " " << R.Name;
        EXPECT_EQ(Got.Modf, R.Modf) << R.Folder << " " << R.Name;
        EXPECT_EQ(Got.MIME, R.Mime) << R.Folder << " " << R.Name;
        EXPECT_EQ(Got.Stamp, 7u);
    }
}

TEST_F(DescrFile, WritesIntoFixtures) {
    struct Row {
        const char* Folder;
        const char* Name;
        const char* Expected;  // the Python reading of the file afterwards
    };
    const Row Rows[] = {
        // Case-insensitive update in place: the first spelling and the data stay.
        {"update", "INDEX.html",
         "Index.HTML|d1|CSum=12345|text/plain|1|99|0\nb.png|||image/png|1|5|0\n"},
        // The new record takes the place of the cut one.
        {"broken", "new.htm",
         "a.htm||Mon, 01 Jan 2024|text/html|0|10|0\nnew.htm|new data|CSum=12345|text/plain|1|99|0\n"},
        {"partial", "new.htm",
         "a.htm||Mon, 01 Jan 2024|text/html|0|10|0\nnew.htm|new data|CSum=12345|text/plain|1|99|0\n"},
        {"baddata", "new.htm",
         "a.htm||Mon, 01 Jan 2024|text/html|0|10|0\nnew.htm|new data|CSum=12345|text/plain|1|99|0\n"
         "broken@196\n"},
        {"missing", "first.htm", "first.htm|new data|CSum=12345|text/plain|1|99|0\n"},
    };
    for (const auto& R : Rows) {
        std::filesystem::create_directories(Dir.path() / R.Folder);
        auto Rc = Rec(R.Name, "text/plain", 99);
        tw::WriteDescr(Folder(R.Folder), Rc, false);
        EXPECT_EQ(Dump(R.Folder), R.Expected) << R.Folder;
        tw::TDescr3Rec Got;
        EXPECT_TRUE(tw::ReadDescr(Folder(R.Folder), R.Name, Got)) << R.Folder;
        EXPECT_EQ(Got.MIME, "text/plain");
        EXPECT_EQ(Got.Stamp, Rc.Stamp);
        EXPECT_NE(Rc.Stamp, 0u);
    }
}

TEST_F(DescrFile, WriteThenReadThroughCache) {
    const std::string F = Folder("update");
    tw::TDescr3Rec Got;
    ASSERT_TRUE(tw::ReadDescr(F, "index.html", Got));  // cached now
    const auto SizeBefore = std::filesystem::file_size(Dir.path() / "update" / "Descr.QB3");
    auto R = Rec("index.HTML", "text/x-one", 1);
    tw::WriteDescr(F, R, false);
    ASSERT_TRUE(tw::ReadDescr(F, "index.html", Got));
    EXPECT_EQ(Got.MIME, "text/x-one");
    EXPECT_EQ(std::filesystem::file_size(Dir.path() / "update" / "Descr.QB3"), SizeBefore);
    R = Rec("added.htm", "text/x-two", 2);
    tw::WriteDescr(F, R, false);
    ASSERT_TRUE(tw::ReadDescr(F, "ADDED.htm", Got));
    EXPECT_EQ(Got.MIME, "text/x-two");
    // Five folders in turn: the first one falls out of the cache and is read again from disk.
    for (const char* Other : {"broken", "partial", "total0", "crlf", "update"})
        tw::ReadDescr(Folder(Other), "a.htm", Got);
    EXPECT_TRUE(tw::ReadDescr(F, "added.htm", Got));
}

// Many small folders written in turn all stay cached (a crawl works in them side by side); large
// ones beyond the newest few do not, and no more than a fixed number of files is ever held.
TEST_F(DescrFile, ManySmallFoldersStayCachedLargeOnesOnlyTheNewest) {
    struct Case {
        const char* What;
        int Folders;
        int Records;           // per folder
        std::size_t DataSize;  // of each record
        int FirstCached;       // folders before this one are no longer cached
    };
    const Case Cases[] = {
        {"40 small folders", 40, 3, 10, 0},
        {"70 small folders", 70, 3, 10, 6},
        {"6 folders of 400 KB", 6, 100, 4000, 2},
        {"3 folders of 400 KB", 3, 100, 4000, 0},
    };
    int Serial = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        tw::ClearDescrCache();
        std::vector<std::string> Folders;
        for (int F = 0; F < C.Folders; ++F) {
            const std::string Name = "cache" + std::to_string(Serial++);
            std::filesystem::create_directories(Dir.path() / Name);
            Folders.push_back(Folder(Name));
            for (int R = 0; R < C.Records; ++R) {
                auto Rc = Rec("p" + std::to_string(R) + ".htm", "text/html", std::uint32_t(R));
                Rc.Data = std::string(C.DataSize, 'd');
                ASSERT_TRUE(tw::WriteDescr(Folders.back(), Rc, false));
            }
        }
        for (int F = 0; F < C.Folders; ++F) {
            bool Known = false;
            tw::TDescr3Rec Got;
            EXPECT_EQ(tw::ReadDescrCached(Folders[std::size_t(F)], "p0.htm", Got, Known),
                      F >= C.FirstCached)
                << F;
            EXPECT_EQ(Known, F >= C.FirstCached) << F;
        }
        // Cached or not, every folder answers.
        for (const std::string& F : Folders) {
            tw::TDescr3Rec Got;
            EXPECT_TRUE(tw::ReadDescr(F, "P0.HTM", Got)) << F;
        }
    }
}

// A crawl breadth first through a tree of small folders writes in all of them in turn. Every
// folder stays known to the cache (an absent name answers from memory, so no file is read again
// for each record), up to the index budget, beyond which the folders used longest ago are
// forgotten; records written into folders the cache keeps by their index alone land as in any
// other file: a new name once at the end, a name described again in place; and descriptors
// stay open for as many folders as the limit allows.
TEST_F(DescrFile, FoldersSideBySideStayKnownWithinTheIndexBudget) {
    struct Case {
        const char* What;
        int Folders;
        std::size_t IndexBudget;  // 0: the default
        // Folders before the first one known are forgotten: the first known lies in this range
        // (the 64 newest stay whole whatever the index budget).
        int FirstKnownMin, FirstKnownMax;
    };
    const Case Cases[] = {
        {"150 folders, the default budget", 150, 0, 0, 0},
        {"150 folders, a budget for about 20", 150, 20 * 560, 150 - 64 - 40, 150 - 64 - 1},
    };
    int Serial = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        tw::ClearDescrCache();
        tw::SetDescrIndexBudgetForTest(C.IndexBudget);
        std::vector<std::string> Folders, Names;
        for (int F = 0; F < C.Folders; ++F) {
            Names.push_back("side" + std::to_string(Serial++));
            std::filesystem::create_directories(Dir.path() / Names.back());
            Folders.push_back(Folder(Names.back()));
        }
        // Three rounds through all folders: two new names, then the first described again.
        for (const char* Name : {"a.htm", "b.htm", "A.HTM"})
            for (int F = 0; F < C.Folders; ++F) {
                auto R = Rec(Name, std::string("text/") + Name, std::uint32_t(F));
                ASSERT_TRUE(tw::WriteDescr(Folders[std::size_t(F)], R, false)) << Name << F;
            }
        // An eighth of the descriptors the process may open serves; never more than a quarter.
        struct rlimit Files {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Files), 0);
        const std::size_t Allowed = std::size_t(std::min<rlim_t>(Files.rlim_cur, 1 << 20));
        EXPECT_GE(tw::KeptDescrFiles(), std::min<std::size_t>(std::size_t(C.Folders), Allowed / 8));
        EXPECT_LE(tw::KeptDescrFilesLimit(), std::max<std::size_t>(32, Allowed / 4));
        int FirstKnown = -1;
        for (int F = 0; F < C.Folders; ++F) {
            bool Known = false;
            tw::TDescr3Rec Got;
            EXPECT_FALSE(tw::ReadDescrCached(Folders[std::size_t(F)], "absent.htm", Got, Known));
            if (Known && FirstKnown < 0) FirstKnown = F;
            EXPECT_EQ(Known, FirstKnown >= 0) << F << " after the first known " << FirstKnown;
        }
        EXPECT_GE(FirstKnown, C.FirstKnownMin);
        EXPECT_LE(FirstKnown, C.FirstKnownMax);
        // The oldest folder (by its index alone, or forgotten), a middle one and the newest.
        for (const int F : {0, C.Folders / 2, C.Folders - 1}) {
            EXPECT_EQ(Dump(Names[std::size_t(F)]),
                      "a.htm|new data|CSum=12345|text/A.HTM|1|" + std::to_string(F) + "|0\n" +
                          "b.htm|new data|CSum=12345|text/b.htm|1|" + std::to_string(F) + "|0\n")
                << F;
            tw::TDescr3Rec Got;
            ASSERT_TRUE(tw::ReadDescr(Folders[std::size_t(F)], "B.htm", Got)) << F;
            EXPECT_EQ(Got.MIME, "text/b.htm");
        }
    }
}

// A folder of many names: every look-up answers from the cache as a fresh read of the file does,
// in any letter case; a name described again is changed in place, never added twice.
TEST_F(DescrFile, ManyNamesAnswerFromTheCacheAsFromTheDisk) {
    const std::string F = Folder("many");
    std::filesystem::create_directories(Dir.path() / "many");
    constexpr int kNames = 1500;
    for (int I = 0; I < kNames; ++I) {
        auto R = Rec("Page" + std::to_string(I) + ".html", "text/html", std::uint32_t(I));
        ASSERT_TRUE(tw::WriteDescr(F, R, false)) << I;
    }
    const auto Size = std::filesystem::file_size(Dir.path() / "many" / "Descr.QB3");
    for (int I = 0; I < kNames; I += 7) {
        auto R = Rec("PAGE" + std::to_string(I) + ".HTML", "text/x-again", std::uint32_t(I + 1));
        ASSERT_TRUE(tw::WriteDescr(F, R, false)) << I;
    }
    EXPECT_EQ(std::filesystem::file_size(Dir.path() / "many" / "Descr.QB3"), Size);
    struct Case {
        std::string Name;
        bool Found;
        std::string Mime;
        std::uint32_t OLen;
    };
    const Case Cases[] = {
        {"Page0.html", true, "text/x-again", 1},
        {"page1.HTML", true, "text/html", 1},
        {"PAGE7.html", true, "text/x-again", 8},
        {"Page1499.html", true, "text/html", 1499},
        {"Page1500.html", false, "", 0},
        {"Page14.htm", false, "", 0},
        {"Page1.html ", false, "", 0},
        {"Page", false, "", 0},
        {"", false, "", 0},
    };
    for (const bool FromDisk : {false, true}) {
        if (FromDisk) tw::ClearDescrCache();
        for (const Case& C : Cases) {
            tw::TDescr3Rec Got;
            EXPECT_EQ(tw::ReadDescr(F, C.Name, Got), C.Found) << C.Name << " from disk " << FromDisk;
            if (!C.Found) continue;
            EXPECT_EQ(Got.MIME, C.Mime) << C.Name;
            EXPECT_EQ(Got.OLen, C.OLen) << C.Name;
            bool Known = false;
            tw::TDescr3Rec Cached;
            EXPECT_TRUE(tw::ReadDescrCached(F, C.Name, Cached, Known)) << C.Name;
            EXPECT_TRUE(Known);
            EXPECT_EQ(Cached.Name, Got.Name);
        }
    }
}

// A folder of more records than the cache keeps whole: the cache keeps where each record lies
// and reads the record from the file. Every record reads back as the file holds it (the file
// dumped by the Python reader is what the writes made, byte for byte: no padding left dirty),
// from the cache as after it forgot, in any letter case; names whose hashes are equal are told
// apart; a record described again is changed in place; a file replaced behind the cache is read
// again.
TEST_F(DescrFile, LargeFolderReadsBackWhatTheCacheForgot) {
    const std::string F = Folder("large");
    std::filesystem::create_directories(Dir.path() / "large");
    // The file as the writes must leave it: records in the order first described, the name
    // and data as first written, the fixed block as last written.
    struct Expected {
        std::string Name, Data, Modf, Mime;
        int SubD;
        std::uint32_t OLen;
    };
    std::vector<Expected> Model;
    std::map<std::string, std::size_t> Place;
    auto Describe = [&](const std::string& Name, const std::string& Data, const std::string& Mime,
                        std::uint32_t OLen) {
        auto R = Rec(Name, Mime, OLen);
        R.Data = Data;
        R.SubD = std::uint8_t(OLen % 2);
        ASSERT_TRUE(tw::WriteDescr(F, R, false)) << Name;
        const std::string Lower = tw::LowerAscii(Name);
        const auto It = Place.find(Lower);
        if (It == Place.end()) {
            Place.emplace(Lower, Model.size());
            Model.push_back({Name, Data, R.Modf, Mime, R.SubD, OLen});
        } else {
            Expected& E = Model[It->second];
            E.Mime = Mime;
            E.OLen = OLen;
            E.SubD = R.SubD;
        }
    };
    constexpr int kNames = 3000;
    for (int I = 0; I < kNames; ++I)
        Describe("Page" + std::to_string(I) + ".html", I % 5 == 0 ? "data " + std::to_string(I) : "",
                 "text/html", std::uint32_t(I));
    // These two names hash alike in the cache's index.
    Describe("c693596.htm", "", "text/x-first", 1);
    Describe("c1170850.htm", "", "text/x-second", 2);
    for (int I = 0; I < kNames; I += 7)
        Describe("PAGE" + std::to_string(I) + ".HTML", "", "text/x-again", std::uint32_t(I + 1));
    Describe("C1170850.HTM", "", "text/x-second-again", 3);
    Describe("c693596.htm", "", "text/x-first-again", 5);

    std::string Want;
    for (const Expected& E : Model)
        Want += E.Name + "|" + E.Data + "|" + E.Modf + "|" + E.Mime + "|" + std::to_string(E.SubD) +
                "|" + std::to_string(E.OLen) + "|0\n";
    EXPECT_EQ(Dump("large"), Want);

    struct Case {
        std::string Name;
        bool Found;
    };
    const Case Cases[] = {
        {"Page0.html", true},        {"page1.HTML", true},       {"PAGE7.html", true},
        {"Page2999.html", true},     {"page2995.html", true},    {"c693596.htm", true},
        {"C1170850.htm", true},      {"Page3000.html", false},   {"Page14.htm", false},
        {"Page1.html ", false},      {"c693597.htm", false},     {"", false},
    };
    for (const bool Forgot : {false, true}) {
        if (Forgot) tw::ClearDescrCache();
        for (int Pass = 0; Pass < 2; ++Pass) {  // the first read after forgetting reads the file
            for (const Case& C : Cases) {
                SCOPED_TRACE(C.Name + (Forgot ? " after forgetting" : "") + " pass " + std::to_string(Pass));
                tw::TDescr3Rec Got;
                ASSERT_EQ(tw::ReadDescr(F, C.Name, Got), C.Found);
                bool Known = false;
                tw::TDescr3Rec Cached;
                // Absent names answer from memory; present ones are read from the file.
                EXPECT_FALSE(tw::ReadDescrCached(F, C.Name, Cached, Known));
                EXPECT_EQ(Known, !C.Found);
                if (!C.Found) continue;
                const Expected& E = Model[Place.at(tw::LowerAscii(C.Name))];
                EXPECT_EQ(Got.Name, E.Name);
                EXPECT_EQ(Got.Data, E.Data);
                EXPECT_EQ(Got.Modf, E.Modf);
                EXPECT_EQ(Got.MIME, E.Mime);
                EXPECT_EQ(int(Got.SubD), E.SubD);
                EXPECT_EQ(Got.OLen, E.OLen);
                EXPECT_NE(Got.Stamp, 0u);
            }
        }
    }

    // The file replaced behind the cache (another program, a copy of the folder): the same
    // names at other places with other values.
    std::string Replaced;
    for (auto It = Model.rbegin(); It != Model.rend(); ++It) {
        tw::TDescr3Rec R;
        R.Name = It->Name;
        R.Data = "replaced";
        R.MIME = "text/x-replaced";
        R.OLen = 77;
        Replaced += tw::EncodeDescrRecord(R);
    }
    twtest::WriteFileBytes(Dir.path() / "large" / "Descr.QB3.new", Replaced);
    std::filesystem::rename(Dir.path() / "large" / "Descr.QB3.new", Dir.path() / "large" / "Descr.QB3");
    for (const char* Name : {"Page7.html", "c693596.htm", "PAGE2999.html"}) {
        tw::TDescr3Rec Got;
        ASSERT_TRUE(tw::ReadDescr(F, Name, Got)) << Name;
        EXPECT_EQ(Got.Data, "replaced") << Name;
        EXPECT_EQ(Got.MIME, "text/x-replaced") << Name;
    }
    // And written: the record changed is the replacing file's, in place.
    auto R = Rec("page8.html", "text/x-after", 8);
    ASSERT_TRUE(tw::WriteDescr(F, R, false));
    EXPECT_EQ(std::filesystem::file_size(Dir.path() / "large" / "Descr.QB3"), Replaced.size());
    tw::ClearDescrCache();
    tw::TDescr3Rec Got;
    ASSERT_TRUE(tw::ReadDescr(F, "Page8.html", Got));
    EXPECT_EQ(Got.MIME, "text/x-after");
    EXPECT_EQ(Got.Data, "replaced");
}

// Of two records of one name the first is the name's record, read from the disk or the cache,
// and the one a new description changes.
TEST_F(DescrFile, FirstRecordOfANameIsTheOne) {
    const std::string F = Folder("twice");
    for (const bool Cached : {false, true}) {
        tw::TDescr3Rec Got;
        ASSERT_TRUE(tw::ReadDescr(F, "a.htm", Got)) << Cached;
        EXPECT_EQ(Got.Data, "first") << Cached;
        EXPECT_EQ(Got.Name, "A.htm") << Cached;
    }
    auto R = Rec("A.HTM", "text/x-changed", 9);
    ASSERT_TRUE(tw::WriteDescr(F, R, false));
    const std::string Dumped = Dump("twice");
    EXPECT_NE(Dumped.find("A.htm|first|CSum=12345|text/x-changed|1|9|0"), std::string::npos) << Dumped;
    EXPECT_NE(Dumped.find("a.HTM|second|Mon, 01 Jan 2024|text/html|0|10|0"), std::string::npos) << Dumped;
}

TEST_F(DescrFile, ReadForPathDecodesEscapes) {
    std::filesystem::create_directories(Dir.path() / "sp ace (1)[2]");
    auto R = Rec("f\xE9 x.htm", "text/html", 3);
    tw::WriteDescr(Folder("sp ace (1)[2]"), R, true);
    struct Row {
        std::string Path;
        bool Found;
    };
    const std::string Base = tw::ToInternalSpelling(Dir.path());
    const Row Rows[] = {
        {Base + "\\sp%20ace%20%281%29%5b2%5D\\f%E9%20x.htm", true},
        {Base + "\\sp ace (1)[2]\\f%e9 x.htm", true},
        {Base + "\\sp%20ace%20%281%29%5b2%5D\\f%E9%2Dx.htm", false},  // %2D stays as it is
        {"no-folder.htm", false},
    };
    for (const auto& Rw : Rows) {
        tw::TDescr3Rec Got;
        EXPECT_EQ(tw::ReadDescrForPath(Rw.Path, Got), Rw.Found) << Rw.Path;
    }
}

TEST_F(DescrFile, SkipDescrWritesNothing) {
    tw::Engine().SkipDescr = true;
    const auto Before = twtest::ReadFileBytes(Dir.path() / "update" / "Descr.QB3");
    auto R = Rec("index.html", "text/x", 1);
    tw::WriteDescr(Folder("update"), R, false);
    R = Rec("other.htm", "text/x", 1);
    tw::WriteDescr(Folder("update"), R, false);
    std::filesystem::create_directories(Dir.path() / "empty");
    tw::WriteDescr(Folder("empty"), R, false);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "update" / "Descr.QB3"), Before);
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "empty" / "Descr.QB3"));
}

TEST_F(DescrFile, DescrFileThatIsALinkIsNotFollowed) {
    std::filesystem::create_directories(Dir.path() / "linked");
    twtest::WriteFileBytes(Dir.path() / "outside.txt", "keep");
    std::filesystem::create_symlink(Dir.path() / "outside.txt", Dir.path() / "linked" / "Descr.QB3");
    auto R = Rec("a.htm", "text/x", 1);
    tw::WriteDescr(Folder("linked"), R, false);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "outside.txt"), "keep");
}

// Requests of the download store that carry records: a record into a folder made for it with a
// file retired, a copy that keeps its source's date and leaves no temporary, an existing file
// kept, and a missing source that makes nothing.
TEST_F(DescrFile, StoreDeletesWritesAndCopies) {
    const auto Src = Dir.path() / "src.bin";
    twtest::WriteFileBytes(Src, "content");
    const tw::TDateTime SrcDate = tw::EncodeDateTime(2020, 3, 4, 5, 6, 8);
    ASSERT_TRUE(tw::SetFileDateTime(tw::ToInternalSpelling(Src), SrcDate));
    twtest::WriteFileBytes(Dir.path() / "old.tmp", "old");
    twtest::WriteFileBytes(Dir.path() / "exists.bin", "mine");
    const std::string Base = tw::ToInternalSpelling(Dir.path());
    auto R = Rec("t.htm", "text/html", 4);
    auto Copy = [&](const std::string& Dest, const std::string& Source) {
        tw::StoreRequest Req;
        Req.Root = Base;
        Req.Target = Base + "\\" + Dest;
        Req.Source = Base + "\\" + Source;
        Req.KeepExisting = true;
        Req.FileDate = tw::GetFileDateTime(Req.Source);
        return tw::SubmitToStore(std::move(Req));
    };
    tw::StoreRequest Rec1;
    Rec1.Root = Base;
    Rec1.Records.push_back({tw::StoreRecord::Kind::Put, Base + "\\new\\deep", R});
    Rec1.DeleteAfter.push_back(Base + "\\old.tmp");
    tw::SubmitToStore(std::move(Rec1));
    const auto Copied = Copy("c\\d\\copy.bin", "src.bin");
    const auto Kept = Copy("exists.bin", "src.bin");
    const auto Missing = Copy("x\\never.bin", "missing.bin");
    ASSERT_TRUE(tw::FlushStore(10000));
    tw::TDescr3Rec Got;
    EXPECT_TRUE(tw::ReadDescr(Base + "\\new\\deep", "T.HTM", Got));
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "old.tmp"));
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "c" / "d" / "copy.bin"), "content");
    EXPECT_EQ(tw::GetFileDateTime(Base + "\\c\\d\\copy.bin"), SrcDate);  // the copy keeps the date
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.path() / "c" / "d"),
                            std::filesystem::directory_iterator()),
              1);  // and no temporary is left beside it
    EXPECT_EQ(Copied->Result().Outcome, tw::StoreOutcome::Stored);
    EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "exists.bin"), "mine");
    EXPECT_EQ(Kept->Result().Outcome, tw::StoreOutcome::Kept);
    EXPECT_FALSE(std::filesystem::exists(Dir.path() / "x"));
    EXPECT_EQ(Missing->Result().Outcome, tw::StoreOutcome::ReadFailed);
}

// The descriptor a record leaves open serves the next record of its folder only while the
// file's name still holds that file as it was left. Between two records someone else changes
// the file or its folder; the next record must land in the file the name holds now, with no
// record lost and nothing written into a file that no longer has the name.
TEST_F(DescrFile, ChangesBySomeoneElseBetweenRecordsAreSeen) {
    namespace fs = std::filesystem;
    const bool Root = ::geteuid() == 0;  // the owner of every file: a mode does not stop it
    struct Row {
        const char* What;
        std::function<void(const fs::path& Folder)> Change;
        bool Refused;            // the next record fails (as when the file is first opened so)
        const char* Expected;    // the names the file at the name holds afterwards
    };
    const auto OtherRecord = [](const std::string& Name) {
        // A record as another copy of the program writes it (the format's own bytes).
        tw::TDescr3Rec R;
        R.Name = Name;
        R.MIME = "text/other";
        return tw::EncodeDescrRecord(R);
    };
    const Row Rows[] = {
        {"removed", [](const fs::path& F) { fs::remove(F / "Descr.QB3"); }, false, "c.htm\n"},
        {"replaced by a rename",
         [&](const fs::path& F) {
             twtest::WriteFileBytes(F / "Descr.QB3.new", OtherRecord("x.htm"));
             fs::rename(F / "Descr.QB3.new", F / "Descr.QB3");
         },
         false, "x.htm\nc.htm\n"},
        {"written to by another writer",
         [&](const fs::path& F) {
             std::ofstream Out(F / "Descr.QB3", std::ios::binary | std::ios::app);
             Out << OtherRecord("x.htm");
         },
         false, "a.htm\nb.htm\nx.htm\nc.htm\n"},
        {"given a second name",
         [](const fs::path& F) { fs::create_hard_link(F / "Descr.QB3", F / "Descr.QB3.link"); },
         true, "a.htm\nb.htm\n"},
        {"made read-only",
         [](const fs::path& F) {
             fs::permissions(F / "Descr.QB3", fs::perms::owner_read | fs::perms::group_read);
         },
         !Root, Root ? "a.htm\nb.htm\nc.htm\n" : "a.htm\nb.htm\n"},
        {"its folder renamed and made again",
         [](const fs::path& F) {
             fs::rename(F, fs::path(F.string() + ".old"));
             fs::create_directories(F);
         },
         false, "c.htm\n"},
    };
    int N = 0;
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.What);
        const std::string Name = "changed" + std::to_string(N++);
        const fs::path F = Dir.path() / Name;
        fs::create_directories(F);
        auto A = Rec("a.htm", "text/a", 1), B = Rec("b.htm", "text/b", 2);
        ASSERT_TRUE(tw::WriteDescr(Folder(Name), A, false));
        ASSERT_TRUE(tw::WriteDescr(Folder(Name), B, false));
        ASSERT_GE(tw::KeptDescrFiles(), 1u);
        // The file as it was before the change, through a descriptor of the test's own.
        const int Before = ::open((F / "Descr.QB3").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(Before, 0);
        const std::string BeforeBytes = twtest::ReadFileBytes(F / "Descr.QB3");
        R.Change(F);
        auto C = Rec("c.htm", "text/c", 3);
        EXPECT_EQ(tw::WriteDescr(Folder(Name), C, false), !R.Refused);
        // Each line of the dump starts with a record's name.
        std::string Names;
        std::istringstream Lines(Dump(Name));
        for (std::string Line; std::getline(Lines, Line);)
            Names += Line.substr(0, Line.find('|')) + "\n";
        EXPECT_EQ(Names, R.Expected);
        // The file that lost its name (or was not to be written) got nothing.
        struct stat St {};
        ASSERT_EQ(::fstat(Before, &St), 0);
        std::string Old(std::size_t(St.st_size), '\0');
        EXPECT_EQ(::pread(Before, Old.data(), Old.size(), 0), ssize_t(Old.size()));
        ::close(Before);
        if (std::string(R.Expected).rfind("a.htm", 0) != 0 || R.Refused)
            EXPECT_EQ(Old, BeforeBytes);
        fs::permissions(F, fs::perms::owner_all);
        if (fs::exists(F / "Descr.QB3")) fs::permissions(F / "Descr.QB3", fs::perms::owner_all);
    }
}

// Descriptors kept for more records are bounded, and none stays open once the store has gone
// idle.
TEST_F(DescrFile, KeptDescriptorsAreBoundedAndClosedWhenTheStoreIsIdle) {
    tw::SetKeptDescrFilesLimitForTest(32);
    for (int I = 0; I < 80; ++I) {
        const std::string Name = "bounded" + std::to_string(I);
        std::filesystem::create_directories(Dir.path() / Name);
        auto R = Rec("a.htm", "text/a", 1);
        ASSERT_TRUE(tw::WriteDescr(Folder(Name), R, false));
        EXPECT_LE(tw::KeptDescrFiles(), 32u);
    }
    EXPECT_GT(tw::KeptDescrFiles(), 0u);
    for (int I = 0; I < 10; ++I) twtest::StorePutRecord(Folder("bounded" + std::to_string(I)),
                                                        Rec("b.htm", "text/b", 2));
    ASSERT_TRUE(tw::FlushStore(10000));
    // The writers end a moment after their last request; the last one closes the descriptors.
    for (int Wait = 0; Wait < 500 && (tw::CurrentStoreStats().Writers > 0 || tw::KeptDescrFiles() > 0);
         ++Wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tw::KeptDescrFiles(), 0u);
}

// The descriptors kept for more records outlast a pause of the store longer than its writers'
// short wait for more work: the last writer waits on while they are kept, and closes them when
// it ends (sent away here, as the end of the program does; on its own once the store has been
// idle for longer). Records that a caller's thread wrote itself while no writer ran get such a
// writer too.
TEST_F(DescrFile, KeptDescriptorsOutlastAShortPauseAndAreClosedWhenTheStoreEnds) {
    tw::SetKeptDescrLingerForTest(600000);
    const auto Settled = [](int Writers, bool AndNoneKept) {
        for (int Wait = 0; Wait < 2000; ++Wait) {
            if (tw::CurrentStoreStats().Writers <= Writers &&
                (!AndNoneKept || tw::KeptDescrFiles() == 0))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const struct {
        const char* Name;
        bool Streamed;  // a page committed by its caller, which writes its record itself
    } Cases[] = {{"records through the writers", false}, {"records on the caller's thread", true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        tw::EndIdleStoreWriters();
        ASSERT_TRUE(Settled(0, true));
        for (int I = 0; I < 3; ++I) {
            const std::string Name = std::string(C.Streamed ? "streamed" : "handed") + std::to_string(I);
            std::filesystem::create_directories(Dir.path() / Name);
            const std::string F = Folder(Name);
            if (!C.Streamed) {
                twtest::StorePutRecord(F, Rec("a.htm", "text/a", 1));
                continue;
            }
            tw::StoreStream Page;
            ASSERT_TRUE(Page.Open(F, F + "\\a.htm"));
            ASSERT_EQ(::write(Page.Handle(), "page", 4), 4);
            tw::StoreRequest Rest;
            Rest.Records.push_back({tw::StoreRecord::Kind::Put, F, Rec("a.htm", "text/a", 4)});
            EXPECT_EQ(Page.Commit(std::move(Rest)).Outcome, tw::StoreOutcome::Stored);
        }
        ASSERT_TRUE(tw::FlushStore(20000));
        // The writers' short wait passes; one stays while the descriptors are kept.
        ASSERT_TRUE(Settled(1, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(tw::KeptDescrFiles(), 3u);
        EXPECT_EQ(tw::CurrentStoreStats().Writers, 1);
        tw::EndIdleStoreWriters();
        EXPECT_TRUE(Settled(0, true));
        EXPECT_EQ(tw::KeptDescrFiles(), 0u);
    }
    tw::SetKeptDescrLingerForTest(0);
}

// Records of one folder handed to the store while readers look in: every record ends up in the
// file once.
TEST_F(DescrFile, ConcurrentWritersOneFolder) {
    const std::string F = Folder("many");
    std::filesystem::create_directories(Dir.path() / "many");
    for (int I = 0; I < 40; ++I) {
        auto R = Rec("f" + std::to_string(I % 20) + ".htm", "text/" + std::to_string(I), I);
        twtest::StorePutRecord(F, R);
        tw::TDescr3Rec Got;
        tw::ReadDescr(F, "f0.htm", Got);
    }
    ASSERT_TRUE(tw::FlushStore(10000));
    const std::string D = Dump("many");
    EXPECT_EQ(std::count(D.begin(), D.end(), '\n'), 20) << D;
    EXPECT_EQ(D.find("broken"), std::string::npos);
    EXPECT_EQ(D.find("dirty"), std::string::npos);
}

}  // namespace
