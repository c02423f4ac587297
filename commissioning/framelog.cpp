#include "commissioning/framelog.h"

#include "commissioning/busmonitor.h"

#include <QDir>

namespace blinds {

bool FrameLog::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return true;
    *error = QStringLiteral("cannot write the log %1: %2")
                 .arg(QDir::toNativeSeparators(path), m_file.errorString());
    return false;
}

void FrameLog::note(const QString &text)
{
    write(QStringLiteral("# %1").arg(text));
}

void FrameLog::bytes(const QDateTime &when, const QByteArray &bytes)
{
    const qint64 since = m_previous.isValid() ? m_previous.msecsTo(when) : -1;
    m_previous = when;
    for (const BusItem &item : decodeGroup(bytes))
        write(busLine(when, since, item));
}

void FrameLog::write(const QString &line)
{
    if (!m_file.isOpen())
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    if ((m_file.write(bytes) != bytes.size() || !m_file.flush()) && m_error.isEmpty())
        m_error = QStringLiteral("writing the log %1 failed: %2")
                      .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString());
}

} // namespace blinds
