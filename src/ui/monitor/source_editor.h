// Source editor tabs: a syntax-coloured editor (QScintilla) for a downloaded file or for the
// source of a page, in a tab strip, with the Open, Save, Cut, Copy, Paste, Undo and Find
// commands.
//
// The text is kept as the file's bytes: a file that is valid UTF-8 is edited as UTF-8, any other
// file byte for byte (one character per byte, NUL bytes included), and Save writes exactly the
// bytes the editor holds, so opening and saving never changes a byte that was not edited. A file
// is read up to kMaxEditorFileBytes; a larger file shows its head read-only and can never be
// saved (it would lose its tail). Saving replaces the file atomically (a temporary in the same
// folder renamed over it): a failed save leaves the old file whole.
//
// Files are read on a pooled worker: the tab shows at once (read-only, "Loading") and takes the
// text when it arrives (signal Loaded). The editor lays out a whole line to paint any part of
// it, so a file with a line longer than kMaxEditorLineBytes (minified scripts, one-line data)
// is shown without colouring, broken into pieces of kShownLinePieceBytes, read-only and never
// saved: a 10 MB one-line file would otherwise hold the window for many seconds per paint.
//
// The widgets are used on the main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QsciScintilla;

namespace tw {

// The most bytes of a file an editor takes.
inline constexpr std::int64_t kMaxEditorFileBytes = 10000000;
namespace source_editor_testing {
// Replaces the limit above for the tests (0 restores it).
void SetMaxFileBytes(std::int64_t Bytes);
}  // namespace source_editor_testing
// A line longer than this makes the editor a read-only view with its long lines broken into
// pieces of kShownLinePieceBytes (the bytes themselves are never changed on disk).
inline constexpr std::size_t kMaxEditorLineBytes = 10000;
inline constexpr std::size_t kShownLinePieceBytes = 2000;
// Breaks every line longer than kMaxEditorLineBytes into pieces of kShownLinePieceBytes (never
// inside a UTF-8 sequence when Utf8); false, and Text unchanged, when no line is that long.
bool BreakLongLines(std::string& Text, bool Utf8);
// The caption of page source tabs begins with this; such tabs are read-only.
inline constexpr std::string_view kPageSourcePrefix = "Page source: ";
// The caption of an editor without a file.
inline constexpr std::string_view kUntitledEditorCaption = "default.htm";

// The syntax colouring of an editor.
enum class TSourceLexer { Html, JavaScript, Css, Plain };

// JavaScript when ContentType holds "x-javascript" or FileName ends in ".js" or ".js.primary" or
// holds ".js@"; else CSS when FileName ends in ".css" or ContentType holds "text/css"; else HTML
// (letter case ignored).
TSourceLexer ChooseSourceLexer(std::string_view FileName, std::string_view ContentType);

// The text a tab shows for a caption: UTF-8 when valid, else the bytes as they are (Latin-1);
// a local path (absolute, or a Windows-style "x:\" path) is cut to its file name.
QString TabCaptionText(std::string_view Caption);

// Whether Save may write to the caption without asking: a full local path.
bool IsFullLocalPath(std::string_view Caption);

// One editor of the strip.
struct TSourceEditor {
    QsciScintilla* Edit = nullptr;
    std::string Caption;     // bytes: a full path, "default.htm" or "Page source: " + URL
    bool Truncated = false;  // only the head of a larger file: never saved
    bool BrokenLines = false;  // long lines shown broken: never saved
    bool Loading = false;      // a read is on its way
    std::uint64_t LoadId = 0;  // the read whose result this editor waits for
};

class TSourceEditorTabs : public QWidget {
    Q_OBJECT
public:
    explicit TSourceEditorTabs(QWidget* Parent = nullptr);
    ~TSourceEditorTabs() override;

    // New editors wrap lines when set (the window's "KeepWordWrap").
    bool WordWrap = false;

    // Opens a new editor tab and selects it. With Text the editor shows it read-only (page
    // source); otherwise, with FileName, the file is read on a worker (editable once loaded;
    // Loaded tells the outcome). A file that cannot be read closes its tab again and shows the
    // error in the status line.
    TSourceEditor* OpenSourceEditorTab(const std::string& FileName, const std::string& ContentType,
                                       const std::string* Text);

    // The commands. Open and Save ask through file dialogs unless told a name (tests). Open reads
    // the file on a worker into the current editor; a failed read leaves the editor as it was.
    void OpenFile(const std::string& FileName = {});
    // False when nothing was written (no editor, a cancelled dialog, a truncated file, an error).
    bool Save(const std::string& FileName = {});
    void Cut();
    void Copy();
    void Paste();
    void Undo();
    // Finds Text from the caret on (asks for it when empty); false when not found.
    bool Find(const QString& Text = {});

    // The editor of the selected tab, or null.
    TSourceEditor* Current() const;
    int Count() const;
    TSourceEditor* EditorAt(int Index) const;
    QTabWidget* Strip() const { return strip_; }
    // The status line ("tbsEditFN"): the file name or the last error.
    QString StatusText() const;
    TSourceLexer LexerOf(const TSourceEditor* Editor) const;
    // The editor's bytes.
    static std::string Bytes(const TSourceEditor* Editor);

    // The actions, for the window's menu and tool bar.
    QAction* OpenAction() const { return open_; }
    QAction* SaveAction() const { return save_; }
    QAction* CutAction() const { return cut_; }
    QAction* CopyAction() const { return copy_; }
    QAction* PasteAction() const { return paste_; }
    QAction* UndoAction() const { return undo_; }
    QAction* FindAction() const { return find_; }
    // "Word wrap": checked while the current editor wraps its lines; a click toggles it.
    QAction* WordWrapAction() const { return wrap_; }
    // Wraps (or stops wrapping) the current editor's lines; new editors follow (WordWrap).
    void SetCurrentWordWrap(bool On);
    // A menu with the commands (the window adds it to its menu bar).
    void AddCommandsTo(QMenu* Menu) const;

signals:
    // A file read finished: the editor (null when its tab was closed because the read failed)
    // and whether the text arrived.
    void Loaded(tw::TSourceEditor* Editor, bool Ok);
    // The user switched word wrap (the window keeps it as "KeepWordWrap").
    void WordWrapChanged(bool On);

private:
    TSourceEditor* NewEditor(const std::string& Caption);
    void SetLexer(TSourceEditor* Editor, TSourceLexer Lexer);
    struct TLoadResult;
    struct THub;
    // Starts the read of FileName for Editor; NewTab: a failure closes the tab.
    void StartLoad(TSourceEditor* Editor, const std::string& FileName, bool NewTab);
    void LoadArrived(std::uint64_t LoadId, std::shared_ptr<TLoadResult> Result);
    void ShowText(TSourceEditor* Editor, std::string Text, bool Utf8, TSourceLexer Lexer);
    void SetBytes(TSourceEditor* Editor, std::string_view Data);
    void SetCaption(TSourceEditor* Editor, const std::string& Caption);
    void CloseTab(int Index);
    void UpdateCommands();

    QTabWidget* strip_ = nullptr;
    QLabel* status_ = nullptr;
    QAction *open_ = nullptr, *save_ = nullptr, *cut_ = nullptr, *copy_ = nullptr, *paste_ = nullptr,
            *undo_ = nullptr, *find_ = nullptr, *wrap_ = nullptr;
    std::vector<std::unique_ptr<TSourceEditor>> editors_;
    std::uint64_t nextLoad_ = 0;
    std::shared_ptr<THub> hub_;
};

}  // namespace tw
