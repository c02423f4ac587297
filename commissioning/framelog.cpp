#include "commissioning/framelog.h"

#include "commissioning/busmonitor.h"

#include <QDir>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace blinds {

namespace {

QString cannotWrite(const QString &path, const QString &why)
{
    return QStringLiteral("cannot write the log %1: %2").arg(QDir::toNativeSeparators(path), why);
}

#ifndef Q_OS_WIN
// A FIFO opened for writing waits for a reader, for ever if none comes: its
// descriptor when someone reads it, -1 with the reason when not.
int openFifo(const QByteArray &path, QString *why)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        *why = errno == ENXIO ? QStringLiteral("it is a pipe that nobody reads")
                              : qt_error_string(errno);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
#endif

} // namespace

bool FrameLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    // Unbuffered: each line reaches the file in its own write, and a write
    // that fails says why (a failed flush of Qt's buffer would not).
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;
    const QFileInfo info(path);
    // A device or a pipe has no end to seek to.
    if (!info.exists() || info.isFile())
        mode |= QIODevice::Append;
#ifndef Q_OS_WIN
    struct stat status = {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        QString why;
        const int fd = openFifo(native, &why);
        if (fd == -1) {
            *error = cannotWrite(path, why);
            return false;
        }
        if (m_file.open(fd, mode, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        *error = cannotWrite(path, m_file.errorString());
        return false;
    }
#endif
    if (m_file.open(mode))
        return true;
    *error = cannotWrite(path, m_file.errorString());
    return false;
}

void FrameLog::note(const QString &text)
{
    write(QStringLiteral("# %1").arg(text));
}

void FrameLog::bytes(const QDateTime &when, const QByteArray &bytes)
{
    for (const QString &line : m_lines.lines(when, bytes))
        write(line);
}

void FrameLog::write(const QString &line)
{
    if (!m_file.isOpen())
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.write(bytes) == bytes.size() && m_file.flush())
        return;
    m_error = QStringLiteral("writing the log %1 failed: %2")
                  .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
    m_file.close();
}

} // namespace blinds
