/*
 * Drives a MainWindow's command and reply handling directly. Commands are issued by code through
 * issueCommand, and the frames are read back from the fixture's pseudo-terminal. Replies are
 * injected byte by byte through the serial port's byteReceived signal, so no real reading takes
 * place. Each test checks the three fields a reply rewrites, their background colours, the reply
 * receiver's position and the flash timer, recording values before a step so that an unchanged
 * text or colour is proved as firmly as a changed one. Only commandFrame needs the Panel fixture,
 * because only it reads a sent frame; the rest use a bare MainWindow whose port stays closed.
 */
#include "protocol/commandfields.h"
#include "tests/panel/panelfixture.h"
#include "tests/support/protocolcases.h"

#include <QSignalSpy>

using namespace blinds;

// The window's side of the protocol: the fields a command reads and fills
// up, the frame that leaves through the real serial port, and a reply shown
// in the fields with its green flash.
class TestCommandsAndReplies : public QObject
{
    Q_OBJECT
private slots:
    void commandFrame_data();
    void commandFrame();
    void closedPortChangesOnlyTheAddress();
    void commandRestartsReplyCount();
    void reply_data();
    void reply();
    void flashEndsAtTick();
    void secondReplyDoesNotRestartFlash();
    void fieldsWrittenBeforeEventsRun();
};

namespace {

// The fields whose backgrounds an accepted reply turns green; the tests record their colours first
// to prove that a refused reply or a closed-port command leaves each one as it was.
const QList<Field> flashed = {Field::FoundAddress, Field::Address, Field::SendCount};

// The Active group's Base role, which setBackgroundColour and the flash change.
QColor baseOf(QWidget *w)
{
    return w->palette().color(QPalette::Active, QPalette::Base);
}

// The colour a field returns to when the flash ends: the application palette's Button role for the
// address field's class, not the field's own starting Base.
QColor face(const MainWindow &w)
{
    return QApplication::palette(fieldOf(w, Field::Address)).color(QPalette::Button);
}

// Bytes as the serial port hands them to the window.
void receive(MainWindow &w, const QByteArray &bytes)
{
    // The quint8 cast keeps bytes above 0x7F from being sign-extended; commandRestartsReplyCount
    // reads the position right after, so each byte is handled before receive returns.
    for (char b : bytes)
        emit serialPortOf(w)->byteReceived(quint8(b));
}

} // namespace

void TestCommandsAndReplies::commandFrame_data()
{
    addCommandFrameRows();
}

void TestCommandsAndReplies::commandFrame()
{
    // Each row gives the three field texts, the command, the exact wire bytes and, in order, every
    // text the command writes into the address field.
    const auto [code, channel, count, address, wire, addressWrites] = CommandCase::fetch();

    Panel p;
    QVERIFY(p.ready());
    fieldOf(p.window, Field::Channel)->setText(channel);
    fieldOf(p.window, Field::SendCount)->setText(count);
    fieldOf(p.window, Field::Address)->setText(address);
    QStringList writes;
    // Every write is recorded, so padding or rewriting is caught even if a later write restores
    // the text.
    connect(fieldOf(p.window, Field::Address), &QLineEdit::textChanged, this,
            [&](const QString &text) { writes << text; });

    p.window.issueCommand(code);

    QCOMPARE(p.sent(), wire.toHex(' '));
    QCOMPARE(writes, addressWrites);
    // An empty list means the address must stay exactly as typed.
    if (addressWrites.isEmpty())
        QCOMPARE(fieldOf(p.window, Field::Address)->text(), address);
    // What blindsctl sends for the same texts.
    QCOMPARE(toByteArray(commandFrameFor(code, {channel, count, address})), wire);
}

void TestCommandsAndReplies::closedPortChangesOnlyTheAddress()
{
    MainWindow w;
    // Without the fixture there is no ports directory, so the port is closed; the command must
    // still rewrite the fields.
    QVERIFY(!serialPortOf(w)->isOpen());
    fieldOf(w, Field::Address)->setText("12");
    QList<QColor> colours;
    for (Field f : flashed)
        colours << baseOf(fieldOf(w, f));
    w.issueCommand(CommandCode::Open);
    // "12" is padded to six characters although nothing can be sent; the send count keeps its
    // starting "1" and no field flashes.
    QCOMPARE(fieldOf(w, Field::Address)->text(), QStringLiteral("000012"));
    QCOMPARE(fieldOf(w, Field::SendCount)->text(), QStringLiteral("1"));
    for (int i = 0; i < flashed.size(); ++i)
        QCOMPARE(baseOf(fieldOf(w, flashed[i])), colours[i]);
}

void TestCommandsAndReplies::commandRestartsReplyCount()
{
    MainWindow w;
    // Three bytes leave the receiver at 4: positions count from 1, so the next byte would be the
    // fourth.
    receive(w, QByteArray::fromHex("030201"));
    QCOMPARE(receiverOf(w)->position(), 4);
    w.issueCommand(CommandCode::Stop);
    // A new command drops the half-received reply, so the next byte starts a fresh one.
    QCOMPARE(receiverOf(w)->position(), 1);
}

