// Form texts: what a page's forms become as text, and what that text puts back into a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/browser/form_text.h"

using namespace tw;

namespace {

// Builds page descriptions in memory, without a browser, and checks the form text made from them
// and the fill plan made from that text. The usual path is Page, WriteFormText, then PlanFormFill
// against a Cleared copy of the page, so a value in the plan can only have come through the text.
// The small builders set the same fields a page report would give, and the expected texts and
// plans rely on their defaults. Further tests read JSON reports, build the fill script, and carry
// a form text through the links file to a pending fill.
TFormElement Text(std::string Name, std::string Value, std::string Type = "text") {
    TFormElement E;
    E.Name = std::move(Name);
    E.Tag = Type == "textarea" ? "TEXTAREA" : "INPUT";
    E.Type = std::move(Type);
    E.Value = std::move(Value);
    return E;
}

TFormElement Toggle(std::string Name, bool Checked, std::string Type = "checkbox") {
    TFormElement E;
    E.Name = std::move(Name);
    E.Tag = "INPUT";
    E.Type = std::move(Type);
    E.Checked = Checked;
    return E;
}

// The choice is kept in one of two places: a multiple list uses Selected, a single one
// SelectedIndex, taken from the first number given or -1 for none. So {3} with Multiple false
// gives SelectedIndex 3, and {} gives -1.
TFormElement List(std::string Name, bool Multiple, std::vector<int> Selected, int Options = 4) {
    TFormElement E;
    E.Name = std::move(Name);
    E.Tag = "SELECT";
    E.Type = Multiple ? "select-multiple" : "select-one";
    E.Multiple = Multiple;
    E.OptionCount = Options;
    if (Multiple) E.Selected = std::move(Selected);
    else E.SelectedIndex = Selected.empty() ? -1 : Selected.front();
    return E;
}

// For elements whose value must not be written. If the writer did take it, "ignored" would appear
// in the text and break the exact comparison in RecordsOfEveryKindOfElement.
TFormElement Other(std::string Name, std::string Tag, std::string Type) {
    TFormElement E;
    E.Name = std::move(Name);
    E.Tag = std::move(Tag);
    E.Type = std::move(Type);
    E.Value = "ignored";
    return E;
}

// The method is fixed and the action defaults to /go because the hand-written texts below carry
// StoredFormMethod=post and StoredFormAction=/go, and a form with another action is not filled.
TPageForm Form(std::string Name, std::vector<TFormElement> Elements, std::string Action = "/go") {
    TPageForm F;
    F.Name = std::move(Name);
    F.Method = "post";
    F.Action = std::move(Action);
    F.Elements = std::move(Elements);
    return F;
}

// The host in Url matters: PlanFormFill gives an empty plan when it differs from the host the text
// was remembered for.
TFormDocument Page(std::vector<TPageForm> Forms, std::string Url = "https://site.example/login") {
    TFormDocument D;
    D.Url = std::move(Url);
    D.Forms = std::move(Forms);
    return D;
}

// The same page with every value cleared, as it is when it is opened again.
TFormDocument Cleared(TFormDocument D) {
    // D is a copy, so the caller's page keeps its values. Names, types, actions, option counts and
    // addresses stay, as the plan needs them to find the elements again.
    for (TPageForm& F : D.Forms)
        for (TFormElement& E : F.Elements) {
            E.Value.clear();
            E.Checked = false;
            E.Selected.clear();
            E.SelectedIndex = -1;
        }
    // Frames hold whole documents, so the clearing goes down through every level of nesting.
    for (TFormFrame& Fr : D.Frames) Fr.Document = Cleared(Fr.Document);
    return D;
}

// Path lists frame positions from the top document down: empty is the page itself, {0, 0} the
// first frame inside the first frame. Whole actions are compared, so the fields not set here must
// have their defaults in the plan too.
TFillAction TextAction(int Form, int Element, std::string Value, std::vector<int> Path = {}) {
    TFillAction A;
    A.FramePath = std::move(Path);
    A.Form = Form;
    A.Element = Element;
    A.Kind = TFillKind::Text;
    A.Text = std::move(Value);
    return A;
}

}  // namespace

