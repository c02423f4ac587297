#pragma once

#include "tests/e2e/desktop.h"
#include "tests/support/pseudoterminal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// Part of the main window's title, which the tests look it up by.
inline const QString TitlePart = QStringLiteral("QD2271");
inline const QString PortFileName = QStringLiteral("端口列表.TXT");

// A copy of the program in a folder of its own, as an installation has it,
// with ports/COM1 linked to the test's pseudo-terminal, and what a user sees
// of its window. What the program must have shown before a test may begin
// depends on the tray, so each test starts it through launch() with its own
// condition.
class PanelCopy
{
public:
    PanelCopy(Desktop &desktop, const Pty &pty) : m_desktop(desktop)
    {
        QFile::copy(QStringLiteral(BLINDS_PANEL_BINARY),
                    m_dir.filePath(QStringLiteral("blinds-panel")));
        QDir(m_dir.path()).mkdir(QStringLiteral("ports"));
        QFile::link(pty.slaveName(), m_dir.filePath(QStringLiteral("ports/COM1")));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(m_process);
    }
    ~PanelCopy()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    PanelCopy(const PanelCopy &) = delete;
    PanelCopy &operator=(const PanelCopy &) = delete;

    QString folder() const { return m_dir.path(); }
    QString portFilePath() const { return m_dir.filePath(PortFileName); }
    void writePortFile(const QByteArray &content)
    {
        QFile f(portFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray portFile() const
    {
        QFile f(portFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    // The main window keeps its X window for the program's whole life.
    QString mainWindow() const { return m_mainWindow; }
    QString findMainWindow() const
    {
        // --all: xdotool matches any one of the conditions unless told otherwise.
        return m_desktop
            .xdotool({"search", "--all", "--pid", QString::number(pid()), "--name", TitlePart})
            .section('\n', 0, 0);
    }
    bool windowShown() const { return m_desktop.viewable(mainWindow()); }
    bool managed() const { return m_desktop.managedWindows().contains(mainWindow().toULongLong()); }
    // On the desktop in the normal state, with a taskbar entry where a
    // window manager keeps a taskbar.
    bool shownNormal() const
    {
        if (!windowShown())
            return false;
        return !m_desktop.hasWindowManager() ||
               (managed() && m_desktop.wmState(mainWindow()) == "Normal");
    }
    // In the tray: unmapped and, under a window manager, withdrawn from it
    // (no taskbar entry), not merely minimised.
    bool inTray() const
    {
        if (windowShown())
            return false;
        return !m_desktop.hasWindowManager() ||
               (!managed() && m_desktop.wmState(mainWindow()).isEmpty());
    }
    // Where the window's inside is on the screen, and its size.
    QRect geometry() const { return m_desktop.geometry(mainWindow()); }

    void focus() { m_desktop.xdotool({"windowfocus", "--sync", mainWindow()}); }
    void key(const QString &keys) { m_desktop.xdotool({"key", "--delay", "30", keys}); }

    // Exit status once the program has ended, -1 while it has not; -2 for a
    // crash. The event loop runs meanwhile, so that a peer can go on sending.
    int waitForExit(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (m_process.state() != QProcess::NotRunning)
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

protected:
    // Starts the copy with the given environment, in its own folder unless
    // another is given, and waits up to 15 s, while it runs, for ready(),
    // which is asked again after every 50 ms of the event loop.
    bool launch(const QProcessEnvironment &environment, const std::function<bool()> &ready,
                const QString &workingDirectory = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingDirectory.isEmpty() ? m_dir.path() : workingDirectory);
        m_process.start(m_dir.filePath(QStringLiteral("blinds-panel")), {});
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running && !ready())
            QTest::qWait(50);
        m_mainWindow = findMainWindow();
        return !m_mainWindow.isEmpty() && ready();
    }

    Desktop &m_desktop;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_mainWindow;
};
