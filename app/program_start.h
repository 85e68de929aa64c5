// The start-up shared by the window and the headless run.
#pragma once

class SettingsFile;

// Hands WriteLog to the window's `settings`, writes the start line, sets the
// per-user key path and records the executable's path under "Program". True
// to go on.
bool InitProgram(SettingsFile& settings);
