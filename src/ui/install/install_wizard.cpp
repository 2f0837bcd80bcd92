/*
 * Runs an installation as a wizard whose pages come from the control table and whose captions come
 * from the chosen language file. Two worker threads, one waiting for a running copy to quit and
 * one copying files, report through messages to target_, and the widgets are updated from its
 * handler. checkedApp_ opens the first page and copyDone_ the copy page. A silent start takes the
 * same path, with nextTimer_ pressing Next up to the copy page; from there the copy's result moves
 * the wizard on.
 */
#include "ui/install/install_wizard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizardPage>

#include "foundation/message_box.h"
#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "platform/paths.h"
#include "setup/install_thread.h"
#include "setup/unpack.h"

namespace tw {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

constexpr int kSilentStepMs = 10;
// The progress bar's range (the program file's bytes are scaled to it).
constexpr int kProgressSteps = 1000;

// Results of the running-copy check posted back to the wizard.
constexpr WParam kCopyClosed = 1;
// Both results and kCheckNow travel in the same message, so the three values must differ. Anything
// other than kCheckNow and kCopyClosed is read as still running.
constexpr WParam kCopyStillRunning = 0;
// The check itself, posted when the wizard is first shown.
constexpr WParam kCheckNow = -1;

}  // namespace

// A page: its controls from the table; complete when the wizard says so.
class TdlgInstall::Page : public QWizardPage {
public:
    Page(TdlgInstall& Wizard, TInstallPage Id) : wizard_(Wizard), id_(Id) {}
    // Only two pages hold Next back: Welcome until the running-copy check is over, and Copy until
    // the install has succeeded.
    bool isComplete() const override {
        switch (id_) {
            case TInstallPage::Welcome:
                return wizard_.checkedApp_;
            case TInstallPage::Copy:
                return wizard_.copyDone_;
            default:
                return true;
        }
    }
    // QWizard reads isComplete() again only on this signal, so the flag behind it must be set
    // before the call.
    void Changed() { emit completeChanged(); }

private:
    TdlgInstall& wizard_;
    TInstallPage id_;
};

std::string PreferredLanguageFile() {
    std::string File = ReadRegString(HKEY_CURRENT_USER, kSettingsKey, "CurrentLanguage");
    if (File.empty()) File = ReadRegString(HKEY_CURRENT_USER, kMakerKey, "InstLang");
    // Only a file name counts: the file is looked for in the installer's own folders.
    const std::size_t Slash = File.find_last_of("/\\");
    // Both kinds of slash count, so "lang/zq_de.int" and "lang\zq_de.int" both give "zq_de.int"; a
    // value ending in a slash gives an empty name.
    return Slash == std::string::npos ? File : File.substr(Slash + 1);
}

TInstallSetup InstallSetupFromStart(const SetupOptions& Options) {
    TInstallSetup Setup;
    Setup.Options = Options;
    Setup.Places.installFolder = ChosenInstallFolder(Options);
    Setup.PreferredLanguage = PreferredLanguageFile();
    // Only the language part of the locale name is kept: "de_DE" becomes "de".
    Setup.SystemLanguage = QLocale::system().name().section('_', 0, 0).toStdString();
    Setup.ProgramFolder = ProgramFolderPath();
    return Setup;
}

TdlgInstall::TdlgInstall(TInstallSetup Setup, QWidget* Parent)
    : QWizard(Parent), setup_(std::move(Setup)) {
    FormCreate();
}

TdlgInstall::~TdlgInstall() {
    // The worker ends between files; what it placed stays in the log.
    thread_.reset();
    // A std::thread destroyed while joinable ends the process, so closing the wizard waits here
    // until the request to quit has returned.
    if (closer_.joinable()) closer_.join();
}

