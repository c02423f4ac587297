/*
 * A small XSMP session manager that runs in the test's Qt event loop. start() sets up the SM
 * library once per process and listens, with a notifier per listening socket that accepts
 * connections. watch() gives each accepted connection its own notifier, which feeds
 * IceProcessMessages. The library's callbacks are static and reach the manager through s_current,
 * so client events go to the most recently started instance. A registering client gets an ID and
 * is asked at once for a local save; saveYourself() and die() act on that one client.
 */
#pragma once

// A session manager of the X Session Management Protocol, as a desktop
// session runs one: it takes a client, asks it to save its state, with or
// without the end of the session, and tells it to die. Just enough of one for
// the tests; it runs in the test's event loop.

#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

class SessionManager : public QObject
{
public:
    ~SessionManager() override
    {
        // Each Connection owns its notifier, so clearing the list deletes those notifiers before
        // the listeners are freed.
        m_connections.clear();
        if (m_listeners)
            IceFreeListenObjs(m_listenerCount, m_listeners);
        // Only cleared when it points here, so a newer manager keeps receiving callbacks;
        // callbacks that find it null do nothing.
        if (s_current == this)
            s_current = nullptr;
        std::free(m_clientId);
    }

    bool start()
    {
        char error[256] = {};
        // The defaults print and end the process when a client goes away, as
        // a write to its closed connection would.
        ::signal(SIGPIPE, SIG_IGN);
        IceSetIOErrorHandler([](IceConn) {});
        IceSetErrorHandler([](IceConn, Bool, int, unsigned long, int, int, IcePointer) {});
        SmsSetErrorHandler([](SmsConn, Bool, int, unsigned long, int, int, SmPointer) {});
        // SmsInitialize registers newClient for the whole process, so the static flag makes a
        // later start() skip it and reuse those callbacks through s_current.
        static bool initialised = false;
        if (!initialised && !SmsInitialize("blinds-panel tests", "1", newClient, nullptr,
                                           acceptHost, sizeof error, error))
            return false;
        initialised = true;
        // Set before listening, so that the first client's callbacks already reach this instance.
        s_current = this;
        if (!IceListenForConnections(&m_listenerCount, &m_listeners, sizeof error, error))
            return false;
        for (int i = 0; i < m_listenerCount; ++i) {
            IceListenObj listener = m_listeners[i];
            // acceptHost returns True for every host.
            IceSetHostBasedAuthProc(listener, acceptHost);
            auto *notifier = new QSocketNotifier(IceGetListenConnectionNumber(listener),
                                                 QSocketNotifier::Read, this);
            // The listener is captured by value from m_listeners, which stays allocated until the
            // destructor frees it.
            connect(notifier, &QSocketNotifier::activated, this, [this, listener] {
                IceAcceptStatus status;
                if (IceConn connection = IceAcceptConnection(listener, &status))
                    watch(connection);
            });
        }
        // The composed list is the library's own string; it is copied into m_address and freed
        // here.
        char *address = IceComposeNetworkIdList(m_listenerCount, m_listeners);
        m_address = QString::fromLocal8Bit(address);
        std::free(address);
        return true;
    }

    // The value of SESSION_MANAGER for a client.
    QString address() const { return m_address; }
    bool hasClient() const { return m_client != nullptr; }
    int savesDone() const { return m_savesDone; }

    // Asks the client to save; with shutdown, the session is ending.
    void saveYourself(bool shutdown)
    {
        // Remembered so that save_yourself_done knows whether to answer with SaveComplete or leave
        // the client waiting for die().
        m_shutdown = shutdown;
        // Needs a registered client: check hasClient() first.
        SmsSaveYourself(m_client, SmSaveBoth, shutdown, SmInteractStyleNone, False);
    }
    void die() { SmsDie(m_client); }

private:
    struct Connection
    {
        IceConn ice;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    void watch(IceConn ice)
    {
        auto connection = std::make_shared<Connection>();
        connection->ice = ice;
        // The notifier has no parent; the Connection's unique_ptr is its only owner.
        connection->notifier =
            std::make_unique<QSocketNotifier>(IceConnectionNumber(ice), QSocketNotifier::Read);
        connect(connection->notifier.get(), &QSocketNotifier::activated, this,
                [this, raw = connection.get()] {
                    const IceProcessMessagesStatus status =
                        IceProcessMessages(raw->ice, nullptr, nullptr);
                    if (status == IceProcessMessagesSuccess)
                        return;
                    // On any failure the notifier is disabled so the dead socket stops firing;
                    // only an I/O error closes the ICE connection here.
                    raw->notifier->setEnabled(false);
                    if (status == IceProcessMessagesIOError)
                        IceCloseConnection(raw->ice);
                    m_client = nullptr;
                });
        m_connections << connection;
    }

    static Bool acceptHost(char *) { return True; }

    static Status newClient(SmsConn connection, SmPointer, unsigned long *mask,
                            SmsCallbacks *callbacks, char **)
    {
        *callbacks = {};
        // Frees any earlier ID, generates a new one and makes this client the one that
        // saveYourself() and die() address.
        callbacks->register_client.callback = [](SmsConn c, SmPointer, char *) -> Status {
            if (!s_current)
                return 0;
            std::free(s_current->m_clientId);
            s_current->m_clientId = SmsGenerateClientID(c);
            s_current->m_client = c;
            SmsRegisterClientReply(c, s_current->m_clientId);
            // A new client saves its first state at once.
            SmsSaveYourself(c, SmSaveLocal, False, SmInteractStyleNone, False);
            return 1;
        };
        // Interaction and phase 2 are granted at once; nothing else is tracked.
        callbacks->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
        callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        callbacks->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool,
                                                       Bool) {};
        callbacks->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) {
            SmsSaveYourselfPhase2(c);
        };
        callbacks->save_yourself_done.callback = [](SmsConn c, SmPointer, Bool) {
            if (!s_current)
                return;
            ++s_current->m_savesDone;
            // A save that ends the session is followed by Die instead.
            if (!s_current->m_shutdown)
                SmsSaveComplete(c);
        };
        // Frees the reasons, cleans up the SmsConn and forgets the client if it is the current
        // one.
        callbacks->close_connection.callback = [](SmsConn c, SmPointer, int count, char **reasons) {
            SmFreeReasons(count, reasons);
            SmsCleanUp(c);
            if (s_current && s_current->m_client == c)
                s_current->m_client = nullptr;
        };
        // Properties are discarded; get_properties answers with an empty list.
        callbacks->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp **props) {
            for (int i = 0; i < count; ++i)
                SmFreeProperty(props[i]);
            std::free(props);
        };
        callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char **names) {
            for (int i = 0; i < count; ++i)
                std::free(names[i]);
            std::free(names);
        };
        callbacks->get_properties.callback = [](SmsConn c, SmPointer) {
            SmsReturnProperties(c, 0, nullptr);
        };
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask |
                SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        Q_UNUSED(connection);
        return 1;
    }

    // The instance the static callbacks act on; null when none is running.
    static inline SessionManager *s_current = nullptr;
    int m_listenerCount = 0;
    IceListenObj *m_listeners = nullptr;
    QString m_address;
    QList<std::shared_ptr<Connection>> m_connections;
    SmsConn m_client = nullptr;
    char *m_clientId = nullptr;
    // Includes the save asked for at registration: after registering and one saveYourself(false),
    // it reaches 2 once the client has finished both saves.
    int m_savesDone = 0;
    bool m_shutdown = false;
};
