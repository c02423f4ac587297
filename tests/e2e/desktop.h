#pragma once

// A headless desktop for end-to-end tests: an X server with a notification
// area, with or without a window manager, driven by xdotool as a user's
// mouse and keyboard.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

// Ends with the test that started it, also when the test crashes: a process
// left behind would hold its display for good.
inline void endWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

class Desktop
{
public:
    Desktop()
    {
        for (QProcess *p : {&m_xvfb, &m_windowManager, &m_trayer})
            endWithTest(*p);
    }
    ~Desktop() { stop(); }

    // With windowManager, openbox runs with its stock configuration: its
    // title bar and keys (Alt+F4 closes) are what its users have. Without
    // xembedTray the notification area is left to a StatusNotifierItem host
    // on the session bus.
    bool start(bool windowManager, bool xembedTray = true)
    {
        // Xvfb picks a free display itself and names it once it listens:
        // test runs beside each other never meet on one display. -noreset:
        // the server would otherwise reset, and refuse connections for a
        // moment, whenever its last client hangs up.
        m_xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24",
                                              "-nolisten", "tcp", "-noreset"});
        if (!m_xvfb.waitForStarted(5000))
            return false;
        QDeadlineTimer listening(10000);
        while (!listening.hasExpired() && m_xvfb.state() == QProcess::Running &&
               !m_xvfb.canReadLine())
            QTest::qWait(20);
        if (m_xvfb.canReadLine())
            m_display = ':' + QString::fromLatin1(m_xvfb.readLine().trimmed());
        if (m_display.isEmpty())
            return false;
        if (windowManager) {
            m_windowManager.setProcessEnvironment(environment());
            m_windowManager.start(QStringLiteral("openbox"), {});
            if (!m_windowManager.waitForStarted(5000))
                return false;
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && !run("wmctrl", {"-m"}).ok)
                QTest::qWait(50);
            if (deadline.hasExpired())
                return false;
        }
        if (!xembedTray)
            return true;
        m_trayer.setProcessEnvironment(environment());
        m_trayer.start(QStringLiteral("trayer"),
                       {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                        "64", "--heighttype", "pixel", "--height", "24"});
        if (!m_trayer.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && xdotool({"search", "--classname", "trayer"}).isEmpty())
            QTest::qWait(50);
        return !deadline.hasExpired();
    }

    void stop()
    {
        for (QProcess *p : {&m_trayer, &m_windowManager, &m_xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    QString display() const { return m_display; }
    bool hasWindowManager() const { return m_windowManager.state() == QProcess::Running; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Not the session of whoever runs the tests: neither its session
        // manager nor its bus, where a StatusNotifierItem host would take the
        // tray away from trayer. A bus that is not there, rather than none,
        // keeps the D-Bus library from starting one of its own for the
        // display; a test that wants a host gives the address of its own.
        env.remove(QStringLiteral("SESSION_MANAGER"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_runtime.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // No configuration of the machine's user: openbox takes its stock one.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_runtime.filePath(QStringLiteral("cache")));
        return env;
    }

    struct Output
    {
        bool ok = false;
        QString text;
    };
    // A command of the X tools (xdotool, wmctrl, xprop, xwininfo) on this display.
    Output run(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        if (!p.waitForFinished(10000))
            return {};
        return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed()};
    }

    QString xdotool(const QStringList &arguments) const
    {
        return run(QStringLiteral("xdotool"), arguments).text;
    }

    QStringList windowsOf(qint64 pid, bool onlyVisible = true) const
    {
        QStringList args{"search"};
        if (onlyVisible)
            args << "--onlyvisible";
        args << "--pid" << QString::number(pid);
        return xdotool(args).split('\n', Qt::SkipEmptyParts);
    }

    QSize windowSize(const QString &window) const
    {
        const QString out = xdotool({"getwindowgeometry", "--shell", window});
        int w = 0, h = 0;
        for (const QString &line : out.split('\n')) {
            if (line.startsWith("WIDTH="))
                w = line.mid(6).toInt();
            else if (line.startsWith("HEIGHT="))
                h = line.mid(7).toInt();
        }
        return {w, h};
    }

    // Where the window's inside is on the screen, and its size.
    QRect geometry(const QString &window) const
    {
        const QString out = run("xwininfo", {"-id", window}).text;
        static const QRegularExpression x("Absolute upper-left X:\\s+(-?\\d+)");
        static const QRegularExpression y("Absolute upper-left Y:\\s+(-?\\d+)");
        static const QRegularExpression w("Width:\\s+(\\d+)");
        static const QRegularExpression h("Height:\\s+(\\d+)");
        return {x.match(out).captured(1).toInt(), y.match(out).captured(1).toInt(),
                w.match(out).captured(1).toInt(), h.match(out).captured(1).toInt()};
    }

    // Mapped, and so on the screen unless covered.
    bool viewable(const QString &window) const
    {
        return run("xwininfo", {"-id", window}).text.contains(QStringLiteral("IsViewable"));
    }

    // The windows the window manager manages (those with a taskbar entry).
    QList<quint64> managedWindows() const
    {
        QList<quint64> windows;
        for (const QString &line : run("wmctrl", {"-l"}).text.split('\n', Qt::SkipEmptyParts))
            windows << line.section(' ', 0, 0).toULongLong(nullptr, 16);
        return windows;
    }

    // "Normal", "Iconic", or empty for a window the window manager has
    // withdrawn or never managed.
    QString wmState(const QString &window) const
    {
        const QString out = run("xprop", {"-id", window, "WM_STATE"}).text;
        const qsizetype at = out.indexOf(QStringLiteral("window state: "));
        return at < 0 ? QString() : out.mid(at + 14).section(QRegularExpression("\\s"), 0, 0);
    }

    // The middle of the window manager's minimise box in the window's title
    // bar, in screen coordinates; null when none was found. The frame and
    // each title-bar button are windows of their own: the box is the first
    // button right of the title (openbox's stock layout).
    QPoint minimiseBox(const QString &window) const
    {
        struct Child
        {
            QString id;
            QRect geometry; // on the screen
        };
        auto children = [this](const QString &parent) {
            QList<Child> list;
            static const QRegularExpression line(
                "^\\s+(0x[0-9a-f]+) "
                ".*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)$");
            for (const QString &l :
                 run("xwininfo", {"-id", parent, "-children"}).text.split('\n')) {
                const QRegularExpressionMatch m = line.match(l);
                if (m.hasMatch())
                    list << Child{m.captured(1),
                                  QRect(m.captured(4).toInt(), m.captured(5).toInt(),
                                        m.captured(2).toInt(), m.captured(3).toInt())};
            }
            return list;
        };
        static const QRegularExpression parentLine("Parent window id: (0x[0-9a-f]+)");
        const QString frame =
            parentLine.match(run("xwininfo", {"-id", window, "-children"}).text).captured(1);
        if (frame.isEmpty())
            return {};
        for (const Child &bar : children(frame)) {
            if (bar.geometry.height() >= 40 || bar.geometry.width() < 200)
                continue;
            const QList<Child> parts = children(bar.id);
            Child title;
            for (const Child &c : parts) {
                if (c.geometry.width() > title.geometry.width())
                    title = c;
            }
            QList<Child> buttons;
            for (const Child &c : parts) {
                if (c.geometry.width() == c.geometry.height() && c.geometry.width() >= 8 &&
                    c.geometry.width() <= 32 && c.geometry.x() > title.geometry.right())
                    buttons << c;
            }
            if (buttons.isEmpty())
                continue;
            std::sort(buttons.begin(), buttons.end(), [](const Child &a, const Child &b) {
                return a.geometry.x() < b.geometry.x();
            });
            return buttons.first().geometry.center();
        }
        return {};
    }

private:
    QTemporaryDir m_runtime; // private to the user, as a session's is
    QProcess m_xvfb;
    QProcess m_windowManager;
    QProcess m_trayer;
    QString m_display;
};
