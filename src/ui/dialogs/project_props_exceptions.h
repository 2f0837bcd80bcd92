// TdlgLTExceptions: the keywords whose links the on-line link conversion treats otherwise, and
// the mode that says how (KeepLocal: links that contain a keyword are not made on-line,
// MakeOnline: they always are). The caller gives a copy of its list and mode and takes them
// back after OK.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "store/link_translation.h"

class QListWidget;
class QPushButton;
class QRadioButton;

namespace tw {

class TdlgLTExceptions : public QDialog {
    Q_OBJECT
public:
    explicit TdlgLTExceptions(QWidget* Parent = nullptr);

    std::vector<std::string> Keywords;
    TLinkExceptionMode Mode = TLinkExceptionMode::KeepLocal;
    // Asks for a new keyword; answers false when the user cancels (tests replace it).
    std::function<bool(QString& Keyword)> AskKeyword;

    QListWidget* List() const { return list_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void UpdateButtons();
    void btnOKClick();

    QRadioButton *rbNoOnline_ = nullptr, *rbDoOnline_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton *btnAdd_ = nullptr, *btnRename_ = nullptr, *btnDelete_ = nullptr;
};

}  // namespace tw
