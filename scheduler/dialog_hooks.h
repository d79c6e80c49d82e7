#pragma once
// Where the dialogs of the other subsystems meet the main window.

#include "scheduler/app.h"
#include "scheduler/zellomat_window.h"

namespace zel {

// Sets the main window's dialogs: the new and detailed reservation forms, the operations menu
// and the settings menu. A button whose dialog is not set here stays disabled.
void InstallDialogs(MainWindow& window, App& app);

}  // namespace zel
