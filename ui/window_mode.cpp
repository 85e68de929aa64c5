#include "ui/window_mode.h"

// The main window is not built yet: window mode ends at once.
int RunWindow(int, char**) { return 0; }
