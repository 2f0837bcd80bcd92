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
// Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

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
// The caption of page source tabs begins with this; such tabs are read-only.
inline constexpr std::string_view kPageSourcePrefix = "Page source: ";
// The caption of an editor without a file.
inline constexpr std::string_view kUntitledEditorCaption = "default.htm";

// The syntax colouring of an editor.
enum class TSourceLexer { Html, JavaScript, Css };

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
};

class TSourceEditorTabs : public QWidget {
    Q_OBJECT
public:
    explicit TSourceEditorTabs(QWidget* Parent = nullptr);
    ~TSourceEditorTabs() override;

    // New editors wrap lines when set (the window's "KeepWordWrap").
    bool WordWrap = false;

    // Opens a new editor tab and selects it. With Text the editor shows it read-only (page
    // source); otherwise, with FileName, the file is read (editable). The new editor, or null
    // when the file cannot be read (the error is shown in the status line).
    TSourceEditor* OpenSourceEditorTab(const std::string& FileName, const std::string& ContentType,
                                       const std::string* Text);

    // The commands. Open and Save ask through file dialogs unless told a name (tests).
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
    // A menu with the commands (the window adds it to its menu bar).
    void AddCommandsTo(QMenu* Menu) const;

private:
    TSourceEditor* NewEditor(const std::string& Caption);
    void SetLexer(TSourceEditor* Editor, TSourceLexer Lexer);
    bool LoadFile(TSourceEditor* Editor, const std::string& FileName);
    void SetBytes(TSourceEditor* Editor, std::string_view Data);
    void SetCaption(TSourceEditor* Editor, const std::string& Caption);
    void CloseTab(int Index);
    void UpdateCommands();

    QTabWidget* strip_ = nullptr;
    QLabel* status_ = nullptr;
    QAction *open_ = nullptr, *save_ = nullptr, *cut_ = nullptr, *copy_ = nullptr, *paste_ = nullptr,
            *undo_ = nullptr, *find_ = nullptr;
    std::vector<std::unique_ptr<TSourceEditor>> editors_;
};

}  // namespace tw
