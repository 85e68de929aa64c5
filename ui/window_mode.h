// The window mode of the program.
#pragma once

#include <string>

class SettingsFile;

// Whether a window can be shown: a display (X11 or Wayland) or a platform
// chosen through QT_QPA_PLATFORM. Without one, building the application
// object would end the process.
bool DisplayAvailable();

// Builds the application object and the main window over `settings` and
// returns when the window closes. Message boxes are shown as Qt boxes while
// it runs. Without a display, says so on standard error and returns 1.
// With `logOfJob` (a job number), the window opens on that job's Log page.
int RunWindow(int argc, char** argv, SettingsFile& settings, const std::string& logOfJob = "");

// Before the mode is known: message boxes become Qt boxes (each with an
// application object of its own) when a display is available, and stay on
// standard error otherwise. RemoveStartupMessageBoxes undoes it.
void InstallStartupMessageBoxes();
void RemoveStartupMessageBoxes();
