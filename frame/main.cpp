// The composition root: decides the mode from the command line, then runs the
// scheduled job headless or opens the window.
#include <string>

#include "config/settings_file.h"
#include "frame/command_line.h"
#include "frame/log.h"
#include "ui/window_mode.h"

int main(int argc, char** argv) {
    // The window's settings object lives for the whole process.
    SettingsFile settings;
    std::string jobText;
    if (ParseCommandLine(JoinArguments(argc, argv), jobText) && InitProgram(settings)) {
        if (jobText.empty()) {
            RunWindow(argc, argv);
        } else {
            // The backup run joins here.
            WriteLog("Done");
        }
    }
    return 0;
}
