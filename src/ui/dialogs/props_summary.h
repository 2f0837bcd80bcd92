// TdlgProjectSummary, "Properties Summary": the settings of one project as a readable text whose
// links open the project's properties at the page the linked words describe. The text is the
// project's own summary (the user's texts escaped); after a link the summary is built again, so
// a changed setting shows at once.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace tw {

class TDClass;

class TdlgProjectSummary : public QDialog {
    Q_OBJECT
public:
    // Project may be null (a folder is selected): the dialog is empty and Copy does nothing.
    explicit TdlgProjectSummary(TDClass* Project, QWidget* Parent = nullptr);

    // Opens the properties of the project at a page (the anchor word of a link); the opener
    // sets it (the main window's Properties command at a page).
    std::function<void(TDClass& Project, int Page)> OpenPropertiesAt;

    void Rebuild();
    void CopyToClipboard();
    void LinkActivated(const QString& Word);
    QLabel* Summary() const { return summary_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TDClass* project_;
    QLabel* summary_ = nullptr;
};

}  // namespace tw
