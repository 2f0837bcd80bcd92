// TdlgPDescr ("Project Description"): the small rich-text editor of project and folder
// descriptions. Descriptions are kept as RTF (ui/shell/descr_rtf); the editor shows them in a
// QTextEdit with a toolbar for font, size, bold, italic, underline, alignment and bullets, the
// caret position and a modified mark. Closing with changes asks whether to save them.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "ui/shell/descr_rtf.h"

class QAction;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QTextCharFormat;
class QTextDocument;
class QTextEdit;

namespace tw {

// The document model into a text document and back.
void ShowRtfDocument(const TRtfDocument& Doc, QTextDocument& Text);
TRtfDocument RtfDocumentOf(const QTextDocument& Text);

class TdlgPDescr : public QDialog {
    Q_OBJECT
public:
    explicit TdlgPDescr(QWidget* Parent = nullptr);

    // Loads a stored description (RTF or plain text); a description that cannot be read is
    // reported in Error and the editor starts empty. The modified flag is cleared.
    bool LoadDescription(const std::string& Stored, std::string& Error);
    // The editor's text as RTF.
    std::string Description() const;
    // The caller's protocol: load, show modally, store on OK. Answers whether it stored.
    static bool Edit(QWidget* Parent, std::string& Stored);

    QTextEdit* Editor() const { return editor_; }
    QAction* Action(const char* Name) const;
    // Answers the save question with QMessageBox::Yes, No or Cancel (tests replace it).
    std::function<int()> AskSave;

    void FontSizeChanged(const QString& Text);
    void UpdateStatus();

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    void SelectionChange();
    void MergeFormat(const std::function<void(QTextCharFormat&)>& Change);
    bool MayClose();

    QTextEdit* editor_ = nullptr;
    QFontComboBox* fontName_ = nullptr;
    QLineEdit* fontSize_ = nullptr;
    QLabel* caret_ = nullptr;
    QLabel* modified_ = nullptr;
    bool updating_ = false;
    bool closingChecked_ = false;
};

}  // namespace tw
