#include "serial/portselection.h"

#include "protocol/conversions.h"
#include "serial/portfile.h"
#include "serial/portfolder.h"
#include "serial/serialport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace blinds {

PortSelection::PortSelection(SerialPort &port, QObject *parent)
    : QObject(parent), m_port(port), m_portFilePath(defaultPortFilePath())
{
    connect(&m_port, &SerialPort::linkLost, this, &PortSelection::onLinkLost);
    // A gateway on the network may take seconds to answer, or never; the
    // window goes on meanwhile, and the status follows when it is known.
    m_port.setConnectInBackground(true);
    connect(&m_port, &SerialPort::connected, this, [this] { showStatus(true); });
}

QString PortSelection::defaultPortFilePath()
{
    const QString name = QStringLiteral("端口列表.TXT");
    const QString folder = portFolder();
    // Beside the program the name stays relative, as it always was: start-up
    // makes the program's folder the working directory.
    if (folder == QCoreApplication::applicationDirPath())
        return name;
    return QDir(folder).filePath(name);
}

void PortSelection::restorePort()
{
    createPortFileFolder();
    const QByteArray line = readPortFile(m_portFilePath).value_or(QByteArray());
    // A line that names no port (0, 300, COM3, a binary blob) is taken as an
    // empty one, so the labels always name the port that is actually opened
    // and the next save writes a number that reads back.
    m_portText = isPortNumberLine(line) ? QString::fromLatin1(line) : QStringLiteral("1");
    m_portNumber = toByte(textToNumber(m_portText));
    startSelectedPort();
}

void PortSelection::savePort()
{
    createPortFileFolder();
    writePortFile(m_portFilePath, m_portNumber);
}

void PortSelection::createPortFileFolder()
{
    // The user's folder of an installed program does not exist before its
    // first start, and may be removed while it runs.
    QDir().mkpath(QFileInfo(m_portFilePath).absolutePath());
}

void PortSelection::stepPortUp()
{
    m_port.stop();
    m_portNumber = static_cast<quint8>(m_portNumber + 1);
    if (m_portNumber == 0)
        m_portNumber = 1;
    m_portText = QString::number(m_portNumber);
    startSelectedPort();
}

void PortSelection::stepPortDown()
{
    m_port.stop();
    m_portNumber = static_cast<quint8>(m_portNumber - 1);
    if (m_portNumber == 0)
        m_portNumber = 255;
    m_portText = QString::number(m_portNumber);
    startSelectedPort();
}

void PortSelection::startSelectedPort()
{
    m_portCaption = QStringLiteral("COM") + m_portText;
    emit portCaptionChanged(m_portCaption);
    m_port.setPortNumber(m_portNumber);
    showStatus(m_port.start() == 1);
}

void PortSelection::onLinkLost()
{
    // The report is queued: a press that has reopened a port since then has
    // already shown its own result.
    if (m_port.isOpen())
        return;
    showStatus(false);
}

void PortSelection::showStatus(bool started)
{
    m_statusCaption =
        QStringLiteral("串口 ") + m_portText +
        (started ? QStringLiteral(" 启动成功！") : QStringLiteral(" 启动失败，请重新选择！"));
    const QString device = m_port.deviceName();
    const QString port = QStringLiteral("COM%1").arg(m_port.portNumber());
    if (device.isEmpty()) {
        m_statusToolTip = QStringLiteral("%1 maps to no device.").arg(port);
    } else {
        m_statusToolTip = QStringLiteral("%1 is %2.").arg(port, device);
        if (started && m_port.isConnecting())
            m_statusToolTip += QStringLiteral("\nConnecting to the gateway...");
        if (!started && !m_port.failureReason().isEmpty())
            m_statusToolTip += QLatin1Char('\n') + m_port.failureReason();
    }
    emit statusChanged(m_statusCaption, m_statusToolTip);
}

} // namespace blinds
