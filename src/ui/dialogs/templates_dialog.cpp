/*
 * Builds the template manager window from the kTemplatesControls table and carries out its
 * commands on the caller's live TTemplatesList. A button or menu item leads through a map of names
 * to a command method, after which UpdateControls names unnamed templates and sets which commands
 * are enabled. TTemplatesModel holds no copy of the list, so a command that adds, removes or
 * reorders rows must call Refresh and then Select, because the model reset loses the current row.
 * Text from a file and from the clipboard meets in ImportText. The free functions at the end edit
 * a template in the properties dialog, make a new template and set the translated template names.
 */
#include "ui/dialogs/templates_dialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/clipboard.h"
#include "foundation/version.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/project_options.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/project_paste.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// Both numbers are indexes for UIString: this one gives the title EditTemplateProperties sets, the
// next the text AddNewTemplate hands to NewUserTemplate.
constexpr int kUiDefaultProjectProperties = 22;
constexpr int kUiNewTemplate = 125;
// The word an unnamed template is named with (the Template menu item's caption without "&"
// and ".").
constexpr const char* kUnnamedWord = "Template";
// What a clipboard text must begin with to be offered for pasting.
constexpr std::string_view kObjectMark = "[Object]";

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }


}  // namespace

// ---- The model ----

int TTemplatesModel::rowCount(const QModelIndex& Parent) const {
    // In a flat list only the invalid root index has children; a count answered for a valid row
    // would make that row a parent of the whole list.
    return Parent.isValid() ? 0 : list_.GetCount();
}

QVariant TTemplatesModel::data(const QModelIndex& Index, int Role) const {
    // The row is looked up in the live list at every call, so a row without a template answers an
    // empty value whatever the role.
    const TDClass* T = list_.GetTemplate(Index.row());
    if (!T) return {};
    const bool Default = Index.row() == list_.DefaultTemplateIndex;
    switch (Role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::ToolTipRole:
            // The view elides long names, so the tool tip repeats the caption in full.
            return Q(T->Caption);
        case Qt::FontRole: {
            QFont F;
            F.setBold(Default);
            return F;
        }
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(Default ? QStyle::SP_DialogApplyButton : QStyle::SP_FileIcon);
        default:
            return {};
    }
}

// Writes the edited name straight into the live template as UTF-8. An empty name is accepted here
// and replaced by UpdateControls the next time that runs.
bool TTemplatesModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    TDClass* T = list_.GetTemplate(Index.row());
    if (!T || Role != Qt::EditRole) return false;
    const QByteArray Name = Value.toString().toUtf8();
    T->Caption.assign(Name.constData(), std::size_t(Name.size()));
    emit dataChanged(Index, Index);
    return true;
}

Qt::ItemFlags TTemplatesModel::flags(const QModelIndex& Index) const {
    return QAbstractListModel::flags(Index) | Qt::ItemIsEditable;
}

// To be called after the list has changed. The reset makes views read everything again, but it
// also drops the current row, so the callers select a row afterwards.
void TTemplatesModel::Refresh() {
    beginResetModel();
    endResetModel();
}

// ---- The dialog ----

