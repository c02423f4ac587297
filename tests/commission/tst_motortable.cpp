// The table of a building's motors: edits go through the file reader's
// checks, the filters and the grouping by room.
#include "commission/motortable.h"

#include <QSignalSpy>
#include <QTest>

using namespace blinds;

namespace {

// Tests MotorTable, the editable model of a building's motors, and MotorFilter, the proxy that
// narrows and orders it. Each test builds a fresh table from the same four-motor plan, then either
// edits cells with setData, adds a motor, or puts a MotorFilter over it and reads back the names
// it shows. Edits are judged four ways: the return of setData, isModified, the cell's text and the
// editRejected signal. Filter tests first attach run results with setResult, because the result
// filter reads them.
QList<Motor> plan()
{
    // Rows come out in file order: 0 Kitchen, 1 Study, 2 客厅 左, 3 Kitchen door. Only Kitchen has a
    // note, and two motors share the room Kitchen.
    return parseInstallation("name,address,channel,room,note\n"
                             "Kitchen,010201,1,Kitchen,by the window\n"
                             "Study,010301,1,Study,\n"
                             "客厅 左,010101,1,客厅,\n"
                             "Kitchen door,010202,1,Kitchen,\n")
        .motors();
}

TargetResult resultOf(TargetResult::Outcome outcome)
{
    TargetResult result;
    result.outcome = outcome;
    result.tries = 1;
    return result;
}

// Reads the Name column row by row, so on a proxy it gives the filtered rows in the proxy's
// current order.
QStringList shownNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, MotorTable::Name).data().toString();
    return names;
}

} // namespace

class TestMotorTable : public QObject
{
    Q_OBJECT
private slots:
    void edits_data();
    void edits();
    void addKeepsTheReadersRules();
    void filters_data();
    void filters();
    void groupedByRoom();
};

void TestMotorTable::edits_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // empty: refused
    QTest::addColumn<QString>("why");   // the reader's words for it
    QTest::newRow("address, lower case") << int(MotorTable::Address) << "0a0b0c"
                                         << "0A0B0C"
                                         << "";
    QTest::newRow("address, trimmed") << int(MotorTable::Address) << " 010203 "
                                      << "010203"
                                      << "";
    QTest::newRow("address, five digits") << int(MotorTable::Address) << "01020"
                                          << ""
                                          << "address";
    // 010301 on channel 1 is Study's pair, so the edit clashes even though names differ.
    QTest::newRow("address and channel of another motor") << int(MotorTable::Address) << "010301"
                                                          << ""
                                                          << "010301";
    // Names clash regardless of case: "study" is refused because of "Study".
    QTest::newRow("name of another, other case") << int(MotorTable::Name) << "study"
                                                 << ""
                                                 << "tudy";
    QTest::newRow("empty name") << int(MotorTable::Name) << "  "
                                << ""
                                << "name";
    QTest::newRow("Chinese name") << int(MotorTable::Name) << "厨房"
                                  << "厨房"
                                  << "";
    QTest::newRow("name with a comma and quotes") << int(MotorTable::Name) << "Hall, \"east\""
                                                  << "Hall, \"east\""
                                                  << "";
    // Channel 255 passes and 256 is refused, so 255 is the highest accepted value.
    QTest::newRow("channel 255") << int(MotorTable::Channel) << "255"
                                 << "255"
                                 << "";
    QTest::newRow("channel 256") << int(MotorTable::Channel) << "256"
                                 << ""
                                 << "channel";
    QTest::newRow("count, a letter") << int(MotorTable::Count) << "x"
                                     << ""
                                     << "count";
}

void TestMotorTable::edits()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, why);

    MotorTable table;
    table.setMotors(plan());
    QSignalSpy rejected(&table, &MotorTable::editRejected);
    // Row 0 is Kitchen, the only motor with a note, which the check below needs.
    const QModelIndex kitchen = table.index(0, column);
    // Kept so a refused edit can be shown to leave the cell as it was.
    const QString before = kitchen.data().toString();
    // setData answers true only for an accepted edit; a refusal returns false rather than storing
    // anything.
    QCOMPARE(table.setData(kitchen, text), !shown.isEmpty());
    QCOMPARE(table.isModified(), !shown.isEmpty());
    QCOMPARE(kitchen.data().toString(), shown.isEmpty() ? before : shown);
    // Exactly one editRejected per refusal, none on success.
    QCOMPARE(rejected.size(), shown.isEmpty() ? 1 : 0);
    if (!why.isEmpty())
        QVERIFY2(rejected.at(0).at(0).toString().contains(why),
                 qPrintable(rejected.at(0).at(0).toString()));
    // The columns the table does not show stay with the motor.
    QCOMPARE(table.motor(0).extraValue(u"note"), "by the window");
    // Whatever the table holds, the file reader reads back.
    QVERIFY(parseInstallation(writeInstallation(table.motors())).ok());
}

