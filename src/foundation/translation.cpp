/*
 * Applies a translation text to the open forms and the table of interface strings, and writes the
 * template such a text can start from. Loading stores the lines in the shared language state and
 * then walks them once for all open forms; a form created later is translated by walking the same
 * stored lines again for it alone. Access to forms, fonts and numbered items goes through the
 * installed hooks, so these have to be set before loading, or only the string table and the header
 * settings change. Template and reader share one line syntax, so a change to either needs the
 * matching change in the other.
 */
#include "foundation/translation.h"

#include <QObject>
#include <QVariant>
#include <algorithm>
#include <set>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

// The tag of a component that is never translated.
constexpr int kTagNeverTranslated = 1973;
// The character set that means "the system's".
constexpr int kDefaultCharset = 1;
// Longest language file read.
constexpr std::int64_t kMaxLanguageFileBytes = 8 << 20;

TTranslationHooks& Hooks() {
    static TTranslationHooks H;
    return H;
}

// Without a hook the list is empty, which leaves ApplyLanguage only the form passed to it.
std::vector<QObject*> OpenForms() {
    return Hooks().Forms ? Hooks().Forms() : std::vector<QObject*>{};
}

QString ToQt(const std::string& Utf8) { return QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())); }

std::string FromQt(const QString& S) {
    const QByteArray U = S.toUtf8();
    return std::string(U.constData(), std::size_t(U.size()));
}

// A missing property, or one that does not convert to a number, counts as tag 0.
int Tag(const QObject* O) {
    const QVariant V = O->property("tag");
    return V.isValid() ? V.toInt() : 0;
}

bool NeverTranslated(const QObject* O) { return Tag(O) == kTagNeverTranslated; }

// The component of a form by name; a form is also its own component.
QObject* Component(QObject* Form, const QString& Name) {
    // findChild searches descendants only, so the form's own name has to be compared first.
    if (Form->objectName() == Name) return Form;
    return Form->findChild<QObject*>(Name, Qt::FindChildrenRecursively);
}

// The property a caption goes to: "text", else "title", else "windowTitle".
const char* CaptionProperty(const QObject* O) {
    // Every QWidget declares windowTitle, so it must come last; placed earlier it would win over
    // the text of a label or the title of a group box.
    for (const char* P : {"text", "title", "windowTitle"})
        if (O->metaObject()->indexOfProperty(P) >= 0) return P;
    return nullptr;
}

// The empty case is excluded explicitly because all_of is true for an empty range, and std::stoi
// would throw on it.
bool AllDigits(std::string_view S) {
    return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Key must contain a dot, which ApplyLanguage checks. The split is at the first one, so
// "Combo1.3.Hint" gives the component "Combo1" and the property "3.Hint". Unknown components and
// unknown properties are passed over silently.
void ApplyComponentLine(QObject* Form, std::string_view Key, const std::string& Text) {
    const std::size_t Dot = Key.find('.');
    const QString Name = ToQt(std::string(Key.substr(0, Dot)));
    std::string Prop(Key.substr(Dot + 1));
    QObject* C = Component(Form, Name);
    if (!C || NeverTranslated(C)) return;
    const QString Value = ToQt(Text);
    const std::string Lower = LowerAscii(Prop);
    if (Lower == "caption") {
        if (const char* P = CaptionProperty(C)) C->setProperty(P, Value);
    } else if (Lower == "hint") {
        C->setProperty("toolTip", Value);
    } else if (Lower == "description") {
        C->setProperty("description", Value);
    } else if (Lower == "filter") {
        C->setProperty("filter", Value);
    } else {
        // What remains can be a numbered item: "3.Hint" loses its last five characters and reaches
        // the hook as index 3 with Hint true, while "3" arrives with Hint false.
        bool Hint = false;
        if (Lower.size() > 5 && Lower.compare(Lower.size() - 5, 5, ".hint") == 0) {
            Hint = true;
            Prop.resize(Prop.size() - 5);
        }
        // At most eight digits, so the largest value is 99999999 and std::stoi cannot overflow.
        if (AllDigits(Prop) && Prop.size() < 9 && Hooks().SetIndexed)
            Hooks().SetIndexed(C, std::stoi(Prop), Value, Hint);
    }
}

}  // namespace

// Entries are identified by position alone, so their order must match the order of the lines under
// [Strings].
TStringList& UIStringTable() {
    static TStringList Table;
    return Table;
}

TLanguageState& LanguageState() {
    static TLanguageState S;
    return S;
}

void SetTranslationHooks(TTranslationHooks H) { Hooks() = std::move(H); }

