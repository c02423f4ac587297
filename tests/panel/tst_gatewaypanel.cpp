// The window with its COM1 behind a network gateway: ser2net in front of
// blinds-sim, named by a file in ports/, as an operator sets it up.

#include "panel/mainwindow.h"
#include "tests/support/gateway.h"
#include "tests/support/panelaccess.h"
#include "tests/support/simulatorprocess.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

// Runs the panel against a simulator reached through a network gateway, once over plain TCP and
// once over RFC 2217.
class TestGatewayPanel : public QObject
{
    Q_OBJECT
private slots:
    void commandAndReplyThroughTheGateway_data();
    void commandAndReplyThroughTheGateway();
};

void TestGatewayPanel::commandAndReplyThroughTheGateway_data()
{
    // Each row picks which of the gateway's addresses the ports entry names.
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("tcp") << false;
    QTest::newRow("rfc2217") << true;
}

// The open button's frame reaches the bus and the reply flashes in the
// fields, as through an adapter.
void TestGatewayPanel::commandAndReplyThroughTheGateway()
{
    QFETCH(bool, rfc2217);
    // Skipped, not failed, where the gateway program is not installed.
    if (Gateway::program().isEmpty())
        QSKIP("ser2net is not installed (apt-get install ser2net): no gateway to test with");
    // The simulator answers as controller 010203 at position 40, and 40 is what the reply puts in
    // the send-count field.
    SimulatorProcess sim(BLINDS_SIM, {"--controller", "010203", "--position", "40"});
    QVERIFY(!sim.device().isEmpty());
    Gateway gateway(sim.device());
    QVERIFY2(gateway.start(), qPrintable(gateway.why()));
    // Waits up to 10 s for the gateway to accept connections before the window connects.
    QTRY_VERIFY_WITH_TIMEOUT(gateway.accepting(), 10000);

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("ports"));
    // Unlike the fixture's links, COM1 here is a regular file holding the gateway address on one
    // line.
    QFile entry(dir.filePath("ports/COM1"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write((rfc2217 ? gateway.rfc2217() : gateway.raw()).toUtf8() + "\n");
    entry.close();

    MainWindow w;
    serialPortOf(w)->setPortsDirectory(dir.filePath("ports"));
    portsOf(w)->setPortFilePath(dir.filePath("端口列表.TXT"));
    portsOf(w)->restorePort();
    // The status reports success as soon as the port is restored; the next lines wait for
    // connecting to finish and then require the port open.
    QCOMPARE(portsOf(w)->statusCaption(), QStringLiteral("串口 1 启动成功！"));
    QTRY_VERIFY_WITH_TIMEOUT(!serialPortOf(w)->isConnecting(), 10000);
    QVERIFY2(serialPortOf(w)->isOpen(), qPrintable(serialPortOf(w)->failureReason()));

    fieldOf(w, Field::Address)->setText("010203");
    fieldOf(w, Field::Channel)->setText("1");
    fieldOf(w, Field::SendCount)->setText("1");
    w.findChild<QPushButton *>(QStringLiteral("按钮_开"))->click();
    // The open button's frame, with channel 1 and count 1, must reach the simulator unchanged.
    QTRY_COMPARE_WITH_TIMEOUT(sim.framesIn(), QStringList{"03 02 01 01 01 01 09"}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(fieldOf(w, Field::FoundAddress)->text(), QString("010203"), 10000);
    QCOMPARE(fieldOf(w, Field::SendCount)->text(), QString("40"));
    QCOMPARE(fieldOf(w, Field::Address)->palette().color(QPalette::Active, QPalette::Base),
             QColor(0, 255, 0));
}

QTEST_MAIN(TestGatewayPanel)
#include "tst_gatewaypanel.moc"
