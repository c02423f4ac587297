/*
 * Watches one file through inotify for close-after-write events. The constructor arms a
 * non-blocking watch, each call to writes() drains the queued events into a running total, and the
 * destructor closes the descriptor.
 */
#pragma once

#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

// Counts the times a file is written and closed, from now on.
class WriteCounter
{
public:
    explicit WriteCounter(const QString &path)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_CLOSE_WRITE);
    }
    ~WriteCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int writes()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        // The descriptor is non-blocking, so the loop ends when read returns -1 because no events
        // are queued. If init failed, m_fd is -1, read fails at once and the count stays zero.
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->mask & IN_CLOSE_WRITE)
                    ++m_writes;
                // Each event is followed by len bytes of file name, so the next event starts after
                // both.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_writes;
    }

private:
    int m_fd = -1;
    int m_writes = 0;
};
