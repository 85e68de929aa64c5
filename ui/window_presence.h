// One window per settings file on a desktop. The first window holds a name
// on the session bus made from its settings file's path; a later start (a
// second click in the menu, a notice's "Open log") asks that window to come
// forward, on a job's Log page when asked, and ends: two windows would each
// save their own copy of the jobs over the other's. Without a session bus
// every start opens its own window, as before. User-interface thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class MainWindow;
class QDBusConnection;

// Asks the window of `settingsPath` on the bus at `busAddress` (empty: no
// bus) to come forward, on the Log page of job `logOfJob` unless it is 0.
// True once such a window has taken it.
bool AskRunningWindow(const std::string& busAddress, const std::string& settingsPath, int logOfJob);

// Holds the name of `window`'s settings for as long as it lives, so that
// later starts reach the window; it must not outlive the window. Two starts
// at once: the one that finds the name taken holds nothing and keeps its
// own window.
class WindowPresence : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.morlane.Keldra.Window")

public:
    WindowPresence(const std::string& busAddress, const std::string& settingsPath, MainWindow& window);
    ~WindowPresence() override;

    bool Held() const { return bus_ != nullptr; }

public slots:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Show(int logOfJob);

private:
    const QString name_;
    MainWindow& window_;
    std::unique_ptr<QDBusConnection> bus_;
};

// The bus name for a settings file: the same path, the same name.
QString WindowBusNameFor(const std::string& settingsPath);
