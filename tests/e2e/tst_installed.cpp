// The programs as an installation holds them: installed into a staging
// prefix whose binary folder nobody may write, started as the desktop's menu
// starts them, by a user with a home of their own.

#include "panel/traycontroller.h"
#include "tests/e2e/desktop.h"
#include "tests/support/pseudoterminal.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// The application id from the build; the desktop entry, the metainfo and every icon are named
// after it, and the entry's Icon key must equal it.
const QString AppId = QStringLiteral(BLINDS_APP_ID);
// The port file is looked for under exactly this name in the user's folder, and the home listing
// at the end of portKeptPerUser expects it there.
const QString PortFileName = QStringLiteral("端口列表.TXT");

// Runs a program to its end and returns its output with stdout and stderr merged. A program still
// running after two minutes is killed; exitCode, when asked for, then gets -1, as it does for a
// crash, so a caller comparing with 0 fails on either.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(120000))
        p.kill();
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// Every file and link below a folder, for "nothing was written there".
QStringList listing(const QString &folder)
{
    QStringList names;
    // Hidden and system entries count too, so that a stray dotfile or socket written into the tree
    // shows in the listing.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    // Sorted full paths, so that two listings of an unchanged tree compare equal whatever order
    // the iterator walks in.
    names.sort();
    return names;
}

// The first line starting with key and '=' gives the rest of that line, trimmed: for Exec, a line
// "Exec=blinds-panel" gives "blinds-panel". Groups and localized keys such as Exec[de] are not
// considered; an unreadable file or no such line gives an empty string.
QString desktopEntryValue(const QString &entry, const QString &key)
{
    QFile f(entry);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    }
    return {};
}

} // namespace

// initTestCase installs once into the staging folder; every test reads that same tree, and tests
// that start a program give it a fresh temporary home.
class TestInstalled : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void installedFiles_data();
    void installedFiles();
    void validators();
    void iconIsTheTrayPicture();
    void portKeptPerUser();
    void blindsctlUsesTheUserFolder();

private:
    // The staging folder plays the root: prefix() is its usr, and bin() and share() are the usual
    // folders below it.
    QString prefix() const { return m_stage.filePath(QStringLiteral("usr")); }
    QString bin() const { return m_stage.filePath(QStringLiteral("usr/bin")); }
    QString share(const QString &path) const { return m_stage.filePath("usr/share/" + path); }
    QProcessEnvironment userEnvironment(const QString &home) const;

    // Removed with the test object; cleanupTestCase hands its bin folder back the owner's write
    // bit first, without which the files in it could not be deleted.
    QTemporaryDir m_stage;
    Desktop m_desktop;
};

