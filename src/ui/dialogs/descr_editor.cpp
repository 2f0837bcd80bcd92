// The description editor.
#include "ui/dialogs/descr_editor.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QToolBar>
#include <QVBoxLayout>

namespace tw {

namespace {

// Edits a project description that is stored as RTF text. LoadDescription parses it into a
// TRtfDocument and ShowRtfDocument fills the editor's document from that; Description goes back
// through RtfDocumentOf and WriteRtf. Toolbar actions change the format at the caret or selection,
// and SelectionChange copies that format back to the toolbar, with updating_ set so that the
// handlers do not apply it again. The document's modified flag decides whether leaving the dialog
// asks about saving, so the code that loads or applies a text clears it.
Qt::Alignment QtAlign(TRtfAlign A) {
    switch (A) {
        case TRtfAlign::Right: return Qt::AlignRight;
        case TRtfAlign::Center: return Qt::AlignHCenter;
        case TRtfAlign::Justify: return Qt::AlignJustify;
        default: return Qt::AlignLeft;
    }
}

// Tests single bits because a Qt alignment may also carry vertical flags. Anything that is not
// right, centred or justified counts as left.
TRtfAlign RtfAlign(Qt::Alignment A) {
    if (A & Qt::AlignRight) return TRtfAlign::Right;
    if (A & Qt::AlignHCenter) return TRtfAlign::Center;
    if (A & Qt::AlignJustify) return TRtfAlign::Justify;
    return TRtfAlign::Left;
}

}  // namespace

void ShowRtfDocument(const TRtfDocument& Doc, QTextDocument& Text) {
    Text.clear();
    QTextCursor C(&Text);
    bool First = true;
    for (const TRtfParagraph& P : Doc.Paragraphs) {
        QTextBlockFormat B;
        B.setAlignment(QtAlign(P.Align));
        // A cleared document still has one empty block. The first paragraph takes it over;
        // inserting a block here would leave an empty line at the top.
        if (First) C.setBlockFormat(B);
        else C.insertBlock(B);
        First = false;
        if (P.Bullet) {
            QTextListFormat L;
            L.setStyle(QTextListFormat::ListDisc);
            // Each bulleted paragraph gets a list of its own. RtfDocumentOf only asks whether a
            // block is in a list, so this makes no difference on the way back.
            C.createList(L);
        }
        for (const TRtfRun& R : P.Runs) {
            QTextCharFormat F;
            F.setFontWeight(R.Format.Bold ? QFont::Bold : QFont::Normal);
            F.setFontItalic(R.Format.Italic);
            F.setFontUnderline(R.Format.Underline);
            // Sizes are in half points, so 21 means 10.5 points. A size of 0 or less, a negative
            // colour or an empty font name leaves that property unset, and the editor's default
            // applies.
            if (R.Format.HalfPoints > 0) F.setFontPointSize(R.Format.HalfPoints / 2.0);
            if (R.Format.Color >= 0) F.setForeground(QColor::fromRgb(QRgb(R.Format.Color)));
            if (!R.Format.Font.empty()) F.setFontFamilies({QString::fromStdString(R.Format.Font)});
            C.insertText(QString::fromStdString(R.Text), F);
        }
    }
    // Filling the document counts as a change to Qt; without this reset, closing an untouched
    // description would ask about saving.
    Text.setModified(false);
}

// The reverse of ShowRtfDocument: each block becomes a paragraph and each stretch of equally
// formatted text a run. Size, colour and font are recorded only where the text sets them, so
// defaults are not written out as explicit formatting.
TRtfDocument RtfDocumentOf(const QTextDocument& Text) {
    TRtfDocument Doc;
    for (QTextBlock B = Text.begin(); B.isValid(); B = B.next()) {
        TRtfParagraph P;
        P.Align = RtfAlign(B.blockFormat().alignment());
        // Membership in a list of whatever style counts as a bullet.
        P.Bullet = B.textList() != nullptr;
        for (auto It = B.begin(); !It.atEnd(); ++It) {
            const QTextFragment Frag = It.fragment();
            if (!Frag.isValid()) continue;
            const QTextCharFormat F = Frag.charFormat();
            TRtfRun R;
            // Weights heavier than bold are also stored as bold.
            R.Format.Bold = F.fontWeight() >= QFont::Bold;
            R.Format.Italic = F.fontItalic();
            R.Format.Underline = F.fontUnderline();
            // Adding 0.5 rounds to the nearest half point: 10.5 points gives int(21.5) = 21.
            if (F.hasProperty(QTextFormat::FontPointSize)) R.Format.HalfPoints = int(F.fontPointSize() * 2 + 0.5);
            if (F.hasProperty(QTextFormat::ForegroundBrush) && F.foreground().style() != Qt::NoBrush)
                R.Format.Color = std::int32_t(F.foreground().color().rgb() & 0xFFFFFF);
            if (F.hasProperty(QTextFormat::FontFamilies)) {
                const QStringList Families = F.fontFamilies().toStringList();
                if (!Families.isEmpty()) R.Format.Font = Families.front().toStdString();
            }
            R.Text = Frag.text().toStdString();
            // Qt splits fragments on properties that TRtfRun does not hold, so neighbours can turn
            // out equal here; they are joined into one run.
            if (!P.Runs.empty() && P.Runs.back().Format == R.Format) P.Runs.back().Text += R.Text;
            else P.Runs.push_back(std::move(R));
        }
        Doc.Paragraphs.push_back(std::move(P));
    }
    // An empty editor holds one empty block: no description.
    if (Doc.Paragraphs.size() == 1 && Doc.Paragraphs[0].Runs.empty()) Doc.Paragraphs.clear();
    return Doc;
}

TdlgPDescr::TdlgPDescr(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgPDescr");
    setWindowTitle("Project Description");
    auto* Layout = new QVBoxLayout(this);
    auto* Bar = new QToolBar(this);
    Bar->setObjectName("StandardToolBar");
    Layout->addWidget(Bar);
    editor_ = new QTextEdit(this);
    editor_->setObjectName("Editor");
    // Pasted text arrives without its formatting, which keeps foreign formats that RTF runs cannot
    // hold out of the document.
    editor_->setAcceptRichText(false);
    Layout->addWidget(editor_, 1);
    auto* Status = new QStatusBar(this);
    Status->setObjectName("StatusBar");
    caret_ = new QLabel(Status);
    caret_->setObjectName("lblCaret");
    modified_ = new QLabel(Status);
    modified_->setObjectName("lblModified");
    Status->addWidget(caret_, 1);
    Status->addWidget(modified_, 1);
    Layout->addWidget(Status);

    // Creates an action and puts it both on the toolbar and on the dialog. The shortcut works
    // within the widgets that own the action, so without the dialog's addAction it would not work
    // while the editor has the focus.
    auto Add = [&](const char* Name, const QString& Caption, const QString& Hint, QKeySequence Key = {}) {
        auto* A = new QAction(Caption, this);
        A->setObjectName(Name);
        A->setToolTip(Hint);
        if (!Key.isEmpty()) A->setShortcut(Key);
        A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Bar->addAction(A);
        addAction(A);
        return A;
    };
    connect(Add("FileNewCmd", "&Apply", "Apply changes"), &QAction::triggered, this, [this] {
        // The changes are being taken, so the document no longer counts as having unsaved ones.
        // Its text stays, and Edit reads it after the dialog has closed.
        editor_->document()->setModified(false);
        accept();
    });
    // Goes through reject, so unsaved changes bring up the question first.
    connect(Add("FileSaveCmd", "&Cancel", "Cancel changes"), &QAction::triggered, this, &TdlgPDescr::reject);
    Bar->addSeparator();
    connect(Add("EditUndoCmd", "&Undo", "Undo", QKeySequence::Undo), &QAction::triggered, editor_, &QTextEdit::undo);
    connect(Add("EditCutCmd", "Cu&t", "Cut", QKeySequence::Cut), &QAction::triggered, editor_, &QTextEdit::cut);
    connect(Add("EditCopyCmd", "&Copy", "Copy", QKeySequence::Copy), &QAction::triggered, editor_, &QTextEdit::copy);
    connect(Add("EditPasteCmd", "&Paste", "Paste", QKeySequence::Paste), &QAction::triggered, editor_,
            &QTextEdit::paste);
    Bar->addSeparator();
    fontName_ = new QFontComboBox(Bar);
    fontName_->setObjectName("FontName");
    fontName_->setToolTip("Select font name");
    Bar->addWidget(fontName_);
    fontSize_ = new QLineEdit(Bar);
    fontSize_->setObjectName("FontSize");
    fontSize_->setToolTip("Select font size");
    fontSize_->setMaximumWidth(50);
    Bar->addWidget(fontSize_);
    connect(fontName_, &QFontComboBox::currentFontChanged, this, [this](const QFont& F) {
        // SelectionChange sets this box too; without the updating_ test, moving the caret would
        // write the shown font into the text.
        if (!updating_) MergeFormat([&](QTextCharFormat& Fmt) { Fmt.setFontFamilies({F.family()}); });
    });
    // Waits for Return or loss of focus, so typing 12 does not first apply size 1.
    connect(fontSize_, &QLineEdit::editingFinished, this, [this] { FontSizeChanged(fontSize_->text()); });
    auto Style = [&](const char* Name, const QString& Caption, QKeySequence Key,
                     std::function<void(QTextCharFormat&, bool)> Apply) {
        QAction* A = Add(Name, Caption, Caption, Key);
        A->setCheckable(true);
        // The toggled signal also comes when SelectionChange sets the check mark, hence the
        // updating_ test. Apply is captured by value because the handler outlives this
        // constructor.
        connect(A, &QAction::toggled, this, [this, Apply](bool On) {
            if (!updating_) MergeFormat([&](QTextCharFormat& F) { Apply(F, On); });
        });
    };
    Style("BoldButton", "Bold", QKeySequence::Bold,
          [](QTextCharFormat& F, bool On) { F.setFontWeight(On ? QFont::Bold : QFont::Normal); });
    Style("ItalicButton", "Italic", QKeySequence::Italic, [](QTextCharFormat& F, bool On) { F.setFontItalic(On); });
    Style("UnderlineButton", "Underline", QKeySequence::Underline,
          [](QTextCharFormat& F, bool On) { F.setFontUnderline(On); });
    Bar->addSeparator();
    auto Align = [&](const char* Name, const QString& Caption, Qt::Alignment A) {
        QAction* Act = Add(Name, Caption, Caption);
        Act->setCheckable(true);
        connect(Act, &QAction::triggered, this, [this, A] {
            if (!updating_) editor_->setAlignment(A);
            // The three alignment actions are not in an exclusive group: clicking the one already
            // checked would uncheck it. Reading the state back restores the right marks.
            SelectionChange();
        });
    };
    Align("LeftAlign", "Align Left", Qt::AlignLeft);
    Align("RightAlign", "Align Right", Qt::AlignRight);
    Align("CenterAlign", "Center", Qt::AlignHCenter);
    QAction* Bullets = Add("BulletsButton", "Bullets", "Enter bullet mode");
    Bullets->setCheckable(true);
    connect(Bullets, &QAction::toggled, this, [this](bool On) {
        if (updating_) return;
        QTextCursor C = editor_->textCursor();
        if (On) {
            QTextListFormat L;
            L.setStyle(QTextListFormat::ListDisc);
            C.createList(L);
        } else if (QTextList* List = C.currentList()) {
            List->remove(C.block());
            QTextBlockFormat B = C.blockFormat();
            // Removing a block from a QTextList passes the list's indentation on to the block, so
            // it is set to zero to return the paragraph to the margin.
            B.setIndent(0);
            C.setBlockFormat(B);
        }
    });
    auto* SelectAll = new QAction("Select &all", this);
    SelectAll->setObjectName("mpSelectAll");
    SelectAll->setShortcut(QKeySequence::SelectAll);
    connect(SelectAll, &QAction::triggered, editor_, &QTextEdit::selectAll);
    editor_->addAction(SelectAll);

    connect(editor_, &QTextEdit::cursorPositionChanged, this, &TdlgPDescr::SelectionChange);
    // Both signals are needed: the caret can move between equally formatted places, and the format
    // can change while the caret stays put.
    connect(editor_, &QTextEdit::currentCharFormatChanged, this, &TdlgPDescr::SelectionChange);
    connect(editor_->document(), &QTextDocument::modificationChanged, this, &TdlgPDescr::UpdateStatus);
    // Held in a member so that the question can be replaced. Whatever stands here must return a
    // QMessageBox button value, because MayClose compares the answer with Yes and Cancel.
    AskSave = [this] {
        return int(QMessageBox::question(this, "Confirmation", "Do you want to save the changes?",
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
    };
    SelectionChange();
    UpdateStatus();
    resize(640, 420);
}

// Finds an action by the object name given to Add. An unknown name gives null, and SelectionChange
// uses the results untested, so the names there must match those in the constructor.
QAction* TdlgPDescr::Action(const char* Name) const { return findChild<QAction*>(Name); }

bool TdlgPDescr::LoadDescription(const std::string& Stored, std::string& Error) {
    TRtfDocument Doc;
    const bool Ok = ReadRtf(Stored, Doc, Error);
    // Text that cannot be read is shown as an empty document, never as a partly parsed one; the
    // caller learns of it from the result and Error.
    ShowRtfDocument(Ok ? Doc : TRtfDocument{}, *editor_->document());
    editor_->moveCursor(QTextCursor::Start);
    SelectionChange();
    UpdateStatus();
    return Ok;
}

std::string TdlgPDescr::Description() const { return WriteRtf(RtfDocumentOf(*editor_->document())); }

// Runs the dialog modally. Stored is written only after it was accepted, so cancelling leaves even
// an unreadable description as it was.
bool TdlgPDescr::Edit(QWidget* Parent, std::string& Stored) {
    TdlgPDescr D(Parent);
    std::string Error;
    if (!D.LoadDescription(Stored, Error)) {
        QMessageBox::warning(Parent, "Project Description",
                             "The stored description cannot be read (" + QString::fromStdString(Error) +
                                 "); it is kept unless you save a new one.");
    }
    if (D.exec() != QDialog::Accepted) return false;
    Stored = D.Description();
    return true;
}

void TdlgPDescr::MergeFormat(const std::function<void(QTextCharFormat&)>& Change) {
    // The format starts empty and Change sets only what it means to alter. Merging leaves the
    // other properties alone, so making mixed text bold keeps its various fonts and sizes.
    QTextCharFormat F;
    Change(F);
    // With a selection the selected text changes; without one, the text typed next.
    editor_->mergeCurrentCharFormat(F);
}

void TdlgPDescr::FontSizeChanged(const QString& Text) {
    bool Ok = false;
    const int Size = Text.trimmed().toInt(&Ok);
    // Text that is not a whole number from 1 to 1638 is ignored and the format stays unchanged: "
    // 14 " is taken, "abc" and "0" are not.
    if (!Ok || Size <= 0 || Size > 1638) return;
    MergeFormat([&](QTextCharFormat& F) { F.setFontPointSize(Size); });
}

void TdlgPDescr::SelectionChange() {
    // The setters below send the same signals as a user's click. The flag must stay set until the
    // last of them, or showing the format would change the text.
    updating_ = true;
    const QTextCharFormat F = editor_->currentCharFormat();
    Action("BoldButton")->setChecked(F.fontWeight() >= QFont::Bold);
    Action("ItalicButton")->setChecked(F.fontItalic());
    Action("UnderlineButton")->setChecked(F.fontUnderline());
    QTextCursor C = editor_->textCursor();
    Action("BulletsButton")->setChecked(C.currentList() != nullptr);
    // The format reports 0 when the text sets no size of its own; the editor's font then supplies
    // the number.
    const double Size = F.fontPointSize() > 0 ? F.fontPointSize() : editor_->font().pointSizeF();
    fontSize_->setText(QString::number(int(Size + 0.5)));
    fontName_->setCurrentFont(F.font());
    const Qt::Alignment A = editor_->alignment();
    // Left is checked whenever neither right nor centre applies, so justified text, which has no
    // button, shows as left.
    Action("LeftAlign")->setChecked(!(A & (Qt::AlignRight | Qt::AlignHCenter)));
    Action("RightAlign")->setChecked((A & Qt::AlignRight) != 0);
    Action("CenterAlign")->setChecked((A & Qt::AlignHCenter) != 0);
    const bool Selected = C.hasSelection();
    Action("EditCutCmd")->setEnabled(Selected);
    Action("EditCopyCmd")->setEnabled(Selected);
    Action("EditUndoCmd")->setEnabled(editor_->document()->isUndoAvailable());
    Action("EditPasteCmd")->setEnabled(editor_->canPaste());
    updating_ = false;
    UpdateStatus();
}

void TdlgPDescr::UpdateStatus() {
    const QTextCursor C = editor_->textCursor();
    caret_->setText(QString::asprintf("Line: %3d   Col: %3d", C.blockNumber() + 1, C.positionInBlock() + 1));
    modified_->setText(editor_->document()->isModified() ? "Modified" : "");
}

// True tells the caller to go on closing without saving. False means that it must stop, either
// because the user cancelled or because Yes has already closed the dialog through accept.
bool TdlgPDescr::MayClose() {
    if (!editor_->document()->isModified()) return true;
    const int Answer = AskSave();
    if (Answer == QMessageBox::Cancel) return false;
    if (Answer == QMessageBox::Yes) {
        // Set before accept so that a reject or close event from then on passes without a
        // question.
        closingChecked_ = true;
        editor_->document()->setModified(false);
        accept();
        // Although the dialog is closing, the caller must not go on: its reject would replace the
        // accepted result, and Edit would drop the text.
        return false;
    }
    return true;
}

void TdlgPDescr::reject() {
    if (!closingChecked_ && !MayClose()) return;
    QDialog::reject();
}

void TdlgPDescr::closeEvent(QCloseEvent* Event) {
    if (!closingChecked_ && !MayClose()) {
        // An ignored close event keeps the window open, which is what Cancel in the question asks
        // for.
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TdlgPDescr::keyPressEvent(QKeyEvent* Event) {
    // Escape takes the same way out as the Cancel action, including the question about unsaved
    // changes.
    if (Event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(Event);
}

}  // namespace tw
