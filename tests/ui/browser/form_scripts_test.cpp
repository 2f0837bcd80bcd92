// The page scripts of remembered forms and saved pages inside a real Qt WebEngine page: a page's
// forms reported, written as form text, filled back into the same page loaded again (frames
// too, no password), and the "load more" and page-height scripts.
#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "support/web_engine_test.h"
#include "ui/browser/form_text.h"
#include "ui/browser/save_page.h"

using namespace tw;
using twtest::WaitFor;

namespace {

class PageScripts : public ::testing::Test {
protected:
    void SetUp() override { twtest::UseWebEngineInTests(); }

    bool Load(const char* Html) {
        bool Loaded = false, Ok = false;
        auto C = QObject::connect(&Page, &QWebEnginePage::loadFinished, [&](bool Good) {
            Loaded = true;
            Ok = Good;
        });
        Page.setHtml(QString::fromUtf8(Html), QUrl("https://site.example/login"));
        const bool Done = WaitFor([&] { return Loaded; });
        QObject::disconnect(C);
        return Done && Ok;
    }
    std::optional<QVariant> Run(const std::string& Script) {
        std::optional<QVariant> Answer;
        Page.runJavaScript(QString::fromStdString(Script), [&](const QVariant& V) { Answer = V; });
        if (!WaitFor([&] { return Answer.has_value(); })) return std::nullopt;
        return Answer;
    }
    int RunInt(const std::string& Script) {
        const auto V = Run(Script);
        return V ? V->toInt() : -1;
    }
    bool RunBool(const std::string& Script) {
        const auto V = Run(Script);
        return V && V->toBool();
    }
    TFormDocument Report() {
        TFormDocument D;
        const auto Json = Run(FormReportScript());
        EXPECT_TRUE(Json.has_value());
        std::string Error;
        EXPECT_TRUE(Json && ReadFormReport(Json->toString().toStdString(), D, Error)) << Error;
        return D;
    }

    // Ahead of the page: the engine reads its flags when the first page starts it, before SetUp.
    struct Flags {
        Flags() { twtest::UseWebEngineInTests(); }
    } Flags_;
    QWebEnginePage Page;
};

constexpr const char* kForms = R"(<html><body>
<form name="login" method="post" action="/go">
  <input type="text" name="user"><input type="password" name="pw"><input type="checkbox" name="keep">
  <select name="many" multiple><option>a</option><option>b</option><option>c</option></select>
  <select name="one"><option>x</option><option>y</option></select>
  <textarea name="note"></textarea><input type="hidden" name="h" value="fixed">
</form>
<form name="s" action="/find"><input type="text" name="q"></form>
<form name="s" action="/find"><input type="text" name="q"></form>
<iframe name="side" srcdoc="<form name='f' action='/x'><input type='text' name='inner'></form>"></iframe>
</body></html>)";

// What the user typed.
constexpr const char* kTyping = R"(
  var f = document.forms[0];
  f.user.value = 'ann'; f.pw.value = 'hunter2'; f.keep.checked = true;
  f.many.options[0].selected = true; f.many.options[2].selected = true;
  f.one.selectedIndex = 1; f.note.value = 'two\nlines';
  document.forms[1].q.value = 'first'; document.forms[2].q.value = 'second';
  window.frames[0].document.forms[0].inner.value = 'framed';
  true;)";

}  // namespace

TEST_F(PageScripts, RememberedFormsFillTheReloadedPage) {
    ASSERT_TRUE(Load(kForms));
    ASSERT_TRUE(WaitFor([&] { return RunInt("window.frames.length && window.frames[0].document.forms.length") == 1; }));
    ASSERT_TRUE(Run(kTyping).has_value());
    const TFormDocument Typed = Report();
    ASSERT_EQ(Typed.Forms.size(), 3u);
    ASSERT_EQ(Typed.Frames.size(), 1u);
    const std::string Text = WriteFormText(Typed);
    EXPECT_EQ(Text.find("hunter2"), std::string::npos) << Text;

    // The page opened again, empty, gets back what was typed (no password).
    ASSERT_TRUE(Load(kForms));
    ASSERT_TRUE(WaitFor([&] { return RunInt("window.frames.length && window.frames[0].document.forms.length") == 1; }));
    const TFormDocument Empty = Report();
    const auto Plan = PlanFormFill(Text, "https://site.example/login", Empty);
    ASSERT_TRUE(Run(FormFillScript(Plan)).has_value());
    const auto Check = Run(R"(
      var f = document.forms[0];
      [f.user.value, f.pw.value, f.keep.checked, f.many.options[0].selected, f.many.options[1].selected,
       f.many.options[2].selected, f.one.selectedIndex, f.note.value, f.h.value,
       document.forms[1].q.value, document.forms[2].q.value,
       window.frames[0].document.forms[0].inner.value].join('|'))");
    ASSERT_TRUE(Check.has_value());
    EXPECT_EQ(Check->toString().toStdString(), "ann||true|true|false|true|1|two\nlines|fixed|first|second|framed");
}

TEST_F(PageScripts, LoadMoreAndPageHeight) {
    ASSERT_TRUE(Load(R"(<html><body style="height:3000px">
      <div class="x load-more-button y" onclick="window.clicks=(window.clicks||0)+1">more</div>
      <a href="#" onclick="window.links=(window.links||0)+1;return false">Show all 12</a>
      <a href="#" onclick="window.links=(window.links||0)+1;return false">show all 13</a>
      </body></html>)"));
    const auto& Rules = DefaultExpandRules();
    EXPECT_TRUE(RunBool(ExpandScript(Rules[0])));
    EXPECT_EQ(RunInt("window.clicks"), 1);
    // The link rule stops after its first click; its text is matched with letter case.
    EXPECT_TRUE(RunBool(ExpandScript(Rules[1])));
    EXPECT_EQ(RunInt("window.links"), 1);
    // A rule whose elements are not there clicks nothing.
    EXPECT_FALSE(RunBool(ExpandScript(Rules[2])));
    EXPECT_GE(RunInt(std::string(kHeightScript)), 3000);
}
