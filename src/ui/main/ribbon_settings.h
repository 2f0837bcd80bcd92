// The quick settings of the main window: the most used program options as combo boxes and
// on/off buttons on the ribbon, each change stored at once through UpdateOptions and put into
// effect with ApplyOptions. The rules that turn typed text into option values are plain
// functions, tested without widgets.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/dialogs/dialog_table.h"

class QComboBox;

namespace tw {

// "Number of connections:": a number in 1..500; anything else is 10.
std::int32_t QuickConnections(std::string_view Text);
// "Timeout (seconds):": seconds (not a number: 300) as milliseconds, at least 5 seconds.
std::int32_t QuickTimeOutMs(std::string_view Text);
inline constexpr std::int32_t kMinQuickTimeOutMs = 5000;
// "Number of retries:": a number; not a number or negative: 1000000 (no limit).
std::int32_t QuickRetries(std::string_view Text);
// The retries as the combo shows them: a negative value shows as 1000000.
std::int32_t ShownRetries(std::int32_t Retries);

inline constexpr TDialogControl kQuickSettingsControls[] = {
    {"tbSIConns", TControlKind::Combo, "Number of &connections:", "1\n2\n3\n5\n10\n15\n20"},
    {"tbSITimeout", TControlKind::Combo, "T&imeout (seconds):", "30\n60\n150\n300\n6000"},
    {"tbSIRetries", TControlKind::Combo, "Number of &retries:", "2\n5\n10\n100\n1000000"},
    {"tbSIDelay", TControlKind::Combo, "De&lay between downloads:", "0\n1\n2\n5\n10\n2-5\n2-10\n5-20"},
    {"tbSIUAgent", TControlKind::Combo, "Identif&y as:", ""},
    {"tbSICookies", TControlKind::Check, "Use the shared coo&kies", ""},
    {"tbIOGZIP", TControlKind::Check, "Increase speed using &GZIP encoding", ""},
    {"tbIONTLM", TControlKind::Check, "Use alternative co&nnection method", ""},
    {"tbIOPASV", TControlKind::Check, "&PASV mode for FTP downloads", ""},
};

class TQuickSettingsBar : public QWidget {
    Q_OBJECT
public:
    explicit TQuickSettingsBar(QWidget* Parent = nullptr);
    // The boxes lose their focus while they are deleted: their signals no longer reach the bar.
    ~TQuickSettingsBar() override;
    // Shows the current options; a change made while filling counts as none.
    void UpdateQuickSettings();

private:
    void Changed(const char* Name, const QString& Text);
    void Toggled(const char* Name, bool On);
    bool filling_ = false;
};

}  // namespace tw
