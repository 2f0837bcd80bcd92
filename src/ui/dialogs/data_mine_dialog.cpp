// The data-mining window.
#include "ui/dialogs/data_mine_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/file_util.h"
#include "platform/paths.h"

namespace tw {

// Lets the user send the list of the selected projects' files to an external program, a text file
// or the clipboard. The constructor builds the controls from the table, spreads them over three
// tabs and connects them; the first show then loads the stored settings from the host. The tab
// index decides both whether Start is enabled and which way btnStartClick goes. The host supplies
// the selection, the file choosers, the error messages and the storage of settings.
TdlgDataMine::TdlgDataMine(TDataMineHost& Host, QWidget* Parent) : QDialog(Parent), host_(Host) {
    setWindowTitle("Data mining");
    BuildDialogControls(*this, kDataMineControls);
    // The controls go onto the pages of the tabs, in table order.
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tcTabs");
    // Rows with fewer than five names are filled up with null pointers, which the loop below
    // skips. The row number is the tab index that UpdateStartButton and btnStartClick test, so the
    // order must match kDataMineTabs.
    static constexpr const char* kPages[][5] = {
        {"lblNoTool"},
        {"lblTool", "edtDMToolFN", "btnBrowseTool", "cbTextOnlyExternal", "cbDeleteTemp"},
        {"rbToFile", "rbToClipboard", "cbTextOnlyFile"},
    };
    for (int P = 0; P < 3; ++P) {
        auto* Page = new QWidget(tabs_);
        auto* Layout = new QVBoxLayout(Page);
        for (const char* Name : kPages[P])
            if (Name)
                if (QWidget* W = findChild<QWidget*>(Name)) Layout->addWidget(W);
        Layout->addStretch();
        tabs_->addTab(Page, kDataMineTabs[P]);
    }
    // Relies on BuildDialogControls having given the dialog a QVBoxLayout. The tabs go to the top
    // and take the spare height.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, tabs_, 1);
    edtTool_ = findChild<QLineEdit*>("edtDMToolFN");
    cbTextOnlyExternal_ = findChild<QCheckBox*>("cbTextOnlyExternal");
    cbDeleteTemp_ = findChild<QCheckBox*>("cbDeleteTemp");
    cbTextOnlyFile_ = findChild<QCheckBox*>("cbTextOnlyFile");
    rbToFile_ = findChild<QRadioButton*>("rbToFile");
    btnStart_ = findChild<QPushButton*>("btnStart");
    btnStart_->setDefault(true);
    // Connected after the pages are added and the pointers are set: adding the first page changes
    // the current tab, and UpdateStartButton would then use a null btnStart_.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { UpdateStartButton(); });
    connect(edtTool_, &QLineEdit::textChanged, this, [this] { UpdateStartButton(); });
    connect(btnStart_, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(findChild<QPushButton*>("btnBrowseTool"), &QPushButton::clicked, this, [this] { btnBrowseToolClick(); });
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, [this] { reject(); });
}

void TdlgDataMine::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Settings are loaded on the first show only, so hiding and showing the window again keeps
    // what the user has entered.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TdlgDataMine::FormShow() {
    // The full set of flags is kept so that Flags can return the ones that have no check box here.
    stored_ = DataMineFlagsFromBits(host_.FilterSet());
    cbTextOnlyExternal_->setChecked(stored_.ExternalTextOnly);
    cbDeleteTemp_->setChecked(stored_.DeleteListAtExit);
    cbTextOnlyFile_->setChecked(stored_.FileTextOnly);
    edtTool_->setText(QString::fromStdString(host_.ToolCommand()));
    // The tool's page when it is there; it never is on this system.
    tabs_->setCurrentIndex(1);
    // Called directly because the signals come only on a change: an empty stored command leaves
    // the edit as it was and sends none.
    UpdateStartButton();
}

void TdlgDataMine::UpdateStartButton() {
    switch (tabs_->currentIndex()) {
        // A command of blanks counts as none.
        case 1: btnStart_->setEnabled(!edtTool_->text().trimmed().isEmpty()); break;
        case 2: btnStart_->setEnabled(true); break;
        default: btnStart_->setEnabled(false); break;
    }
}

// Starts from the loaded flags and overwrites the three that have check boxes, so saving does not
// lose the rest.
TDataMineFlags TdlgDataMine::Flags() const {
    TDataMineFlags F = stored_;  // the tool's own bits stay as stored
    F.ExternalTextOnly = cbTextOnlyExternal_->isChecked();
    F.DeleteListAtExit = cbDeleteTemp_->isChecked();
    F.FileTextOnly = cbTextOnlyFile_->isChecked();
    return F;
}

void TdlgDataMine::btnBrowseToolClick() {
    std::string Program = host_.ChooseProgram();
    if (Program.empty()) return;
    // A path with a space is quoted because the field holds a whole command line, where a space
    // also separates parameters: /opt/my tool becomes "/opt/my tool" with the quotes.
    if (Program.find(' ') != std::string::npos) Program = "\"" + Program + "\"";
    edtTool_->setText(QString::fromStdString(Program));
}

void TdlgDataMine::btnStartClick() {
    // The method is public and can be called without the button, so the conditions of
    // UpdateStartButton are enforced here as well.
    if (!btnStart_->isEnabled()) return;
    // The flags and the command are stored before any output is made, so they are kept even if the
    // user cancels the file chooser or writing fails.
    host_.SetFilterSet(DataMineBits(Flags()));
    const std::string Command = edtTool_->text().trimmed().toStdString();
    host_.SetToolCommand(Command);
    const std::vector<TQBClass*> Selection = host_.Selection();
    if (tabs_->currentIndex() == 2) {
        const std::string Text = FileListText(SelectionFileList(Selection, cbTextOnlyFile_->isChecked()));
        if (rbToFile_->isChecked()) {
            const std::string File = host_.ChooseTextFile();
            // Cancelling the chooser returns to the open window, as a failed write does; only
            // success reaches accept.
            if (File.empty()) return;
            if (!SaveBufToFile(File, Text.data(), std::int64_t(Text.size()))) {
                host_.ShowError("Cannot write " + File);
                return;
            }
        } else {
            QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
        }
        accept();
        return;
    }
    const std::string List =
        WriteListFile(DefaultDataFolder(), SelectionFileList(Selection, cbTextOnlyExternal_->isChecked()));
    // An empty name means that the list was not written; the window stays open and no program is
    // started.
    if (List.empty()) {
        host_.ShowError("Cannot write the list of files");
        return;
    }
    const TToolCommand C = SplitToolCommand(Command);
    // The tool gets the list's name in system form, while List itself is what goes to
    // DeleteAtExit. A failed start is reported and the steps below still run.
    if (!StartTool(C.Program, ToolArguments(C.Parameters, ToSystemPath(List))))
        host_.ShowError(kCannotLaunchText);
    // Deletion waits until the program ends, since the tool runs on its own and may still be
    // reading the list after this window closes.
    if (cbDeleteTemp_->isChecked()) host_.DeleteAtExit(List);
    accept();
}

}  // namespace tw
