// Automation over the program shell: what the session-bus service and the name tables' hooks do
// in the running program, and the service's start with the window.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "ui/automation/dbus_service.h"

namespace tw {

class TProgramShell;

// The host the service calls: every command goes through the shell's project command layer.
TAutomationHost ShellAutomationHost(TProgramShell& Shell);
// Sets the name tables' hooks (DispatchHooks) to the shell's; ClearDispatchHooks undoes it.
void InstallShellDispatchHooks(TProgramShell& Shell);
void ClearDispatchHooks();

// Keeps a row in "Deleted.sqlite" of the data folder for each project the Delete command
// removes (the store opens on the first deletion).
void KeepDeletedProjects(TProgramShell& Shell);

// Sends the program's events through Service while it lives: saved files (OnNewFile), ended
// runs (OnDownloadComplete), projects added to the tree (OnNewProject), redirected starting
// URLs (OnProjectURLMoved) and reply headers (OnHeaderReceived), each in the order it happens;
// projects whose settings changed (OnProjectSettingsChanged), finished exports
// (OnExportComplete); downloaded pages pass the clients' page filters before their parse.
void ConnectAutomationEvents(TProgramShell& Shell, TAutomationService& Service);

// Makes the service over Shell and registers it on the user's session bus; null with Error set
// when the bus is not a local one or the name is taken (the program runs on without it).
// A program the bus started ends when its last client leaves unless WindowShown answers true.
std::unique_ptr<TAutomationService> StartAutomation(TProgramShell& Shell, QString& Error,
                                                    std::function<bool()> WindowShown = {});

}  // namespace tw
