#pragma once

#include "commissioning/busmonitor.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

namespace blinds {

// --log: every frame sent and every group of bytes received, appended to a
// file as the bus monitor prints them (time of day with milliseconds, the
// time since the line before, the bytes, what they are), each line written
// through at once so that a run cut short keeps what it did. Lines of the
// tool's own start with "#".
class FrameLog
{
public:
    // Opens the file for appending, creating it if need be.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return m_file.isOpen(); }

    void note(const QString &text);
    void bytes(const QDateTime &when, const QByteArray &bytes);

    // The first write that failed, if any did; nothing is written after it,
    // so that the log has no hole in the middle.
    QString error() const { return m_error; }

private:
    void write(const QString &line);

    QFile m_file;
    BusLines m_lines;
    QString m_error;
};

} // namespace blinds
