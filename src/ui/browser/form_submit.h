// Form submissions as the browser's pages report them, for the capture of a navigation.
//
// The browser's request hook never sees a request body, so a script in every frame of a tab
// (FormSubmitHookScript, in a script world of its own) watches each form's entry list as the
// page builds it for a submission and sends it to the program as JSON over the page's web
// channel. The report is outside input: ReadFormSubmission bounds its size and shape. When the
// tab's next navigation is a capture, the last report that matches the navigation's address
// gives the body the form sent (SubmissionNavigation).
//
// Report: {"action": URL, "method": "get"|"post"|"dialog", "enctype": type,
//          "entries": [[name, value], ...], "file": true when a file was chosen,
//          "secrets": [the names of the form's password fields]}.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/browser/form_capture.h"

namespace tw {

// A longer report is refused.
inline constexpr std::size_t kMaxSubmitReportBytes = 2 * kMaxCapturedBodyBytes;

struct TFormSubmission {
    std::string Action;   // the absolute address the form goes to
    std::string Method;   // lower case
    std::string Enctype;  // lower case
    std::vector<std::pair<std::string, std::string>> Entries;
    bool HasFile = false;
    std::vector<std::string> SecretNames;  // the form's password fields, for masking
};
// Password field names a report may give, and their length.
inline constexpr std::size_t kMaxReportSecretNames = 64;
inline constexpr std::size_t kMaxReportSecretNameBytes = 1024;

// Reads a hook's report. False, with Error set, for bytes that are not such a report, longer
// than kMaxSubmitReportBytes, or with more than kMaxCapturedParts entries.
bool ReadFormSubmission(std::string_view Json, TFormSubmission& Submission, std::string& Error);

// Whether Submission is the form behind a navigation to Url: the same address without its
// query and fragment (a GET form's query is the navigation's own).
bool SubmissionMatches(const TFormSubmission& Submission, std::string_view Url);

// Fills the body and its type of Nav from Submission: a POST form's entries as the
// application/x-www-form-urlencoded pairs the browser sends (line breaks as CR LF); a GET
// form sends none. False, with Error set, for a file upload or a body of another kind.
bool SubmissionNavigation(const TFormSubmission& Submission, TFormNavigation& Nav, std::string& Error);

// The hook for every frame; it expects the web channel's client script before it and the
// channel object kFormHookObject in its world.
std::string FormSubmitHookScript();
inline constexpr std::string_view kFormHookObject = "twFormHook";

}  // namespace tw
