// The user interface's translation service: the process-wide UI string table that run-time
// texts come from, and the language files that translate the windows.
//
// A language file ("*.int") is a text of CR LF lines in the code page its "Charset=" line names
// (a font character set number; without one, UTF-8 when a line is UTF-8, else the ANSI code
// page): the signature "[Intl File 4.0]" and the line after it, "Charset=" and "Font=" header
// lines, one "[FormName]" section per window with "Caption=" for the window and
// "Component.Property=Text" lines, and a "[Strings]" section whose lines replace the UI string
// table's entries by position. Empty lines and lines beginning "#" or ";" are skipped; "---" at
// the start of a line is dropped (so a text may begin with "#" or ";" or be empty).
//
// Windows are reached as Qt objects by their objectName: a form is a top-level object the
// window code lists (SetTranslationHooks), a component any named object inside it. A component
// whose dynamic property "tag" is 1973 is never translated nor written to a template; 2048 keeps
// its font; a tree view tagged 1007 has its node texts in the template. "Caption" sets the
// object's "text" property, else "title", else "windowTitle"; "Hint" sets "toolTip";
// "Description" the dynamic property "description"; "Filter" the dynamic property "filter";
// a number n sets item n of a list, tab or column through the window code's hook.
//
// Main thread only. Reading never fails loudly: a missing file changes nothing, a bad line is
// skipped.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/string_list.h"

class QObject;

namespace tw {

// The numbered UI string table; the program fills it with its built-in English texts at
// start-up and a language file's "[Strings]" section replaces entries by position. Entries are
// UTF-8.
TStringList& UIStringTable();

// ---- Process-wide state ----------------------------------------------------------------------

struct TLanguageState {
    TStringList Lines;                // the loaded file's lines, as read
    int Charset = 1;                  // the font character set of "Charset="
    std::string FontName = "Segoe UI";  // "Font=", except "MS Sans Serif" and "Tahoma"
    int FontSize = 0;                 // 0: sizes stay as they are
};
TLanguageState& LanguageState();

// The code page of a font character set number (1252 for 0 and 1, 1251 for 204, ...); 0 for
// an unknown one.
int CharsetCodePage(int Charset);
// A text of the file as UTF-8: through the code page of Charset; with the default character set
// a text that is UTF-8 stays, any other is read in the ANSI code page.
std::string LanguageTextToUtf8(std::string_view Text, int Charset);

// ---- The window code's hooks -----------------------------------------------------------------

struct TTranslationHooks {
    // Every open form (top-level window) of the program, in creation order.
    std::function<std::vector<QObject*>()> Forms;
    // Sets item N of a list-like object (items of a list or combo box, tabs, columns, tree nodes
    // in tree order; Hint: the hint of bar N) to Text; false when it has no such item.
    std::function<bool(QObject* Object, int N, const QString& Text, bool Hint)> SetIndexed;
    // The items a template lists for an object: (N, text) pairs; none for other objects.
    std::function<std::vector<std::pair<int, QString>>(QObject* Object, bool Hint)> Indexed;
    // Applies the font name (empty: leave it) and size (0: leave it) to a form and its controls
    // (those tagged 2048 keep theirs).
    std::function<void(QObject* Form, const std::string& FontName, int Size)> ApplyFont;
};
void SetTranslationHooks(TTranslationHooks Hooks);

// ---- Loading, applying, writing ----------------------------------------------------------------

// Replaces the loaded lines with the file's (when it exists) and applies them to every open
// form; answers whether the file was read.
bool LoadLanguageFile(const std::string& FileName);
// The same from text already read (tests, tools).
void LoadLanguageText(std::string_view Text);
// Applies the loaded lines to one form, or to every open form when Form is null. The
// "[Strings]" section is applied only when Form is null.
void ApplyLanguage(QObject* Form = nullptr);
// A text the template takes: false for "http://" and for texts without a character from "A"
// to "z" in code order.
bool IsTranslatableText(std::string_view S);
// The template of every open form and of the UI string table, excluding the "Form.Component"
// (and "Form.Component.Hint", and "Form." for a whole form's caption) entries of Exclusions.
std::string LanguageTemplateText(const std::vector<std::string>& Exclusions);
// Writes the template to FileName in one step; false when it could not be written.
bool WriteLanguageTemplate(const std::string& FileName, const std::vector<std::string>& Exclusions);

}  // namespace tw
