// The macro helpers of the project dialog's URL Macros page: the two small dialogs that build a
// numeric range (TdlgCustNum) and a sequence of date macros (TdlgCustDate), and the preview of
// an expansion fitted into a label (ShowMacroSample).
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QMenu;

namespace tw {

class TStringList;

// The expansions of a macro text for a preview: the URL macro language over the current date,
// without the project's lists, at most kMacroPreviewResults entries (a preview never shows more
// than the first and the last few).
inline constexpr std::size_t kMacroPreviewResults = 100000;
void ExpandMacroPreview(const QString& Text, TStringList& Results);

// The text that shows List in Width pixels of Metrics: the list's comma text when it fits,
// otherwise as many first and last entries as fit around " ... " (" ... " alone when nothing
// does).
QString MacroSampleText(const TStringList& List, const QFontMetrics& Metrics, int Width);
// Shows MacroSampleText in Label, fitted to the label's width in its font.
void ShowMacroSample(const TStringList& List, QLabel& Label);

// The range macro of the numeric dialog: "{:" From ".." To "}" with "|" Step unless Step is 1;
// with LeadZero the From value padded with "0" to the length of the To text. A field that is
// no number (or the number -999999999) gives the message naming it and Valid false.
QString CustomNumberMacro(const QString& From, const QString& To, const QString& Step, bool LeadZero,
                          bool* Valid = nullptr);

// "Insert numberic macro": From, To, Step and leading zeros give the macro in edtSample
// (editable) and its preview in lblSample; Insert accepts, and the caller inserts edtSample's
// text as it stands.
class TdlgCustNum : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCustNum(QWidget* Parent = nullptr);
    QString Sample() const;
    // Recomputes the macro and its preview (every change of the inputs does).
    void Recompute();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    QLineEdit *edtFrom_, *edtTo_, *edtStep_, *edtSample_;
    QCheckBox* cbLeadZero_;
    QLabel* lblSample_;
};

// "Date macro": the menu of date and time macros inserts the chosen one at the caret of
// edtSample; every change of edtSample shows its expansion in lblSample.
class TdlgCustDate : public QDialog {
    Q_OBJECT
public:
    explicit TdlgCustDate(QWidget* Parent = nullptr);
    QString Sample() const;
    QMenu* MacroMenu() const { return pmMacro_; }
    // Inserts the part of Caption up to its first "}" at the caret (nothing without one).
    void InsertMacroFromCaption(const QString& Caption);

private:
    QLineEdit* edtSample_;
    QLabel* lblSample_;
    QMenu* pmMacro_;
};

}  // namespace tw