// The answer 0, given for charset 1 and for every unlisted number, tells LanguageTextToUtf8 that
// no code page was named.
int CharsetCodePage(int Charset) {
    switch (Charset) {
        case 0: return 1252;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return 0;
    }
}

// A named code page takes precedence over kind 1: with charset 204 such a text is converted from
// 1251, and with charset 1 it is kept as it is. When a conversion fails, the text comes back
// unchanged.
std::string LanguageTextToUtf8(std::string_view Text, int Charset) {
    if (Utf8Kind(Text) == 0) return std::string(Text);
    const int CodePage = CharsetCodePage(Charset);
    if (CodePage == 0) {
        if (Utf8Kind(Text) == 1) return std::string(Text);
        return CodePageToUtf8(AnsiCodePage(), Text);
    }
    return CodePageToUtf8(CodePage, Text);
}

// True means the text was read and handed on, not that any line matched a form. The size is
// checked before reading, so an oversized file is never loaded into memory.
bool LoadLanguageFile(const std::string& FileName) {
    if (!FileExistsNotDir(FileName)) return false;
    const std::int64_t Size = FileSize64ByName(FileName);
    if (Size < 0 || Size > kMaxLanguageFileBytes) return false;
    LoadLanguageText(LoadFileToStr(FileName));
    return true;
}

void LoadLanguageText(std::string_view Text) {
    LanguageState().Lines.SetText(Text);
    ApplyLanguage(nullptr);
}

// With a null Form every open form and the string table are updated; otherwise only the section of
// that form sets texts, and the table stays untouched. Current and InStrings hold the section
// being read; while neither is set, lines are tested as header settings.
void ApplyLanguage(QObject* Form) {
    auto& St = LanguageState();
    const TStringList& Lines = St.Lines;
    if (Lines.Empty()) return;
    const std::vector<QObject*> Forms = OpenForms();
    QObject* Current = nullptr;
    bool InStrings = false;
    int StringIndex = 0;
    bool SkipNext = false;
    for (int I = 0; I < Lines.Count(); ++I) {
        std::string_view Line = Lines[I];
        // Tested before the blank and comment checks, so the line right after the signature is
        // dropped whatever it holds.
        if (SkipNext) {
            SkipNext = false;
            continue;
        }
        if (TrimBlanks(Line).empty() || Line[0] == '#' || Line[0] == ';') continue;
        // Has to precede the section test, since the signature also starts with "[".
        if (Line.substr(0, 10) == "[Intl File") {
            SkipNext = true;  // the line after the signature names the language
            continue;
        }
        if (Line[0] == '[') {
            const std::size_t Close = Line.find(']');
            const std::string Name(Line.substr(1, Close == std::string_view::npos ? Line.size() - 1 : Close - 1));
            Current = nullptr;
            for (QObject* F : Forms)
                if (F && F->objectName() == ToQt(Name)) {
                    Current = F;
                    break;
                }
            // Covers a form that the hook does not list among the open ones.
            if (!Current && Form && Form->objectName() == ToQt(Name)) Current = Form;
            if (Current && Hooks().ApplyFont) Hooks().ApplyFont(Current, {}, St.FontSize);
            InStrings = Name == "Strings";
            StringIndex = 0;
            continue;
        }
        if (!Current && !InStrings) {
            const std::string Lower = LowerAscii(Line.substr(0, 8));
            if (Lower == "charset=") {
                const std::string V(TrimBlanks(Line.substr(8)));
                // Up to three digits are accepted, which keeps std::stoi within range; anything
                // else falls back to charset 1.
                St.Charset = AllDigits(V) && V.size() < 4 ? std::stoi(V) : kDefaultCharset;
            } else if (LowerAscii(Line.substr(0, 5)) == "font=") {
                const std::string Name(TrimBlanks(Line.substr(5)));
                // The template writes Font=Tahoma, so an unedited header leaves the font name as
                // it was.
                if (Name != "MS Sans Serif" && Name != "Tahoma") St.FontName = Name;
            }
            continue;
        }
        if (InStrings) {
            if (Form) continue;
            // The prefix protects entries that would otherwise be skipped: "---;x" is stored as
            // ";x", and "---" alone as an empty entry.
            if (Line.substr(0, 3) == "---") Line.remove_prefix(3);
            const std::string Text = LanguageTextToUtf8(Line, St.Charset);
            auto& Table = UIStringTable();
            // Surplus lines extend the table; when there are fewer lines than entries, the
            // remaining entries keep their text.
            if (StringIndex < Table.Count())
                Table.Put(StringIndex, Text);
            else
                Table.Add(Text);
            // Blank and comment lines never get here, so they do not use up a position.
            ++StringIndex;
            continue;
        }
        if (Form && Current != Form) continue;
        if (Line.substr(0, 3) == "---") Line.remove_prefix(3);
        // Split at the first "=", so the text itself may contain more of them.
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string_view::npos) continue;
        const std::string_view Key = Line.substr(0, Eq);
        const std::string Text = LanguageTextToUtf8(Line.substr(Eq + 1), St.Charset);
        if (Key.find('.') != std::string_view::npos) {
            ApplyComponentLine(Current, Key, Text);
        } else if (LowerAscii(Key) == "caption" && !NeverTranslated(Current)) {
            Current->setProperty("windowTitle", ToQt(Text));
        }
    }
}

