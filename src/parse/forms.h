// Form capture: the fields of a form collected during the tag walk, the query or POST body
// built from them at the form's end (with the project's credentials for login forms), the
// expansion of choice groups into one request per combination, and the readers and clean-up of
// ASP.NET post-backs.
//
// Everything here works on texts; the walk glue (form_stages.cpp) reads the tags and makes the
// download records.
//
// Values are form-encoded when they are collected (application/x-www-form-urlencoded: a blank
// becomes "+", every byte other than letters, digits and "-._~" becomes %XX), so a value can
// hold neither "&", "=" nor TAB; a choice group is "name=" followed by its alternatives, each
// followed by a TAB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Limits of hostile pages.
inline constexpr std::size_t kMaxFormAlternatives = 5000;  // requests made of one form
inline constexpr std::size_t kMaxFormEntries = 2000;       // fields kept of one form
inline constexpr std::size_t kMaxFormChoices = 1000;       // alternatives of one choice group
inline constexpr std::size_t kMaxFormText = 65536;         // bytes of one field text
inline constexpr std::size_t kMaxExpandBytes = 64u << 20;  // bytes of the requests of one text
inline constexpr std::size_t kMaxAspNetStateBytes = 1u << 20;  // state fields kept of one page
inline constexpr std::size_t kMaxPostBackBytes = 64u << 20;     // postback bodies of one page

enum class TFormMark : std::uint8_t { Field = 0, Submit = 1, Choice = 3 };

struct TFormEntry {
    std::string Text;  // "name=value", or "name=" and the alternatives each followed by TAB
    TFormMark Mark = TFormMark::Field;
    std::string Name;  // the encoded name (for choice groups: radio buttons join their group)
};

// application/x-www-form-urlencoded form of a value (entities "&amp;", "&gt;", "&lt;",
// "&quot;" and "&#39;" are read as their characters first).
std::string FormEncode(std::string_view Value);

enum class TInputKind : std::uint8_t { Other, Radio, Submit };
// The kind of an "<input" by its lower-cased "type" value (quotes removed).
TInputKind InputKindOf(std::string_view Type);

// The fields of one form, in the order of the page.
class TFormFields {
public:
    explicit TFormFields(bool Get) : get_(Get) {}
    bool Get() const { return get_; }
    const std::vector<TFormEntry>& Entries() const { return entries_; }

    // A "<select": a new choice group whose options follow.
    void AddSelect(std::string_view Name);
    // An "<option" inside a select: its value joins the last group when the last entry is one.
    void AddOption(std::string_view Value);
    // Another field. HasName false: a submit or button without a name is not sent.
    void AddInput(std::string_view Name, std::string_view Value, TInputKind Kind, bool HasName);

private:
    bool Room() const { return entries_.size() < kMaxFormEntries; }
    bool get_;
    std::vector<TFormEntry> entries_;
};

// True when a field of this name and value holds an e-mail address worth collecting: the name
// contains "email", "e-mail" or "recipient" (any case) and the value an "@".
bool IsEmailField(std::string_view Name, std::string_view Value);

// Which credential a login form takes after an entry (its lower-cased text).
enum class TCredential : std::uint8_t { None, User, Password };
TCredential CredentialAfter(std::string_view EntryText);

// True when a form whose action is Action may receive the project's user name and password:
// the same host and port as LoginUrl (the project's login or start address), with the same
// scheme or https.
bool CredentialsAllowedFor(std::string_view Action, std::string_view LoginUrl);

struct TFormLogin {
    bool LoginMode = false;  // the project logs in through a form
    bool Allowed = false;    // CredentialsAllowedFor the form's action
    std::string User, Password;
};

struct TFormQueries {
    // One query per submit entry, in list order, or the one query without a submit entry.
    std::vector<std::string> Queries;
    bool FromSubmits = false;
    bool CredentialsUsed = false;
};
// The query of the fields that are not submit entries, joined with "&", with the credentials of
// a login form after their names; then one query per submit entry holding only that button.
TFormQueries BuildFormQueries(const TFormFields& Fields, const TFormLogin& Login);

