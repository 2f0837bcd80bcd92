// The filled-in state of a page's forms as text, and the way back into a page.
//
// Remembering a page turns the forms of its document and of its frames into a form text (kept
// with the remembered item in "links.dat"); choosing the item later opens the page and, once it
// has loaded, puts the values back. The page itself is reached through two scripts: one reports
// the forms of the document and its frames as JSON (FormReportScript), the other applies a fill
// plan (FormFillScript). Everything between them is plain text work here.
//
// Form text: lines separated by CR LF, every literal a whole line.
//   document   = form record per form, then frame record per frame
//   form       = "<Form>" "Name=<name>" "StoredFormMethod=<method>" "StoredFormAction=<action>"
//                value record per element "</Form>"
//   value      = "<Value>" "Name=<name>" value lines "</Value>"
//   frame      = "<Frame>" "Name=<name>" "URL=<name>" document "</Frame>"
// Value lines: text, textarea and file inputs their value (one line per line of it); checkbox
// and radio "-1" checked or "0"; a multiple list the indexes of its selected options; a single
// list its selected index (-1: none); anything else none. A record without value lines is never
// used for filling.
//
// Secrets: a password field's value is never written (its record has no value lines), so the
// text that reaches "links.dat" holds no password. A value that would not read back as itself
// (a line equal to one of the record marks, or the bytes 1 and 2 that "links.dat" uses for line
// breaks) is left out the same way.
//
// Filling follows the records in order: two forms of the same name, method and action take
// successive form records, two elements of one name successive value records. Nothing is
// filled into a document whose host differs from the remembered page's host unless it is a
// frame; a password field is only filled in a document of the remembered host. Page reports are
// outside input: limits below bound every list, and a report or text beyond them is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/remembered_links.h"

namespace tw {

// A form text longer than this is not used.
inline constexpr std::size_t kMaxFormTextBytes = 256 * 1024;
// Page reports: longer ones are refused; the lists inside are cut at these counts.
inline constexpr std::size_t kMaxFormReportBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxReportForms = 256;
inline constexpr std::size_t kMaxReportElements = 2048;
inline constexpr std::size_t kMaxReportOptions = 4096;
inline constexpr std::size_t kMaxReportFrames = 64;
inline constexpr int kMaxReportFrameDepth = 8;

// One element of a form as the page reports it.
struct TFormElement {
    std::string Name;
    std::string Tag;   // upper case: "INPUT", "TEXTAREA", "SELECT", ...
    std::string Type;  // lower case: "text", "password", "checkbox", "select-one", ...
    std::string Value;
    bool Checked = false;
    bool Multiple = false;            // a list that takes several options
    std::vector<int> Selected;        // a list's selected option indexes, ascending
    int SelectedIndex = -1;           // a single list's selection
    int OptionCount = 0;              // a list's options
    bool Readable = true;             // false: the page could not read the element
    bool operator==(const TFormElement&) const = default;
};

struct TPageForm {
    std::string Name, Method, Action;
    std::vector<TFormElement> Elements;
    bool operator==(const TPageForm&) const = default;
};

struct TFormFrame;

// A document: its address, its forms and its frames.
struct TFormDocument {
    std::string Url;
    std::vector<TPageForm> Forms;
    std::vector<TFormFrame> Frames;
    bool operator==(const TFormDocument&) const;
};

struct TFormFrame {
    std::string Name;
    TFormDocument Document;
    bool operator==(const TFormFrame&) const = default;
};

// The form text of a document and its frames.
std::string WriteFormText(const TFormDocument& Document);

// One value to put into the page.
enum class TFillKind {
    Text,        // Value := Text
    Checked,     // Checked := Checked
    SelectOne,   // SelectedIndex := Index (-1: none), then its change event
    SelectMany,  // exactly the options in Indexes selected, then its change event
};

struct TFillAction {
    std::vector<int> FramePath;  // frame indexes from the top document; empty: the top document
    int Form = 0;
    int Element = 0;
    TFillKind Kind = TFillKind::Text;
    std::string Text;
    bool Checked = false;
    int Index = -1;
    std::vector<int> Indexes;
    bool operator==(const TFillAction&) const = default;
};

// What to put into the page Page from the form text Text remembered for RememberedUrl. An
// unusable text (too long) gives no actions.
std::vector<TFillAction> PlanFormFill(std::string_view Text, std::string_view RememberedUrl,
                                      const TFormDocument& Page);

// Reads a page report (the JSON of FormReportScript) into Document. False, with Error set, for
// a report that is not such JSON or is too long; lists beyond the limits are cut.
bool ReadFormReport(std::string_view Json, TFormDocument& Document, std::string& Error);

// The script that reports the forms of the page and its same-origin frames; it evaluates to
// the report's JSON text.
std::string FormReportScript();
// The script that applies Actions to the page (the actions travel as a JSON literal).
std::string FormFillScript(const std::vector<TFillAction>& Actions);

// A remembered page as the remembered-links menu keeps it ("links.dat"): caption Title, the
// page's address, and the form text of Page as its description.
TRememberedLink RememberedPage(std::string Title, std::string Url, const TFormDocument& Page);

// The form text to fill into the next page that finishes loading: set by a remembered item
// (replacing an earlier one), taken once.
class TPendingFormFill {
public:
    void Set(std::string Url, std::string Text);
    // The pending address and text, cleared; false when nothing is pending.
    bool Take(std::string& Url, std::string& Text);
    bool Empty() const { return Text_.empty(); }

private:
    std::string Url_, Text_;
};

// The host of a URL in lower case (empty when it has none).
std::string FormUrlHost(std::string_view Url);

}  // namespace tw
