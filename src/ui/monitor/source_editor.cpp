/*
 * Runs a strip of text editors whose files are read on worker threads, while the widgets are
 * touched on the main thread only. OpenSourceEditorTab and OpenFile hand a file name to StartLoad,
 * whose worker reads the bytes, tests them for UTF-8, breaks overlong lines and posts the result
 * to LoadArrived, which fills the editor through ShowText. A load number on each editor ties a
 * result to the read that asked for it, and a lock-guarded hub shared with the jobs lets a read
 * outlast the tabs. Save and the editing commands act on the selected tab. The Truncated,
 * BrokenLines and Loading flags decide whether it may be saved, and UpdateCommands must follow a
 * change of them to keep the actions in step.
 */
#include "ui/monitor/source_editor.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStringDecoder>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "platform/message.h"
#include "platform/thread_pool.h"

namespace tw {

namespace {

// In pixels, the width of margin 0.
constexpr int kGutterWidth = 20;
// Read on the main thread: StartLoad copies the value into the job, so a worker does not touch
// this variable.
std::int64_t gMaxFileBytes = kMaxEditorFileBytes;
constexpr int kBlockIndent = 2;

// Empty data counts as UTF-8. Stateless makes a sequence cut off at the end an error too, instead
// of state kept for a next call.
bool IsUtf8(std::string_view Data) {
    // decode() is lazy: the bytes are converted when its result becomes a QString, so without the
    // cast below hasError() would have nothing to report.
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(Decoder.decode(QByteArrayView(Data.data(), static_cast<qsizetype>(Data.size()))));
    return !Decoder.hasError();
}

// The folder of a full path (its last "/" or "\" and what precedes it).
std::string FolderOf(const std::string& Path) {
    const auto Slash = Path.find_last_of("/\\");
    // The slash stays on the folder: "/a/b.css" gives "/a/" and "/b.css" gives "/". A bare name
    // gives an empty folder.
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

}  // namespace

// What the worker read: the file's bytes (up to the limit), or why nothing was read.
struct TSourceEditorTabs::TLoadResult {
    // Filled by the worker and then handed over whole, so it needs no lock. Error is set when Ok
    // is false. Size is the size of the whole file even when Text holds just its head, which is
    // how LoadArrived detects truncation.
    std::string FileName;
    bool NewTab = false;  // the tab was opened for this file: a failure closes it
    bool Ok = false;
    QString Error;
    std::int64_t Size = 0;
    std::string Text;
    bool Utf8 = false;
    bool BrokenLines = false;
};

// The link from the workers to the tabs: cleared (under the lock) when the tabs go, so a read
// that ends later posts nothing.
struct TSourceEditorTabs::THub {
    // Held by a worker from its look at Owner until the call is posted, so the tabs cannot be
    // destroyed between the two.
    std::mutex Lock;
    TSourceEditorTabs* Owner = nullptr;
};

// Once one line is over the limit, the whole text is cut at the piece size, so a line of 4500
// bytes in such a file is split as well. Only '\n' counts as a line end. The inserted line ends
// cannot be told from real ones afterwards, which is why callers keep the true result as
// BrokenLines and refuse to save.
bool BreakLongLines(std::string& Text, bool Utf8) {
    // A first pass only measures, so an ordinary file is not copied.
    std::size_t Longest = 0;
    for (std::size_t Start = 0; Start < Text.size();) {
        std::size_t End = Text.find('\n', Start);
        // A last line without a line end is measured too; Start then passes the size and ends the
        // loop.
        if (End == std::string::npos) End = Text.size();
        Longest = std::max(Longest, End - Start);
        Start = End + 1;
    }
    // A longest line of exactly 10000 bytes leaves the text alone; 10001 breaks it.
    if (Longest <= kMaxEditorLineBytes) return false;
    std::string Out;
    // Each inserted line end follows at least one full piece, so this reserve covers them all and
    // Out does not grow again.
    Out.reserve(Text.size() + Text.size() / kShownLinePieceBytes + 1);
    std::size_t Run = 0;  // bytes since the last line end
    // With 10001 ASCII bytes in one line, breaks go in before bytes 2000, 4000, 6000, 8000 and
    // 10000: five pieces of 2000 bytes and one of 1. A 2000-byte line followed by its own '\n'
    // gets no extra break. In UTF-8 a piece can run to 2003 bytes, when a four-byte character
    // starts at byte 1999.
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        // A piece ends before a byte that starts a character (never inside a UTF-8 sequence).
        if (Run >= kShownLinePieceBytes && C != '\n' && !(Utf8 && (static_cast<unsigned char>(C) & 0xC0) == 0x80)) {
            Out.push_back('\n');
            Run = 0;
        }
        Out.push_back(C);
        // An inserted break resets the count before the byte is added, so that byte is the first
        // of the new piece.
        Run = C == '\n' ? 0 : Run + 1;
    }
    Text = std::move(Out);
    return true;
}

void source_editor_testing::SetMaxFileBytes(std::int64_t Bytes) {
    // A negative value restores the default as zero does.
    gMaxFileBytes = Bytes > 0 ? Bytes : kMaxEditorFileBytes;
}

// JavaScript is tested first, so it wins when name and type disagree: "a.js" sent as "text/css" is
// JavaScript. Plain is not among the results; callers choose it themselves for text with broken
// lines.
TSourceLexer ChooseSourceLexer(std::string_view FileName, std::string_view ContentType) {
    const std::string Name = LowerAscii(FileName), Type = LowerAscii(ContentType);
    if (Type.find("x-javascript") != std::string::npos || EndsWithLower(Name, ".js") ||
        EndsWithLower(Name, ".js.primary") || Name.find(".js@") != std::string::npos)
        return TSourceLexer::JavaScript;
    if (EndsWithLower(Name, ".css") || Type.find("text/css") != std::string::npos) return TSourceLexer::Css;
    return TSourceLexer::Html;
}

QString TabCaptionText(std::string_view Caption) {
    std::string_view Shown = Caption;
    const bool WindowsPath = Caption.find(":\\") != std::string_view::npos;
    // Page source captions are kept whole, since the URL after the prefix is what tells such tabs
    // apart.
    if ((WindowsPath || (!Caption.empty() && Caption[0] == '/')) && Caption.substr(0, kPageSourcePrefix.size()) != kPageSourcePrefix) {
        // The search cannot fail, because the test above found a backslash or a leading slash.
        // "C:\a\b.htm" gives "b.htm" and "/home/a.css" gives "a.css".
        const auto Cut = Caption.find_last_of(WindowsPath ? "\\" : "/");
        Shown = Caption.substr(Cut + 1);
    }
    const QByteArrayView Bytes(Shown.data(), static_cast<qsizetype>(Shown.size()));
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString Text = Decoder.decode(Bytes);
    // Latin-1 maps each byte to one character, so a name in another encoding still shows
    // something: byte 0xE9 appears as "é".
    if (Decoder.hasError() || Text.isEmpty()) Text = QString::fromLatin1(Bytes);
    return Text;
}

// Accepts a leading slash, a leading double backslash, or a colon as the second character, as in
// "C:". "default.htm" and "Page source: ..." match none of these, so Save asks for a name in such
// tabs.
bool IsFullLocalPath(std::string_view Caption) {
    return (!Caption.empty() && Caption[0] == '/') || Caption.substr(0, 2) == "\\\\" ||
           (Caption.size() > 1 && Caption[1] == ':');
}

// ---- The tabs ------------------------------------------------------------------------------

TSourceEditorTabs::TSourceEditorTabs(QWidget* Parent) : QWidget(Parent), hub_(std::make_shared<THub>()) {
    // Must be set before the first StartLoad: a worker that finds no owner drops its result.
    hub_->Owner = this;
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    strip_ = new QTabWidget(this);
    strip_->setObjectName("tbWebBrowser7");
    strip_->setTabsClosable(true);
    strip_->setDocumentMode(true);
    strip_->setElideMode(Qt::ElideRight);
    Layout->addWidget(strip_);
    status_ = new QLabel(this);
    status_->setObjectName("tbsEditFN");
    // Captions hold file names and URLs; automatic format detection could take markup in them for
    // rich text.
    status_->setTextFormat(Qt::PlainText);
    Layout->addWidget(status_);

    // No shortcuts of their own: the editor takes its editing keys itself, and the window's
    // keys (Ctrl+S, Ctrl+F) stay the window's. The menu reaches every command by its letter.
    const auto Make = [this](QAction*& Action, const QString& Text, const QString& Hint, const char* Name) {
        Action = new QAction(Text, this);
        Action->setObjectName(Name);
        Action->setStatusTip(Hint);
        Action->setToolTip(Hint);
    };
    Make(open_, tr("&Open..."), tr("Open file to edit"), "tbEDOpen2");
    Make(save_, tr("&Save"), tr("Save changes to the file"), "tbEDSave2");
    Make(cut_, tr("Cu&t"), tr("Cut"), "tbEDCut2");
    Make(copy_, tr("&Copy"), tr("Copy"), "tbEDCopy2");
    Make(paste_, tr("&Paste"), tr("Paste"), "tbEDPaste2");
    Make(undo_, tr("&Undo"), tr("Undo changes"), "tbEDUndo2");
    Make(find_, tr("&Find..."), tr("Find text"), "tbEDFind2");
    connect(cut_, &QAction::triggered, this, &TSourceEditorTabs::Cut);
    connect(copy_, &QAction::triggered, this, &TSourceEditorTabs::Copy);
    connect(paste_, &QAction::triggered, this, &TSourceEditorTabs::Paste);
    connect(undo_, &QAction::triggered, this, &TSourceEditorTabs::Undo);
    // The lambda drops the checked flag that triggered() carries and leaves the name empty, so
    // Open and Save ask through their dialogs.
    connect(open_, &QAction::triggered, this, [this] { OpenFile(); });
    connect(save_, &QAction::triggered, this, [this] { Save(); });
    connect(find_, &QAction::triggered, this, [this] { Find(); });
    wrap_ = new QAction(tr("&Word wrap"), this);
    wrap_->setObjectName("MenuItem10");
    wrap_->setCheckable(true);
    // Tied to triggered, which setChecked() does not emit, so UpdateCommands can set the check
    // mark without coming back here.
    connect(wrap_, &QAction::triggered, this, [this](bool On) { SetCurrentWordWrap(On); });
    // Connected after the actions exist, because the handler runs UpdateCommands, which uses them
    // all. It also runs while tabs are added and removed, so the callers below set their own
    // status text afterwards.
    connect(strip_, &QTabWidget::currentChanged, this, [this] {
        if (TSourceEditor* E = Current()) status_->setText(TabCaptionText(E->Caption));
        UpdateCommands();
    });
    connect(strip_, &QTabWidget::tabCloseRequested, this, [this](int Index) { CloseTab(Index); });
    UpdateCommands();
}

TSourceEditorTabs::~TSourceEditorTabs() {
    // Waits for a worker that is just posting its result; workers that finish later see a null
    // Owner. The hub itself lives on until the last job lets go of it.
    std::lock_guard<std::mutex> G(hub_->Lock);
    hub_->Owner = nullptr;
}

TSourceEditor* TSourceEditorTabs::Current() const { return EditorAt(strip_->currentIndex()); }
int TSourceEditorTabs::Count() const { return static_cast<int>(editors_.size()); }

// Matches by widget, not by position in editors_. An index out of range gives a null page, which
// no editor has, so the result is null; Current() relies on this when the strip is empty.
TSourceEditor* TSourceEditorTabs::EditorAt(int Index) const {
    QWidget* Page = strip_->widget(Index);
    for (const auto& E : editors_)
        if (E->Edit == Page) return E.get();
    return nullptr;
}

QString TSourceEditorTabs::StatusText() const { return status_->text(); }

TSourceLexer TSourceEditorTabs::LexerOf(const TSourceEditor* Editor) const {
    QsciLexer* Lexer = Editor->Edit->lexer();
    // ShowText with Plain leaves the editor without a lexer, so a null lexer stands for Plain.
    if (!Lexer) return TSourceLexer::Plain;
    if (qobject_cast<QsciLexerJavaScript*>(Lexer)) return TSourceLexer::JavaScript;
    if (qobject_cast<QsciLexerCSS*>(Lexer)) return TSourceLexer::Css;
    return TSourceLexer::Html;
}

std::string TSourceEditorTabs::Bytes(const TSourceEditor* Editor) {
    QsciScintilla* E = Editor->Edit;
    const auto Length = static_cast<std::size_t>(E->SendScintilla(QsciScintilla::SCI_GETLENGTH));
    // The pointer is into Scintilla's own buffer and holds only until the document changes, so the
    // bytes are copied at once. The explicit length keeps NUL bytes.
    const auto* Data = reinterpret_cast<const char*>(E->SendScintilla(QsciScintilla::SCI_GETCHARACTERPOINTER));
    return Data ? std::string(Data, Length) : std::string();
}

void TSourceEditorTabs::SetLexer(TSourceEditor* Editor, TSourceLexer Kind) {
    QsciLexer* Lexer = nullptr;
    switch (Kind) {
    case TSourceLexer::JavaScript: Lexer = new QsciLexerJavaScript(Editor->Edit); break;
    case TSourceLexer::Css: Lexer = new QsciLexerCSS(Editor->Edit); break;
    case TSourceLexer::Html: Lexer = new QsciLexerHTML(Editor->Edit); break;
    case TSourceLexer::Plain: break;
    }
    // The old lexer is deleted only after the editor has let go of it. The editor is its parent
    // but does not delete it on a change, so without this each load would leave one more behind
    // until the tab closes.
    QsciLexer* Old = Editor->Edit->lexer();
    Editor->Edit->setLexer(Lexer);
    delete Old;
}

// The editor must already be in the strip, because its tab is found by its widget. The caption
// keeps the full bytes, which Save uses as the path; only the tab text is shortened.
void TSourceEditorTabs::SetCaption(TSourceEditor* Editor, const std::string& Caption) {
    Editor->Caption = Caption;
    const int Index = strip_->indexOf(Editor->Edit);
    strip_->setTabText(Index, TabCaptionText(Caption));
    strip_->setTabToolTip(Index, QString::fromUtf8(Caption.data(), static_cast<qsizetype>(Caption.size())));
}

TSourceEditor* TSourceEditorTabs::NewEditor(const std::string& Caption) {
    auto Editor = std::make_unique<TSourceEditor>();
    auto* E = new QsciScintilla(strip_);
    Editor->Edit = E;
    E->setFrameStyle(QFrame::NoFrame);
    E->setMarginWidth(0, kGutterWidth);
    E->setMarginsBackgroundColor(Qt::white);
    E->setMarginsForegroundColor(QColor(0xC0, 0xC0, 0xC0));
    E->setAutoIndent(true);
    E->setBackspaceUnindents(true);
    E->setIndentationWidth(kBlockIndent);
    E->setTabIndents(true);
    E->setBraceMatching(QsciScintilla::SloppyBraceMatch);
    E->setWrapMode(WordWrap ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
    E->setCaretLineVisible(false);
    // The caret may go past the end of a line.
    E->SendScintilla(QsciScintilla::SCI_SETVIRTUALSPACEOPTIONS,
                     static_cast<unsigned long>(QsciScintilla::SCVS_RECTANGULARSELECTION | QsciScintilla::SCVS_USERACCESSIBLE));
    // Undo, Cut and Copy depend on the text and the selection, so each change of either brings the
    // actions up to date.
    connect(E, &QsciScintilla::textChanged, this, &TSourceEditorTabs::UpdateCommands);
    connect(E, &QsciScintilla::selectionChanged, this, &TSourceEditorTabs::UpdateCommands);
    TSourceEditor* Raw = Editor.get();
    // The record goes in before addTab: the first tab added becomes current at once, and the
    // currentChanged handler then looks it up in editors_.
    editors_.push_back(std::move(Editor));
    const int Index = strip_->addTab(E, QString());
    SetCaption(Raw, Caption);
    strip_->setCurrentIndex(Index);
    return Raw;
}

void TSourceEditorTabs::StartLoad(TSourceEditor* Editor, const std::string& FileName, bool NewTab) {
    // A new number makes any earlier read of this editor stale. If read 4 is running and 5 starts,
    // the result of 4 matches no editor in LoadArrived and is dropped.
    Editor->LoadId = ++nextLoad_;
    Editor->Loading = true;
    // Only a new, still empty tab is locked while it waits; LoadArrived sets the final state.
    // Being read-only also lets CloseTab remove it without a question if the read fails.
    if (NewTab) Editor->Edit->setReadOnly(true);
    status_->setText(tr("Loading %1...").arg(TabCaptionText(FileName)));
    UpdateCommands();
    const std::uint64_t Id = Editor->LoadId;
    const std::int64_t Limit = gMaxFileBytes;
    // The read runs on a pooled worker; its result is posted back through the hub.
    struct TJob {
        std::shared_ptr<THub> Hub;
        std::uint64_t Id;
        std::int64_t Limit;
        std::string FileName;
        bool NewTab;
    };
    // Captures nothing, so it can be passed as a plain function with one pointer; all it needs
    // travels in the TJob.
    const auto Run = [](void* Arg) {
        // Takes ownership of the job, so every way out of the function frees it.
        std::unique_ptr<TJob> J(static_cast<TJob*>(Arg));
        auto R = std::make_shared<TLoadResult>();
        R->FileName = J->FileName;
        R->NewTab = J->NewTab;
        // Only a regular file is opened (never a FIFO or a device, which could block).
        const FileHandle H = OpenFileBeneath(FolderOf(J->FileName), J->FileName, BeneathAccess::Read);
        if (H == InvalidHandle) {
            R->Error = QObject::tr("Cannot open %1").arg(TabCaptionText(J->FileName));
        } else {
            R->Size = HandleFileSize64(H);
            R->Text = ReadStrFromHandle(H, std::min(R->Size, J->Limit));
            CloseFile(H);
            // Fewer bytes than expected is a failed read, even if some arrived. Part of a file
            // must not pass for the whole, since a later Save would write it back.
            if (static_cast<std::int64_t>(R->Text.size()) < std::min(R->Size, J->Limit)) {
                R->Error = QObject::tr("Cannot read %1").arg(TabCaptionText(J->FileName));
                R->Text.clear();
            } else {
                R->Ok = true;
                R->Utf8 = IsUtf8(R->Text);
                R->BrokenLines = BreakLongLines(R->Text, R->Utf8);
            }
        }
        // The result moves into the posted call, so the worker keeps no share of its texts:
        // they are freed on the main thread, which shares them with its widgets.
        std::lock_guard<std::mutex> G(J->Hub->Lock);
        // J was declared before the lock guard and so is destroyed after it: the hub's mutex is
        // still alive when it is unlocked, even if this job held the last share.
        if (TSourceEditorTabs* Owner = J->Hub->Owner)
            PostCall(Owner, [Owner, Id = J->Id, R = std::move(R)] { Owner->LoadArrived(Id, R); });
    };
    auto* Job = new TJob{hub_, Id, Limit, FileName, NewTab};
    // On true the worker owns Job and may already have freed it, so it must not be touched here.
    if (RunOnPooledWorker(Run, Job)) return;
    delete Job;
    // No worker could be made: the read fails as a read would.
    auto R = std::make_shared<TLoadResult>();
    R->FileName = FileName;
    R->NewTab = NewTab;
    R->Error = tr("Cannot read %1").arg(TabCaptionText(FileName));
    // Queued, not called directly: LoadArrived may close the tab and delete the editor, which
    // OpenSourceEditorTab still uses after StartLoad returns.
    QMetaObject::invokeMethod(this, [this, Id, R] { LoadArrived(Id, R); }, Qt::QueuedConnection);
}

void TSourceEditorTabs::LoadArrived(std::uint64_t LoadId, std::shared_ptr<TLoadResult> R) {
    TSourceEditor* Editor = nullptr;
    for (const auto& E : editors_)
        if (E->LoadId == LoadId && E->Loading) Editor = E.get();
    if (!Editor) return;  // closed, or another read replaced this one
    // Cleared before the outcome is handled, so UpdateCommands can enable Save again.
    Editor->Loading = false;
    if (!R->Ok) {
        // A new tab whose file cannot be read goes again; an editor that was there stays as it was.
        if (R->NewTab) {
            CloseTab(strip_->indexOf(Editor->Edit));
            // CloseTab has freed the record, so the pointer is dropped here and Loaded reports
            // null.
            Editor = nullptr;
        }
        // Set after CloseTab, because removing the tab selects a neighbour and the handler writes
        // that tab's caption to the status line.
        status_->setText(R->Error);
        UpdateCommands();
        emit Loaded(Editor, false);
        return;
    }
    Editor->Truncated = R->Size > gMaxFileBytes;
    Editor->BrokenLines = R->BrokenLines;
    const TSourceLexer Lexer = R->BrokenLines ? TSourceLexer::Plain : ChooseSourceLexer(R->FileName, {});
    ShowText(Editor, std::move(R->Text), R->Utf8, Lexer);
    // Has to follow ShowText, which makes the editor writable to fill it.
    Editor->Edit->setReadOnly(Editor->Truncated || Editor->BrokenLines);
    SetCaption(Editor, R->FileName);
    if (Editor->Truncated)
        status_->setText(tr("%1: only the first %L2 bytes are shown, read-only")
                             .arg(TabCaptionText(R->FileName))
                             .arg(gMaxFileBytes));
    else if (Editor->BrokenLines)
        status_->setText(tr("%1: lines longer than %L2 bytes are shown broken, read-only")
                             .arg(TabCaptionText(R->FileName))
                             .arg(kMaxEditorLineBytes));
    else
        status_->setText(TabCaptionText(R->FileName));
    UpdateCommands();
    emit Loaded(Editor, true);
}

// Replaces the whole content and leaves the editor writable; callers that want a read-only view
// set that afterwards.
void TSourceEditorTabs::ShowText(TSourceEditor* Editor, std::string Text, bool Utf8, TSourceLexer Lexer) {
    SetLexer(Editor, Lexer);
    QsciScintilla* E = Editor->Edit;
    // Scintilla ignores clearing and appending in a read-only document.
    E->setReadOnly(false);
    // Text that is not UTF-8 is edited byte for byte, so saving gives back the same bytes.
    E->setUtf8(Utf8);
    E->SendScintilla(QsciScintilla::SCI_CLEARALL);
    // The length is passed along, so the text may contain NUL bytes.
    E->SendScintilla(QsciScintilla::SCI_APPENDTEXT, static_cast<unsigned long>(Text.size()), Text.data());
    // Without this, Undo would step back into the empty or previous document.
    E->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    // Makes the loaded text count as unmodified, so that CloseTab asks only after a real edit.
    E->SendScintilla(QsciScintilla::SCI_SETSAVEPOINT);
    E->SendScintilla(QsciScintilla::SCI_GOTOPOS, 0UL);
}

// The returned editor belongs to the strip and is valid until its tab closes, which a failed read
// does by itself. With neither Text nor FileName the tab is an empty, editable one.
TSourceEditor* TSourceEditorTabs::OpenSourceEditorTab(const std::string& FileName, const std::string& ContentType,
                                                      const std::string* Text) {
    TSourceEditor* Editor = NewEditor(FileName.empty() ? std::string(kUntitledEditorCaption) : FileName);
    if (Text) {
        // A copy, because breaking long lines changes the text.
        std::string Shown = *Text;
        const bool Utf8 = IsUtf8(Shown);
        Editor->BrokenLines = BreakLongLines(Shown, Utf8);
        ShowText(Editor, std::move(Shown), Utf8,
                 Editor->BrokenLines ? TSourceLexer::Plain : ChooseSourceLexer(FileName, ContentType));
        Editor->Edit->setReadOnly(true);
        status_->setText(TabCaptionText(Editor->Caption));
    } else {
        SetLexer(Editor, ChooseSourceLexer(FileName, ContentType));
        if (!FileName.empty()) StartLoad(Editor, FileName, true);
    }
    UpdateCommands();
    Editor->Edit->setFocus();
    return Editor;
}

void TSourceEditorTabs::OpenFile(const std::string& FileName) {
    TSourceEditor* Editor = Current();
    // With no tab open, an untitled one takes the file; it stays open if the dialog is cancelled.
    if (!Editor) Editor = OpenSourceEditorTab({}, {}, nullptr);
    std::string Name = FileName;
    if (Name.empty()) {
        // A page source caption is no path, so the dialog gets no starting place from it.
        const QString Start = Editor->Caption.starts_with(kPageSourcePrefix) ? QString()
                                                                             : QString::fromStdString(Editor->Caption);
        const QString Chosen = QFileDialog::getOpenFileName(this, tr("Open"), Start, tr("All files (*)"));
        if (Chosen.isEmpty()) return;
        Name = Chosen.toStdString();
    }
    StartLoad(Editor, Name, false);
}

// A given name skips the dialog. On success it becomes the caption, so the next Save writes to the
// same file without asking.
bool TSourceEditorTabs::Save(const std::string& FileName) {
    TSourceEditor* Editor = Current();
    if (!Editor) return false;
    if (Editor->Truncated) {
        status_->setText(tr("Only the head of this file is loaded; it is not saved."));
        return false;
    }
    if (Editor->BrokenLines) {
        status_->setText(tr("This file's long lines are shown broken; it is not saved."));
        return false;
    }
    // The caption may still name another file than the one being read, and the text is about to be
    // replaced.
    if (Editor->Loading) return false;
    std::string Name = FileName.empty() ? Editor->Caption : FileName;
    if (FileName.empty() && !IsFullLocalPath(Name)) {
        const QString Chosen = QFileDialog::getSaveFileName(this, tr("Save"), QString::fromStdString(Name), tr("All files (*)"));
        if (Chosen.isEmpty()) return false;
        Name = Chosen.toStdString();
    }
    if (!ReplaceFileBeneath(FolderOf(Name), Name, Bytes(Editor))) {
        status_->setText(tr("Cannot save %1").arg(TabCaptionText(Name)));
        return false;
    }
    // Reached only after the file was replaced: a failed save leaves the text marked as modified,
    // with its undo steps.
    Editor->Edit->SendScintilla(QsciScintilla::SCI_SETSAVEPOINT);
    Editor->Edit->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    SetCaption(Editor, Name);
    status_->setText(TabCaptionText(Name));
    UpdateCommands();
    return true;
}

// Cut, Paste and Undo check for read-only themselves, since they are public and can be called
// without going through the disabled actions.
void TSourceEditorTabs::Cut() {
    if (TSourceEditor* E = Current(); E && !E->Edit->isReadOnly()) E->Edit->cut();
}

void TSourceEditorTabs::Copy() {
    if (TSourceEditor* E = Current()) E->Edit->copy();
}

void TSourceEditorTabs::Paste() {
    if (TSourceEditor* E = Current(); E && !E->Edit->isReadOnly()) E->Edit->paste();
}

void TSourceEditorTabs::Undo() {
    if (TSourceEditor* E = Current(); E && !E->Edit->isReadOnly()) E->Edit->undo();
}

// findFirst selects the hit and leaves the caret at its end, so repeating the search moves on to
// the next one. The selected text is offered as the default in the dialog.
bool TSourceEditorTabs::Find(const QString& Text) {
    TSourceEditor* E = Current();
    if (!E) return false;
    E->Edit->setFocus();
    QString What = Text;
    if (What.isEmpty()) {
        bool Ok = false;
        What = QInputDialog::getText(this, tr("Find"), tr("Find what:"), QLineEdit::Normal, E->Edit->selectedText(), &Ok);
        if (!Ok || What.isEmpty()) return false;
    }
    // Forward from the caret, plain text, without regard to case, wrapping at the end.
    return E->Edit->findFirst(What, false, false, false, true, true);
}

void TSourceEditorTabs::CloseTab(int Index) {
    TSourceEditor* Editor = EditorAt(Index);
    if (!Editor) return;
    // Asks only for a modified, writable editor while the tabs are visible; otherwise the tab
    // closes at once.
    if (Editor->Edit->isModified() && !Editor->Edit->isReadOnly() && isVisible()) {
        const auto Answer = QMessageBox::question(this, tr("Save"), tr("Save changes to %1?").arg(TabCaptionText(Editor->Caption)),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (Answer == QMessageBox::Cancel) return;
        if (Answer == QMessageBox::Save) {
            // Save works on the selected tab, which need not be the one being closed.
            strip_->setCurrentIndex(Index);
            // A cancelled dialog or a failed write keeps the tab and its text.
            if (!Save()) return;
        }
    }
    // removeTab does not delete the page. It may emit currentChanged, whose handler searches
    // editors_, so the record and the widget must both still exist here.
    strip_->removeTab(Index);
    // Kept aside because erasing the record frees Editor, while the widget is deleted after it.
    QsciScintilla* Edit = Editor->Edit;
    editors_.erase(std::find_if(editors_.begin(), editors_.end(), [&](const auto& E) { return E.get() == Editor; }));
    delete Edit;
    UpdateCommands();
}

void TSourceEditorTabs::UpdateCommands() {
    TSourceEditor* E = Current();
    // False without an editor, so the short-circuit tests below do not reach a null E.
    const bool Writable = E && !E->Edit->isReadOnly();
    const bool Selection = E && E->Edit->hasSelectedText();
    undo_->setEnabled(Writable && E->Edit->isUndoAvailable());
    cut_->setEnabled(Writable && Selection);
    copy_->setEnabled(Selection);
    paste_->setEnabled(Writable);
    save_->setEnabled(E && !E->Truncated && !E->BrokenLines && !E->Loading);
    find_->setEnabled(E != nullptr);
    wrap_->setEnabled(E != nullptr);
    // Wrapping is set per editor, so the check mark is read from the selected one and not from
    // WordWrap.
    wrap_->setChecked(E && E->Edit->wrapMode() != QsciScintilla::WrapNone);
}

void TSourceEditorTabs::SetCurrentWordWrap(bool On) {
    TSourceEditor* E = Current();
    if (!E) {
        // A click has already flipped the checkable action, so it is put back when there is
        // nothing to wrap.
        wrap_->setChecked(false);
        return;
    }
    E->Edit->setWrapMode(On ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
    wrap_->setChecked(On);
    // New editors follow the last choice.
    WordWrap = On;
    emit WordWrapChanged(On);
}

void TSourceEditorTabs::AddCommandsTo(QMenu* Menu) const {
    // The menu shows the same action objects as any tool bar, so one UpdateCommands serves them
    // all. They remain children of the tabs, not of the menu.
    for (QAction* A : {open_, save_, cut_, copy_, paste_, undo_, find_}) Menu->addAction(A);
    Menu->addSeparator();
    Menu->addAction(wrap_);
}

}  // namespace tw
