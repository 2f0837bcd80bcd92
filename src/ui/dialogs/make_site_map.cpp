// The site-map window.
#include "ui/dialogs/make_site_map.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

// The separator itself is dropped and a trailing one is not skipped: "/home/u/Sitemap" gives
// "/home/u" and "/home/u/" gives the same. btnBrowseClick uses it to open the chooser one level up
// when the destination does not exist yet.
std::string SiteMapPathFolderPart(const std::string& Path) {
    const std::size_t Sep = Path.find_last_of("\\/");
    return Sep == std::string::npos ? Path : Path.substr(0, Sep);
}

// Only the last path part decides: "/data/map.xml" is true, while "/data.d/map" meets the
// separator before the dot and is false. The index is tested before it is decremented, so an empty
// path never enters the loop and the unsigned counter cannot be used after wrapping.
bool SiteMapHasFileExtension(const std::string& Path) {
    for (std::size_t I = Path.size(); I-- > 0;) {
        if (Path[I] == '.') return true;
        if (Path[I] == '/' || Path[I] == '\\') return false;
    }
    return false;
}

// With "/data" chosen, "/home/u/map.xml" becomes "/data/map.xml", and "/home/u/Sitemap" becomes
// "/data/" because its last part has no dot and is taken for a folder. An empty choice becomes
// "/".
std::string SiteMapBrowseResult(const std::string& Destination, const std::string& Chosen) {
    std::string Folder = Chosen;
    if (Folder.empty() || (Folder.back() != '/' && Folder.back() != '\\')) Folder += '/';
    if (SiteMapHasFileExtension(Destination)) {
        const std::size_t Sep = Destination.find_last_of("\\/");
        return Folder + (Sep == std::string::npos ? Destination : Destination.substr(Sep + 1));
    }
    return Folder;
}