// The order matters: the texts and the language list come first, then the pages, and only then the
// lookups by control name, which find nothing until the pages belong to the wizard.
void TdlgInstall::FormCreate() {
    setObjectName("dlgInstall");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoCancelButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    for (const TInstallControl& C : kInstallControls) texts_.Add(C.Control.Name, C.Control.Caption);
    for (const InstallerText& T : kInstallPageTitles) texts_.Add(T.name, T.text);
    for (const InstallerText& T : kInstallButtonTexts) texts_.Add(T.name, T.text);
    target_ = std::make_unique<MessageTarget>([this](MsgId M, WParam W, LParam L) { return OnMessage(M, W, L); });

    // The language files come first, unpacked into a private temporary folder.
    temp_ = std::make_unique<QTemporaryDir>();
    if (temp_->isValid()) {
        languageFolder_ = temp_->path().toStdString();
        // Each pass unpacks one extension into the same folder, without a progress callback,
        // before any window is shown.
        for (const char* Filter : {"INT", "AIT"}) {
            UnpackRequest Request;
            Request.source = setup_.Source;
            Request.installFolder = languageFolder_;
            Request.extensionFilter = Filter;
            UnpackArchive(Request, nullptr, {});
        }
    }
    languages_ = ListLanguageFiles(languageFolder_);
    if (languages_.size() <= 1 && !setup_.ProgramFolder.empty()) {
        // One language in the package: the files beside the program serve.
        languageFolder_ = setup_.ProgramFolder;
        languages_ = ListLanguageFiles(languageFolder_);
    }
    languageFile_ = ChooseLanguageFile(languages_, setup_.PreferredLanguage, setup_.SystemLanguage);

    // The page ids are the numbers 0 to 4, which also index pages_ and kInstallPageTitles.
    for (int I = 0; I < 5; ++I) BuildPage(TInstallPage(I));
    auto* Languages = findChild<QComboBox*>("cbLanguages");
    int Selected = 0;
    for (std::size_t I = 0; I < languages_.size(); ++I) {
        Languages->addItem(Q(languages_[I].name), Q(languages_[I].file));
        if (languages_[I].file == languageFile_) Selected = int(I);
    }
    Languages->setCurrentIndex(Selected);
    // Connected after the list is filled and the selection set, so neither step reloads the texts;
    // the single call further down does that once everything is in place.
    connect(Languages, &QComboBox::currentIndexChanged, this, [this] { cbLanguagesChange(); });
    connect(findChild<QPushButton*>("btnBrowse"), &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(this, &QWizard::currentIdChanged, this, [this](int Id) { PageChanged(Id); });

    const ShortcutChoices Previous = PreviousShortcutChoices();
    // The choices of the earlier install replace the table's defaults for these two boxes; the
    // boxes of the last page keep theirs.
    findChild<QCheckBox*>("cbDesktop")->setChecked(Previous.desktopLink);
    findChild<QCheckBox*>("cbUninstall")->setChecked(Previous.uninstallEntry);
    findChild<QCheckBox*>("cbRun")->setVisible(!setup_.Options.doNotRun);
    findChild<QLineEdit*>("lblDir")->setText(Q(setup_.Places.installFolder.string()));
    cbLanguagesChange();

    nextTimer_ = new QTimer(this);
    nextTimer_->setInterval(kSilentStepMs);
    connect(nextTimer_, &QTimer::timeout, this, [this] { SilentStep(); });
    StartProgram = [](const std::filesystem::path& Program) {
        QProcess::startDetached(Q(Program.string()), {}, Q(Program.parent_path().string()));
    };
}

// The table's order is the layout's order, and it also decides the pairing: an edit or combo
// becomes the buddy of the last label before it, which makes the label's "&" key move the focus
// there.
void TdlgInstall::BuildPage(TInstallPage Id) {
    auto* P = new Page(*this, Id);
    pages_[int(Id)] = P;
    P->setObjectName(QString("page%1").arg(int(Id)));
    auto* Layout = new QVBoxLayout(P);
    QLabel* LastLabel = nullptr;
    QHBoxLayout* Row = nullptr;
    for (const TInstallControl& C : kInstallControls) {
        if (C.Page != Id) continue;
        QWidget* W = nullptr;
        switch (C.Control.Kind) {
            case TControlKind::Label: {
                auto* L = new QLabel(P);
                L->setWordWrap(true);
                LastLabel = L;
                W = L;
                break;
            }
            case TControlKind::Edit:
            case TControlKind::Memo: {
                auto* E = new QLineEdit(P);
                // The row stays open for a button that follows. On the Folder page lblDir opens it
                // and btnBrowse joins and closes it. Both branches skip the common end of the
                // loop, which would add the widget to the column instead.
                Row = new QHBoxLayout;
                Row->addWidget(E);
                Layout->addLayout(Row);
                if (LastLabel) LastLabel->setBuddy(E);
                E->setObjectName(C.Control.Name);
                continue;
            }
            case TControlKind::Combo: {
                auto* Box = new QComboBox(P);
                if (LastLabel) LastLabel->setBuddy(Box);
                W = Box;
                break;
            }
            case TControlKind::Check: {
                auto* B = new QCheckBox(P);
                B->setChecked(*C.Control.Default == '1');
                W = B;
                break;
            }
            case TControlKind::Button: {
                auto* B = new QPushButton(P);
                B->setAutoDefault(false);
                if (Row) {
                    // A button beside the edit before it (Browse beside the folder).
                    B->setObjectName(C.Control.Name);
                    Row->addWidget(B);
                    Row = nullptr;
                    continue;
                }
                W = B;
                break;
            }
            case TControlKind::Progress: {
                auto* B = new QProgressBar(P);
                B->setRange(0, kProgressSteps);
                B->setValue(0);
                W = B;
                break;
            }
        }
        W->setObjectName(C.Control.Name);
        Layout->addWidget(W);
    }
    Layout->addStretch(1);
    // setPage makes the page a child of the wizard, and from then on findChild on the wizard
    // reaches its controls.
    setPage(int(Id), P);
    // Nothing leads back to the pages before the install once it has started.
    if (Id == TInstallPage::Ready || Id == TInstallPage::Copy) P->setCommitPage(true);
}

// The product's title is handed over for every text, so a caption such as "&Run %s now" gets it
// filled in.
QString TdlgInstall::Formatted(std::string_view Name) const {
    return Q(texts_.Format(Name, {kProductTitle}));
}

void TdlgInstall::ApplyTexts() {
    for (const TInstallControl& C : kInstallControls) {
        QWidget* W = findChild<QWidget*>(C.Control.Name);
        // Controls without a caption in the table are passed over. That keeps the file name or
        // status in lblFile when the captions are applied again.
        if (!W || !*C.Control.Caption) continue;
        if (auto* L = qobject_cast<QLabel*>(W)) L->setText(Formatted(C.Control.Name));
        if (auto* B = qobject_cast<QAbstractButton*>(W)) B->setText(Formatted(C.Control.Name));
    }
    for (int I = 0; I < 5; ++I) pages_[I]->setTitle(Formatted(kInstallPageTitles[I].name));
    const QString Next = Formatted("ilNext") + " >";
    setButtonText(QWizard::NextButton, Next);
    // QWizard shows the commit button in place of Next on the commit pages, so both need the same
    // words.
    setButtonText(QWizard::CommitButton, Next);
    setButtonText(QWizard::BackButton, Formatted("ilBack"));
    setButtonText(QWizard::CancelButton, Formatted("ilCancel"));
    setButtonText(QWizard::FinishButton, Formatted("ilFinish"));
    setWindowTitle(Formatted("ilSetupCapt"));
}

// The texts are rebuilt from the table before loading, so nothing of the language shown before
// remains. With an empty list the file chosen in FormCreate stays in force.
void TdlgInstall::cbLanguagesChange() {
    auto* Languages = findChild<QComboBox*>("cbLanguages");
    const std::string File = Languages->currentData().toString().toLower().toStdString();
    if (!File.empty()) languageFile_ = File;
    // A language file lacking a text keeps the English one.
    texts_ = TInstallerTexts();
    for (const TInstallControl& C : kInstallControls) texts_.Add(C.Control.Name, C.Control.Caption);
    for (const InstallerText& T : kInstallPageTitles) texts_.Add(T.name, T.text);
    for (const InstallerText& T : kInstallButtonTexts) texts_.Add(T.name, T.text);
    // The folder the list was read from is tried first, and the program's own folder only if
    // loading from there fails.
    if (!languageFile_.empty() && !texts_.Load(languageFolder_ / languageFile_) &&
        !setup_.ProgramFolder.empty())
        texts_.Load(setup_.ProgramFolder / languageFile_);
    ApplyTexts();
}

void TdlgInstall::btnBrowseClick() {
    auto* Dir = findChild<QLineEdit*>("lblDir");
    QString Picked;
    if (BrowseForFolder) {
        Picked = BrowseForFolder(Dir->text());
    } else {
        Picked = QFileDialog::getExistingDirectory(this, Formatted("ilSelectFolder"), Dir->text());
    }
    // An empty answer means the browser was cancelled, and the edit keeps its text.
    if (Picked.isEmpty()) return;
    Dir->setText(Q(WithProductFolder(Picked.toStdString()).string()));
}

// The edit's text is passed on as if it were the start option, so a typed folder follows the same
// rule as the one shown at the start. The check, the copy and the program start all ask here and
// so agree.
std::filesystem::path TdlgInstall::InstallFolder() const {
    const QString Text = findChild<QLineEdit*>("lblDir")->text().trimmed();
    return ChosenInstallFolder([&] {
        SetupOptions O;
        O.installFolder = Text.toStdString();
        return O;
    }());
}

// Null until the copy has succeeded, and also after a failed one, since copyDone_ is set on
// success alone. The pointer refers into thread_ and lasts as long as the wizard.
const InstallOutcome* TdlgInstall::Outcome() const {
    return thread_ && copyDone_ ? &thread_->Outcome() : nullptr;
}

void TdlgInstall::showEvent(QShowEvent* Event) {
    QWizard::showEvent(Event);
    // A window can get several show events, for example after being minimized; the check and the
    // silent timer must start once.
    if (shown_) return;
    shown_ = true;
    raise();
    activateWindow();
    // Posted rather than called, so that showing the window finishes before a question can appear.
    target_->Post(WM_INSTALL_CHECK_APP, kCheckNow);
    if (setup_.Options.silent) nextTimer_->start();
}

LResult TdlgInstall::OnMessage(MsgId Msg, WParam W, LParam L) {
    if (Msg == WM_INSTALL_CHECK_APP) {
        if (W == kCheckNow) {
            MsgCheckApp();
        } else {
            RunningCopyClosed(W == kCopyClosed);
        }
        return 0;
    }
    if (Msg != WM_INSTALL_PROGRESS) return 0;
    switch (W) {
        case kInstallPosition: {
            const std::int64_t Total = thread_ ? thread_->Total() : 0;
            // The position is scaled to the bar's 1000 steps: 1,000,000 of 4,000,000 bytes gives
            // 250. The multiplication is done in 64 bits, and a Total of 0 is left out as it
            // cannot divide.
            if (Total > 0)
                findChild<QProgressBar*>("pbFile")->setValue(int(std::int64_t(L) * kProgressSteps / Total));
            break;
        }
        case kInstallFile: {
            // The message carries a string on the heap, and the receiver takes ownership and frees
            // it when this case ends.
            std::unique_ptr<std::string> Name(reinterpret_cast<std::string*>(L));
            findChild<QLabel*>("lblFile")->setText(Q(std::filesystem::path(*Name).filename().string()));
            break;
        }
        case kInstallResult:
            CopyEnded(L == 0);
            break;
        default:
            break;
    }
    return 0;
}

// Without a hook, or with no copy running, the check succeeds at once. A silent install skips the
// question and goes straight to asking the copy to quit.
void TdlgInstall::MsgCheckApp() {
    const RunningCopyHook& Hook = RunningCopy();
    if (!Hook.isRunning || !Hook.isRunning()) {
        RunningCopyClosed(true);
        return;
    }
    if (!setup_.Options.silent) {
        const std::string Name(kProductDisplayName);
        const std::string Question = texts_.Format("ilInstRunQ1", {Name}) + "\n" +
                                     texts_.Format("ilInstRunQ2", {Name}) + "\n\n" +
                                     texts_.Format("ilInstRunQ3", {Name});
        if (AskYesNo(Question, texts_.Format("ilSetupCapt", {kProductTitle})) != IDYES) {
            exitCode_ = 1;
            // done() closes the wizard without passing through reject(), so no second question
            // follows.
            done(QDialog::Rejected);
            return;
        }
    }
    // The copy saves and quits on a worker; the wizard keeps answering meanwhile.
    const WindowHandle Target = target_->handle();
    // The thread holds copies of the handle and the hook and touches no member of the wizard. A
    // hook without askToQuit counts as a copy that is still running.
    closer_ = std::thread([Target, Ask = Hook.askToQuit] {
        const bool Closed = Ask && Ask(kQuitTimeoutMs);
        PostMessage(Target, WM_INSTALL_CHECK_APP, Closed ? kCopyClosed : kCopyStillRunning, 0);
    });
}

void TdlgInstall::RunningCopyClosed(bool Closed) {
    if (!Closed) {
        ShowInstallProblem(texts_.Format("ilInstRunQ2", {kProductDisplayName}));
        exitCode_ = 1;
        done(QDialog::Rejected);
        return;
    }
    checkedApp_ = true;
    pages_[int(TInstallPage::Welcome)]->Changed();
}

bool TdlgInstall::validateCurrentPage() {
    if (currentId() == int(TInstallPage::Folder)) {
        InstallPlaces Places = setup_.Places;
        Places.installFolder = InstallFolder();
        if (!IsInstallFolderAllowed(Places)) {
            ShowInstallProblem(texts_.Format("ilFolderRefused", {kProductTitle, Places.installFolder.string()}));
            // With nobody to correct the folder, the timer would run into the same refusal at each
            // tick, so a silent install ends as failed.
            if (setup_.Options.silent) {
                exitCode_ = 1;
                done(QDialog::Rejected);
            }
            return false;
        }
    }
    return QWizard::validateCurrentPage();
}

void TdlgInstall::PageChanged(int Id) {
    if (Id == int(TInstallPage::Copy)) StartCopy();
    if (Id == int(TInstallPage::Finish) && setup_.Options.silent) {
        // A silent install ends on the last page without starting anything.
        nextTimer_->stop();
        StoreChoices();
        QWizard::accept();
    }
    UpdateButtons();
}

void TdlgInstall::UpdateButtons() {
    if (currentId() == int(TInstallPage::Copy) && setup_.Options.silent) {
        button(QWizard::BackButton)->setEnabled(false);
        button(QWizard::CancelButton)->hide();
    }
}

void TdlgInstall::StartCopy() {
    // One wizard makes one copy; entering the page again does not start another.
    if (thread_) return;
    InstallRequest Request;
    Request.places = setup_.Places;
    Request.places.installFolder = InstallFolder();
    Request.source = setup_.Source;
    // The boxes and the folder are read here, so the worker gets plain values and needs no widget.
    Request.choices.desktopLink = findChild<QCheckBox*>("cbDesktop")->isChecked();
    Request.choices.uninstallEntry = findChild<QCheckBox*>("cbUninstall")->isChecked();
    findChild<QLabel*>("lblFile")->setText(Formatted("ilPreparing"));
    thread_ = std::make_unique<TInstallThread>(target_->handle(), std::move(Request));
    copyRunning_ = thread_->Start();
    // If the thread did not start, the failure is handled here instead of waiting for a result
    // message.
    if (!copyRunning_) CopyEnded(false);
}

void TdlgInstall::CopyEnded(bool Ok) {
    copyRunning_ = false;
    if (!Ok) {
        // A cancel the user asked for ends quietly; a failure is reported.
        const bool Cancelled = thread_ && thread_->Outcome().unpack.outcome == UnpackOutcome::Cancelled;
        if (!Cancelled) {
            std::string Detail;
            if (thread_) Detail = thread_->Outcome().unpack.failedName + ": " + thread_->Outcome().unpack.reason;
            ShowInstallProblem(Detail);
            // Only a failure sets the exit code; a cancelled copy leaves it at 0.
            exitCode_ = 1;
        }
        done(QDialog::Rejected);
        return;
    }
    copyDone_ = true;
    findChild<QLabel*>("lblFile")->setText(Formatted("ilDone"));
    // Filled whatever the last position was; with a Total of 0 the bar has not moved at all.
    findChild<QProgressBar*>("pbFile")->setValue(kProgressSteps);
    pages_[int(TInstallPage::Copy)]->Changed();
    // The end of the copy moves on by itself.
    next();
}

void TdlgInstall::ShowInstallProblem(const std::string& Detail) {
    std::string Text = texts_.Text("ilInstProblem");
    if (!Detail.empty()) Text += "\n\n" + Detail;
    if (setup_.Options.silent) {
        std::fprintf(stderr, "tarnwell: %s\n", Text.c_str());
        return;
    }
    ShowErrorBox(Text, texts_.Format("ilSetupCapt", {kProductTitle}));
}

void TdlgInstall::SilentStep() {
    const int Id = currentId();
    // The copy page is left by CopyEnded and the last page by PageChanged, so a tick there must
    // not press Next. Before that, a tick on an incomplete page does nothing and the next one
    // tries again.
    if (Id == int(TInstallPage::Copy) || Id == int(TInstallPage::Finish)) return;
    if (currentPage() && currentPage()->isComplete()) next();
}

void TdlgInstall::StoreChoices() {
    InstallChoices Choices;
    Choices.versionCheck = findChild<QCheckBox*>("cbNVCheck")->isChecked();
    Choices.languageFile = languageFile_;
    Choices.desktopLink = findChild<QCheckBox*>("cbDesktop")->isChecked();
    Choices.uninstallEntry = findChild<QCheckBox*>("cbUninstall")->isChecked();
    StoreInstallChoices(Choices);
}

void TdlgInstall::accept() {
    // Stored before the program is started, so its first start comes after the choices have been
    // written.
    StoreChoices();
    auto* Run = findChild<QCheckBox*>("cbRun");
    if (!setup_.Options.silent && !setup_.Options.doNotRun && Run->isChecked() && StartProgram) {
        InstallPlaces Places = setup_.Places;
        Places.installFolder = InstallFolder();
        StartProgram(Places.ProgramFile());
    }
    QWizard::accept();
}

void TdlgInstall::reject() {
    if (currentId() == int(TInstallPage::Finish) && copyDone_) {
        // Closing the last page is the end of a done install.
        accept();
        return;
    }
    // No question is asked once a failure has set the exit code, since the problem was already
    // shown.
    if (!setup_.Options.silent && exitCode_ != 1) {
        const std::string Question = texts_.Format("ilInstCancel", {"\n", "\n"});
        if (AskYesNo(Question, texts_.Format("ilSetupCapt", {kProductTitle})) != IDYES) return;
    }
    if (copyRunning_ && thread_) {
        // The worker stops between files and reports; the result closes the wizard.
        thread_->Terminate();
        return;
    }
    QWizard::reject();
}

}  // namespace tw
