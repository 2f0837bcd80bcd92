// The save-page tab over a real Qt WebEngine page, driven by its runner's own timers: a page that
// grows when scrolled is scrolled, its grown document is what gets stored, and the screenshot is
// a PNG picture.
#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "store/engine_globals.h"
#include "store/project.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/browser/save_page_view.h"

using namespace tw;
using twtest::WaitFor;

namespace {

}  // namespace

TEST(SavePageTab, AGrowingPageIsScrolledAndStoredWhole) {
    twtest::UseWebEngineInTests();
    twtest::TempDir Dir;
    // Each scroll to the bottom adds a block; the last one names how many were added.
    twtest::WriteFileBytes(Dir.path() / "grow.htm", R"(<html><head><title>Growing</title></head>
<body><div style="height:2000px">start</div><script>
var n = 0;
window.addEventListener('scroll', function () {
  if (window.innerHeight + window.scrollY < document.body.scrollHeight - 10) return;
  n++; var d = document.createElement('div'); d.style.height = '2000px';
  d.textContent = 'block ' + n; document.body.appendChild(d);
});
</script></body></html>)");
    const std::string Url = QUrl::fromLocalFile(QString::fromStdString((Dir.path() / "grow.htm").string()))
                                .toString().toStdString();
    TSavePageRunner Runner(nullptr);
    Runner.Tab().View()->show();  // a hidden page gets no frames and would not grow
    std::vector<std::string> Stored;
    Runner.Machine().SetStoreSource([&](const TSavePageRequest& R, std::string_view Html, std::string& Name,
                                        std::string&) {
        EXPECT_EQ(R.Title, "Growing");
        Stored.emplace_back(Html);
        Name = "grow.htm";
        return true;
    });
    TDClass P;
    P.Lev = 3;  // the job's level 0 is no starting page: no screenshot to the store
    P.SavePageScroll = 2;
    Runner.Machine().QueueSavePage(Url, "", 0, P, "");
    ASSERT_TRUE(WaitFor([&] { return !Stored.empty(); }, std::chrono::seconds(180)));
    EXPECT_NE(Stored[0].find("block 1"), std::string::npos);
    EXPECT_NE(Stored[0].find("block 2"), std::string::npos);
    EXPECT_EQ(Stored[0].find("block 3"), std::string::npos) << "two scrolls at most";
    EXPECT_FALSE(Runner.Machine().HasCurrentJob());
    {
        CriticalSectionGuard G(EngineLocks().SavePagesLock);
        EXPECT_FALSE(P.SavingInBrowser);
    }
    const std::string Png = Runner.Tab().Screenshot();
    ASSERT_GE(Png.size(), 8u);
    EXPECT_EQ(Png.substr(1, 3), "PNG");
}
