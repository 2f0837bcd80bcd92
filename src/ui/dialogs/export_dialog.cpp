// The export window.
#include "ui/dialogs/export_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTemporaryFile>
#include <QTimer>
#include <QTreeView>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/contents_page.h"
#include "ui/dialogs/customize_contents.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// Each row of the target list carries its target number under this role, so the order of the rows
// is free to differ from the numbers.
constexpr int kTargetRole = Qt::UserRole + 1;
constexpr std::size_t kMaxDefaultName = 64;
constexpr const char* kDescrPrefix = "Export downloaded files to:";

// Targets written as a folder. ExportPathForTarget cuts a file name off the path for these instead
// of giving it an extension.
bool IsFolderTarget(int T) { return T == 0 || T == 7 || T == 9; }

// The text after the last slash: empty for "/out/", the whole text when there is no slash.
std::string_view FileNamePart(std::string_view Path) {
    const std::size_t Sep = Path.rfind('/');
    return Sep == std::string_view::npos ? Path : Path.substr(Sep + 1);
}

// Keeps the closing slash, so "/out/site.zip" gives "/out/". A bare "site.zip" gives an empty
// text, which btnExportClick takes as no usable folder.
std::string FolderPart(std::string_view Path) {
    const std::size_t Sep = Path.rfind('/');
    return Sep == std::string_view::npos ? std::string() : std::string(Path.substr(0, Sep + 1));
}

// The export running now, kept while it runs so that a window opened meanwhile shows it.
struct TRunningExport {
    // Weak, so this record does not keep the signals object alive. FormShow has to lock it and go
    // on without it when the export has let it go.
    std::weak_ptr<TExporterSignals> Signals;
    std::shared_ptr<std::atomic<bool>> Stop;
};
TRunningExport& RunningExport() {
    static TRunningExport R;
    return R;
}

}  // namespace

// An empty answer also serves as the test for targets that have no file of their own:
// btnExportClick uses it to decide whether the path names a file or a folder.
std::string_view ExportTargetExtension(int Target) {
    switch (Target) {
        case 1: return ".zip";
        case 2: return ".mht";
        case 4:
        case 6: return ".chm";
        case 5: return ".exe";
        case 8: return ".maff";
        default: return {};
    }
}

// Looks for a dot in the last part alone: "/v1.2/out" has no extension, "/v1/out.zip" has one.
bool ExportPathHasExtension(std::string_view Path) {
    return FileNamePart(Path).find('.') != std::string_view::npos;
}

// Brings a folder to one spelling with a single closing slash, so that folders compare equal as
// text and a name can be appended: "/out" and "/out//" both give "/out/". An empty text becomes
// "/", so callers for whom that matters test for empty first.
std::string ExportFolderOf(std::string_view Path) {
    std::string F(Path);
    if (F.empty() || F.back() != '/') F += '/';
    while (F.size() > 1 && F.ends_with("//")) F.pop_back();
    return F;
}

// Turns a caption into a file name by dropping the scheme and the characters outside the Joliet
// set. The result can be empty; DefaultName covers that case.
std::string ExportDefaultName(std::string_view Caption) {
    const std::size_t Scheme = Caption.find("://");
    // The limit of 6 lets "http" (separator at 4) and "https" (at 5) through, while a "://"
    // further into the caption is left to the character filter.
    if (Scheme != std::string_view::npos && Scheme < 6) Caption.remove_prefix(Scheme + 3);
    std::string Name;
    for (const char C : Caption) {
        if (!InJolietSet(static_cast<unsigned char>(C))) continue;
        Name += C;
        // Counts the characters kept, not those read, so dropped ones do not shorten the name.
        if (Name.size() == kMaxDefaultName) break;
    }
    return Name;
}

