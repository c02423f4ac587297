/*
 * Feeds a BusMonitor a run of identical bytes with no pause between them and records the size of
 * each group it emits. A run of up to MaxGroupBytes comes out as one group. A longer run comes out
 * as full groups of MaxGroupBytes followed by the remainder once flush is called. It then checks
 * that a log line built from the decoded first group stays short.
 */
#include "commissioning/busmonitor.h"

#include <QSignalSpy>
#include <QTest>

using namespace blinds;

class TestBusMonitor : public QObject
{
    Q_OBJECT
private slots:
    void aLineWithoutGapsIsCutIntoGroups_data();
    void aLineWithoutGapsIsCutIntoGroups();
};

// Bytes with no gap between them, fed at once: the groups that come out.
void TestBusMonitor::aLineWithoutGapsIsCutIntoGroups_data()
{
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<QList<qsizetype>>("groups");
    const qsizetype max = BusMonitor::MaxGroupBytes;
    QTest::newRow("a frame") << qsizetype(7) << QList<qsizetype>{7};
    QTest::newRow("just under the limit") << max - 1 << QList<qsizetype>{max - 1};
    QTest::newRow("the limit") << max << QList<qsizetype>{max};
    // 3 * max + 5 bytes: three full groups of max, then the 5 left over, which only flush
    // releases.
    QTest::newRow("a flood") << 3 * max + 5 << QList<qsizetype>{max, max, max, 5};
}

void TestBusMonitor::aLineWithoutGapsIsCutIntoGroups()
{
    QFETCH(qsizetype, bytes);
    QFETCH(QList<qsizetype>, groups);
    BusMonitor monitor(60000);
    QList<qsizetype> sizes;
    connect(&monitor, &BusMonitor::group, this,
            [&](const QDateTime &, qint64, const QByteArray &group) { sizes << group.size(); });
    for (qsizetype i = 0; i < bytes; ++i)
        monitor.onByte(0x55);
    // flush hands out the bytes still held. Without it the last partial group would never be
    // emitted, such as the 5 of the flood row or the whole 7 of the single frame.
    monitor.flush();
    QCOMPARE(sizes, groups);
    // However many came, a line quotes a stray run's first bytes only.
    for (const BusItem &item : decodeGroup(QByteArray(sizes.first(), char(0x55)))) {
        const QString line = busLine(QDateTime::currentDateTime(), -1, item);
        // The bound holds whatever the group size, up to max in the limit rows.
        QVERIFY2(line.size() < 400, qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestBusMonitor)
#include "tst_busmonitor.moc"