TEST(FormText, RecordsOfEveryKindOfElement) {
    const TFormDocument D = Page({Form("login", {Text("user", "ann"), Text("note", "a\r\nb", "textarea"),
                                                 Toggle("keep", true), Toggle("r", false, "radio"),
                                                 List("many", true, {0, 2}), List("one", false, {}),
                                                 Other("h", "INPUT", "hidden"),
                                                 Other("b", "BUTTON", "submit")})});
    // Lists write one option index per line, and a checked box is -1, an unchecked one 0. A single
    // list without a choice is also -1, so a value line has a meaning only together with the kind
    // of element it is matched to. Hidden fields and buttons get a record with a name and no value
    // line.
    EXPECT_EQ(WriteFormText(D),
              "<Form>\r\nName=login\r\nStoredFormMethod=post\r\nStoredFormAction=/go\r\n"
              "<Value>\r\nName=user\r\nann\r\n</Value>\r\n"
              "<Value>\r\nName=note\r\na\r\nb\r\n</Value>\r\n"
              "<Value>\r\nName=keep\r\n-1\r\n</Value>\r\n"
              "<Value>\r\nName=r\r\n0\r\n</Value>\r\n"
              "<Value>\r\nName=many\r\n0\r\n2\r\n</Value>\r\n"
              "<Value>\r\nName=one\r\n-1\r\n</Value>\r\n"
              "<Value>\r\nName=h\r\n</Value>\r\n"
              "<Value>\r\nName=b\r\n</Value>\r\n"
              "</Form>");
}

TEST(FormText, SecretsAndValuesThatWouldNotReadBackAreNotWritten) {
    struct Case {
        const char* What;
        TFormElement Element;
    };
    // A typed </Value> or <Form> line would be taken for structure when the text is read back. The
    // literal with the break bytes is cut in two because \x02b would be read as a single hex
    // escape.
    const Case Cases[] = {
        {"password", Text("pw", "hunter2", "password")},
        {"password in capitals", Text("pw", "hunter2", "PASSWORD")},
        {"a line that closes the record", Text("t", "x\r\n</Value>\r\n<Value>", "textarea")},
        {"a line that opens a form", Text("t", "<Form>")},
        {"links.dat's break bytes", Text("t", "a\x01\x02" "b")},
        {"unreadable element", [] { TFormElement E = Text("t", "v"); E.Readable = false; return E; }()},
    };
    for (const Case& C : Cases) {
        const std::string T = WriteFormText(Page({Form("f", {C.Element})}));
        // The record stays, with its name directly followed by the closing line. Such a record
        // fills nothing, unlike that of an empty text field, which empties the field.
        EXPECT_NE(T.find("<Value>\r\nName=" + C.Element.Name + "\r\n</Value>"), std::string::npos)
            << C.What << "\n" << T;
        EXPECT_EQ(T.find("hunter2"), std::string::npos) << C.What;
    }
}

TEST(FormText, NamesWithLineBreaksStayOneLineAndStillMatch) {
    const TFormDocument D = Page({Form("a\r\nb", {Text("x\ny", "v")}, "/p\rq")});
    const std::string T = WriteFormText(D);
    // Each break character becomes one space, so CR LF leaves two spaces in the name and the lone
    // CR in the action leaves one.
    EXPECT_NE(T.find("Name=a  b\r\n"), std::string::npos) << T;
    EXPECT_NE(T.find("StoredFormAction=/p q\r\n"), std::string::npos) << T;
    // The page still reports its names with the breaks in them, so the match holds only if they
    // are changed in the same way before comparing.
    const auto Plan = PlanFormFill(T, D.Url, Cleared(D));
    ASSERT_EQ(Plan.size(), 1u);
    EXPECT_EQ(Plan[0].Text, "v");
}

