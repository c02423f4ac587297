#pragma once

// A notification area that speaks D-Bus, as today's desktops have it: a
// session bus of the test's own, with the test as its StatusNotifierWatcher
// and the one host that shows the items. The test then does what a host does
// on a click: it calls the item's Activate and ContextMenu, reads its menu
// over com.canonical.dbusmenu and sends the menu's click events.

#include "tests/e2e/desktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

// A dbus-daemon on a private socket, ending with the test.
class SessionBus
{
public:
    SessionBus() { endWithTest(m_daemon); }
    ~SessionBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(3000);
        }
    }

    // The services that the bus starts on demand (a host's settings store)
    // get the environment it was given.
    bool start(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!m_daemon.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_daemon.state() == QProcess::Running &&
               !m_daemon.canReadLine())
            QTest::qWait(20);
        m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // An item names its bus name, or only its object path on the caller's name.
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service,
                                                 const QDBusMessage &message)
    {
        const QString item = service.startsWith('/') ? message.service() + service : service;
        m_items << item;
        emit StatusNotifierItemRegistered(item);
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &) {}

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

// One entry of a dbusmenu layout.
struct MenuEntry
{
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;
};

inline const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuEntry childEntry;
        qvariant_cast<QDBusArgument>(child.variant()) >> childEntry;
        entry.children << childEntry;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

class StatusNotifierHost
{
public:
    ~StatusNotifierHost()
    {
        if (m_connection.isConnected())
            QDBusConnection::disconnectFromBus(m_connection.name());
    }

    // Takes the watcher's and a host's names on the bus.
    bool start()
    {
        if (!m_bus.start())
            return false;
        m_connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("host"));
        return m_connection.isConnected() &&
               m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                           QDBusConnection::ExportScriptableContents |
                                               QDBusConnection::ExportAllProperties) &&
               m_connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
               m_connection.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1")
                                                .arg(QCoreApplication::applicationPid()));
    }

    QString address() const { return m_bus.address(); }
    QStringList items() const { return m_watcher.items(); }
    // The bus name of the item last registered, without its object path.
    QString itemService() const
    {
        return m_watcher.items().isEmpty() ? QString()
                                           : m_watcher.items().last().section('/', 0, 0);
    }
    bool itemGone() const
    {
        const QString service = itemService();
        return service.isEmpty() || !m_connection.interface()->isServiceRegistered(service);
    }

    // A call that is answered, or an error reply after timeoutMs; the test's
    // event loop runs meanwhile.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments, int timeoutMs = 5000)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(itemService(), path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_connection.asyncCall(message, timeoutMs);
        QDeadlineTimer deadline(timeoutMs + 1000);
        while (!pending.isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        pending.waitForFinished();
        return pending.reply();
    }
    QDBusMessage itemCall(const QString &method, const QVariantList &arguments = {})
    {
        return call(QStringLiteral("/StatusNotifierItem"),
                    QStringLiteral("org.kde.StatusNotifierItem"), method, arguments);
    }
    // Activate or ContextMenu, as a host calls them on a click over the icon.
    QDBusMessage click(const QString &method) { return itemCall(method, {100, 740}); }

    QVariant itemProperty(const QString &name)
    {
        const QDBusMessage reply =
            call(QStringLiteral("/StatusNotifierItem"),
                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.kde.StatusNotifierItem"), name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }
    QString menuPath()
    {
        return qvariant_cast<QDBusObjectPath>(itemProperty(QStringLiteral("Menu"))).path();
    }

    // The whole menu as the host reads it to draw it.
    bool layout(MenuEntry &root)
    {
        const QDBusMessage reply = call(menuPath(), QStringLiteral("com.canonical.dbusmenu"),
                                        QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return false;
        qvariant_cast<QDBusArgument>(reply.arguments().at(1)) >> root;
        return true;
    }
    // The id of the item with that label; 0 when there is none.
    int itemId(const QString &label)
    {
        MenuEntry root;
        if (!layout(root))
            return 0;
        for (const MenuEntry &entry : root.children) {
            if (entry.properties.value(QStringLiteral("label")).toString() == label)
                return entry.id;
        }
        return 0;
    }
    // A click on the item as the host has drawn it: opened, clicked, closed.
    QDBusMessage clickItem(const QString &label)
    {
        const int id = itemId(label);
        const QString path = menuPath();
        const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
        const uint now = uint(QDateTime::currentSecsSinceEpoch());
        call(path, dbusmenu, QStringLiteral("AboutToShow"), {0});
        call(path, dbusmenu, QStringLiteral("Event"),
             {0, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(0)), now});
        const QDBusMessage reply =
            call(path, dbusmenu, QStringLiteral("Event"),
                 {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), now});
        call(path, dbusmenu, QStringLiteral("Event"),
             {0, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), now});
        return id ? reply : QDBusMessage();
    }

private:
    SessionBus m_bus;
    QDBusConnection m_connection{QString()};
    StatusNotifierWatcher m_watcher;
};
