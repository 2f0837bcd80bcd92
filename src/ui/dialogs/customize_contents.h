// TdlgCustomizeContents ("Customize Contents file"): edits the three user templates of the
// export's contents page (header, entry, footer). OK stores the memos' texts as the user
// templates; Reset shows the defaults again without storing them.
#pragma once

#include <QDialog>
#include <string>

#include "tools/contents_page.h"
#include "ui/dialogs/dialog_table.h"

class QPlainTextEdit;

namespace tw {

inline constexpr TDialogControl kCustomizeContentsControls[] = {
    {"lblHeader", TControlKind::Label, "Contents file &header:", ""},
    {"meHeader", TControlKind::Memo, "", ""},
    {"lblBody", TControlKind::Label, "Contents file &entry:", ""},
    {"meBody", TControlKind::Memo, "", ""},
    {"lblEnding", TControlKind::Label, "Contents file &footer:", ""},
    {"meEnding", TControlKind::Memo, "", ""},
    {"lblHint", TControlKind::Label,
     "Hint: Use %URL% macro to substitute with the path to the exported site, %Caption% - with the "
     "Project name, as it appears in the Projects tree. Other macros: %Description%, "
     "%DownloadStart%, %DownloadEnd%, %OriginalURL%, %Folder%.",
     ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
    {"Button1", TControlKind::Button, "&Reset", ""},
};

// A memo's text as a template: each line followed by CR LF (a last line break adds no line).
std::string MemoTextToTemplate(const QString& Text);
// A template as a memo's text.
QString TemplateToMemoText(const std::string& Template);

class TdlgCustomizeContents : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCustomizeContents(QWidget* Parent = nullptr);

    void FormCreate();
    void btnOKClick();
    void Button1Click();

private:
    void Show(const TContentsTemplates& T);
    QPlainTextEdit *meHeader_ = nullptr, *meBody_ = nullptr, *meEnding_ = nullptr;
};

}  // namespace tw