TEST(FormText, FillingPutsBackWhatWasRemembered) {
    const TFormDocument D = Page({Form("login", {Text("user", "ann"), Text("empty", ""),
                                                 Text("note", "a\r\nb", "textarea"), Toggle("keep", true),
                                                 Toggle("off", false), List("many", true, {0, 2}),
                                                 List("one", false, {3}), Other("h", "INPUT", "hidden")})});
    const auto Plan = PlanFormFill(WriteFormText(D), D.Url, Cleared(D));
    // Eight elements give seven actions, in page order: the hidden field has a record but gets no
    // action.
    ASSERT_EQ(Plan.size(), 7u);
    EXPECT_EQ(Plan[0], TextAction(0, 0, "ann"));
    EXPECT_EQ(Plan[1], TextAction(0, 1, ""));  // an empty field is emptied
    EXPECT_EQ(Plan[2], TextAction(0, 2, "a\r\nb"));
    EXPECT_EQ(Plan[3].Kind, TFillKind::Checked);
    EXPECT_TRUE(Plan[3].Checked);
    // An unchecked box gets an action as well, so a box the page checks by itself is put back to
    // unchecked.
    EXPECT_FALSE(Plan[4].Checked);
    EXPECT_EQ(Plan[5].Kind, TFillKind::SelectMany);
    EXPECT_EQ(Plan[5].Indexes, (std::vector<int>{0, 2}));
    EXPECT_EQ(Plan[6].Kind, TFillKind::SelectOne);
    EXPECT_EQ(Plan[6].Index, 3);
}

TEST(FormText, TwoLikeFormsTakeSuccessiveRecords) {
    const TFormDocument D = Page({Form("s", {Text("q", "first")}), Form("s", {Text("q", "second")})});
    // The two forms agree in name and action, so only their order tells them apart: a record once
    // used is not offered to the next form.
    const auto Plan = PlanFormFill(WriteFormText(D), D.Url, Cleared(D));
    ASSERT_EQ(Plan.size(), 2u);
    EXPECT_EQ(Plan[0], TextAction(0, 0, "first"));
    EXPECT_EQ(Plan[1], TextAction(1, 0, "second"));
}

TEST(FormText, TwoLikeElementsTakeSuccessiveRecordsAndAMissingOneIsSkipped) {
    const TFormDocument Remembered = Page({Form("f", {Text("a", "1"), Text("a", "2"), Text("b", "3")})});
    // The page now has one more element that was never remembered.
    const TFormDocument Now = Page({Form("f", {Text("a", ""), Text("a", ""), Text("new", ""), Text("b", "")})});
    const auto Plan = PlanFormFill(WriteFormText(Remembered), Remembered.Url, Now);
    // The page's elements are a, a, new, b. The two a's take 1 and 2 in turn; "new" finds no
    // record and must not use up the one of b, which is now at position 3.
    ASSERT_EQ(Plan.size(), 3u);
    EXPECT_EQ(Plan[0], TextAction(0, 0, "1"));
    EXPECT_EQ(Plan[1], TextAction(0, 1, "2"));
    EXPECT_EQ(Plan[2], TextAction(0, 3, "3"));
}

TEST(FormText, FramesAreFilledByName) {
    TFormDocument D = Page({Form("top", {Text("a", "top")})});
    TFormFrame Left{"left", Page({Form("f", {Text("a", "left")})}, "https://site.example/l")};
    TFormFrame Inner{"inner", Page({Form("f", {Text("a", "inner")})}, "https://site.example/i")};
    TFormFrame Right{"right", Page({Form("f", {Text("a", "right")})}, "https://site.example/r")};
    // Must come before D.Frames is set below, which copies Right: a frame added later would not
    // reach D.
    Right.Document.Frames.push_back(Inner);
    D.Frames = {Left, Right};
    const std::string T = WriteFormText(D);
    // The URL line repeats the frame's name; the address of its document, ending in /r, is not
    // what is written there.
    EXPECT_NE(T.find("<Frame>\r\nName=right\r\nURL=right\r\n"), std::string::npos) << T;
    // The page now shows its frames in the other order.
    TFormDocument Now = Cleared(D);
    std::swap(Now.Frames[0], Now.Frames[1]);
    const auto Plan = PlanFormFill(T, D.Url, Now);
    // After the swap "right" is frame 0 and "left" frame 1. The plan goes through the page's own
    // forms first, then each frame together with the frames inside it, so "inner" at {0, 0} comes
    // before "left" at {1}.
    ASSERT_EQ(Plan.size(), 4u);
    EXPECT_EQ(Plan[0], TextAction(0, 0, "top"));
    EXPECT_EQ(Plan[1], TextAction(0, 0, "right", {0}));
    EXPECT_EQ(Plan[2], TextAction(0, 0, "inner", {0, 0}));
    EXPECT_EQ(Plan[3], TextAction(0, 0, "left", {1}));
}

