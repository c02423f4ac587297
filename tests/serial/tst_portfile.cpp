/*
 * Checks how the panel keeps its chosen serial port number in a small text file: which first line
 * is taken, which lines name a port, and what restoring and saving do with odd, missing, locked,
 * read-only or FIFO files. Each restore test writes the file, lets a PortSelection restore from
 * it, and checks the number, its text and the captions. In every row shown here a file that can't
 * be used, or holds no valid first line, gives port 1.
 */
#include "serial/portfile.h"
#include "serial/portselection.h"
#include "serial/serialport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>
#include <sys/stat.h>

using namespace blinds;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A missing file reads as this marker, so it fails any comparison with real content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeContent(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A port selection over a folder without port links, so that every number
// maps to a device that does not exist and nothing real is opened.
struct Selection
{
    QTemporaryDir dir;
    SerialPort port;
    PortSelection ports{port};

    Selection()
    {
        port.setPortsDirectory(dir.filePath("ports"));
        ports.setPortFilePath(dir.filePath("端口列表.TXT"));
        QDir().mkpath(dir.filePath("ports"));
        // Each COM link points at a file that is never made, so every port's device is a dangling
        // link and opening it fails.
        for (int n = 1; n <= 255; ++n)
            QFile::link(dir.filePath("nothing"), dir.filePath("ports/COM%1").arg(n));
    }
    QString filePath() const { return ports.portFilePath(); }
};

} // namespace

class TestPortFile : public QObject
{
    Q_OBJECT
private slots:
    void firstLineRules_data();
    void firstLineRules();
    void portNumberLines_data();
    void portNumberLines();
    void restore_data();
    void restore();
    void missingFileIsCreatedEmpty();
    void lockedFileIsNeitherReadNorWritten();
    void readOnlyFileGivesPortOne();
    void fifoDoesNotBlock();
    void saveReplacesEverything();
    void roundTrip();
};

void TestPortFile::firstLineRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("line");

    // A line exactly PortFileLineLimit bytes long is kept. One byte more, even inside a two-byte
    // character, gives an empty line rather than a cut one.
    const QByteArray max(PortFileLineLimit, '1');
    QTest::newRow("crlf") << QByteArray("12\r\n") << QByteArray("12");
    QTest::newRow("no line end") << QByteArray("07") << QByteArray("07");
    QTest::newRow("further lines") << QByteArray("255\n3\n") << QByteArray("255");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("empty first line") << QByteArray("\r\n9") << QByteArray();
    // Only one CR before the LF is removed, and a NUL or Ctrl-Z also ends the line.
    QTest::newRow("one cr removed") << QByteArray("1\r\r\n") << QByteArray("1\r");
    QTest::newRow("lone cr") << QByteArray("\r") << QByteArray();
    QTest::newRow("nul") << QByteArray("5\0007", 3) << QByteArray("5");
    QTest::newRow("ctrl-z") << QByteArray("5\x1a\n") << QByteArray("5");
    // A lead byte takes the next byte with it as one character, even 0x40, but an LF or NUL after
    // a lead still ends the line.
    QTest::newRow("gbk taken whole")
        << QByteArray("\xb6\xcb\xbf\xda\n") << QByteArray("\xb6\xcb\xbf\xda");
    QTest::newRow("gbk trail 0x40") << QByteArray("\x81\x40x\n") << QByteArray("\x81\x40x");
    QTest::newRow("lead before lf") << QByteArray("3\xb6\n4") << QByteArray("3\xb6");
    QTest::newRow("lead before nul") << QByteArray("3\xb6\0004", 4) << QByteArray("3\xb6");
    QTest::newRow("lead at end") << QByteArray("3\xb6") << QByteArray("3\xb6");
    QTest::newRow("longest line") << max << max;
    QTest::newRow("longest line, lf") << max + "\n" << max;
    QTest::newRow("longest line with cr") << max.left(PortFileLineLimit - 1) + "\r\n"
                                          << max.left(PortFileLineLimit - 1);
    QTest::newRow("one byte too long") << max + "1" << QByteArray();
    QTest::newRow("one byte too long, lf") << max + "1\n" << QByteArray();
    QTest::newRow("gbk across the limit")
        << max.left(PortFileLineLimit - 1) + "\xb6\xcb" << QByteArray();
    QTest::newRow("huge") << QByteArray(1 << 20, '7') << QByteArray();
}

void TestPortFile::firstLineRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, line);
    QCOMPARE(firstLine(content).toHex(' '), line.toHex(' '));
}

void TestPortFile::portNumberLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("names");
    // A port line is decimal digits only, leading zeros allowed, with a value from 1 to 255.
    // Signs, blanks, names and digits too long to fit are refused.
    for (const char *yes : {"1", "9", "12", "07", "255", "0000000003"})
        QTest::newRow(yes) << QByteArray(yes) << true;
    for (const char *no : {"", "0", "000", "256", "300", "99999999999999999999", "abc", "COM3",
                           " 3", "3 ", "+3", "-3", "3.0", "\xa3\xb3"})
        QTest::newRow(no) << QByteArray(no) << false;
}

void TestPortFile::portNumberLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, names);
    QCOMPARE(isPortNumberLine(line), names);
}

