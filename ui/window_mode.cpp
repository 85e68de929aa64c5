/*
 * Runs the program with a window, or brings forward the window already open for the same settings.
 * RunWindow checks for a display, builds the application object, installs the message box and
 * run-as handlers, asks a running window to show itself, and otherwise opens its own. Both ways
 * out remove the handlers again while the application object still exists. Before that stage,
 * message boxes can be shown through a short-lived application object.
 */
#include "ui/window_mode.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "config/settings_file.h"
#include "platform/message_box.h"
#include "platform/program_paths.h"
#include "platform/session_bus.h"
#include "ui/dialog_helper.h"
#include "ui/main_window.h"
#include "ui/run_as_dialog.h"
#include "ui/window_presence.h"

bool DisplayAvailable() {
    return !platform::EnvironmentValue("DISPLAY").empty() ||
           !platform::EnvironmentValue("WAYLAND_DISPLAY").empty() ||
           !platform::EnvironmentValue("QT_QPA_PLATFORM").empty();
}

int RunWindow(int argc, char** argv, SettingsFile& settings, const std::string& logOfJob) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "Keldra: no display to open the window on (DISPLAY is not set)\n");
        return 1;
    }
    QApplication application(argc, argv);
    platform::SetMessageBoxHandler(ui::ShowQtMessageBox);
    InstallRunAsPrompt();
    int result = 0;
    const std::string bus = platform::SessionBusAddress();
    // An empty job text becomes 0 here, which WindowPresence::Show treats as no job to show.
    if (AskRunningWindow(bus, settings.SettingsPath(), std::atoi(logOfJob.c_str()))) {
        std::fprintf(stderr, "Keldra: the window is open already; it was brought forward\n");
        SettingsFile::SetRunAsPrompt({});
        platform::SetMessageBoxHandler({});
        return 0;
    }
    {
        // The inner block destroys the window before the handlers are removed and the application
        // ends. `presence` refers to `window`, so it must be declared after it, to be destroyed
        // first.
        MainWindow window(settings);
        WindowPresence presence(bus, settings.SettingsPath(), window);
        ui::SetMessageBoxOwner(&window);
        window.show();
        if (!logOfJob.empty()) window.ShowLogOfJob(std::atoi(logOfJob.c_str()));
        // Once the window is up, so that the guide opens over it.
        QTimer::singleShot(0, &window, [&window] { window.OfferFirstRunGuide(); });
        result = application.exec();
        ui::SetMessageBoxOwner(nullptr);
    }
    SettingsFile::SetRunAsPrompt({});
    platform::SetMessageBoxHandler({});
    return result;
}

namespace {

platform::MessageAnswer ShowStartupMessageBox(const std::string& text, const std::string& caption,
                                              platform::MessageIcon icon,
                                              platform::MessageButtons buttons) {
    // Qt allows one application object at a time, so an existing one is used and a temporary one
    // is built just for this box otherwise.
    if (QApplication::instance()) return ui::ShowQtMessageBox(text, caption, icon, buttons);
    // QApplication keeps referring to argc and argv, so both must live at least as long as it
    // does.
    static int argc = 1;
    static char name[] = "keldra";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    return ui::ShowQtMessageBox(text, caption, icon, buttons);
}

}  // namespace

void InstallStartupMessageBoxes() {
    if (DisplayAvailable()) platform::SetMessageBoxHandler(ShowStartupMessageBox);
}

void RemoveStartupMessageBoxes() { platform::SetMessageBoxHandler({}); }
