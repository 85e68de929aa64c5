// A notification service for tests: owns org.freedesktop.Notifications on
// the session bus of its environment, appends every notice it receives to
// the file named by its argument, and closes each notice at once, as a
// service does when a notice expires; with a second argument "click" it
// chooses each notice's "open" action instead, as a person would, and with
// "markup" it says it shows markup in bodies. It creates
// "<file>.ready" once it owns the name, so a test knows when to start.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <string>
#include <QVariantMap>

#include <cstdio>
#include <cstring>

namespace {

const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";

// Control characters would let a text add records: the file is a test's.
QString OneLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    return text;
}

}  // namespace

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationService(const QString& record, bool click, bool markup)
        : record_(record), click_(click), markup_(markup) {}

public slots:
    uint Notify(const QString& appName, uint, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        const uint id = ++lastId_;
        QFile file(record_);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QStringList lines;
            lines << QStringLiteral("app=") + OneLine(appName) << QStringLiteral("icon=") + OneLine(appIcon)
                  << QStringLiteral("summary=") + OneLine(summary) << QStringLiteral("body=") + OneLine(body)
                  << QStringLiteral("actions=") + OneLine(actions.join(QLatin1Char('|')))
                  << QStringLiteral("desktop-entry=") + hints.value(QStringLiteral("desktop-entry")).toString()
                  << QStringLiteral("urgency=") + QString::number(hints.value(QStringLiteral("urgency")).toInt())
                  << QStringLiteral("timeout=") + QString::number(timeout) << QStringLiteral("--");
            file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        }
        // After the reply, as a real service's expiry or click comes after it.
        QTimer::singleShot(0, this, [this, id] {
            QDBusMessage answer;
            if (click_) {
                answer = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
                answer << id << QStringLiteral("open");
            } else {
                answer = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
                answer << id << uint(1);
            }
            QDBusConnection::sessionBus().send(answer);
        });
        return id;
    }
    QStringList GetCapabilities() {
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup_) capabilities << QStringLiteral("body-markup");
        return capabilities;
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("keldra-test-notifications");
    }

private:
    QString record_;
    bool click_;
    bool markup_;
    uint lastId_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string mode = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (argc == 3 && mode != "click" && mode != "markup")) {
        std::fprintf(stderr, "usage: notification_service RECORD-FILE [click|markup]\n");
        return 2;
    }
    NotificationService service(QString::fromLocal8Bit(argv[1]), mode == "click", mode == "markup");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QFile ready(QString::fromLocal8Bit(argv[1]) + QStringLiteral(".ready"));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    return application.exec();
}

#include "notification_service.moc"