TdlgTemplates::TdlgTemplates(TTemplatesContext Context, QWidget* Parent) : QDialog(Parent), ctx_(std::move(Context)) {
    setObjectName("dlgTemplates");
    setWindowTitle(Q(UIString(58)));
    // The model keeps a reference, not a pointer, so it needs a list that outlives the window even
    // when the context has none. The static one simply shows no rows.
    static TTemplatesList Empty;
    model_ = new TTemplatesModel(ctx_.Templates ? *ctx_.Templates : Empty, this);
    auto* Layout = new QVBoxLayout(this);
    auto* Buttons = new QHBoxLayout;
    auto* MoreButtons = new QHBoxLayout;
    menu_ = new QMenu(this);
    menu_->setObjectName("pmTemplates");
    // Keys are compared by their text, and must equal the Name fields of kTemplatesControls.
    // btnHelp and btnClose are left out because the loop below connects them itself; any other
    // name missing here would give a control that does nothing.
    const std::map<std::string_view, void (TdlgTemplates::*)()> Commands = {
        {"btnAdd", &TdlgTemplates::Add},           {"btnNewFromSelected", &TdlgTemplates::NewFromSelected},
        {"btnProp", &TdlgTemplates::Properties},   {"btnRemove", &TdlgTemplates::Remove},
        {"btnDef", &TdlgTemplates::MakeDefault},   {"btnLoad", &TdlgTemplates::Load},
        {"btnPaste", &TdlgTemplates::Paste},       {"btnReset", &TdlgTemplates::Reset},
        {"btnNewProject", &TdlgTemplates::NewProject}, {"pmTPaste", &TdlgTemplates::Paste},
        {"pmTCopy", &TdlgTemplates::Copy},         {"pmTCut", &TdlgTemplates::Cut},
    };
    // The first six buttons go to the upper row and the rest to the lower. With the present table
    // btnAdd to btnLoad (counts 0 to 5) stand above, btnPaste to btnClose below.
    int ButtonCount = 0;
    // The list entry has to come first in the table: the Menu case adds its actions to items_,
    // which is null until the List case has run.
    for (const TTemplatesControl& C : kTemplatesControls) {
        const QString Caption = tr(C.Caption);
        switch (C.Place) {
            case TTemplatesPlace::List:
                items_ = new QListView(this);
                items_->setObjectName(C.Name);
                items_->setModel(model_);
                items_->setTextElideMode(Qt::ElideRight);
                items_->setWordWrap(false);
                // Only the edit key starts renaming, which leaves the double click free to open
                // the properties.
                items_->setEditTriggers(QAbstractItemView::EditKeyPressed);
                items_->setContextMenuPolicy(Qt::CustomContextMenu);
                items_->setMinimumSize(420, 280);
                Layout->addWidget(items_, 1);
                break;
            case TTemplatesPlace::Button: {
                auto* B = new QPushButton(Caption, this);
                B->setObjectName(C.Name);
                // Push buttons in a QDialog are auto-default otherwise, and Enter in the list
                // would then press one of them.
                B->setAutoDefault(false);
                if (*C.Hint) B->setToolTip(tr(C.Hint));
                if (C.Key != QKeySequence::UnknownKey) B->setShortcut(QKeySequence(C.Key));
                (ButtonCount++ < 6 ? Buttons : MoreButtons)->addWidget(B);
                // A click flips a checkable button by itself. The UpdateControls call after the
                // command puts the mark back in line with the real default, so clicking it on the
                // default template leaves it checked.
                if (std::string_view(C.Name) == "btnDef") B->setCheckable(true);
                if (std::string_view(C.Name) == "btnClose") {
                    connect(B, &QPushButton::clicked, this, &QDialog::accept);
                } else if (std::string_view(C.Name) == "btnHelp") {
                    connect(B, &QPushButton::clicked, this, [this] {
                        if (ctx_.ShowHelp) ctx_.ShowHelp(kTemplatesHelpTopic);
                    });
                } else if (auto It = Commands.find(C.Name); It != Commands.end()) {
                    const auto Run = It->second;
                    // UpdateControls follows even a command that gave up early, since the click,
                    // the clipboard or the row count may have changed what the controls must show.
                    connect(B, &QPushButton::clicked, this, [this, Run] {
                        (this->*Run)();
                        UpdateControls();
                    });
                }
                break;
            }
            case TTemplatesPlace::Menu: {
                QAction* A = menu_->addAction(Caption);
                A->setObjectName(C.Name);
                if (*C.Hint) A->setToolTip(tr(C.Hint));
                A->setShortcut(QKeySequence(C.Key));
                A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
                // The keys work while the list has the focus, without opening the menu.
                items_->addAction(A);
                if (auto It = Commands.find(C.Name); It != Commands.end()) {
                    const auto Run = It->second;
                    connect(A, &QAction::triggered, this, [this, Run] {
                        (this->*Run)();
                        UpdateControls();
                    });
                }
                break;
            }
        }
    }
    Layout->addLayout(Buttons);
    Layout->addLayout(MoreButtons);
    connect(items_, &QListView::customContextMenuRequested, this, [this](const QPoint& At) {
        // Another program may have changed the clipboard since the last update, so the states are
        // worked out again before the menu opens.
        UpdateControls();
        menu_->popup(items_->viewport()->mapToGlobal(At));
    });
    connect(items_, &QListView::doubleClicked, this, [this] {
        Properties();
        UpdateControls();
    });
    // The selection model exists only since setModel in the loop above, so this connection cannot
    // be made earlier.
    connect(items_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateControls(); });
    // An index outside the list is ignored by Select, in which case the window opens without a
    // current row and UpdateControls disables the commands that need one.
    if (ctx_.Templates) Select(ctx_.Templates->DefaultTemplateIndex);
    UpdateControls();
    CenterFormOnOwner(*this);
}