void TestInstalled::initTestCase()
{
    QVERIFY(m_stage.isValid());
    int status = -1;
    const QString out =
        run(QStringLiteral(CMAKE_COMMAND_PATH),
            {"--install", QStringLiteral(BLINDS_BUILD_DIR), "--prefix", prefix()}, &status);
    // The install's own output is the failure message, so a failed install step shows why.
    QVERIFY2(status == 0, qPrintable(out));
    // An installation's binary folder, as a user meets it.
    QVERIFY(QFile::setPermissions(bin(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // false asks for no window manager; the tray is still started.
    QVERIFY2(m_desktop.start(false), "Xvfb with trayer did not start (make test installs them)");
}

void TestInstalled::cleanupTestCase()
{
    // Owner-only again, write included, so the temporary folder can be removed.
    QFile::setPermissions(bin(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestInstalled::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    // Each program gives two rows, its binary and its gzipped manual page, e.g. "blinds-sim" and
    // "blinds-sim.1".
    for (const char *program : {"blinds-panel", "blinds-sim", "blindsctl", "blinds-mqtt"}) {
        QTest::newRow(program) << QStringLiteral("bin/%1").arg(program);
        QTest::newRow(QByteArray(program) + ".1")
            << QStringLiteral("share/man/man1/%1.1.gz").arg(program);
    }
    QTest::newRow("desktop entry") << "share/applications/" + AppId + ".desktop";
    QTest::newRow("metainfo") << "share/metainfo/" + AppId + ".metainfo.xml";
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + AppId + ".svg";
    // Each size names its own folder: 48 gives share/icons/hicolor/48x48/apps/<id>.png.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(size)))
            << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId);
    QTest::newRow("copyright") << "share/doc/blinds-panel/copyright";
    QTest::newRow("bridge unit") << "lib/systemd/system/blinds-mqtt@.service";
    QTest::newRow("bridge example") << "share/doc/blinds-panel/examples/blinds-mqtt.conf";
}

void TestInstalled::installedFiles()
{
    QFETCH(QString, path);
    // Every row's path is relative to the prefix, the systemd unit under lib as well.
    const QFileInfo file(QDir(prefix()).filePath(path));
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    if (path.startsWith("bin/"))
        QVERIFY(file.isExecutable());
    if (path.endsWith(".png")) {
        // From "share/icons/hicolor/48x48/apps/…", section 3 is "48x48" and the part before 'x' is
        // 48.
        const int size = path.section('/', 3, 3).section('x', 0, 0).toInt();
        QFile png(file.filePath());
        QVERIFY(png.open(QIODevice::ReadOnly));
        // A PNG opens with an 8-byte signature and then the IHDR chunk's length and type, 8 bytes
        // more; its width follows at byte 16 and its height at byte 20, both big-endian, so 24
        // bytes suffice.
        const QByteArray header = png.read(24);
        QVERIFY(header.startsWith("\x89PNG"));
        QCOMPARE(qFromBigEndian<quint32>(header.constData() + 16), quint32(size));
        QCOMPARE(qFromBigEndian<quint32>(header.constData() + 20), quint32(size));
    }
}

void TestInstalled::validators()
{
    int status = -1;
    QString out =
        run("desktop-file-validate", {share("applications/" + AppId + ".desktop")}, &status);
    // A warning fails this too: the validator must exit 0 and also print nothing.
    QVERIFY2(status == 0 && out.trimmed().isEmpty(), qPrintable(out));
    // --no-net keeps the check offline; here only the exit status counts.
    out = run("appstreamcli",
              {"validate", "--no-net", share("metainfo/" + AppId + ".metainfo.xml")}, &status);
    QVERIFY2(status == 0, qPrintable(out));
}

void TestInstalled::iconIsTheTrayPicture()
{
    // At 16 pixels the menu's icon is the tray icon, pixel for pixel.
    const QImage tray =
        QImage::fromData(blinds::trayIconIco(), "ICO").convertToFormat(QImage::Format_ARGB32);
    const QImage menu = QImage(share("icons/hicolor/16x16/apps/" + AppId + ".png"))
                            .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(tray.size(), QSize(16, 16));
    QCOMPARE(menu.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb a = tray.pixel(x, y);
            const QRgb b = menu.pixel(x, y);
            // Alpha must agree everywhere; the colour only where the pixel is not fully
            // transparent, since a transparent pixel's colour never shows.
            QVERIFY2(qAlpha(a) == qAlpha(b) && (qAlpha(a) == 0 || (a & 0xFFFFFF) == (b & 0xFFFFFF)),
                     qPrintable(QStringLiteral("pixel %1,%2: %3 against %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(a, 8, 16)
                                    .arg(b, 8, 16)));
        }
    }
}

// A user whose config lives only under HOME: with XDG_CONFIG_HOME removed, the config folder falls
// back to HOME/.config. The staging bin comes first in PATH, so the entry's Exec name finds the
// installed program before any other.
QProcessEnvironment TestInstalled::userEnvironment(const QString &home) const
{
    QProcessEnvironment env = m_desktop.environment();
    env.insert("HOME", home);
    env.remove("XDG_CONFIG_HOME");
    env.insert("PATH", bin() + ':' + env.value("PATH"));
    return env;
}

void TestInstalled::portKeptPerUser()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The folder the test expects the program to keep its files in, under the fresh home.
    const QString userFolder = home.filePath(".config/blinds-panel");
    const QString portFile = userFolder + '/' + PortFileName;
    const QStringList installedBefore = listing(m_stage.path());

    // The menu runs the entry's Exec through PATH, in the user's home.
    const QString exec = desktopEntryValue(share("applications/" + AppId + ".desktop"), "Exec");
    // Searched only in the staging bin, so Exec must be a bare program name that was installed
    // there.
    const QString program = QStandardPaths::findExecutable(exec, {bin()});
    QVERIFY2(!program.isEmpty(), qPrintable("Exec=" + exec + " is not installed"));
    // The icon theme finds the installed icons only if the entry's Icon names the application id.
    QCOMPARE(desktopEntryValue(share("applications/" + AppId + ".desktop"), "Icon"), AppId);

    QProcess panel;
    // A failed QVERIFY inside a lambda returns from the lambda only; QTest has still recorded the
    // failure.
    auto start = [&] {
        panel.setProcessEnvironment(userEnvironment(home.path()));
        panel.setWorkingDirectory(home.path());
        // The program's stderr goes to the test's log, where a failed start can be read.
        panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        panel.start(program, {});
        QVERIFY(panel.waitForStarted(5000));
    };
    // Polls every 50 ms, for at most 15 seconds, for a visible window of this process with that
    // name; the first id xdotool prints wins, and an empty string means none came.
    auto window = [&] {
        QString found;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && found.isEmpty()) {
            found = m_desktop
                        .xdotool({"search", "--all", "--onlyvisible", "--pid",
                                  QString::number(panel.processId()), "--name", "QD2271"})
                        .section('\n', 0, 0);
            if (found.isEmpty())
                QTest::qWait(50);
        }
        return found;
    };
    auto closeWithEsc = [&](const QString &w) {
        // --sync waits until the window has the focus, so Escape goes to it.
        m_desktop.xdotool({"windowfocus", "--sync", w});
        m_desktop.xdotool({"key", "Escape"});
        QVERIFY(panel.waitForFinished(10000));
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 0);
    };

    // First run: nothing configured. The port file is created in the user's
    // folder at start; COM+ steps to COM2, which is saved there at exit.
    start();
    QString w = window();
    QVERIFY(!w.isEmpty());
    // The file must exist already while the program runs, before any exit has saved it.
    QVERIFY2(QFile::exists(portFile), qPrintable(portFile));
    // COM+ lies 24 pixels below the menu bar's bottom edge, whatever its height.
    m_desktop.xdotool({"mousemove", "--window", w, "184", "61", "click", "1"});
    closeWithEsc(w);
    QFile file(portFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // COM1 stepped once by COM+ is saved as the bare number, no line end.
    QCOMPARE(file.readAll(), QByteArray("2"));
    file.close();

    // Second run: COM2 is restored, and it is the adapter linked in the
    // user's ports/ folder that the keys now reach.
    Pty adapter;
    QVERIFY(QDir().mkpath(userFolder + "/ports"));
    // The port name the program resolves for COM2 is this link to the pseudo-terminal; without the
    // link the key's frame would reach no adapter.
    QVERIFY(QFile::link(adapter.slaveName(), userFolder + "/ports/COM2"));
    start();
    w = window();
    QVERIFY(!w.isEmpty());
    m_desktop.xdotool({"windowfocus", "--sync", w});
    m_desktop.xdotool({"key", "z"});
    QCOMPARE(adapter.read(7).toHex(' '), QByteArray("03 02 01 01 01 01 09"));
    closeWithEsc(w);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A run that changed nothing still leaves the restored port saved.
    QCOMPARE(file.readAll(), QByteArray("2"));

    // Nothing was written into the installation, and nothing in the home
    // but the user's folder.
    QCOMPARE(listing(m_stage.path()), installedBefore);
    // Exactly these five paths: a log, cache or other settings file anywhere in the home fails the
    // test.
    QCOMPARE(listing(home.path()),
             QStringList({home.filePath(".config"), userFolder, userFolder + "/ports",
                          userFolder + "/ports/COM2", portFile}));
}

void TestInstalled::blindsctlUsesTheUserFolder()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString ports = home.filePath(".config/blinds-panel/ports");
    QVERIFY(QDir().mkpath(ports));
    // Any device will do for a listing; /dev/null exists everywhere.
    QVERIFY(QFile::link("/dev/null", ports + "/COM7"));
    QProcessEnvironment env = userEnvironment(home.path());
    int status = -1;
    const QString out = run(bin() + "/blindsctl", {"ports"}, &status, env);
    QCOMPARE(status, 0);
    // The output names the ports folder with the COM<n> pattern, so the user learns where links
    // belong.
    QVERIFY2(out.contains(ports + "/COM<n>"), qPrintable(out));
    // Multiline: a line of its own must begin with COM7, then spaces, then the link's target.
    QVERIFY2(
        out.contains(QRegularExpression("^COM7 +/dev/null", QRegularExpression::MultilineOption)),
        qPrintable(out));
}

QTEST_GUILESS_MAIN(TestInstalled)
#include "tst_installed.moc"
