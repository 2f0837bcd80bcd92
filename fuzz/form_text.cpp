// Form texts and captured forms on arbitrary bytes. The input is a form text, a page report
// (JSON, read both as a forms report and as a submission report) and a form body, split at
// the first two NUL bytes. Besides running clean:
//  - every fill action names a form and an element that the page has, in a frame it has;
//  - the text written for the page itself plans only actions on that page;
//  - a captured form's text is its URL line and option lines of the four kinds the capture
//    writes, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/browser/form_capture.h"
#include "ui/browser/form_submit.h"
#include "ui/browser/form_text.h"

namespace {

using namespace tw;

const TFormDocument* FrameAt(const TFormDocument& D, const std::vector<int>& Path) {
    const TFormDocument* P = &D;
    for (int I : Path) {
        if (I < 0 || std::size_t(I) >= P->Frames.size()) return nullptr;
        P = &P->Frames[std::size_t(I)].Document;
    }
    return P;
}

void CheckPlan(const std::vector<TFillAction>& Plan, const TFormDocument& Page) {
    for (const TFillAction& A : Plan) {
        const TFormDocument* D = FrameAt(Page, A.FramePath);
        if (!D || A.Form < 0 || std::size_t(A.Form) >= D->Forms.size()) abort();
        const TPageForm& F = D->Forms[std::size_t(A.Form)];
        if (A.Element < 0 || std::size_t(A.Element) >= F.Elements.size()) abort();
        const TFormElement& E = F.Elements[std::size_t(A.Element)];
        if (A.Kind == TFillKind::SelectOne && A.Index >= E.OptionCount) abort();
        for (int I : A.Indexes)
            if (I < 0 || I >= E.OptionCount) abort();
    }
}

// A captured form's text is its URL line and option lines of the four kinds the capture
// writes, nothing else.
void CheckCapture(const TFormNavigation& Nav) {
    const TCapturedForm C = CaptureFormNavigation(Nav, "http://127.0.0.1:8999");
    if (!C.Captured) return;
    std::size_t Start = 0;
    bool First = true;
    while (Start <= C.UrlText.size()) {
        std::size_t End = C.UrlText.find("\r\n", Start);
        if (End == std::string::npos) End = C.UrlText.size();
        const std::string_view Line = std::string_view(C.UrlText).substr(Start, End - Start);
        for (unsigned char Ch : Line)
            if (Ch < 0x20 || Ch == 0x7F) abort();
        if (!First && Line.rfind("POST=", 0) != 0 && Line.rfind("Additional=", 0) != 0 &&
            Line.rfind("Referer=", 0) != 0 && Line.rfind("SetCookie=", 0) != 0)
            abort();
        First = false;
        Start = End + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view In(reinterpret_cast<const char*>(Data), Size);
    const std::size_t A = In.find('\0');
    const std::string_view Text = In.substr(0, A);
    const std::string_view Rest = A == std::string_view::npos ? std::string_view() : In.substr(A + 1);
    const std::size_t B = Rest.find('\0');
    const std::string_view Report = Rest.substr(0, B);
    const std::string_view Body = B == std::string_view::npos ? std::string_view() : Rest.substr(B + 1);

    TFormDocument Page;
    std::string Error;
    if (!ReadFormReport(Report, Page, Error)) Page.Url = "https://site.example/";
    CheckPlan(PlanFormFill(Text, Page.Url, Page), Page);
    CheckPlan(PlanFormFill(Text, "https://other.example/", Page), Page);

    // The page's own text.
    const std::string Own = WriteFormText(Page);
    CheckPlan(PlanFormFill(Own, Page.Url, Page), Page);
    (void)FormFillScript(PlanFormFill(Own, Page.Url, Page));

    // The capture of a navigation made of the same bytes, with the body as sent and with the
    // body a submission report gives.
    TFormNavigation Nav;
    Nav.Url = "https://site.example/p";
    Nav.Referer = std::string(Text.substr(0, 200));
    Nav.Body = std::string(Body);
    Nav.Cookies = std::string(Report.substr(0, 100));
    TFormNavigation Submitted = Nav;
    TFormSubmission Submission;
    const bool HasSubmission = ReadFormSubmission(Report, Submission, Error) &&
                               SubmissionNavigation(Submission, Submitted, Error);
    if (HasSubmission) (void)SubmissionMatches(Submission, Text);
    for (const std::string& Url : {std::string("https://site.example/p"), std::string(Text)}) {
        Nav.Url = Submitted.Url = Url;
        CheckCapture(Nav);
        if (HasSubmission) CheckCapture(Submitted);
    }
    return 0;
}
