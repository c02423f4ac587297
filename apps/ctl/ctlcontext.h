#pragma once

#include "apps/ctl/ctloptions.h"
#include "cli/commandline.h"
#include "cli/exitcode.h"

#include <QObject>

#include <functional>
#include <memory>

class QJsonObject;

namespace blinds {

class FrameLog;
class SerialPort;

// What every blindsctl action shares: its arguments, where its text goes,
// the port and the frame log. It finishes once: the port is stopped before
// finished() carries the exit status.
class CtlContext : public QObject
{
    Q_OBJECT
public:
    using Print = std::function<void(const QString &)>;

    // progress, when given, shows how far a run is (on a terminal: the line
    // is overwritten each time, and an empty text clears it).
    CtlContext(const CtlArguments &args, Print out, Print err, Print progress = {},
               QObject *parent = nullptr);
    ~CtlContext() override;

    const CtlArguments &args() const { return m_args; }
    void out(const QString &text) const { m_out(text); }
    // A line on stderr as it is; error() puts the program's name before it.
    void err(const QString &text) const { m_err(text); }
    void error(const QString &text) const { m_errors(text); }
    const ErrorSink &errors() const { return m_errors; }
    void progress(const QString &text) const;
    bool showsProgress() const { return bool(m_progress); }

    // On failure it has said why and what to do, and finished with
    // ExitPortFailed.
    bool openPort();
    // Opens --log, when it is given, with a first line saying what is done
    // (what). False, with the reason said, when it cannot be written.
    bool openLog(const QString &what);
    SerialPort &port() const { return *m_port; }
    bool hasPort() const { return bool(m_port); }
    FrameLog *log() const { return m_log.get(); }
    QString portLabel() const;

    // code, or ExitOutput where the log could not be written and nothing
    // worse (the port, a signal) ended the run.
    int outputStatus(int code) const;

    bool isFinished() const { return m_finished; }
    // Says why the log failed, when it did, and finishes with
    // outputStatus(code).
    void finish(int code);

signals:
    void finished(int exitCode);

private:
    CtlArguments m_args;
    Print m_out;
    Print m_err;
    Print m_progress;
    ErrorSink m_errors;
    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<FrameLog> m_log;
    bool m_finished = false;
};

// One thing blindsctl does, from start() until the context has finished.
class CtlAction : public QObject
{
    Q_OBJECT
public:
    explicit CtlAction(CtlContext &context) : m_ctx(context) {}

    virtual void start() = 0;

protected:
    // stop is called for the first termination signal only; signalNumber()
    // is that signal from then on.
    void stopOnSignals(std::function<void(int)> stop);
    int signalNumber() const { return m_signal; }

    CtlContext &m_ctx;

private:
    int m_signal = 0;
};

QString compactJson(const QJsonObject &object);

} // namespace blinds
