// What the project dialog's URL editor knows of the text it edits, without any widget: the
// colouring of one line (a lexer over the line's UTF-16 text), the completion list a typed key
// opens and the text a chosen entry inserts, the command templates, and which lines are marked
// as dangerous. The keywords come from the option-line code (store/project_options), so the
// editor colours exactly the lines the run reads as options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The token styles of the editor's colouring.
enum class TUrlToken : std::uint8_t {
    None,        // plain text
    Comment,     // "#" in plain text or "originalurl=" to the end of the line
    Macro,       // "{:" ... "}" and the macro words
    MacroEnum,   // a range or list inside a macro: 1..10|2, A..Z, a,b,c, a Roman range
    MacroDiez,   // a "#" item inside a macro
    ResWord,     // the keyword of an option line
    UrlBody,     // an address's path
    WhiteSpace,  // blanks
    Addit,       // a switch of an "additional=" line
    Protocol,    // an address's scheme, drive or network share prefix
    Server,      // an address's server
    UserName,    // a user name before "@" in an address
    Question,    // "?" and "&" of a query
    Param,       // a query parameter's name
};
inline constexpr int kUrlTokenCount = 14;
// The style's name: "tnone", "tcomment", ... "tparam".
const char* UrlTokenName(TUrlToken Token);

struct TUrlTokenSpan {
    int Start;
    int Length;
    TUrlToken Token;
    bool operator==(const TUrlTokenSpan&) const = default;
};

// Characters of a line past this many are left plain (a pasted megabyte stays editable).
inline constexpr std::size_t kMaxLexedLine = 100000;

// The spans of one line, in order, not overlapping, inside the line; characters of no span are
// plain. Spans is cleared first.
void LexUrlEditorLine(std::u16string_view Line, std::vector<TUrlTokenSpan>& Spans);

// ---- Completion ---------------------------------------------------------------------------------

enum class TUrlCompletion : std::uint8_t { None, Macros, SetDate, Additional, Accept };

// The list a key opens: Line is the caret's line after the key was typed, Caret the position
// after the typed key.
TUrlCompletion UrlCompletionFor(std::u16string_view Line, std::size_t Caret);
// The entries of a list, as shown.
std::span<const char* const> UrlCompletionEntries(TUrlCompletion List);
// Whether the list makes a chosen entry close its macro with "}".
inline bool CompletionClosesMacro(TUrlCompletion List) {
    return List == TUrlCompletion::Macros || List == TUrlCompletion::SetDate;
}
// The text a chosen entry inserts: an entry shown with doubled backslashes with single ones;
// otherwise with AutoBrace a "}" after it (not after "SetDate=", whose value follows).
std::string UrlCompletionText(std::string_view Entry, bool AutoBrace);

// ---- Command templates (F12) --------------------------------------------------------------------

struct TUrlCommand {
    const char* Name;
    const char* Description;
    const char* Text;  // the inserted text
};
std::span<const TUrlCommand> UrlCommands();

// ---- Marks --------------------------------------------------------------------------------------

// A line that runs a program, loads a library, or writes or deletes files: the option lines the
// store counts as dangerous and "additional=" lines with a switch that deletes, moves or exports
// files.
bool IsMarkedUrlLine(std::string_view Line);

}  // namespace tw