// Builds the controls from kMakeSiteMapControls, then finds them again by object name. The results
// of findChild are used without a null check, so each name looked up here must stay in the table
// with the matching kind.
TdlgMakeSiteMap::TdlgMakeSiteMap(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle("Make Google Sitemap");
    auto* Form = new QFormLayout;
    auto* Buttons = new QHBoxLayout;
    auto* Layout = new QVBoxLayout(this);
    // A captioned label waits here until the next edit or combo, which becomes its buddy and
    // shares its form row. The table must therefore list a label before its field.
    QLabel* PendingLabel = nullptr;
    for (const TDialogControl& C : kMakeSiteMapControls) {
        QWidget* W = nullptr;
        switch (C.Kind) {
            case TControlKind::Label:
                // A label without a caption is a status line of its own and goes straight into the
                // main layout.
                if (!*C.Caption) {
                    W = new QLabel(this);
                    Layout->addWidget(W);
                    break;
                }
                PendingLabel = new QLabel(C.Caption, this);
                PendingLabel->setObjectName(C.Name);
                // This continues the table loop and skips the naming below, which is why the label
                // got its object name above.
                continue;
            case TControlKind::Edit:
                W = new QLineEdit(this);
                break;
            case TControlKind::Combo:
                W = new QComboBox(this);
                break;
            case TControlKind::Check: {
                auto* B = new QCheckBox(C.Caption, this);
                // An empty default is still readable: its first character is the terminator, so
                // the box starts unchecked.
                B->setChecked(*C.Default == '1');
                W = B;
                Layout->addWidget(W);
                break;
            }
            case TControlKind::Progress:
                W = new QProgressBar(this);
                Layout->addWidget(W);
                break;
            case TControlKind::Button:
                W = new QPushButton(C.Caption, this);
                if (std::string_view(C.Name) == "btnBrowse") Form->addRow(W);
                else Buttons->addWidget(W);
                break;
            default:
                continue;
        }
        W->setObjectName(C.Name);
        if (PendingLabel && (C.Kind == TControlKind::Edit || C.Kind == TControlKind::Combo)) {
            PendingLabel->setBuddy(W);
            Form->addRow(PendingLabel, W);
            PendingLabel = nullptr;
        }
    }
    // The check boxes, status line and bar are already in the layout, so the form has to be
    // inserted at index 0 to stand above them.
    Layout->insertLayout(0, Form);
    Layout->addLayout(Buttons);
    edtPath_ = findChild<QLineEdit*>("edtPath");
    cbFreq_ = findChild<QComboBox*>("cbFreq");
    cbPriority_ = findChild<QComboBox*>("cbPriority");
    cbPlainDir_ = findChild<QCheckBox*>("cbPlainDir");
    cbRecentFiles_ = findChild<QCheckBox*>("cbRecentFiles");
    lblProgress_ = findChild<QLabel*>("lblProgress");
    pbExport_ = findChild<QProgressBar*>("pbExport");
    btnExport_ = findChild<QPushButton*>("btnExport");
    btnClose_ = findChild<QPushButton*>("btnClose");
    btnBrowse_ = findChild<QPushButton*>("btnBrowse");
    sbSumm_ = findChild<QPushButton*>("sbSumm");
    sbSumm_->setToolTip("Count the Project size");
    // Both combos are filled before their text is set, because setCurrentText on a combo that is
    // not editable only selects an entry it already has.
    for (const char* F : sitemap::kFrequencies) cbFreq_->addItem(F);
    for (int I = 0; I <= 10; ++I) cbPriority_->addItem(QString::fromStdString(sitemap::PriorityText(I)));
    cbFreq_->setCurrentText("Not specified");
    cbPriority_->setCurrentText("0.5");
    edtPath_->setText(QDir::homePath() + "/Sitemap");
    pbExport_->setRange(0, 100);
    pbExport_->setValue(0);
    btnExport_->setDefault(true);
    connect(btnExport_, &QPushButton::clicked, this, [this] { btnExportClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnBrowse_, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(findChild<QPushButton*>("btnHelp"), &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(sbSumm_, &QPushButton::clicked, this, [this] { sbSummClick(); });
}

// The export callbacks hold their own copy of alive_, so one that runs after this reads false and
// leaves the dialog alone. The thread is asked to stop but is neither waited for nor deleted here.
TdlgMakeSiteMap::~TdlgMakeSiteMap() {
    *alive_ = false;
    if (thread_) thread_->Stop();
}

void TdlgMakeSiteMap::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A dialog gets a show event each time it is shown again; the flag limits FormShow to the
    // first. The zero timer lets the show finish before an automatic export begins.
    if (!shown_) {
        shown_ = true;
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

void TdlgMakeSiteMap::FormShow() {
    if (preset_) btnExportClick();
}

// The current control values go into O first and come back afterwards, so whatever
// ApplyAutoSiteMap leaves alone is written back unchanged.
void TdlgMakeSiteMap::PresetAutoSiteMap(std::string_view Value) {
    sitemap::TOptions O;
    O.Folder = edtPath_->text().toStdString();  // as the user would type it
    O.Frequency = cbFreq_->currentIndex();
    O.Priority = cbPriority_->currentText().toStdString();
    bool Recent = cbRecentFiles_->isChecked();
    sitemap::ApplyAutoSiteMap(Value, O, Recent);
    edtPath_->setText(QString::fromStdString(O.Folder));
    cbFreq_->setCurrentIndex(O.Frequency);
    cbPriority_->setCurrentText(QString::fromStdString(O.Priority));
    cbRecentFiles_->setChecked(Recent);
}

// btnClose_ is left out on purpose of the list, since it is the way to stop a running export.
void TdlgMakeSiteMap::SetIdle(bool Idle) {
    for (QWidget* W : std::initializer_list<QWidget*>{edtPath_, btnBrowse_, cbFreq_, cbPriority_, cbPlainDir_,
                                                      cbRecentFiles_, sbSumm_, btnExport_})
        W->setEnabled(Idle);
}

std::vector<sitemap::TProjectSnapshot> TdlgMakeSiteMap::Projects() {
    std::vector<sitemap::TProjectSnapshot> P;
    // A preset project replaces the tree selection altogether; otherwise each selected node adds
    // to the same list.
    if (preset_) {
        P.push_back(sitemap::SnapshotOf(*preset_));
        return P;
    }
    for (TQBClass* N : selection_) sitemap::CollectProjects(N, P);
    return P;
}

void TdlgMakeSiteMap::btnExportClick() {
    if (running_) return;
    sitemap::TOptions O;
    O.Folder = FromSystemPath(edtPath_->text().trimmed().toStdString());
    O.Frequency = cbFreq_->currentIndex();
    O.Priority = cbPriority_->currentText().toStdString();
    // The running state is set before the thread exists, so Finished always has a complete state
    // to undo.
    running_ = true;
    lastError_.clear();
    SetIdle(false);
    lblProgress_->clear();
    // The callbacks capture this copy by value, which keeps the flag itself valid even when the
    // dialog is gone.
    auto Alive = alive_;
    thread_ = new sitemap::TExporter(
        O, Projects(),
        [this, Alive](const sitemap::TResult& R) {
            if (*Alive) Finished(R);
        },
        [this, Alive](std::int64_t Position, std::int64_t Max) {
            Thread::Queue([this, Alive, Position, Max] {
                if (*Alive) Progress(Position, Max);
            });
        });
    // A thread that did not start will not call Finished, so it is deleted and the idle state
    // restored here. After a successful start the dialog does not delete it.
    if (!thread_->Start()) {
        delete thread_;
        thread_ = nullptr;
        running_ = false;
        SetIdle(true);
    }
}

// A negative position opens a run and carries the item count. With Max 5 the scale is 4, so
// position 2 shows 50 and position 4 shows 100. A Max of 1 gives scale 0, and the second branch
// then skips the division.
void TdlgMakeSiteMap::Progress(std::int64_t Position, std::int64_t Max) {
    if (Position < 0) {
        scale_ = Max - 1;
        pbExport_->setValue(0);
        if (!thread_ || running_) lblProgress_->clear();
    } else if (scale_ >= 1) {
        pbExport_->setValue(int(std::min(Position, scale_) * 100 / scale_));
    }
}

void TdlgMakeSiteMap::Finished(const sitemap::TResult& R) {
    // From here on neither the destructor nor Cancel calls Stop through this pointer.
    thread_ = nullptr;
    running_ = false;
    SetIdle(true);
    pbExport_->setValue(0);
    if (!R.Ok) {
        lastError_ = R.Message;
        lblProgress_->setText(QString::fromStdString(R.Message));
        if (!preset_) return;  // back to idle with the message
    }
    // Reached after success, and also after a failed preset run, where nobody is expected to
    // correct the input; LastError still holds the message.
    accept();
}

// During a run this only requests the stop. The window stays until Finished ends the run.
void TdlgMakeSiteMap::btnCloseClick() {
    if (running_) {
        if (thread_) thread_->Stop();
        lblProgress_->setText("Aborting... Please wait.");
        return;
    }
    reject();
}

void TdlgMakeSiteMap::closeEvent(QCloseEvent* Event) {
    if (running_) {
        btnCloseClick();
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TdlgMakeSiteMap::btnBrowseClick() {
    const std::string Path = edtPath_->text().toStdString();
    // A destination not created yet, such as "/home/u/Sitemap", opens the chooser at "/home/u".
    const QString Start = QDir(QString::fromStdString(Path)).exists()
                              ? QString::fromStdString(Path)
                              : QString::fromStdString(SiteMapPathFolderPart(Path));
    const QString Chosen = QFileDialog::getExistingDirectory(this, "Select directory to export Project(s)", Start);
    if (Chosen.isEmpty()) return;
    edtPath_->setText(QString::fromStdString(SiteMapBrowseResult(Path, Chosen.toStdString())));
}

void TdlgMakeSiteMap::btnHelpClick() {
    QDesktopServices::openUrl(QUrl("https://www.sitemaps.org/protocol.html"));
}

void TdlgMakeSiteMap::sbSummClick() {
    // SetIdle disables btnExport_ during a run, so its state serves as the busy test. The keyboard
    // shortcut needs it, as it does not pass through the disabled Count button.
    if (!btnExport_->isEnabled()) return;
    std::int64_t Count = 0;
    for (const sitemap::TProjectSnapshot& P : Projects()) {
        if (!FileExistsNotDir(P.MapFile)) continue;
        TMapStrings Map;
        if (!Map.Open(P.MapFile)) continue;
        std::string Line;
        const std::int32_t N = Map.Count();
        for (std::int32_t I = 0; I < N; ++I) {
            Map.Get(I, Line);
            const std::size_t Tab = Line.find('\t');
            // The search starts at the first tab, so "text/html" inside the text before it does
            // not count. A line without a tab is skipped, and each line adds at most one.
            if (Tab != std::string::npos && PosLower("text/html", std::string_view(Line).substr(Tab)) > 0) ++Count;
            if (N > 0) pbExport_->setValue(int(std::int64_t(I) * 100 / N));
        }
        Map.CloseFile();
    }
    pbExport_->setValue(0);
    QMessageBox Box(QMessageBox::Information, "Information",
                    QString::number(Count) + " HTML file(s).", QMessageBox::Ok, this);
    Box.setObjectName("CountBox");
    Box.exec();
}

void TdlgMakeSiteMap::keyPressEvent(QKeyEvent* Event) {
    // The modifiers are compared for equality, so the shortcut does not fire with a further
    // modifier held.
    if (Event->key() == Qt::Key_C && Event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        sbSummClick();
        return;
    }
    QDialog::keyPressEvent(Event);
}

}  // namespace tw
