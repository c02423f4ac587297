#include "process/terminationsignals.h"

#include <QMetaObject>

#include <csignal>
#include <mutex>

#include <windows.h>

namespace blinds {

namespace {

std::mutex listenerMutex;
TerminationSignals *listener = nullptr;
// Set once the main thread has handled a console's close: Windows ends the
// process as soon as the handler returns.
HANDLE handled = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    int number = 0;
    switch (type) {
    case CTRL_C_EVENT:
        number = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        number = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
        number = SIGTERM;
        break;
    default:
        return FALSE; // log-off and shut-down reach services only
    }
    {
        std::lock_guard lock(listenerMutex);
        if (!listener)
            return FALSE;
        ResetEvent(handled);
        TerminationSignals *target = listener;
        QMetaObject::invokeMethod(
            target,
            [target, number] {
                emit target->received(number);
                SetEvent(handled);
            },
            Qt::QueuedConnection);
    }
    // Runs on a thread of its own; a close gives the program a few seconds.
    if (type == CTRL_CLOSE_EVENT)
        WaitForSingleObject(handled, 4000);
    return TRUE;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    std::lock_guard lock(listenerMutex);
    if (listener)
        return; // one listener per process
    if (!handled)
        handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handled && SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        listener = this;
}

TerminationSignals::~TerminationSignals()
{
    std::lock_guard lock(listenerMutex);
    if (listener != this)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    listener = nullptr;
    SetEvent(handled);
}

bool TerminationSignals::isListening() const
{
    std::lock_guard lock(listenerMutex);
    return listener == this;
}

void TerminationSignals::onReadable() {}

} // namespace blinds
