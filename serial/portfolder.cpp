#include "portfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
#endif
}

} // namespace

bool isInstalledFolder(const QString &programFolder, const QStringList &installFolders)
{
    const QString folder = canonical(programFolder);
    for (const QString &installed : installFolders) {
        if (!installed.isEmpty() && canonical(installed) == folder)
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
#ifndef Q_OS_WIN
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