void TdlgTemplates::showEvent(QShowEvent* Event) {
    // The commands act on the live list at once and none of them here sets this flag, so opening
    // the window already counts as a change, even if nothing is edited.
    if (ctx_.Templates) ctx_.Templates->TemplatesChanged = true;
    UpdateControls();
    items_->setFocus();
    QDialog::showEvent(Event);
}

int TdlgTemplates::Selected() const {
    const QModelIndex I = items_->currentIndex();
    return I.isValid() ? I.row() : -1;
}

// An index of -1 or one past the end gives an invalid model index and leaves the current row as it
// is.
void TdlgTemplates::Select(int Index) {
    const QModelIndex I = model_->index(Index, 0);
    if (!I.isValid()) return;
    items_->setCurrentIndex(I);
    items_->scrollTo(I);
}

// A clipboard given in the context takes the place of the process-wide one, so all clipboard
// commands must go through here.
TClipboard* TdlgTemplates::Clip() const { return ctx_.Clipboard ? ctx_.Clipboard : GetClipboard(); }

bool TdlgTemplates::ClipboardHoldsObjects() const {
    std::string Text;
    TClipboard* C = Clip();
    // The mark must stand at the very start of the text: one leading blank makes the answer false.
    // Text shorter than the mark is no problem, as substr then returns what there is.
    return C && C->GetText(Text) && std::string_view(Text).substr(0, kObjectMark.size()) == kObjectMark;
}

void TdlgTemplates::Tell(const std::string& Text) const {
    if (ctx_.Report) ctx_.Report(Text);
}

// Brings the window in line with the list, the current row and the clipboard. It does nothing
// without a list, so the controls then keep the state they were built with.
void TdlgTemplates::UpdateControls() {
    TTemplatesList* L = ctx_.Templates;
    if (!L) return;
    // A template without a name is named after its place.
    for (int i = 0; i < L->GetCount(); ++i)
        if (TDClass* T = L->GetTemplate(i); T->Caption.empty()) {
            // The number is the zero-based flat index, so an unnamed fourth row becomes "Template
            // 3". The name is stored in the template itself and stays when the row later moves.
            T->Caption = std::string(kUnnamedWord) + " " + std::to_string(i);
            emit model_->dataChanged(model_->index(i, 0), model_->index(i, 0));
        }
    const int Sel = Selected();
    const int Count = L->GetCount();
    auto Button = [this](const char* Name) { return findChild<QPushButton*>(Name); };
    auto Action = [this](const char* Name) { return findChild<QAction*>(Name); };
    Button("btnDef")->setChecked(Sel >= 0 && Sel == L->DefaultTemplateIndex);
    Button("btnNewFromSelected")->setEnabled(ctx_.SelectedProject && ctx_.SelectedProject());
    const bool Pasteable = ClipboardHoldsObjects();
    Button("btnPaste")->setVisible(Pasteable);
    Action("pmTPaste")->setEnabled(Pasteable);
    Action("pmTCopy")->setEnabled(Sel >= 0);
    // Cutting and removing need a second template, so that the list never becomes empty through
    // them. Copying has no such limit.
    Action("pmTCut")->setEnabled(Sel >= 0 && Count >= 2);
    for (const char* Name : {"btnProp", "btnDef", "btnReset", "btnNewProject"}) Button(Name)->setEnabled(Sel >= 0);
    Button("btnRemove")->setEnabled(Sel >= 0 && Count >= 2);
}

void TdlgTemplates::Add() {
    // Null covers both a cancelled dialog and a missing list or callback; the list has not changed
    // then, and the current row stays.
    if (TDClass* T = AddNewTemplate(ctx_)) {
        model_->Refresh();
        Select(ctx_.Templates->IndexOf(T));
    }
}

void TdlgTemplates::NewFromSelected() {
    TDClass* P = ctx_.SelectedProject ? ctx_.SelectedProject() : nullptr;
    if (!P || !ctx_.Templates) return;
    // A separate object receives the settings, so the selected project itself is not touched.
    // AddUserTemplate takes it over and answers the pointer by which its row is found, since the
    // caller cannot know where in the flat order it lands.
    auto T = std::make_unique<TDClass>();
    // Every setting, the caption and the number come along; the addresses do not.
    T->AssignSettings(P, true);
    T->SetUrl("");
    TDClass* Added = ctx_.Templates->AddUserTemplate(std::move(T), ctx_.Names);
    model_->Refresh();
    Select(ctx_.Templates->IndexOf(Added));
}