TEST(FormText, NothingGoesToAnotherHostAndNoPasswordToAForeignFrame) {
    // A text remembered from a page with a password record (written by hand: the writer keeps
    // passwords out, an older or edited file may not).
    const std::string T =
        "<Form>\r\nName=l\r\nStoredFormMethod=post\r\nStoredFormAction=/go\r\n"
        "<Value>\r\nName=user\r\nann\r\n</Value>\r\n<Value>\r\nName=pw\r\nsecret\r\n</Value>\r\n</Form>\r\n"
        "<Frame>\r\nName=fr\r\nURL=fr\r\n"
        "<Form>\r\nName=l\r\nStoredFormMethod=post\r\nStoredFormAction=/go\r\n"
        "<Value>\r\nName=user\r\nbob\r\n</Value>\r\n<Value>\r\nName=pw\r\nsecret\r\n</Value>\r\n</Form>\r\n"
        "</Frame>";
    // The elements are empty, so the values expected below come from the text; the type "password"
    // is what makes pw subject to the stricter rule.
    const TPageForm Login = Form("l", {Text("user", ""), Text("pw", "", "password")});
    struct Case {
        const char* What;
        std::string PageUrl, FrameUrl;
        std::vector<TFillAction> Expected;
    };
    // Hosts are compared without regard to letter case, so SITE.example counts as the same. A
    // frame of another host still gets its user name but no password. When the page itself is on
    // another host nothing is filled, not even in a frame that is on the remembered host.
    const Case Cases[] = {
        {"same host everywhere", "https://site.example/login", "https://SITE.example/f",
         {TextAction(0, 0, "ann"), TextAction(0, 1, "secret"), TextAction(0, 0, "bob", {0}),
          TextAction(0, 1, "secret", {0})}},
        {"frame of another host", "https://site.example/login", "https://ads.example/f",
         {TextAction(0, 0, "ann"), TextAction(0, 1, "secret"), TextAction(0, 0, "bob", {0})}},
        {"page redirected elsewhere", "https://evil.example/login", "https://site.example/f", {}},
    };
    for (const Case& C : Cases) {
        TFormDocument Now = Page({Login}, C.PageUrl);
        Now.Frames.push_back({"fr", Page({Login}, C.FrameUrl)});
        // The address passed in is the one the text was remembered for; the page's present address
        // is in Now, and the two are compared.
        EXPECT_EQ(PlanFormFill(T, "https://site.example/login", Now), C.Expected) << C.What;
    }
}