// Fits the path to a newly chosen target. With the default name "Docs", "/out/" becomes
// "/out/Docs.zip" for target 1, "/out/site.zip" becomes "/out/site.mht" for target 2 and "/out/"
// for target 0. Target 3 leaves the path alone.
std::string ExportPathForTarget(std::string_view PathIn, int Target, std::string_view DefaultName) {
    std::string Path(PathIn);
    if (Target == 3) return Path;
    if (IsFolderTarget(Target)) return ExportPathHasExtension(Path) ? FolderPart(Path) : Path;
    const std::string_view Ext = ExportTargetExtension(Target);
    // With the closing slash the last part would be empty, and "/out/a.chm/" would be taken for a
    // folder and get a second file name appended.
    if ((Target == 4 || Target == 6) && EndsWithLower(Path, ".chm/")) Path.pop_back();
    if (!ExportPathHasExtension(Path)) return ExportFolderOf(Path) + std::string(DefaultName) + std::string(Ext);
    for (const std::string_view Known : {".mht", ".maff", ".chm", ".exe", ".zip"}) {
        // Swaps one known extension for another: "/out/site.maff" has 14 characters, less 5 leaves
        // "/out/site" for the new ending.
        if (EndsWithLower(Path, Known)) return Path.substr(0, Path.size() - Known.size()) + std::string(Ext);
    }
    return Path;  // a file of another kind is the user's choice
}

// Puts Folder at the front and removes its earlier entries, comparing normalised forms so that
// "/out" and "/out/" count as one. Empty entries go too, and the oldest fall off the end past the
// limit. Folder must not refer to an element of Items, because erasing and inserting move the
// elements.
void AddRecentExportFolder(std::vector<std::string>& Items, const std::string& Folder) {
    const std::string Key = ExportFolderOf(Folder);
    std::erase_if(Items, [&](const std::string& I) { return I.empty() || ExportFolderOf(I) == Key; });
    Items.insert(Items.begin(), Folder);
    if (Items.size() > kMaxRecentExportFolders) Items.resize(kMaxRecentExportFolders);
}

// Tests by doing: creates the folder when it is missing, then writes one byte to a temporary file
// in it. A folder created here stays, even if the export later fails.
bool ExportFolderWritable(const std::string& Folder) {
    if (Folder.empty() || !QDir().mkpath(QString::fromStdString(Folder))) return false;
    // A unique name, so a file of the user's is never touched; removed when Probe goes.
    QTemporaryFile Probe(QString::fromStdString(ExportFolderOf(Folder)) + ".tw-write-probe-XXXXXX");
    if (!Probe.open()) return false;
    // The write may end in the file's buffer, so a full or failing disk may not show before the
    // flush.
    const bool Written = Probe.write("1", 1) == 1 && Probe.flush();
    Probe.close();
    return Written && Probe.remove();
}

// Works out which groups of controls make sense for a target, free of any widget. For target 8 the
// naming, contents and fast choices are off while the link options stay on; for target 5 the link
// options are off as well. Customize needs both the contents group and its checked box.
TExportEnabling ExportEnablingFor(int T, bool Burn, bool ContentsChecked) {
    TExportEnabling E;
    E.Naming = !(T == 3 || T == 5 || T == 8 || Burn);
    E.Path = T != 3;
    E.LinkOptions = !(T == 3 || T == 5);
    E.ContentsAutorun = !(T == 3 || T == 8);
    E.Customize = E.ContentsAutorun && ContentsChecked;
    E.Open = !(T == 3 || Burn);
    E.Fast = !(T == 3 || T == 5 || T == 8);
    E.FtpPage = T == 7;
    return E;
}

// ---- The window ----------------------------------------------------------------------------------