// Needs at least one character in the range, so "12:30" and a text made up wholly of non-ASCII
// characters are both left out of the template.
bool IsTranslatableText(std::string_view S) {
    if (S == "http://") return false;
    return std::any_of(S.begin(), S.end(), [](char C) { return C >= 'A' && C <= 'z'; });
}

// Exclusions are matched exactly: "Main." drops the title of form Main, "Main.Edit1" the caption
// and numbered items of Edit1, and "Main.Edit1.Hint" its tooltip only. Texts are taken as they
// stand at the call, so after a language was applied the translated ones are written.
std::string LanguageTemplateText(const std::vector<std::string>& ExclusionList) {
    const std::set<std::string> Excluded(ExclusionList.begin(), ExclusionList.end());
    std::string Out = "[Intl File 4.0]\r\nLanguage=English\r\nCharset=1\r\nFont=Tahoma\r\n;comment\r\n\r\n";
    auto Line = [&Out](const std::string& L) { Out += L + "\r\n"; };
    for (QObject* F : OpenForms()) {
        if (!F || F->objectName().isEmpty() || NeverTranslated(F)) continue;
        const std::string FormName = FromQt(F->objectName());
        Line("[" + FormName + "]");
        const std::string Title = FromQt(F->property("windowTitle").toString());
        if (!Excluded.count(FormName + ".") && IsTranslatableText(Title)) Line("Caption=" + Title);
        Line("");
        for (QObject* C : F->findChildren<QObject*>(QString(), Qt::FindChildrenRecursively)) {
            const QString Name = C->objectName();
            // Names starting with "qt_" belong to Qt's internal children. Skipping a component
            // does not skip its children, because the recursive search lists them separately.
            if (Name.isEmpty() || Name.startsWith("qt_") || NeverTranslated(C)) continue;
            const std::string N = FromQt(Name);
            const bool Skip = Excluded.count(FormName + "." + N) > 0;
            const bool SkipHint = Excluded.count(FormName + "." + N + ".Hint") > 0;
            if (!Skip)
                if (const char* P = CaptionProperty(C); P && std::string(P) != "windowTitle") {
                    const std::string T = FromQt(C->property(P).toString());
                    if (IsTranslatableText(T)) Line(N + ".Caption=" + T);
                }
            if (!SkipHint) {
                const std::string H = FromQt(C->property("toolTip").toString());
                if (IsTranslatableText(H)) Line(N + ".Hint=" + H);
            }
            // The numbers written here come back through SetIndexed, so both hooks must count
            // items alike.
            if (!Skip && Hooks().Indexed) {
                for (const auto& [K, T] : Hooks().Indexed(C, false))
                    if (IsTranslatableText(FromQt(T))) Line(N + "." + std::to_string(K) + "=" + FromQt(T));
                for (const auto& [K, T] : Hooks().Indexed(C, true))
                    if (IsTranslatableText(FromQt(T))) Line(N + "." + std::to_string(K) + ".Hint=" + FromQt(T));
            }
        }
        Line("");
    }
    Line("[Strings]");
    const auto& Table = UIStringTable();
    for (int I = 0; I < Table.Count(); ++I) {
        const std::string& S = Table[I];
        // An empty entry, or one that would read as a comment, keeps its place.
        Line((S.empty() || S[0] == '#' || S[0] == ';' || S.substr(0, 3) == "---") ? "---" + S : S);
    }
    Line("");
    return Out;
}

bool WriteLanguageTemplate(const std::string& FileName, const std::vector<std::string>& Exclusions) {
    const std::size_t Slash = FileName.find_last_of("\\/");
    // The folder keeps its final separator: "lang\de.txt" gives "lang\", and a bare file name
    // gives the current folder.
    const std::string Folder = Slash == std::string::npos ? std::string(".\\") : FileName.substr(0, Slash + 1);
    return ReplaceFileBeneath(Folder, FileName, LanguageTemplateText(Exclusions), true);
}

}  // namespace tw