TEST(FormText, DamagedOrForeignTextsFillOnlyWhatTheyClearlySay) {
    const TFormDocument Now = Page({Form("f", {Text("a", ""), List("s", false, {}, 3), List("m", true, {}, 3)})});
    const std::string Head = "<Form>\r\nName=f\r\nStoredFormMethod=post\r\nStoredFormAction=/go\r\n";
    struct Case {
        const char* What;
        std::string Text;
        std::size_t Actions;
    };
    // A cut value record still fills what was read of it, while a cut form head fills nothing. For
    // the single list of three options, 7 and abc still make an action, with index -1 for no
    // choice. A closing frame line at the start ends the reading, so the good form after it is not
    // used. In the last case the value alone has kMaxFormTextBytes bytes, so the form head takes
    // the text over the limit.
    const Case Cases[] = {
        {"empty", "", 0},
        {"cut inside the form head", "<Form>\r\nName=f\r\nStoredFormMethod=post", 0},
        {"cut inside a value record", Head + "<Value>\r\nName=a\r\nx", 1},
        {"value record without value lines", Head + "<Value>\r\nName=a\r\n</Value>", 0},
        {"list index out of range", Head + "<Value>\r\nName=s\r\n7\r\n</Value>", 1},
        {"list index not a number", Head + "<Value>\r\nName=s\r\nabc\r\n</Value>", 1},
        {"LF line ends", "<Form>\nName=f\nStoredFormMethod=post\nStoredFormAction=/go\n<Value>\nName=a\nx\n</Value>", 1},
        {"other action", "<Form>\r\nName=f\r\nStoredFormMethod=post\r\nStoredFormAction=/else\r\n"
                         "<Value>\r\nName=a\r\nx\r\n</Value>", 0},
        {"stray closing frame first", "</Frame>\r\n" + Head + "<Value>\r\nName=a\r\nx\r\n</Value>", 0},
        {"too long", Head + "<Value>\r\nName=a\r\n" + std::string(kMaxFormTextBytes, 'x') + "\r\n</Value>", 0},
    };
    for (const Case& C : Cases) {
        // Now.Url serves as the remembered address too, so the host rule holds back none of these
        // cases.
        const auto Plan = PlanFormFill(C.Text, Now.Url, Now);
        EXPECT_EQ(Plan.size(), C.Actions) << C.What;
        for (const TFillAction& A : Plan)
            if (A.Kind == TFillKind::SelectOne) EXPECT_EQ(A.Index, -1) << C.What;
    }
    // Multiple-list lines out of range or repeated are dropped.
    const auto Plan = PlanFormFill(Head + "<Value>\r\nName=m\r\n2\r\n9\r\n-1\r\n2\r\n0\r\n</Value>", Now.Url, Now);
    ASSERT_EQ(Plan.size(), 1u);
    // Of 2, 9, -1, 2, 0 only 2 and 0 remain for three options, and they come out in rising order,
    // not in that of the lines.
    EXPECT_EQ(Plan[0].Indexes, (std::vector<int>{0, 2}));
}

