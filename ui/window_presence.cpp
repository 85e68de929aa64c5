/*
 * Keeps one window per settings path by means of a name on the session bus. A new process first
 * calls AskRunningWindow; if no window replies, it opens its own and holds the name through
 * WindowPresence. Both sides derive the name from the path, so they must be given the same
 * spelling of it.
 */
#include "ui/window_presence.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>
#include <cstdint>

#include "ui/main_window.h"

namespace {

const char* const kPath = "/Window";
const char* const kInterface = "org.morlane.Keldra.Window";
// The holder answers at once; a window that hangs must not hold up the start.
constexpr int kCallTimeoutMs = 5000;

// Qt shares bus connections by name, so the counter keeps each use apart and disconnecting one
// leaves the others alone.
QString ConnectionName(const char* role) {
    static std::atomic<int> count{0};
    return QStringLiteral("keldra-window-%1-%2").arg(QLatin1String(role)).arg(++count);
}

// FNV-1a: names of the same path are equal; different paths rarely clash,
// and a clash only brings the other window forward.
uint64_t PathHash(const std::string& path) {
    uint64_t hash = 14695981039346656037ull;
    // Read as unsigned, bytes above 127 are not sign-extended, which would change the hash.
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

QString WindowBusNameFor(const std::string& settingsPath) {
    // The hash is padded to 16 hex digits; the "w" is there because a part of a bus name may not
    // begin with a digit.
    return QStringLiteral("org.morlane.Keldra.w%1").arg(PathHash(settingsPath), 16, 16, QLatin1Char('0'));
}

bool AskRunningWindow(const std::string& busAddress, const std::string& settingsPath, int logOfJob) {
    if (busAddress.empty()) return false;
    const QString connection = ConnectionName("ask");
    bool taken = false;
    {
        // The inner block lets go of this object before the connection is closed by name below.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), connection);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(WindowBusNameFor(settingsPath), QLatin1String(kPath),
                                                               QLatin1String(kInterface), QStringLiteral("Show"));
            call << logOfJob;
            // No holder, an error reply and a timeout all count as not taken, and the caller then
            // opens its own window.
            taken = bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return taken;
}

WindowPresence::WindowPresence(const std::string& busAddress, const std::string& settingsPath, MainWindow& window)
    : name_(WindowBusNameFor(settingsPath)), window_(window) {
    if (busAddress.empty()) return;
    auto bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(busAddress), ConnectionName("held")));
    // If the name cannot be had, bus_ stays null: the window works without being reachable, and
    // the destructor has nothing to undo.
    if (!bus->isConnected() || !bus->registerService(name_)) {
        QDBusConnection::disconnectFromBus(bus->name());
        return;
    }
    bus->registerObject(QLatin1String(kPath), this, QDBusConnection::ExportScriptableSlots);
    bus_ = std::move(bus);
}

WindowPresence::~WindowPresence() {
    if (!bus_) return;
    bus_->unregisterObject(QLatin1String(kPath));
    bus_->unregisterService(name_);
    // The name is copied first, because bus_ must be gone before the connection is closed.
    const QString connection = bus_->name();
    bus_.reset();
    QDBusConnection::disconnectFromBus(connection);
}

void WindowPresence::Show(int logOfJob) {
    if (logOfJob > 0) window_.ShowLogOfJob(logOfJob);
    if (window_.isMinimized()) window_.showNormal();
    window_.show();
    window_.raise();
    window_.activateWindow();
}
