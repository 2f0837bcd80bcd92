// Form submissions as a page's hook reports them: what is read, what is refused, and the body a
// form's entries make.
#include <gtest/gtest.h>

#include <string>

#include "ui/browser/form_submit.h"

using namespace tw;

// Feeds JSON reports of submitted forms to ReadFormSubmission, turns accepted ones into a request
// body with SubmissionNavigation, and compares a submission's action with an address. A report
// refused at reading must leave an error text; one that reads well can still be refused at the
// second step, as with a chosen file or text/plain. Tables of named cases drive the refusal and
// body tests, and a failed check prints the case's name. The size cases are built from the limit
// constants and go one past each.
TEST(FormSubmission, ReportsThatAreRefused) {
    struct Case {
        const char* What;
        std::string Json;
    };
    // The bound is inclusive, so the loop writes kMaxCapturedParts + 1 pairs, one too many; the
    // comma goes before each pair but the first.
    const std::string Many = [] {
        std::string S = R"({"action":"https://a.example/","method":"post","enctype":"x","entries":[)";
        for (std::size_t I = 0; I <= kMaxCapturedParts; ++I) S += std::string(I ? "," : "") + R"(["a","b"])";
        return S + "]}";
    }();
    // An empty enctype is not what gets a report refused here: PasswordFieldNamesAreRead has
    // reports with the same empty enctype accepted.
    const Case Cases[] = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"no entries", R"({"action":"https://a.example/","method":"post","enctype":""})"},
        {"entry of three", R"({"action":"https://a.example/","method":"post","enctype":"","entries":[["a","b","c"]]})"},
        {"entry value a number", R"({"action":"https://a.example/","method":"post","enctype":"","entries":[["a",1]]})"},
        {"unknown method", R"({"action":"https://a.example/","method":"put","enctype":"","entries":[]})"},
        {"action not a string", R"({"action":1,"method":"get","enctype":"","entries":[]})"},
        {"too many entries", Many},
        {"secrets not a list", R"({"action":"https://a.example/","method":"post","enctype":"","entries":[],"secrets":"pw"})"},
        {"a secret not a string", R"({"action":"https://a.example/","method":"post","enctype":"","entries":[],"secrets":[1]})"},
        {"too many secrets", [] {
             std::string S = R"({"action":"https://a.example/","method":"post","enctype":"","entries":[],"secrets":[)";
             // One name too many again, and all of them are "p", so repeated names must count
             // towards the limit.
             for (std::size_t I = 0; I <= kMaxReportSecretNames; ++I) S += std::string(I ? "," : "") + "\"p\"";
             return S + "]}";
         }()},
        {"a secret name too long", R"({"action":"a","method":"post","enctype":"","entries":[],"secrets":[")" +
                                       std::string(kMaxReportSecretNameBytes + 1, 'p') + "\"]}"},
        {"too long", std::string(kMaxSubmitReportBytes + 1, ' ')},
    };
    for (const Case& C : Cases) {
        // Made anew for each case, so an error text left by an earlier case cannot satisfy the
        // check below.
        TFormSubmission S;
        std::string Error;
        EXPECT_FALSE(ReadFormSubmission(C.Json, S, Error)) << C.What;
        EXPECT_FALSE(Error.empty()) << C.What;
    }
}

TEST(FormSubmission, PasswordFieldNamesAreRead) {
    TFormSubmission S;
    std::string Error;
    ASSERT_TRUE(ReadFormSubmission(R"({"action":"https://a.example/","method":"post","enctype":"","entries":[["pw","x"]],"secrets":["pw","pin"]})", S, Error)) << Error;
    // "pin" has no entry in the report and is still kept: the names are taken as listed, in their
    // order.
    EXPECT_EQ(S.SecretNames, (std::vector<std::string>{"pw", "pin"}));
    // S still holds the two names of the first report, so this read must also clear them.
    ASSERT_TRUE(ReadFormSubmission(R"({"action":"https://a.example/","method":"post","enctype":"","entries":[]})", S, Error)) << Error;
    EXPECT_TRUE(S.SecretNames.empty());
}

TEST(FormSubmission, BodyOfTheEntries) {
    struct Case {
        const char* What;
        const char* Json;
        bool Ok;
        std::string Body;
    };
    const Case Cases[] = {
        {"urlencoded, line breaks as CR LF",
         R"({"action":"https://a.example/p","method":"POST","enctype":"application/x-www-form-urlencoded",
             "entries":[["a b","x&y=z"],["t","l1\nl2\rl3\r\nl4"],["e","\u00e9"]]})",
         true, "a+b=x%26y%3Dz&t=l1%0D%0Al2%0D%0Al3%0D%0Al4&e=%C3%A9"},
        {"multipart sends the same pairs",
         R"({"action":"https://a.example/p","method":"post","enctype":"multipart/form-data","entries":[["a","1"]]})",
         true, "a=1"},
        {"GET sends no body",
         R"({"action":"https://a.example/p","method":"get","enctype":"application/x-www-form-urlencoded","entries":[["a","1"]]})",
         true, ""},
        {"a chosen file",
         R"({"action":"https://a.example/p","method":"post","enctype":"multipart/form-data","entries":[["f",""]],"file":true})",
         false, ""},
        {"text/plain",
         R"({"action":"https://a.example/p","method":"post","enctype":"text/plain","entries":[["a","1"]]})", false, ""},
    };
    for (const Case& C : Cases) {
        TFormSubmission S;
        std::string Error;
        // Every case must read well, the refused ones too: Ok is the answer of
        // SubmissionNavigation alone.
        ASSERT_TRUE(ReadFormSubmission(C.Json, S, Error)) << C.What << ": " << Error;
        TFormNavigation Nav;
        EXPECT_EQ(SubmissionNavigation(S, Nav, Error), C.Ok) << C.What;
        // Nav is new in each round, and a refused submission must leave its body empty.
        EXPECT_EQ(Nav.Body, C.Body) << C.What;
    }
}

TEST(FormSubmission, MatchesTheNavigationsAddress) {
    TFormSubmission S;
    // Query and fragment are left out of the comparison on both sides, since a GET form replaces
    // the query of its action with its entries; host and path must agree.
    S.Action = "https://a.example/find?old=1#top";
    EXPECT_TRUE(SubmissionMatches(S, "https://a.example/find?q=x"));
    EXPECT_TRUE(SubmissionMatches(S, "https://a.example/find"));
    EXPECT_FALSE(SubmissionMatches(S, "https://a.example/other"));
    EXPECT_FALSE(SubmissionMatches(S, "https://b.example/find"));
    S.Action.clear();
    // Without an action nothing matches, not even an equally empty address.
    EXPECT_FALSE(SubmissionMatches(S, ""));
}