TEST(FormText, PageReportsAreReadWithinTheirLimits) {
    const std::string Json = R"({"url":"https://site.example/","forms":[{"name":"f","method":"post","action":"/go",
      "elements":[{"name":"a","tag":"input","type":"TEXT","value":"v","checked":false,"ok":true},
                  {"name":"s","tag":"SELECT","type":"select-multiple","multiple":true,"options":3,
                   "selectedIndex":1,"selected":[2,1,1,7,-3,"x"]},
                  {"name":"bad","tag":"INPUT","type":"text","ok":false}]}],
      "frames":[{"name":"fr","doc":{"url":"https://site.example/f","forms":[]}}]})";
    TFormDocument D;
    std::string Error;
    ASSERT_TRUE(ReadFormReport(Json, D, Error)) << Error;
    ASSERT_EQ(D.Forms.size(), 1u);
    ASSERT_EQ(D.Forms[0].Elements.size(), 3u);
    // The report gives the tag as "input" and the type as "TEXT"; reading brings tags to capitals
    // and types to small letters, the forms the builders above use.
    EXPECT_EQ(D.Forms[0].Elements[0].Tag, "INPUT");
    EXPECT_EQ(D.Forms[0].Elements[0].Type, "text");
    // From [2,1,1,7,-3,"x"] with three options, 7 and -3 are out of range, the second 1 is a
    // repeat and "x" is no number, which leaves 1 and 2 in rising order.
    EXPECT_EQ(D.Forms[0].Elements[1].Selected, (std::vector<int>{1, 2}));
    // An element that could not be read is marked and kept in the list. Fill actions name elements
    // by position, so leaving it out would shift those after it.
    EXPECT_FALSE(D.Forms[0].Elements[2].Readable);
    ASSERT_EQ(D.Frames.size(), 1u);
    EXPECT_EQ(D.Frames[0].Name, "fr");

    for (const std::string& Bad : {std::string("not json"), std::string("[1,2]"), std::string("{\"forms\":"),
                                  std::string(kMaxFormReportBytes + 1, ' ')}) {
        // The last text is over the size limit; only its first 20 characters go into a failure
        // message.
        EXPECT_FALSE(ReadFormReport(Bad, D, Error)) << Bad.substr(0, 20);
        EXPECT_FALSE(Error.empty());
    }

    // Lists beyond the limits are cut, nested frames end at the depth limit.
    std::string Many = R"({"url":"https://a.example/","forms":[)";
    for (std::size_t I = 0; I < kMaxReportForms + 5; ++I) Many += std::string(I ? "," : "") + "{\"elements\":[]}";
    Many += "]}";
    // Too many forms do not make the report fail, unlike too many bytes: the read succeeds and the
    // first kMaxReportForms are kept.
    ASSERT_TRUE(ReadFormReport(Many, D, Error));
    EXPECT_EQ(D.Forms.size(), kMaxReportForms);
    std::string Deep = "{}";
    // Each round wraps the document so far in a new one as its only frame, so the nesting ends up
    // five levels past the limit.
    for (int I = 0; I < kMaxReportFrameDepth + 5; ++I) Deep = R"({"frames":[{"name":"n","doc":)" + Deep + "}]}";
    ASSERT_TRUE(ReadFormReport(Deep, D, Error));
    int Depth = 0;
    // Counts the steps from the page down to the first document without frames; a page with a
    // single plain frame gives 1.
    for (const TFormDocument* P = &D; !P->Frames.empty(); P = &P->Frames[0].Document) ++Depth;
    EXPECT_EQ(Depth, kMaxReportFrameDepth);
}

TEST(FormText, FillScriptCarriesValuesAsData) {
    // Put into the script unescaped, the first quote of this value would end the string literal
    // and alert(1) would run in the page.
    TFillAction A = TextAction(1, 2, "\"); alert(1); (\"\u2028</script>", {3});
    const std::string S = FormFillScript({A});
    // The value is inside one JSON string literal, its quote escaped.
    EXPECT_NE(S.find(R"("text":"\"); alert(1); (\")"), std::string::npos) << S;
    EXPECT_NE(S.find(R"("path":[3])"), std::string::npos) << S;
}

TEST(FormText, ARememberedPageKeepsItsFormsInLinksFileAndFillsOnce) {
    const TFormDocument D = Page({Form("s", {Text("q", "two\r\nlines"), Text("pw", "secret", "password")})});
    // The description of the link carries the form text, with its own line breaks, so the links
    // file must bring several lines back unchanged.
    const TRememberedLink L = RememberedPage("Search", D.Url, D);
    // Through the links file and back, the form text is unchanged and holds no password.
    const auto Read = ReadRememberedLinks(WriteRememberedLinks({L}));
    ASSERT_EQ(Read.size(), 1u);
    EXPECT_EQ(Read[0].Description, L.Description);
    EXPECT_EQ(Read[0].Description.find("secret"), std::string::npos);

    TPendingFormFill Pending;
    std::string Url, Text;
    // With nothing set there is nothing to take, and the answer is false.
    EXPECT_FALSE(Pending.Take(Url, Text));
    Pending.Set("http://old.test/", "old");
    Pending.Set(Read[0].Url, Read[0].Description);  // a later item replaces the earlier
    // Taking hands over the address and the text and empties the holder, so a second Take fails
    // and a later page load is not filled again.
    ASSERT_TRUE(Pending.Take(Url, Text));
    EXPECT_EQ(Url, D.Url);
    EXPECT_FALSE(Pending.Take(Url, Text));
    const auto Plan = PlanFormFill(Text, Url, Cleared(D));
    // Two elements but one action: the password record has no value line, so pw is left alone.
    ASSERT_EQ(Plan.size(), 1u);
    EXPECT_EQ(Plan[0].Text, "two\r\nlines");
}
