// The port file and its folder as Windows has them: the file opened with no
// sharing, and the installer's registry entry telling an installed program
// from one unpacked into a folder of its own.

#include "serial/portfile.h"
#include "serial/portfolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace blinds;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeContent(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Another program's handle on a file, with the sharing it allows others.
class Holder
{
public:
    Holder(const QString &path, DWORD access, DWORD share)
    {
        m_handle =
            CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                        access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~Holder()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

const QString uninstallKey = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" BLINDS_APP_ID);

} // namespace

class TestWinFiles : public QObject
{
    Q_OBJECT
private slots:
    void missingFileIsCreatedEmpty();
    void saveReplacesEverything();
    void heldFileIsNeitherReadNorWritten_data();
    void heldFileIsNeitherReadNorWritten();
    void installedFolder_data();
    void installedFolder();
    void userFolderIsLocal();
    void cleanup();
};

void TestWinFiles::cleanup()
{
    QSettings(uninstallKey, QSettings::NativeFormat).remove(QString());
}

void TestWinFiles::missingFileIsCreatedEmpty()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("端口列表.TXT"));
    QCOMPARE(readPortFile(path), std::optional<QByteArray>(QByteArray()));
    QVERIFY(QFile::exists(path));
    QCOMPARE(contentOf(path), QByteArray());
}

void TestWinFiles::saveReplacesEverything()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("端口列表.TXT"));
    writeContent(path, "255\r\nand more lines\r\n");
    QCOMPARE(readPortFile(path), std::optional<QByteArray>("255"));
    QVERIFY(writePortFile(path, 9));
    QCOMPARE(contentOf(path), QByteArray("9"));
    QVERIFY(writePortFile(path, 123));
    QCOMPARE(contentOf(path), QByteArray("123"));
    QCOMPARE(readPortFile(path), std::optional<QByteArray>("123"));
}

// Whatever sharing the other program allows, the panel opens the file for
// itself alone, so it cannot while the other has it open.
void TestWinFiles::heldFileIsNeitherReadNorWritten_data()
{
    QTest::addColumn<uint>("access");
    QTest::addColumn<uint>("share");
    const uint rw = GENERIC_READ | GENERIC_WRITE;
    QTest::newRow("read, no sharing") << uint(GENERIC_READ) << 0u;
    QTest::newRow("read, shared for reading") << uint(GENERIC_READ) << uint(FILE_SHARE_READ);
    QTest::newRow("read and write, shared for everything")
        << rw << uint(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

void TestWinFiles::heldFileIsNeitherReadNorWritten()
{
    QFETCH(uint, access);
    QFETCH(uint, share);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("端口列表.TXT"));
    writeContent(path, "12");
    {
        Holder other(path, access, share);
        QVERIFY(other.isOpen());
        QCOMPARE(readPortFile(path), std::nullopt);
        QVERIFY(!writePortFile(path, 7));
    }
    QCOMPARE(contentOf(path), QByteArray("12"));
    QCOMPARE(readPortFile(path), std::optional<QByteArray>("12"));
}

// The installer records where it put the programs; a program there keeps
// its port file in the user's folder, one anywhere else beside itself.
void TestWinFiles::installedFolder_data()
{
    QTest::addColumn<QString>("recorded"); // relative to the test's folder; "-" for no entry
    QTest::addColumn<bool>("installed");
    QTest::newRow("no installation") << "-" << false;
    QTest::newRow("installed here") << "Blinds Panel" << true;
    QTest::newRow("recorded as Windows writes it") << "BLINDS PANEL\\" << true;
    QTest::newRow("installed elsewhere") << "Other" << false;
}

void TestWinFiles::installedFolder()
{
    QFETCH(QString, recorded);
    QFETCH(bool, installed);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Blinds Panel")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Other")));
    const QString programFolder = root.filePath(QStringLiteral("Blinds Panel"));
    if (recorded != QLatin1String("-")) {
        QSettings key(uninstallKey, QSettings::NativeFormat);
        key.setValue(QStringLiteral("InstallLocation"),
                     QDir::toNativeSeparators(root.path()) + QLatin1Char('\\') + recorded);
    }
    const QString userFolder = root.filePath(QStringLiteral("user"));
    QCOMPARE(isInstalledFolder(programFolder, installBinaryFolders()), installed);
    QCOMPARE(choosePortFolder(programFolder, installBinaryFolders(), userFolder),
             installed ? userFolder : programFolder);
}

// A COM port number belongs to the machine: the user's local application
// data, not the roaming profile.
void TestWinFiles::userFolderIsLocal()
{
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    QVERIFY(!local.isEmpty());
    QCOMPARE(QDir::cleanPath(userPortFolder()).toLower(),
             QDir::cleanPath(local + QStringLiteral("/blinds-panel")).toLower());
}

QTEST_GUILESS_MAIN(TestWinFiles)
#include "tst_winfiles.moc"