void TestPortFile::restore_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("portNumber");

    QTest::newRow("crlf") << QByteArray("12\r\n") << "12" << 12;
    // The text keeps the zero as written, so the caption reads COM07 while the number is 7.
    QTest::newRow("leading zero") << QByteArray("07") << "07" << 7;
    QTest::newRow("further lines") << QByteArray("255\r\n17\r\n") << "255" << 255;
    QTest::newRow("empty") << QByteArray() << "1" << 1;
    QTest::newRow("0") << QByteArray("0") << "1" << 1;
    QTest::newRow("300") << QByteArray("300") << "1" << 1;
    QTest::newRow("abc") << QByteArray("abc") << "1" << 1;
    QTest::newRow("COM3") << QByteArray("COM3") << "1" << 1;
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "1" << 1;
    QTest::newRow("huge") << QByteArray(4 << 20, '5') << "1" << 1;
    QTest::newRow("huge after a good line")
        << QByteArray("9\n") + QByteArray(4 << 20, 'x') << "9" << 9;
}

void TestPortFile::restore()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, portText);
    QFETCH(int, portNumber);

    Selection s;
    writeContent(s.filePath(), content);
    s.ports.restorePort();
    QCOMPARE(s.ports.portText(), portText);
    QCOMPARE(int(s.ports.portNumber()), portNumber);
    QCOMPARE(s.port.portNumber(), portNumber);
    QCOMPARE(s.ports.portCaption(), "COM" + portText);
    QCOMPARE(s.ports.statusCaption(), "串口 " + portText + " 启动失败，请重新选择！");
    // Reading leaves the file as it was.
    QCOMPARE(contentOf(s.filePath()).size(), content.size());
}

void TestPortFile::missingFileIsCreatedEmpty()
{
    Selection s;
    QVERIFY(!QFile::exists(s.filePath()));
    s.ports.restorePort();
    QCOMPARE(s.ports.portText(), "1");
    QCOMPARE(contentOf(s.filePath()), QByteArray());
    s.ports.savePort();
    QCOMPARE(contentOf(s.filePath()), QByteArray("1"));
}

void TestPortFile::lockedFileIsNeitherReadNorWritten()
{
    Selection s;
    writeContent(s.filePath(), "42");
    QFile holder(s.filePath());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    // flock locks belong to an open file, so the selection's own opening of this file finds it
    // held even in the same process.
    QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);

    s.ports.restorePort();
    QCOMPARE(s.ports.portText(), "1");
    QCOMPARE(int(s.ports.portNumber()), 1);
    // Restore falls back to 1 and the step makes 2. The held file keeps 42 until it is released,
    // and the next save then writes 2.
    s.ports.stepPortUp();
    s.ports.savePort();
    QCOMPARE(contentOf(s.filePath()), QByteArray("42"));

    holder.close();
    s.ports.savePort();
    QCOMPARE(contentOf(s.filePath()), QByteArray("2"));
}

void TestPortFile::readOnlyFileGivesPortOne()
{
    if (::geteuid() == 0)
        QSKIP("root opens read-only files for writing");
    Selection s;
    writeContent(s.filePath(), "42");
    // The file holds a valid number, yet restore gives 1 and save leaves 42: a file that can't be
    // written is not used at all.
    QVERIFY(QFile::setPermissions(s.filePath(), QFile::ReadOwner));
    s.ports.restorePort();
    QCOMPARE(s.ports.portText(), "1");
    s.ports.savePort();
    QCOMPARE(contentOf(s.filePath()), QByteArray("42"));
}

void TestPortFile::fifoDoesNotBlock()
{
    Selection s;
    // Opening a FIFO waits for the other end, so reading and writing must fail at once instead of
    // hanging.
    QCOMPARE(::mkfifo(QFile::encodeName(s.filePath()).constData(), 0600), 0);
    QVERIFY(!readPortFile(s.filePath()).has_value());
    QVERIFY(!writePortFile(s.filePath(), 3));
    s.ports.restorePort();
    QCOMPARE(s.ports.portText(), "1");
}

void TestPortFile::saveReplacesEverything()
{
    Selection s;
    writeContent(s.filePath(), "255\r\nand some more lines\r\n");
    s.ports.restorePort();
    QCOMPARE(int(s.ports.portNumber()), 255);
    // Stepping up from 255 wraps to 1, so nine steps give 9. The save replaces the old lines with
    // that number alone.
    for (int i = 0; i < 9; ++i)
        s.ports.stepPortUp();
    s.ports.savePort();
    QCOMPARE(contentOf(s.filePath()), QByteArray("9"));
}

void TestPortFile::roundTrip()
{
    Selection s;
    for (int n : {1, 7, 12, 99, 100, 255}) {
        // Numbers are written in decimal with no leading zeros and no line end.
        QVERIFY(writePortFile(s.filePath(), quint8(n)));
        QCOMPARE(contentOf(s.filePath()), QByteArray::number(n));
        s.ports.restorePort();
        QCOMPARE(int(s.ports.portNumber()), n);
        QCOMPARE(s.ports.portText(), QString::number(n));
    }
    writeContent(s.filePath(), "07");
    s.ports.restorePort();
    // "07" is read as 7, so one step gives 8, which is saved without the zero.
    s.ports.stepPortUp();
    QCOMPARE(s.ports.portCaption(), "COM8");
    s.ports.savePort();
    QCOMPARE(contentOf(s.filePath()), QByteArray("8"));
}

QTEST_GUILESS_MAIN(TestPortFile)
#include "tst_portfile.moc"