void TdlgTemplates::Properties() {
    const int Sel = Selected();
    // Relies on GetTemplate answering null for the -1 that Selected gives when no row is current;
    // Copy, Reset and NewProject do the same.
    TDClass* T = ctx_.Templates ? ctx_.Templates->GetTemplate(Sel) : nullptr;
    if (!T || !ctx_.EditProperties) return;
    // Only one row can look different after an edit, so a dataChanged is enough and the current
    // row survives, unlike with Refresh.
    if (ctx_.EditProperties(*T)) emit model_->dataChanged(model_->index(Sel, 0), model_->index(Sel, 0));
}

void TdlgTemplates::Remove() {
    const int Sel = Selected();
    if (Sel < 0 || !ctx_.Templates || !ctx_.Templates->Remove(Sel)) return;
    model_->Refresh();
    // The row that moved up takes the selection, or the new last row when the last was removed:
    // removing row 2 of 3 leaves two rows, and min(2, 1) selects row 1.
    Select(std::min(Sel, ctx_.Templates->GetCount() - 1));
}

void TdlgTemplates::MakeDefault() {
    const int Sel = Selected();
    if (Sel < 0 || !ctx_.Templates || !ctx_.Templates->SetDefaultIndex(Sel)) return;
    // Two rows change, the old default and the new one, so the whole model is reset and the same
    // row selected again.
    model_->Refresh();
    Select(Sel);
}

void TdlgTemplates::Load() {
    if (!ctx_.ChooseTextFile) return;
    const QString File = ctx_.ChooseTextFile(tr(kTemplatesLoadTitle), tr(kTemplatesLoadFilter));
    if (!File.isEmpty()) LoadFile(File);
}

void TdlgTemplates::LoadFile(const QString& FileName) {
    const std::string Name = FileName.toStdString();
    std::error_code Code;
    std::ifstream In;
    // The error_code form reports a missing path as false instead of throwing. Folders and devices
    // are refused too, and end in the same message as a file that does not open.
    if (std::filesystem::is_regular_file(Name, Code)) In.open(Name, std::ios::binary);
    if (!In.is_open()) {
        Tell("\"" + Name + "\" could not be read");
        return;
    }
    // One byte more than the limit is asked for. A file of exactly the limit reads completely and
    // passes, while a longer one fills the extra byte and is refused without being read to its
    // end.
    std::string Text(kMaxProjectTextBytes + 1, '\0');
    In.read(Text.data(), std::streamsize(Text.size()));
    Text.resize(std::size_t(In.gcount()));
    if (Text.size() > kMaxProjectTextBytes) {
        Tell("\"" + Name + "\" is too large for a template file");
        return;
    }
    ImportText(Text, "\"" + Name + "\"");
}

void TdlgTemplates::Paste() {
    std::string Text;
    TClipboard* C = Clip();
    if (!C || !C->GetText(Text)) return;
    if (Text.size() > kMaxProjectTextBytes) {
        Tell("the clipboard text is too large for a template");
        return;
    }
    ImportText(Text, "the clipboard text");
}

// Common end of LoadFile and Paste; both check the size first. Source is the phrase that names the
// text in messages, such as the quoted file name. Reports are given after the loop, so one import
// can produce several of them.
int TdlgTemplates::ImportText(std::string_view Text, const std::string& Source) {
    if (!ctx_.Templates) return 0;
    TProjectObjects Read = ReadProjectObjects(Text);
    TDClass* Last = nullptr;
    int Imported = 0;
    bool Full = false;
    for (auto& O : Read.Objects) {
        auto* P = dynamic_cast<TDClass*>(O.get());
        if (!P) continue;  // folders and other objects are not templates
        // Checked before the object is released from Read, so a project that no longer fits is
        // still freed with the rest of Read. Templates taken before that stay in the list.
        if (std::size_t(ctx_.Templates->GetCount()) >= kMaxTemplates) {
            Full = true;
            break;
        }
        // P already points to the same object, so ownership passes from the reader's list to the
        // unique_ptr in the next line and is never held twice.
        O.release();
        Last = ctx_.Templates->Import(std::unique_ptr<TDClass>(P), ctx_.Names);
        ++Imported;
    }
    // One reset serves the whole import, and the template imported last becomes the current row.
    model_->Refresh();
    if (Last) Select(ctx_.Templates->IndexOf(Last));
    if (Imported == 0)
        Tell(Source + " holds no project settings");
    else if (Read.DisabledLines > 0)
        Tell(std::to_string(Read.DisabledLines) + " lines that run programs or write files were turned off in " + Source);
    if (Read.Truncated) Tell(Source + " is too long: not all of it was read");
    if (Full) Tell("the template list is full: not all templates of " + Source + " were taken");
    return Imported;
}

