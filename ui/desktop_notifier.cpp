#include "ui/desktop_notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
const char* const kConnectionName = "keldra-notice";
// The key of the action that a click on the notice itself chooses, and of
// the same action as a button (a click on the notice shows none).
const char* const kDefaultAction = "default";
const char* const kButtonAction = "open";
// The service answers at once; a bus that hangs must not hold up the run.
constexpr int kCallTimeoutMs = 5000;

// Ends the wait when the service reports on our notice.
class NoticeWatch : public QObject {
    Q_OBJECT

public:
    NoticeWatch(QEventLoop& loop, const std::function<void()>& onAction) : loop_(loop), onAction_(onAction) {}
    uint id = 0;

public slots:
    void ActionInvoked(uint noticeId, const QString& action) {
        if (noticeId != id) return;
        if ((action == QLatin1String(kDefaultAction) || action == QLatin1String(kButtonAction)) && onAction_)
            onAction_();
        loop_.quit();
    }
    void NotificationClosed(uint noticeId, uint) {
        if (noticeId == id) loop_.quit();
    }

private:
    QEventLoop& loop_;
    const std::function<void()>& onAction_;
};

// Qt DBus delivers signals through the core application's event loop.
std::unique_ptr<QCoreApplication> CoreApplicationIfNone() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "keldra";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

bool Send(QDBusConnection& bus, const DesktopNotice& notice, uint& id, std::string& why) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QStringList actions;
    if (!notice.actionLabel.empty()) {
        const QString label = QString::fromStdString(notice.actionLabel);
        actions << QLatin1String(kDefaultAction) << label << QLatin1String(kButtonAction) << label;
    }
    QVariantMap hints;
    // Desktops that keep notices after their sender is gone open the program
    // through its menu entry.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("keldra"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.urgent ? 2 : 1));
    // A service that shows markup reads the body as markup: a file name
    // holding '<' or '&' must stay text there.
    QString body = QString::fromStdString(notice.body);
    const QDBusReply<QStringList> capabilities = bus.call(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")), QDBus::Block,
        kCallTimeoutMs);
    if (capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();
    call << QStringLiteral("Keldra") << uint(0) << QStringLiteral("keldra")
         << QString::fromStdString(notice.summary) << body << actions << hints
         << int(-1);
    const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        why = "the notification service did not take it (" + reply.error().message().toStdString() + ")";
        return false;
    }
    id = reply.value();
    return true;
}

}  // namespace

bool ShowDesktopNotice(const std::string& busAddress, const DesktopNotice& notice, std::chrono::seconds wait,
                       const std::function<void()>& onAction, std::string& why) {
    if (busAddress.empty()) {
        why = "there is no session bus";
        return false;
    }
    const std::unique_ptr<QCoreApplication> application = CoreApplicationIfNone();
    bool sent = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), kConnectionName);
        if (!bus.isConnected()) {
            why = "cannot reach the session bus (" + bus.lastError().message().toStdString() + ")";
        } else {
            QEventLoop loop;
            NoticeWatch watch(loop, onAction);
            // Connected before the call, so that no answer comes before we listen.
            const bool waiting = !notice.actionLabel.empty() && wait.count() > 0 &&
                                 bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), &watch,
                                             SLOT(ActionInvoked(uint, QString))) &&
                                 bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                                             &watch, SLOT(NotificationClosed(uint, uint)));
            sent = Send(bus, notice, watch.id, why);
            if (sent && waiting) {
                QTimer::singleShot(std::chrono::milliseconds(wait), &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
    }
    QDBusConnection::disconnectFromBus(kConnectionName);
    return sent;
}

#include "desktop_notifier.moc"
