#include "serial/portfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSettings>

#include <windows.h>
#endif

namespace blinds {

namespace {

QString canonical(const QString &folder)
{
    const QString c = QFileInfo(folder).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : c;
}

bool userCanWrite(const QString &folder)
{
#ifndef Q_OS_WIN
    const QByteArray path = QFile::encodeName(folder);
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // The superuser passes every access check; a folder without a write bit
    // was still meant to stay as it is.
    return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0 &&
           (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
#else
    // Folder permissions on Windows live in access control lists that the
    // file attributes do not show; trying is the one sure test.
    if (!QFileInfo(folder).isDir())
        return false;
    const QString probe = QDir(folder).filePath(QStringLiteral(".blinds-panel-write-test"));
    const HANDLE h = CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(probe).utf16()), GENERIC_WRITE,
        0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    // Somebody else's file of that name: the folder takes new files then.
    return GetLastError() == ERROR_FILE_EXISTS;
#endif
}

} // namespace

bool isInstalledFolder(const QString &programFolder, const QStringList &installFolders)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity fileNameCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity fileNameCase = Qt::CaseSensitive;
#endif
    const QString folder = canonical(programFolder);
    for (const QString &installed : installFolders) {
        if (!installed.isEmpty() && canonical(installed).compare(folder, fileNameCase) == 0)
            return true;
    }
    return !userCanWrite(folder);
}

QString choosePortFolder(const QString &programFolder, const QStringList &installFolders,
                         const QString &userFolder)
{
    return isInstalledFolder(programFolder, installFolders) ? userFolder : programFolder;
}

QStringList installBinaryFolders()
{
    QStringList folders;
#ifdef BLINDS_INSTALL_BINDIR
    folders << QStringLiteral(BLINDS_INSTALL_BINDIR);
#endif
#ifdef Q_OS_WIN
    // Where the installer put the programs, for all users or for this one.
    for (const char *root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        const QSettings key(QStringLiteral("%1\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                           "Uninstall\\" BLINDS_UNINSTALL_KEY)
                                .arg(QLatin1String(root)),
                            QSettings::NativeFormat);
        const QString location = key.value(QStringLiteral("InstallLocation")).toString();
        if (!location.isEmpty())
            folders << QDir::fromNativeSeparators(location);
    }
#else
    folders << QStringLiteral("/usr/bin") << QStringLiteral("/usr/local/bin")
            << QStringLiteral("/bin") << QDir::home().filePath(QStringLiteral(".local/bin"));
#endif
    return folders;
}

QString userPortFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(userFolderName());
}

QString portFolder()
{
    return choosePortFolder(QCoreApplication::applicationDirPath(), installBinaryFolders(),
                            userPortFolder());
}

} // namespace blinds