// The combinations of the alternatives in Text (URL or body), in the order in which requests
// are made, at most Max. A text without TAB gives itself.
std::vector<std::string> ExpandAlternativeTexts(std::string_view Text,
                                                std::size_t Max = kMaxFormAlternatives);

// ---- ASP.NET ---------------------------------------------------------------------------------

// Removes "&__VIEWSTATE=" and the state fields after it, then the first "&__REQUESTDIGEST=",
// "&__EVENTVALIDATION=" and "&__VIEWSTATEENCRYPTED=", each with its value.
void StripAspNetStateFields(std::string& Text);
// The value of the attribute Pattern (such as " name=") of the tag [TagStart, Limit) of Text;
// quoted values end at their quote, others at a blank or ">"; empty when absent.
std::string ReadTagAttribute(std::string_view Text, std::size_t TagStart, std::string_view Pattern,
                             std::size_t Limit);
// The " value=" of every "<option" from Start up to the next "</select>" (or Limit).
std::vector<std::string> CollectOptionValues(std::string_view Text, std::size_t Start,
                                             std::size_t Limit);
// The local name of a postback request: a link longer than 210 characters with an "@" followed
// by more than 115 characters is cut 105 characters after that "@" and ends in a hash of what
// was cut (16 hexadecimal digits of a 64-bit hash, so two requests practically never share a
// file).
std::string ShortenPostBackLink(std::string_view Link);

// The ASP.NET form of a page: its action text, and whether the page's script joins event-target
// parts with ":" where the markup shows "$".
struct TAspNetForm {
    std::string FormId;  // the action text of the page's ASP.NET form; empty: none
    bool EventTargetColons = false;
};
// True when the page text (lower-cased) holds the script line that joins event-target parts
// with ":".
bool PageJoinsEventTargetWithColons(std::string_view LowPage);

// The state fields a postback sends, collected once per page from the page text (in its own
// case): the hidden "__VIEWSTATE" input and every text or hidden input after it up to
// "</form>" that has a double-quoted name and value.
struct TAspNetState {
    std::string Fields;       // "__VIEWSTATE=...&name=value...", form-encoded
    std::string LocalFields;  // "&name=value..." of the ordinary fields, in local-name form
};
TAspNetState CollectAspNetState(std::string_view Page);

// One postback link value (in its own case, quotes removed): "javascript:__doPostBack('t','a')",
// "__doPostBack('t')" or the "&#39;" form. Bodies are form-encoded, so "$" in a control name
// arrives as "%24" (as "%3A" when the page joins the parts with ":").
struct TPostBack {
    std::string Body;       // "__EVENTTARGET=...[&__EVENTARGUMENT=...][&state fields]"
    std::string LocalLink;  // the saved page's link to the answer (relative to the page)
};
// Nothing when the value is not a postback call of a page with an ASP.NET form, or its target
// is not closed inside the value.
bool BuildPostBack(std::string_view Value, const TAspNetForm& Form, const TAspNetState& State,
                   TPostBack& Out);

// The delayed form an ASP.NET control's own event attribute carries:
// "javascript:setTimeout(&#39;__doPostBack(\&#39;target\&#39;,...". The element is the tag that
// holds the attribute: its name, its value (for an "<input") and, when it is a list whose name
// is the target, its options, each of which becomes a request of its own.
struct TPostBackElement {
    std::string Name;                  // its " name=" value
    std::string Value;                 // its " value=" (an "<input" only)
    bool IsInput = false;
    std::vector<std::string> Options;  // the option values of a list
};
struct TPostBackSet {
    std::string Target;               // the control named by the call (as written)
    std::vector<std::string> Bodies;  // one per option, else one
    std::string LocalLink;
};
bool BuildDelayedPostBack(std::string_view Value, const TAspNetForm& Form, const TAspNetState& State,
                          const TPostBackElement& Element, TPostBackSet& Out);

}  // namespace tw