void TestMotorTable::addKeepsTheReadersRules()
{
    MotorTable table;
    table.setMotors(plan());
    QString error;
    Motor twin = plan().at(1);
    // The twin copies Study's name, address and channel, so it is refused and the error names
    // Study.
    QVERIFY(!table.addMotor(twin, &error));
    QVERIFY2(error.contains("Study"), qPrintable(error));
    // With a new name and channel 2 it is accepted while keeping Study's address, so the same
    // address on another channel is allowed.
    twin.name = "Study 2";
    twin.channel = 2;
    QVERIFY2(table.addMotor(twin, &error), qPrintable(error));
    QCOMPARE(table.rowCount(), 5);
    QVERIFY(table.isModified());
}

void TestMotorTable::filters_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("a room") << "Kitchen"
                            << ""
                            << "" << QStringList{"Kitchen", "Kitchen door"};
    QTest::newRow("a Chinese room") << "客厅"
                                    << ""
                                    << "" << QStringList{"客厅 左"};
    QTest::newRow("no reply") << ""
                              << "no reply"
                              << "" << QStringList{"Study"};
    // 客厅 左 is the only row given no result, so it alone is unchecked.
    QTest::newRow("never checked") << ""
                                   << "unchecked"
                                   << "" << QStringList{"客厅 左"};
    // Matches "Kitchen door" though the case differs.
    QTest::newRow("search, any case") << ""
                                      << ""
                                      << "DOOR" << QStringList{"Kitchen door"};
    // "0103" is found only in Study's address 010301, showing the search covers addresses as well
    // as names.
    QTest::newRow("search an address") << ""
                                       << ""
                                       << "0103" << QStringList{"Study"};
    // Both filters apply together: Kitchen door is in Kitchen but had a bad checksum, so only
    // Kitchen stays.
    QTest::newRow("room and result") << "Kitchen"
                                     << "answered"
                                     << "" << QStringList{"Kitchen"};
}

void TestMotorTable::filters()
{
    QFETCH(QString, room);
    QFETCH(QString, result);
    QFETCH(QString, search);
    QFETCH(QStringList, shown);

    MotorTable table;
    table.setMotors(plan());
    // Row 2 gets no result here, which the "never checked" row relies on.
    table.setResult(0, resultOf(TargetResult::Outcome::Answered), RunInfo::Kind::Motors);
    table.setResult(1, resultOf(TargetResult::Outcome::NoReply), RunInfo::Kind::Motors);
    table.setResult(3, resultOf(TargetResult::Outcome::BadChecksum), RunInfo::Kind::Motors);
    MotorFilter filter;
    filter.setSourceModel(&table);
    filter.setRoom(room);
    filter.setResult(result);
    filter.setSearch(search);
    filter.sort(MotorTable::Name);
    QStringList names = shownNames(filter);
    // Both lists are sorted, so only which names are shown is compared, not their order.
    names.sort();
    shown.sort();
    QCOMPARE(names, shown);
}

void TestMotorTable::groupedByRoom()
{
    MotorTable table;
    // Kitchen sink is appended last, so its file position is after Kitchen door.
    table.setMotors(plan() + parseInstallation("name,address,channel,room\n"
                                               "Kitchen sink,010203,1,Kitchen\n")
                                 .motors());
    MotorFilter filter;
    filter.setSourceModel(&table);
    filter.sort(MotorTable::Room);
    // Each room together, its motors as the file lists them.
    const QStringList names = shownNames(filter);
    // The three Kitchen motors come first and keep their file order within the room, since their
    // room values are equal.
    QCOMPARE(names.mid(0, 3), (QStringList{"Kitchen", "Kitchen door", "Kitchen sink"}));
    // Sorting hides nothing: all five motors remain.
    QCOMPARE(names.size(), 5);
}

QTEST_GUILESS_MAIN(TestMotorTable)
#include "tst_motortable.moc"
