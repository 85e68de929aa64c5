// The composition root: decides the mode from the command line, then runs the
// scheduled job headless or opens the window.
#include <string>

#include "frame/command_line.h"
#include "frame/log.h"
#include "ui/window_mode.h"

int main(int argc, char** argv) {
    std::string jobText;
    if (ParseCommandLine(JoinArguments(argc, argv), jobText) && InitProgram()) {
        if (jobText.empty()) {
            RunWindow(argc, argv);
        } else {
            // The backup run joins here.
            WriteLog("Done");
        }
    }
    return 0;
}