void TdlgTemplates::Copy() {
    const TDClass* T = ctx_.Templates ? ctx_.Templates->GetTemplate(Selected()) : nullptr;
    TClipboard* C = Clip();
    if (!T || !C) return;
    // The text written starts with a version line made from kProgramVersion. SetText answers
    // whether the clipboard took it.
    if (!C->SetText(ProjectObjectsText({T}, "ZqVersion=Tarnwell " + std::string(kProgramVersion))))
        Tell("the clipboard could not be written");
}

void TdlgTemplates::Cut() {
    if (Selected() < 0 || !ctx_.Templates || ctx_.Templates->GetCount() < 2) return;
    // Copy must come first: Remove moves the selection to a neighbouring row, which would then be
    // the one copied.
    Copy();
    Remove();
}

void TdlgTemplates::Reset() {
    const int Sel = Selected();
    TDClass* T = ctx_.Templates ? ctx_.Templates->GetTemplate(Sel) : nullptr;
    if (!T) return;
    T->SetDefaults();
    // Follows the replaced settings here just as in EditTemplateProperties; a new way of replacing
    // a template's settings needs the same pair of steps.
    FreeFilterLists(*T);
    emit model_->dataChanged(model_->index(Sel, 0), model_->index(Sel, 0));
}

void TdlgTemplates::NewProject() {
    TDClass* T = ctx_.Templates ? ctx_.Templates->GetTemplate(Selected()) : nullptr;
    if (T && ctx_.NewProject) ctx_.NewProject(*T);
}

QComboBox* MakeTemplateNamesList(QWidget& Window) {
    auto* List = new QComboBox(&Window);
    List->setObjectName("cbTemplateNames");
    // The list is never shown to the user. It is a child of Window, which deletes it, so the
    // returned pointer must not be deleted by the caller.
    List->hide();
    TTemplateNames Names;
    for (std::size_t i = 0; i < kTemplateNameCount; ++i) {
        const QString Text = TdlgTemplates::tr(kDefaultTemplateNames[i].data());
        List->addItem(Text);
        // Item i of the box and name i of the array hold the same translated text, and that order
        // is what SetTemplateNames receives.
        Names[i] = Text.toStdString();
    }
    SetTemplateNames(std::move(Names));
    return List;
}

bool EditTemplateProperties(QWidget* Parent, TDClass& Template, TPropsContext Context,
                            const std::function<void(QDialog&)>& Run) {
    TdlgProp D(std::move(Context), Parent);
    D.setWindowTitle(Q(UIString(kUiDefaultProjectProperties)));
    D.TemplateMode = true;
    // The dialog works on its own project object, filled from the template, so a cancelled edit
    // leaves the template as it was.
    D.EditedProject().AssignSettings(&Template, true);
    if (Run)
        Run(D);
    else
        D.exec();
    // Run has to bring the dialog to an accepted end. A dialog that was merely shown or closed has
    // the result Rejected, and counts as cancelled.
    if (D.result() != QDialog::Accepted) return false;
    Template.AssignSettings(&D.EditedProject(), true);
    // Set only when the user confirmed the options in the dialog, and after the settings are
    // copied, so that the mark belongs to the options just taken over.
    if (D.OptionsConfirmed()) SetProjectOptionsTrusted(Template, true);
    FreeFilterLists(Template);
    return true;
}

TDClass* AddNewTemplate(TTemplatesContext& Context) {
    if (!Context.Templates || !Context.EditProperties) return nullptr;
    // The unique_ptr owns the new template until AddUserTemplate takes it, so a cancelled edit
    // frees it. The pointer answered at the end belongs to the list.
    std::unique_ptr<TDClass> T = Context.Templates->NewUserTemplate(UIString(kUiNewTemplate));
    if (!Context.EditProperties(*T)) return nullptr;
    return Context.Templates->AddUserTemplate(std::move(T), Context.Names);
}

}  // namespace tw