TdlgExport::TdlgExport(TExportHost& Host, QWidget* Parent) : QDialog(Parent), host_(Host) {
    setWindowTitle("Export");
    // Has to come first: the lookups below find the controls by their table names, and the
    // pointers are then used without a null check.
    BuildDialogControls(*this, kExportControls);
    tree_ = findChild<QTreeView*>("cbPutTo1");
    edtPath_ = findChild<QComboBox*>("edtPath");
    edtFTP_ = findChild<QLineEdit*>("edtFTP");
    edtUser_ = findChild<QLineEdit*>("edtUser");
    edtPass_ = findChild<QLineEdit*>("edtPass");
    rbFilenames1_ = findChild<QRadioButton*>("rbFilenames1");
    rbFilenames2_ = findChild<QRadioButton*>("rbFilenames2");
    const auto Check = [this](const char* Name) { return findChild<QCheckBox*>(Name); };
    cbStandardExt_ = Check("cbStandardExt");
    cbPreserveOnline_ = Check("cbPreserveOnline");
    cbDisablePopups_ = Check("cbDisablePopups");
    cbOriginalURL_ = Check("cbOriginalURL");
    cbAutorunCD_ = Check("cbAutorunCD");
    cbPlainDir_ = Check("cbPlainDir");
    cbRecentFiles_ = Check("cbRecentFiles");
    cbContents_ = Check("cbContents");
    cbFastExport_ = Check("cbFastExport");
    cbOpen_ = Check("cbOpen");
    cbReport_ = Check("cbReport");
    cbFTPDelete_ = Check("cbFTPDelete");
    lblDescr_ = findChild<QLabel*>("lblDescr");
    lblProgress_ = findChild<QLabel*>("lblProgress");
    pbExport_ = findChild<QProgressBar*>("pbExport");
    const auto Button = [this](const char* Name) { return findChild<QPushButton*>(Name); };
    btnBrowse_ = Button("btnBrowse");
    btnCustomize_ = Button("btnCustomize");
    sbSumm_ = Button("sbSumm");
    btnExport_ = Button("btnExport");
    btnHide_ = Button("btnHide");
    btnClose_ = Button("btnClose");

    // Autorun media need a launcher this system does not have.
    cbAutorunCD_->setVisible(false);
    edtPass_->setEchoMode(QLineEdit::Password);
    edtPass_->setAttribute(Qt::WA_InputMethodEnabled, false);
    sbSumm_->setToolTip("Count the Project size");
    pbExport_->setRange(0, 100);
    pbExport_->setValue(0);
    pbExport_->setVisible(false);
    lblProgress_->setVisible(false);
    lblProgress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnHide_->setVisible(false);
    // Makes Enter start the export.
    btnExport_->setDefault(true);

    targets_ = new QStandardItemModel(this);
    for (const TExportTargetEntry& E : kExportTargets) {
        auto* Item = new QStandardItem(QString::fromUtf8(E.Caption));
        Item->setData(E.Target, kTargetRole);
        Item->setEditable(false);
        targets_->appendRow(Item);
    }
    tree_->setModel(targets_);
    tree_->setHeaderHidden(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    // setModel gives the view a new selection model, so this connection must be made after it.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& I) {
        cbPutToChange();
        if (I.isValid()) lblDescr_->setText(QString(kDescrPrefix) + " " + I.data().toString());
    });

    settings_ = host_.Settings();
    for (const std::string& I : settings_.Items) edtPath_->addItem(QString::fromStdString(I));
    // Without a remembered folder the path starts as "Export" in the home folder.
    edtPath_->setEditText(QString::fromStdString(
        settings_.LastExportDir.empty() ? QDir::homePath().toStdString() + "/Export" : settings_.LastExportDir));
    // Fires the handler connected above, which rewrites the path for the target; the path text
    // therefore has to be in place by now.
    SelectTarget(0);

    connect(btnExport_, &QPushButton::clicked, this, [this] { btnExportClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnHide_, &QPushButton::clicked, this, [this] { btnHideClick(); });
    connect(btnBrowse_, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(sbSumm_, &QPushButton::clicked, this, [this] { sbSummClick(); });
    connect(Button("btnHelp"), &QPushButton::clicked, this,
            [this] { host_.ShowHelp(Target() == 7 ? "ExportFTP" : "Export"); });
    connect(btnCustomize_, &QPushButton::clicked, this, [this] {
        TdlgCustomizeContents D(this);
        D.exec();
    });
    // The contents box decides whether Customize is enabled, so the enabling is worked out again.
    connect(cbContents_, &QCheckBox::toggled, this, [this] { cbPutToChange(); });
    resize(560, 640);
}

TdlgExport::~TdlgExport() {
    // Closed while running (Hide): the export goes on; its end finds no window.
    edtPass_->clear();
}

// Preset flags take precedence over the stored ones: FormShow then leaves the stored flags out,
// and btnExportClick does not write the preset back to the settings.
void TdlgExport::SetOptionsPreset(std::string_view Flags) {
    ApplyExportFlags(Flags);
    optionsPreset_ = true;
    saveOptions_ = false;
}

void TdlgExport::SetPath(const QString& Path) { edtPath_->setEditText(Path); }

// Falls back to target 0 when no row is current.
int TdlgExport::Target() const {
    const QModelIndex I = tree_->currentIndex();
    return I.isValid() ? I.data(kTargetRole).toInt() : 0;
}

// A disabled or unknown target leaves the current row as it is. Moving to another row triggers
// cbPutToChange through the selection handler.
void TdlgExport::SelectTarget(int Target) {
    for (int Row = 0; Row < targets_->rowCount(); ++Row) {
        QStandardItem* Item = targets_->item(Row);
        if (Item->data(kTargetRole).toInt() != Target || !Item->isEnabled()) continue;
        tree_->setCurrentIndex(Item->index());
        return;
    }
}

// Greys the row out and makes it unselectable; SelectTarget skips it from then on.
void TdlgExport::DisableTarget(int Target) {
    for (int Row = 0; Row < targets_->rowCount(); ++Row) {
        QStandardItem* Item = targets_->item(Row);
        if (Item->data(kTargetRole).toInt() != Target) continue;
        Item->setEnabled(false);
        Item->setSelectable(false);
        return;
    }
}

// Sets the controls from a flag string in which each position, counted from 1, stands for one
// choice. A short string leaves the remaining controls untouched: "1207" checks the standard
// extensions, picks the second naming button, clears the preserve box and selects target 7.
// Position 5 is not read here.
void TdlgExport::ApplyExportFlags(std::string_view Flags) {
    const auto At = [&](std::size_t Pos, QCheckBox* B) {
        if (Pos <= Flags.size()) B->setChecked(Flags[Pos - 1] == '1');
    };
    At(1, cbStandardExt_);
    if (Flags.size() >= 2) (Flags[1] == '0' ? rbFilenames1_ : rbFilenames2_)->setChecked(true);
    At(3, cbPreserveOnline_);
    // A character that is not a digit selects target 0.
    if (Flags.size() >= 4) SelectTarget(Flags[3] >= '0' && Flags[3] <= '9' ? Flags[3] - '0' : 0);
    At(6, cbAutorunCD_);
    At(7, cbContents_);
    At(8, cbPlainDir_);
    At(9, cbRecentFiles_);
    At(10, cbOriginalURL_);
    At(11, cbFastExport_);
    At(12, cbOpen_);
    At(13, cbDisablePopups_);
    At(14, cbReport_);
    At(15, cbFTPDelete_);
}

// A preset node stands in for the host's selection, so the window can export something other than
// what is selected.
std::vector<TQBClass*> TdlgExport::Nodes() const {
    if (preset_) return {preset_};
    return host_.Selection();
}

std::string TdlgExport::SelectionCaption() const {
    if (preset_) return preset_->Caption;
    const std::vector<TQBClass*> N = host_.Selection();
    return N.empty() ? std::string() : N.front()->Caption;
}

// The name comes from a single node's caption. Several nodes, or a caption with no usable
// character, give "Exported".
std::string TdlgExport::DefaultName() const {
    std::string Caption = "Exported";
    if (preset_) {
        Caption = preset_->Caption;
    } else {
        const std::vector<TQBClass*> N = host_.Selection();
        if (N.size() == 1) Caption = N.front()->Caption;
    }
    std::string Name = ExportDefaultName(Caption);
    return Name.empty() ? "Exported" : Name;
}

// Brings the path and the controls in line with the target. It runs when the target or the
// contents box changes, when the window is first shown and when a run ends, so it must give the
// same result when repeated.
void TdlgExport::cbPutToChange() {
    const int T = Target();
    // During a run the path keeps showing what it showed before.
    if (!running_)
        edtPath_->setEditText(QString::fromStdString(
            ExportPathForTarget(edtPath_->currentText().toStdString(), T, DefaultName())));
    const TExportEnabling E = ExportEnablingFor(T, false, cbContents_->isChecked());
    for (QLabel* L : {findChild<QLabel*>("Label31"), findChild<QLabel*>("lblUser"), findChild<QLabel*>("lblPass")})
        L->setVisible(E.FtpPage);
    for (QWidget* W : std::initializer_list<QWidget*>{edtFTP_, edtUser_, edtPass_, cbFTPDelete_})
        W->setVisible(E.FtpPage);
    // SetRunning has disabled the controls below; enabling them here would let the options change
    // in mid-run.
    if (running_) return;
    for (QWidget* W : std::initializer_list<QWidget*>{rbFilenames1_, rbFilenames2_, cbStandardExt_})
        W->setEnabled(E.Naming);
    edtPath_->setEnabled(E.Path);
    btnBrowse_->setEnabled(E.Path);
    for (QWidget* W : std::initializer_list<QWidget*>{cbPreserveOnline_, cbPlainDir_, cbOriginalURL_, cbDisablePopups_})
        W->setEnabled(E.LinkOptions);
    cbAutorunCD_->setEnabled(E.ContentsAutorun);
    cbContents_->setEnabled(E.ContentsAutorun);
    btnCustomize_->setEnabled(E.Customize);
    cbOpen_->setEnabled(E.Open);
    cbFastExport_->setEnabled(E.Fast);
    // The special cases follow the general enabling because they narrow it; placed before it,
    // their disabled controls would be enabled again.
    if (T == 8) {
        rbFilenames2_->setChecked(true);
        cbStandardExt_->setChecked(true);
        // If this changes the box, its toggled signal calls this method once more. The nested call
        // finds the box checked already, so it goes no deeper.
        cbContents_->setChecked(true);
        cbAutorunCD_->setChecked(false);
    } else if (T == 6) {
        rbFilenames2_->setChecked(true);
        rbFilenames1_->setEnabled(false);
        rbFilenames2_->setEnabled(false);
    } else if (T == 9) {
        // Three of the four link options switched on above go off again; cbPlainDir_ stays
        // available.
        cbOriginalURL_->setEnabled(false);
        cbPreserveOnline_->setEnabled(false);
        cbDisablePopups_->setEnabled(false);
    }
}

void TdlgExport::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A dialog can be shown more than once, but the stored flags must not overwrite the user's
    // choices the second time. The zero timer puts FormShow off until the event loop runs, after
    // this show event is done, which matters because FormShow may start an export at once.
    if (!shown_) {
        shown_ = true;
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

// Completes the set-up that depends on what was set after construction: the preset node, preset
// flags and automatic start. It then either joins an export already under way or starts one if
// asked to.
void TdlgExport::FormShow() {
    QString Kind = preset_ || (Nodes().size() == 1 && dynamic_cast<TDClass*>(Nodes().front())) ? "Project" : "Folder";
    const std::string Caption = SelectionCaption();
    setWindowTitle(Caption.empty() ? "Export" : "Export - " + Kind + ": \"" + QString::fromStdString(Caption) + "\"");
    if (!optionsPreset_ && !settings_.Params.empty()) ApplyExportFlags(settings_.Params);
    if (!tree_->currentIndex().isValid()) SelectTarget(0);
    // Needed even though selecting a target has run it: flags applied after the target may have
    // changed boxes the target forces, and the default name may now come from another node.
    cbPutToChange();
    lblDescr_->setText(QString(kDescrPrefix) + " " + tree_->currentIndex().data().toString());
    if (auto Signals = RunningExport().Signals.lock(); Signals && ExportRunning()) {
        // An export started from a window that was hidden: show its progress.
        stop_ = RunningExport().Stop;
        // Before Attach, since it resets the bar and the status line that the signals then fill.
        SetRunning(true);
        Attach(Signals);
        return;
    }
    if (autoStart_) btnExportClick();
}

// Collects the options from the controls, plus the few that live in the stored settings and have
// no control here.
TExportOptions TdlgExport::Options() const {
    TExportOptions O;
    O.Target = TExportTarget(Target());
    // The two radio buttons give 0 or 2; this window does not produce 1.
    O.NamesFormat = rbFilenames1_->isChecked() ? 0 : 2;
    O.StandardExtensions = cbStandardExt_->isChecked();
    O.PreserveOnline = cbPreserveOnline_->isChecked();
    O.AutorunCD = cbAutorunCD_->isChecked();
    O.MakeContents = cbContents_->isChecked();
    O.NoSubfolders = cbPlainDir_->isChecked();
    O.RecentOnly = cbRecentFiles_->isChecked();
    O.AddOriginalUrl = cbOriginalURL_->isChecked();
    O.FasterExport = cbFastExport_->isChecked();
    O.OpenWhenDone = cbOpen_->isChecked();
    O.DisablePopups = cbDisablePopups_->isChecked();
    O.MakeReport = cbReport_->isChecked();
    O.FtpDelete = cbFTPDelete_->isChecked();
    O.SkipHtml = settings_.SkipHtml;
    // The stored replacement is used if it is a single, non-blank character of the Joliet set.
    // Otherwise SuffixChar keeps the default of TExportOptions.
    if (settings_.ReplaceChar.size() == 1 && settings_.ReplaceChar[0] != ' ' &&
        InJolietSet(static_cast<unsigned char>(settings_.ReplaceChar[0])))
        O.SuffixChar = settings_.ReplaceChar[0];
    O.SelectionCaption = SelectionCaption();
    return O;
}

std::string TdlgExport::OptionString() const { return FormatExportFlags(Options(), settings_.Params); }

// Switches the window between choosing and running. cbOpen_ is not in the list because Ended reads
// it when the export finishes, so that choice can still be changed during the run.
void TdlgExport::SetRunning(bool Running) {
    running_ = Running;
    for (QWidget* W : std::initializer_list<QWidget*>{
             edtPath_, btnBrowse_, rbFilenames1_, rbFilenames2_, cbStandardExt_, cbPreserveOnline_, cbAutorunCD_,
             cbContents_, btnCustomize_, cbPlainDir_, tree_, sbSumm_, cbFastExport_, cbOriginalURL_,
             cbRecentFiles_, cbDisablePopups_, cbReport_, edtFTP_, edtUser_, edtPass_, cbFTPDelete_})
        W->setEnabled(!Running);
    btnExport_->setVisible(!Running);
    btnHide_->setVisible(Running);
    pbExport_->setVisible(Running);
    pbExport_->setValue(0);
    lblProgress_->setVisible(Running);
    if (Running) lblProgress_->clear();
    // The loop above has enabled the whole list, so the target's own restrictions must be put
    // back. running_ is already false here, which cbPutToChange needs to get past its early
    // return.
    if (!Running) cbPutToChange();
}

// Checks the destination, stores the settings, then hands the work to a TExporter. The checks come
// first so that a bad path neither reaches the settings nor starts a thread.
void TdlgExport::btnExportClick() {
    // One export at a time for the whole program, including one started from a window that was
    // hidden since.
    if (running_ || ExportRunning()) return;
    lastError_.clear();
    const std::string Path = edtPath_->currentText().trimmed().toStdString();
    const int T = Target();
    const bool FileTarget = !ExportTargetExtension(T).empty();
    // For a file target this is the part before the name, "/out/site.zip" giving "/out/"; for the
    // others the path itself is the folder.
    std::string Folder = FileTarget ? FolderPart(Path) : ExportFolderOf(Path);
    // For "/out/a.chm/" the folder part would be the whole text, and the write test below would
    // create a folder where the file should go. Without the last slash the result is "/out/".
    if ((T == 4 || T == 6) && FileNamePart(Path).empty() && EndsWithLower(Path, ".chm/"))
        Folder = FolderPart(Path.substr(0, Path.size() - 1));
    if (Path.empty() || Folder.empty()) return;
    if (!ExportFolderWritable(Folder)) {
        lastError_ = "The path is invalid";
        host_.ShowError(lastError_);
        return;
    }
    settings_.LastExportDir = Folder;
    AddRecentExportFolder(settings_.Items, Folder);
    if (saveOptions_) settings_.Params = OptionString();
    host_.SaveSettings(settings_);
    // Clearing the list also clears the edit text, and adding items can fill it with the first
    // one, so the path taken at the start is put back afterwards.
    edtPath_->clear();
    for (const std::string& I : settings_.Items) edtPath_->addItem(QString::fromStdString(I));
    edtPath_->setEditText(QString::fromStdString(Path));

    TExportOptions O = Options();
    SetExportDestination(FromSystemPath(Path), O);
    exportFolder_ = Folder;
    output_ = Path;
    std::vector<TExportNode> Selection;
    // The exporter receives TExportNode values made here, not the TQBClass pointers of the tree.
    for (TQBClass* N : Nodes()) Selection.push_back(SnapshotForExport(*N));
    TContentsTemplates Templates = UserContentsTemplates();
    if (!Nodes().empty())
        if (auto* P = dynamic_cast<TDClass*>(Nodes().front())) Templates = ProjectContentsTemplates(Templates, P->URL);
    auto* Thread = new TExporter(std::move(O), std::move(Selection), std::move(Templates));
    stop_ = Thread->StopFlag();
    // Recorded and connected before Start, so that no early signal is missed and a window opened
    // during the run finds the export.
    RunningExport() = {Thread->Signals(), stop_};
    SetRunning(true);
    Attach(Thread->Signals());
    // Project reports outlive the window: an export the user hid still records its result. The
    // report is delivered through the application object, not the signals object: that one is
    // deleted once the thread ends, and a report still queued for it would be dropped with it.
    auto Finished = host_.ProjectExported();
    connect(Thread->Signals().get(), &TExporterSignals::ProjectFinished, QCoreApplication::instance(),
            [Finished](int IID, const QString& Exported) {
                if (Finished) Finished(IID, Exported.toStdString());
            });
    if (!Thread->Start()) {
        // Ownership stays here when the start fails. After a successful start this method does not
        // use the pointer again.
        delete Thread;
        RunningExport() = {};
        Ended(false, "The export could not be started");
    }
}

// Serves both the window that started the export and one opened later. With this window as the
// context, the connections end when it is destroyed, and signals from the export's thread are
// queued to the window's thread.
void TdlgExport::Attach(const std::shared_ptr<TExporterSignals>& Signals) {
    connect(Signals.get(), &TExporterSignals::Progress, this, [this](int Percent) { pbExport_->setValue(Percent); });
    connect(Signals.get(), &TExporterSignals::StatusChanged, this, [this](const QString& S) {
        // Status lines can still arrive after a stop was requested; they must not replace the
        // "Aborting" text.
        if (!stop_ || !*stop_) lblProgress_->setText(S);
    });
    connect(Signals.get(), &TExporterSignals::ProjectFinished, this, [this] { lblProgress_->clear(); });
    connect(Signals.get(), &TExporterSignals::Ended, this, [this](bool Ok, const QString& M) { Ended(Ok, M); });
}

// The common end of a run, for success, failure and a failed start. Success closes the window with
// accept. A failure keeps it open with the message, unless the export was started automatically.
void TdlgExport::Ended(bool Ok, const QString& Message) {
    RunningExport() = {};
    stop_.reset();
    SetRunning(false);
    if (!Ok) {
        lastError_ = Message.toStdString();
        // SetRunning(false) has just hidden this label, so it must be shown again after that call
        // for the message to be seen.
        lblProgress_->setVisible(true);
        lblProgress_->setText(Message);
        if (autoStart_) reject();
        return;
    }
    const int T = Target();
    // Targets 3, 5, 7 and 8 have nothing opened at the end.
    if (cbOpen_->isChecked() && (T == 0 || T == 1 || T == 2 || T == 4 || T == 6 || T == 9)) {
        std::string Open = output_;
        // A folder export is opened through its contents page when one was asked for: "/out"
        // becomes "/out/contents.htm".
        if (T == 0 && cbContents_->isChecked()) Open = ExportFolderOf(Open) + "contents.htm";
        host_.OpenResult(Open);
    }
    accept();
}

// While an export runs this merely raises the stop flag. The window stays until the exporter
// notices it and Ended arrives.
void TdlgExport::btnCloseClick() {
    if (running_) {
        if (stop_) *stop_ = true;
        lblProgress_->setText("Aborting... Please wait.");
        return;
    }
    reject();
}

// Closes the window without touching the stop flag, so the export carries on. RunningExport keeps
// the flag and the signals for the next window.
void TdlgExport::btnHideClick() {
    hideRequested_ = true;
    done(QDialog::Rejected);
}

// Closing the window during a run acts like the Close button: it asks for a stop and stays open.
// hideRequested_ marks the one case in which the window may go while the export continues.
void TdlgExport::closeEvent(QCloseEvent* Event) {
    if (running_ && !hideRequested_) {
        btnCloseClick();
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TdlgExport::btnBrowseClick() {
    const std::string Path = edtPath_->currentText().trimmed().toStdString();
    // A dot alone does not make a file: an existing folder named "/out/v1.2" is still treated as a
    // folder.
    const bool IsFile = ExportPathHasExtension(Path) && !QDir(QString::fromStdString(Path)).exists();
    const std::string Start = IsFile ? FolderPart(Path) : Path;
    const std::string Chosen = host_.ChooseDirectory(Start);
    if (Chosen.empty()) return;
    // A file name survives the change of folder: "/a/site.zip" with "/b" chosen becomes
    // "/b/site.zip".
    edtPath_->setEditText(QString::fromStdString(IsFile ? ExportFolderOf(Chosen) + std::string(FileNamePart(Path))
                                                        : ExportFolderOf(Chosen)));
}

// Adds up the sizes of the files listed in the URL maps of the selected projects, including those
// inside folders. It runs in the window's thread and returns after the message has been passed to
// the host.
void TdlgExport::sbSummClick() {
    // The keyboard shortcut calls this directly, so the disabled button has to be respected here
    // too.
    if (!sbSumm_->isEnabled()) return;
    std::vector<TDClass*> Projects;
    std::vector<TQBClass*> Pending = Nodes();
    // A list of nodes still to visit replaces recursion: a project is collected, a folder adds its
    // children, other nodes are dropped.
    while (!Pending.empty()) {
        TQBClass* N = Pending.back();
        Pending.pop_back();
        if (auto* P = dynamic_cast<TDClass*>(N)) Projects.push_back(P);
        else if (auto* F = dynamic_cast<TDContainer*>(N))
            for (auto& C : F->Children) Pending.push_back(C.get());
    }
    std::int64_t Bytes = 0, Files = 0;
    pbExport_->setVisible(true);
    for (TDClass* P : Projects) {
        // The project's own map, closed again when it was not open before.
        const bool WasOpen = P->UrlMap != nullptr;
        // A project that has no map yet contributes nothing and is passed over before GetUrlMap is
        // called.
        if (!WasOpen && !P->UrlMapExists()) continue;
        TMapStrings* Map = P->GetUrlMap();
        if (!Map) continue;
        std::string Line;
        const std::int32_t Count = Map->Count();
        for (std::int32_t I = 0; I < Count; ++I) {
            Map->Get(I, Line);
            // The file name is the text before the first tab; a line without a tab is used whole.
            const std::int64_t Size = FileSize64ByName(Line.substr(0, Line.find('\t')));
            // Empty files, and names for which no positive size comes back, are left out of the
            // file count as well.
            if (Size > 0) {
                Bytes += Size;
                ++Files;
            }
            // Multiplied in 64 bits because a 32-bit product would overflow beyond about 21
            // million entries. Entry 50 of 200 shows 25.
            pbExport_->setValue(int(std::int64_t(I) * 100 / Count));
        }
        // A map that was open before belongs to other work and stays open.
        if (!WasOpen) P->CloseUrlMap();
    }
    pbExport_->setValue(0);
    pbExport_->setVisible(running_);
    // The English word stands in when the string table has no text for the number.
    const auto Text = [](int Id, const char* English) {
        const std::string& T = UIString(Id);
        return T.empty() ? std::string(English) : T;
    };
    // The megabytes are rounded down: 5000000 bytes are shown as 4.
    host_.ShowInformation(Text(91, "Total files size is") + " " + std::to_string(Bytes) + " " + Text(90, "bytes") +
                          " (" + std::to_string(Bytes / 1024 / 1024) + " " + Text(68, "Mb") + ").\r\n\r\n" +
                          std::to_string(Files) + " " + Text(12, "file(s)") + ".");
}

void TdlgExport::keyPressEvent(QKeyEvent* Event) {
    // The modifiers must match exactly, so the combination with Alt added is passed on to QDialog.
    if (Event->key() == Qt::Key_C && Event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        sbSummClick();
        return;
    }
    if (Event->key() == Qt::Key_F1) {
        host_.ShowHelp(Target() == 7 ? "ExportFTP" : "Export");
        return;
    }
    QDialog::keyPressEvent(Event);
}

}  // namespace tw
