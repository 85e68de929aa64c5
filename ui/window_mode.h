// The window mode of the program.
#pragma once

// Opens the main window and returns when it closes.
int RunWindow(int argc, char** argv);
