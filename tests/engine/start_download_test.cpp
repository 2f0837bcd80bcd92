// The preparation of a download: a saved file whose description record is gone is asked for by
// its own write time (pages too: the parser puts them in place whole), and only where that date
// says something.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/start_download.h"
#include "foundation/file_util.h"
#include "queue_support.h"

using namespace tw;
using namespace h18test;

namespace {

class SavedFileDates : public QueueFixture {};

TEST_F(SavedFileDates, FileWithoutDescriptionIsAskedForByItsOwnDate) {
    const std::string kOwn = "Tue, 14 Nov 2023 22:13:20 GMT";  // 1,700,000,000
    const std::int64_t Future = std::int64_t(std::time(nullptr)) + 86400 * 30;
    struct Case {
        const char* Name;
        const char* File;     // local name below the download folder
        std::int64_t When;    // the file's write time
        std::int32_t RunMode;
        bool KeepLocalName;
        std::string Expected;
    };
    const Case Cases[] = {
        {"a page", "page.html", 1700000000, 0, false, kOwn},
        {"a page without extension", "folder\\index", 1700000000, 0, false, kOwn},
        {"a style sheet with a query tail", "site.css@v=2", 1700000000, 0, false, kOwn},
        {"an image", "logo.png", 1700000000, 0, false, kOwn},
        {"update of changed files only", "changed.html", 1700000000, 3, false, kOwn},
        {"all files again: no date", "all.html", 1700000000, 1, false, ""},
        {"a name kept from another record: no date", "kept.html", 1700000000, 0, true, ""},
        {"a date ahead of the clock: no date", "ahead.html", Future, 0, false, ""},
    };
    for (const Case& C : Cases) {
        Project->RunMode = TRunMode(C.RunMode);
        TGetRec* R = NewRec("http://a.example/x");
        R->RFile = C.File;
        R->FName = R->Path + "\\" + C.File;
        const std::size_t Cut = R->FName.find_last_of('\\');
        R->Path = R->FName.substr(0, Cut);
        R->RFile = R->FName.substr(Cut + 1);
        ForceDirectoriesFull(R->Path);
        ASSERT_TRUE(SaveStrToFile(R->FName, "<html>saved</html>")) << C.Name;
        SetWriteTime(R->FName, C.When);
        R->KeepLocalName = C.KeepLocalName;
        R->BeginPreparing();
        ASSERT_TRUE(Prepare(*R, PrepareSettingsFor(*R))) << C.Name;
        EXPECT_TRUE(R->LocalExists) << C.Name;
        EXPECT_FALSE(R->DescrValid) << C.Name;
        EXPECT_EQ(R->Work().IfModifiedSince, C.Expected) << C.Name;
        EXPECT_FALSE(TGetRec::FinishPreparing(R));
        ReleaseGetRec(R);
    }
    Project->RunMode = TRunMode::ProjectOwn;
}

}  // namespace