void TestCommandsAndReplies::reply_data()
{
    addReplyRows();
}

void TestCommandsAndReplies::reply()
{
    const auto [bytes, accepted, address, data] = ReplyCase::fetch();

    MainWindow w;
    // Texts no reply could carry, so any write by the window shows.
    fieldOf(w, Field::Address)->setText("ABCDEF");
    fieldOf(w, Field::SendCount)->setText("9");
    QList<QColor> colours;
    for (Field f : flashed)
        colours << baseOf(fieldOf(w, f));
    // Five of the six bytes are not yet a reply: the receiver waits at 6 and no text or colour
    // moves.
    receive(w, bytes.left(5));
    QCOMPARE(receiverOf(w)->position(), 6);
    for (int i = 0; i < flashed.size(); ++i)
        QCOMPARE(baseOf(fieldOf(w, flashed[i])), colours[i]);
    receive(w, bytes.right(1));
    // The sixth byte ends the frame, and the receiver is back at 1 whether the reply was accepted
    // or refused.
    QCOMPARE(receiverOf(w)->position(), 1);

    PeriodTimer *flash = timerOf(w, PanelTimer::Flash);
    if (accepted) {
        QCOMPARE(fieldOf(w, Field::SendCount)->text(), data);
        QCOMPARE(fieldOf(w, Field::Address)->text(), address);
        QCOMPARE(fieldOf(w, Field::FoundAddress)->text(), address);
        QCOMPARE(flash->period(), 500);
        QVERIFY(flash->isActive());
        for (Field f : flashed)
            QCOMPARE(baseOf(fieldOf(w, f)), QColor(0, 255, 0));
    } else {
        QCOMPARE(fieldOf(w, Field::Address)->text(), QStringLiteral("ABCDEF"));
        QCOMPARE(fieldOf(w, Field::SendCount)->text(), QStringLiteral("9"));
        // A refused reply writes nothing; the found address keeps its empty starting text.
        QCOMPARE(fieldOf(w, Field::FoundAddress)->text(), QString());
        for (int i = 0; i < flashed.size(); ++i)
            QCOMPARE(baseOf(fieldOf(w, flashed[i])), colours[i]);
        // Period 0 is the stopped state the timer has at construction.
        QCOMPARE(flash->period(), 0);
        QVERIFY(!flash->isActive());
    }
}

void TestCommandsAndReplies::flashEndsAtTick()
{
    MainWindow w;
    // Bytes 03 02 01 come out as address 010203 and 0x32 as send count 50.
    receive(w, QByteArray::fromHex("030201003238"));
    // Emitting tick ends the flash at once, without waiting 500 ms.
    emit timerOf(w, PanelTimer::Flash)->tick();
    QCOMPARE(timerOf(w, PanelTimer::Flash)->period(), 0);
    QVERIFY(!timerOf(w, PanelTimer::Flash)->isActive());
    for (Field f : flashed)
        QCOMPARE(baseOf(fieldOf(w, f)), face(w));
}

// The window asks for 500 ms again; it is the timer's rule that the same
// period leaves a running timer alone (see the PeriodTimer test).
void TestCommandsAndReplies::secondReplyDoesNotRestartFlash()
{
    MainWindow w;
    receive(w, QByteArray::fromHex("030201003238"));
    PeriodTimer *flash = timerOf(w, PanelTimer::Flash);
    // After 100 ms the remaining time is at most about 400 ms.
    QTest::qWait(100);
    const int remaining = flash->remainingTime();
    receive(w, QByteArray::fromHex("030201003238"));
    QCOMPARE(flash->period(), 500);
    // Had the second reply restarted the timer, the remaining time would be back near 500 ms and
    // larger.
    QVERIFY(flash->remainingTime() <= remaining);
}

// Events queued meanwhile run twice while a reply is shown, and never before
// all three fields show it.
void TestCommandsAndReplies::fieldsWrittenBeforeEventsRun()
{
    MainWindow w;
    QSignalSpy nestings(&w, &MainWindow::nestingEnded);
    QStringList seen;
    int depth = -1;
    // Queued before the reply arrives, so it can run only if the reply's handling spins the event
    // loop.
    QMetaObject::invokeMethod(
        this,
        [&] {
            depth = w.nestingDepth();
            seen << fieldOf(w, Field::Address)->text() + "/" +
                        fieldOf(w, Field::FoundAddress)->text() + "/" +
                        fieldOf(w, Field::SendCount)->text();
        },
        Qt::QueuedConnection);
    receive(w, QByteArray::fromHex("030201003238"));
    QCOMPARE(nestings.count(), 2);
    // One entry: the call ran once, in the first nesting, after all three fields already showed
    // the reply.
    QCOMPARE(seen, QStringList{"010203/010203/50"});
    QCOMPARE(depth, 1); // it ran inside the reply's handling
    // Both nestings have ended by the time receive returns.
    QCOMPARE(w.nestingDepth(), 0);
}

QTEST_MAIN(TestCommandsAndReplies)
#include "tst_commandsandreplies.moc"
