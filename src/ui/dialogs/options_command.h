// The main window's Options command: asks for the Options password when one protects the
// dialog, then shows the Options dialog over the program shell's options and settings, with
// the local web server, the speed command and the saving of the settings as its hooks.
#pragma once

class QWidget;

namespace tw {

class TProgramShell;

// Answers whether the dialog closed with OK.
bool RunOptionsCommand(QWidget* Parent, TProgramShell& Shell, int StartPage, bool OpenAtSpeed);

}  // namespace tw
