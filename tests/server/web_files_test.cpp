// Byte ranges as requests write them, the range sent for a file, and content types.
#include <gtest/gtest.h>

#include "server/web_files.h"
#include "store/descr_file.h"
#include "web_test_store.h"

namespace tw::web {
namespace {

// A side that is absent is -1. "bytes=-500" is a suffix, so End holds a length (the last 500
// bytes), not a position. Of several ranges the first is taken, a number too large for 64 bits is
// held at 2^62, and an unreadable end, as in "5-x9", leaves the range open.
TEST(WebByteRange, Parse) {
    struct Case {
        const char* Value;
        std::int64_t Start, End;
        bool Given;
    };
    const Case Cases[] = {
        {"bytes=0-99", 0, 99, true},         {"bytes=-500", -1, 500, true},
        {"bytes=500-", 500, -1, true},       {"Bytes = 7-8", 7, 8, true},
        {"bytes=1-2,5-6", 1, 2, true},       {"bytes=-", -1, -1, false},
        {"items=1-2", -1, -1, false},        {"", -1, -1, false},
        {"bytes=12345678901234567890-", std::int64_t(1) << 62, -1, true},
        {"bytes=5-x9", 5, -1, true},
    };
    for (const Case& C : Cases) {
        const TByteRange R = ParseByteRange(C.Value);
        EXPECT_EQ(R.Start, C.Start) << C.Value;
        EXPECT_EQ(R.End, C.End) << C.Value;
        EXPECT_EQ(R.Given, C.Given) << C.Value;
    }
}

// Positions are inclusive. The last 500 bytes of 10000 start at 10000 - 500 = 9500 and end at
// 9999, and an end past the file is pulled back to 9999. A start at or past the size cannot be
// satisfied, whereas an end before the start (500-100) sets neither flag.
TEST(WebByteRange, Plan) {
    struct Case {
        std::int64_t Start, End, Size;
        bool Partial, Unsatisfiable;
        std::int64_t First, Last;
    };
    const Case Cases[] = {
        {0, 99, 10000, true, false, 0, 99},
        {-1, 500, 10000, true, false, 9500, 9999},
        {-1, 20000, 10000, true, false, 0, 9999},  // a long suffix: the whole file
        {500, -1, 10000, true, false, 500, 9999},
        {9999, 20000, 10000, true, false, 9999, 9999},
        {10000, -1, 10000, false, true, 0, 0},
        {-1, 0, 10000, false, true, 0, 0},  // "-0"
        {0, 10, 0, false, true, 0, 0},      // nothing of an empty file
        {500, 100, 10000, false, false, 0, 0},
    };
    for (const Case& C : Cases) {
        const TRangePlan P = PlanRange({C.Start, C.End, true}, C.Size);
        EXPECT_EQ(P.Partial, C.Partial) << C.Start << "-" << C.End;
        EXPECT_EQ(P.Unsatisfiable, C.Unsatisfiable) << C.Start << "-" << C.End;
        // First and Last have a meaning for partial answers alone; the other rows just carry zeros
        // there.
        if (C.Partial) {
            EXPECT_EQ(P.Start, C.First);
            EXPECT_EQ(P.End, C.Last);
        }
    }
    // A default range is one that was not given, so nothing partial is planned.
    EXPECT_FALSE(PlanRange({}, 10).Partial);
}

TEST(WebMimeType, RecordThenExtension) {
    test::TStore S;
    const std::string Folder = test::Internal(S.Docs / "host");
    TDescr3Rec Rec;
    Rec.Name = "page.php@x=1";
    Rec.MIME = "text/css";
    // The record has to be on disk before the lookup below. Its "text/css" must win over anything
    // the name page.php@x=1 suggests.
    WriteDescr(Folder, Rec, false);
    const std::string Base = test::InternalDir(S.Docs);
    EXPECT_EQ(MimeTypeForFile(Base, Folder + "\\page.php@x=1"), "text/css");
    struct Case {
        const char* Name;
        const char* Want;
    };
    // These names have no record in the folder, so the extension decides, in any letter case;
    // without one the type is the general application/octet-stream.
    const Case Cases[] = {
        {"a.HTML", "text/html"}, {"a.shtml", "text/html"}, {"a.asp", "text/html"},
        {"a.jpeg", "image/jpeg"}, {"a.gif", "image/gif"},  {"a.mp4", "video/mp4"},
        {"a.js", "application/x-javascript"}, {"a.png", "image/png"}, {"noext", "application/octet-stream"},
    };
    for (const Case& C : Cases) EXPECT_EQ(MimeTypeForFile(Base, Folder + "\\" + C.Name), C.Want) << C.Name;
}

}  // namespace
}  // namespace tw::web
