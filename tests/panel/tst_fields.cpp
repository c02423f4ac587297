/*
 * Exercises the input rules of the window's FieldEdit controls from the operator's side: keys,
 * input-method commits, clipboard paste, context menus, focus changes and deactivation. The
 * address field takes only hexadecimal characters typed one at a time, up to six, and refuses
 * every clipboard route. The channel and send-count fields take up to three digits when typed, but
 * a paste keeps any characters within a three-byte limit and leaves the cleanup to normalisation
 * when the field loses focus. Normalisation is checked both as the function normaliseByteNumber
 * and through the window, where a command click must send the normalised value.
 */
#include "panel/fieldedit.h"
#include "panel/fieldrules.h"
#include "protocol/conversions.h"
#include "tests/panel/panelfixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QSignalSpy>

using namespace blinds;

namespace {

// Goes through Ctrl+V rather than calling paste(), so the field's own key handling decides whether
// the clipboard gets in.
void paste(FieldEdit *edit, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

void commit(FieldEdit *edit, const QString &text)
{
    // An event holding only a commit string, as an input method delivers finished text; the field
    // must filter it as it filters typed text.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(edit, &event);
}

// Types text as a keyboard would, characters that no key of QTest's
// keyboard has included.
void type(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(widget, QString(c));
            continue;
        }
        // Key_unknown leaves the field nothing to go by but the text the event carries.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Starts typing into an emptied field.
FieldEdit *emptied(Panel &p, Field field)
{
    FieldEdit *edit = fieldOf(p.window, field);
    // setText bypasses the field rules (see systemTextsBypassFieldRules), so emptying works in
    // every input mode.
    p.window.requestFocus(edit);
    edit->setText(QString());
    return edit;
}

} // namespace

class TestFields : public QObject
{
    Q_OBJECT
private slots:
    void addressFilter();
    void normalisation_data();
    void normalisation();
    void typingIntoAddress_data();
    void typingIntoAddress();
    void typingIntoNumbers_data();
    void typingIntoNumbers();
    void addressKeepsClipboardOut();
    void addressFiltersInputMethod();
    void numbersTakePaste_data();
    void numbersTakePaste();
    void numberMenuPasteIsLimited();
    void normalisedBeforeLostFocus();
    void normalisedOnDeactivation();
    void foundAddressIsReadOnly();
    void clickUsesNormalisedChannel();
};

void TestFields::addressFilter()
{
    // Every code from 0 to 255 is checked: 'G' (71) maps to 0, 'f' (102) to itself, and 8 and 127
    // pass unchanged.
    for (int code = 0; code < 256; ++code) {
        const bool passes = code == 8 || code == 127 || (code >= '0' && code <= '9') ||
                            (code >= 'A' && code <= 'F') || (code >= 'a' && code <= 'f');
        QCOMPARE(filterAddressChar(code), passes ? code : 0);
        // The number fields accept the control codes below 32 and the ten digits, and no other
        // code in this range.
        QCOMPARE(isByteNumberChar(code), code < 32 || (code >= '0' && code <= '9'));
    }
}

void TestFields::normalisation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normal");
    // Leading blanks and a plus sign are skipped, reading stops at the first non-digit ("1a2"
    // gives 1, "2.7" gives 2), leading zeros go ("007" gives 7), zero or a minus sign gives an
    // empty text, anything above 255, even twenty digits, gives 255, and full-width digits count
    // as no digits.
    const char *rows[][2] = {
        {"1", "1"},     {"255", "255"}, {"256", "255"}, {"300", "255"},
        {"999", "255"}, {"007", "7"},   {"0", ""},      {"000", ""},
        {"", ""},       {"-5", ""},     {"-0", ""},     {"+12", "12"},
        {" 12", "12"},  {"\t12", "12"}, {"1a2", "1"},   {"abc", ""},
        {"12 3", "12"}, {"- 5", ""},    {"2.7", "2"},   {"99999999999999999999", "255"},
        {"１２", ""},   {"通道", ""},
    };
    for (const auto &row : rows)
        QTest::newRow(row[0]) << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1]);
}

void TestFields::normalisation()
{
    QFETCH(QString, text);
    QFETCH(QString, normal);
    QCOMPARE(normaliseByteNumber(text), normal);
}

void TestFields::typingIntoAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::newRow("digits") << "0123"
                            << "0123";
    QTest::newRow("hex both cases") << "aBcDeF"
                                    << "aBcDeF";
    // Only hex digits survive: from "1G-2 g+3" just 1, 2 and 3.
    QTest::newRow("g, minus, space refused") << "1G-2 g+3"
                                             << "123";
    QTest::newRow("seventh refused") << "1234567"
                                     << "123456";
    // The CJK character and the full-width 2 are both refused, leaving "13".
    QTest::newRow("double-byte refused") << "1中２3"
                                         << "13";
    QTest::newRow("punctuation") << "#.,/A"
                                 << "A";
}

void TestFields::typingIntoAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    // The port is not started, since these tests only type and read no frames.
    Panel p(false);
    QVERIFY(p.ready());
    FieldEdit *edit = emptied(p, Field::Address);
    type(edit, typed);
    QCOMPARE(edit->text(), text);
    // Backspace deletes.
    QTest::keyClick(edit, Qt::Key_Backspace);
    // For the "punctuation" row this takes "A" to an empty field.
    QCOMPARE(edit->text(), text.chopped(1));
}

void TestFields::typingIntoNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::newRow("digits") << "12"
                            << "12";
    QTest::newRow("letters refused") << "1a2"
                                     << "12";
    QTest::newRow("sign and point refused") << "-2.5"
                                            << "25";
    // Three characters is the limit, matching maxBytes 3 in the window's field settings.
    QTest::newRow("fourth refused") << "1234"
                                    << "123";
    QTest::newRow("double-byte refused") << "１中9"
                                         << "9";
    QTest::newRow("space refused") << " 7 "
                                   << "7";
}

void TestFields::typingIntoNumbers()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    Panel p(false);
    QVERIFY(p.ready());
    for (Field f : {Field::Channel, Field::SendCount}) {
        FieldEdit *edit = emptied(p, f);
        type(edit, typed);
        QCOMPARE(edit->text(), text);
    }
    // Letters with Ctrl or Alt held are no characters either.
    for (Field f : {Field::Channel, Field::Address}) {
        FieldEdit *edit = emptied(p, f);
        for (Qt::Key k : {Qt::Key_A, Qt::Key_G, Qt::Key_1}) {
            // Each modifier set is also tried on a digit, which the channel would accept if typed
            // plainly.
            QTest::keyClick(edit, k, Qt::AltModifier);
            QTest::keyClick(edit, k, Qt::ControlModifier | Qt::AltModifier);
        }
        QCOMPARE(edit->text(), QString());
    }
    // The keypad's digits are digits.
    FieldEdit *edit = emptied(p, Field::SendCount);
    // KeypadModifier marks the number-pad key, which must still enter 4.
    QTest::keyClick(edit, Qt::Key_4, Qt::KeypadModifier);
    QCOMPARE(edit->text(), "4");
}

void TestFields::addressKeepsClipboardOut()
{
    Panel p(false);
    QVERIFY(p.ready());
    FieldEdit *edit = fieldOf(p.window, Field::Address);
    p.window.requestFocus(edit);
    edit->setText("0102");
    QClipboard *clipboard = QGuiApplication::clipboard();

    // Both paste shortcuts are refused; the text stays "0102".
    paste(edit, "ABCDEF");
    QCOMPARE(edit->text(), "0102");
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(edit->text(), "0102");

    edit->selectAll();
    clipboard->setText("before");
    // With everything selected, copy and cut leave the clipboard at its earlier text and the field
    // as it was.
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), "before");
    QCOMPARE(edit->text(), "0102");

    // The caret at the end makes the typed A append; undo and both redo shortcuts must then leave
    // "0102A" untouched.
    edit->setCursorPosition(4);
    QTest::keyClicks(edit, "A");
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(edit->text(), "0102A");

    // The X11 selection by the middle button.
    if (clipboard->supportsSelection()) {
        clipboard->setText("FF", QClipboard::Selection);
        QTest::mouseClick(edit, Qt::MiddleButton);
        QCOMPARE(edit->text(), "0102A");
    }
    // Drag and drop and the field's takesClipboard flag offer no way in either.
    QVERIFY(!edit->acceptDrops());
    QVERIFY(!edit->takesClipboard());

    // The context menu offers no way in either.
    clipboard->setText("ABCDEF");
    // A keyboard-reason context menu event at the field's centre opens the field's menu.
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, edit->rect().center(),
                                edit->mapToGlobal(edit->rect().center()));
    QApplication::sendEvent(edit, &menuEvent);
    QMenu *menu = nullptr;
    // QTRY allows for the popup becoming active later than the event.
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    int found = 0;
    for (QAction *action : menu->actions()) {
        const QString name = action->objectName();
        // Each of the five editing actions, found by object name, must be disabled, and triggering
        // it anyway must change nothing.
        if (name == "edit-paste" || name == "edit-undo" || name == "edit-redo" ||
            name == "edit-cut" || name == "edit-copy") {
            ++found;
            QVERIFY2(!action->isEnabled(), qPrintable(name));
            action->trigger();
        }
    }
    // Five found means none of the names was missing from the menu.
    QCOMPARE(found, 5);
    menu->close();
    QCOMPARE(edit->text(), "0102A");
}

void TestFields::addressFiltersInputMethod()
{
    Panel p(false);
    QVERIFY(p.ready());
    FieldEdit *edit = emptied(p, Field::Address);
    // A commit is filtered character by character: from "12中g3ｆ" only 1, 2 and 3 remain, the
    // full-width f refused with the rest.
    commit(edit, "12中g3ｆ");
    QCOMPARE(edit->text(), "123");
    commit(edit, "abcdef");
    // The second commit is cut at the six-character limit: "123" plus "abc".
    QCOMPARE(edit->text(), "123abc");

    FieldEdit *channel = emptied(p, Field::Channel);
    commit(channel, "9x通1２34");
    // Digits 9, 1 and 3 pass the filter; the 4 after them lies beyond the three-character limit.
    QCOMPARE(channel->text(), "913");
}

void TestFields::numbersTakePaste_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("channel");   // after losing the focus
    QTest::addColumn<QString>("sendCount"); // after losing the focus
    // A paste is cut but not filtered by character; the last two columns are what normalisation
    // makes of it on Tab, where an empty or zero result shows 0 in the channel and an empty text
    // in the send count.
    QTest::newRow("-5") << "-5"
                        << "-5"
                        << "0"
                        << "";
    QTest::newRow("1a2") << "1a2"
                         << "1a2"
                         << "1"
                         << "1";
    QTest::newRow("300") << "300"
                         << "300"
                         << "255"
                         << "255";
    QTest::newRow("007") << "007"
                         << "007"
                         << "7"
                         << "7";
    QTest::newRow("0") << "0"
                       << "0"
                       << "0"
                       << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "0"
                           << "";
    // The cut is at three bytes.
    QTest::newRow("cut to three") << "12345"
                                  << "123"
                                  << "123"
                                  << "123";
    // Only the first line of the clipboard is taken.
    QTest::newRow("first line only") << "42\n7"
                                     << "42"
                                     << "42"
                                     << "42";
    // The CJK character takes two of the three bytes, so the 2 no longer fits.
    QTest::newRow("double-byte counts two") << "1通2"
                                            << "1通"
                                            << "1"
                                            << "1";
}

void TestFields::numbersTakePaste()
{
    QFETCH(QString, clip);
    QFETCH(QString, pasted);
    QFETCH(QString, channel);
    QFETCH(QString, sendCount);
    Panel p(false);
    QVERIFY(p.ready());

    FieldEdit *edit = emptied(p, Field::Channel);
    paste(edit, clip);
    QCOMPARE(edit->text(), pasted);
    // Tab moves the focus on and so normalises the field; the next stop after the channel is
    // 按钮_全速关, after the send count 按钮1, as in the window's Tab order.
    p.key(Qt::Key_Tab);
    QCOMPARE(p.focusName(), "按钮_全速关");
    QCOMPARE(edit->text(), channel);

    edit = emptied(p, Field::SendCount);
    paste(edit, clip);
    QCOMPARE(edit->text(), pasted);
    p.key(Qt::Key_Tab);
    QCOMPARE(p.focusName(), "按钮1");
    QCOMPARE(edit->text(), sendCount);
}

void TestFields::numberMenuPasteIsLimited()
{
    Panel p(false);
    QVERIFY(p.ready());
    FieldEdit *edit = emptied(p, Field::SendCount);
    edit->setText("9");
    edit->setCursorPosition(1);
    QGuiApplication::clipboard()->setText("12345");
    // The menu is built without being shown, so its paste action can be triggered directly.
    std::unique_ptr<QMenu> menu(edit->createContextMenu());
    QAction *pasteAction = menu->findChild<QAction *>("edit-paste");
    QVERIFY(pasteAction);
    // Unlike in the address field, paste is offered here.
    QVERIFY(pasteAction->isEnabled());
    pasteAction->trigger();
    // With the caret after the 9, only the first two clipboard characters fit under the
    // three-character limit.
    QCOMPARE(edit->text(), "912");
}

void TestFields::normalisedBeforeLostFocus()
{
    Panel p(false);
    QVERIFY(p.ready());
    for (Field f : {Field::Channel, Field::SendCount}) {
        FieldEdit *edit = fieldOf(p.window, f);
        p.window.requestFocus(edit);
        edit->setText("007");
        edit->setCursorPosition(3);
        // Stays at this text if lostFocus is never emitted.
        QString seen = "<not raised>";
        QMetaObject::Connection c =
            connect(edit, &FieldEdit::lostFocus, this, [&] { seen = edit->text(); });
        p.window.requestFocus(p.control("按钮_开"));
        disconnect(c);
        // Already normalised when lostFocus arrives.
        QCOMPARE(seen, "7");
        // The caret was at 3 in "007"; the new text "7" has one character, so the caret ends at 1.
        QCOMPARE(edit->cursorPosition(), 1);
        QVERIFY(!edit->hasSelectedText());

        // Caret inside the new text stays where it was; nothing selected.
        p.window.requestFocus(edit);
        edit->setText("300");
        // The selection 0 to 2 leaves the caret at 2, inside "255", so it stays there and only the
        // selection is dropped.
        edit->setSelection(0, 2);
        p.window.requestFocus(p.control("按钮_开"));
        QCOMPARE(edit->text(), "255");
        QCOMPARE(edit->cursorPosition(), 2);
        QVERIFY(!edit->hasSelectedText());

        // An unchanged text is left alone, caret and all.
        p.window.requestFocus(edit);
        edit->setText("42");
        edit->setCursorPosition(1);
        p.window.requestFocus(p.control("按钮_开"));
        // "42" is already normal, so the caret stays at 1.
        QCOMPARE(edit->cursorPosition(), 1);
    }
}

void TestFields::normalisedOnDeactivation()
{
    Panel p(false);
    QVERIFY(p.ready());
    FieldEdit *edit = fieldOf(p.window, Field::Channel);
    p.window.requestFocus(edit);
    edit->setText("300");
    // Activating another top-level window deactivates the panel, which must normalise the focused
    // field without any click.
    QWidget other;
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(edit->text(), "255");
    p.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.window));
    // On return the focus is back in the channel field.
    QCOMPARE(p.focusName(), "编辑框_目标位置");
}

void TestFields::foundAddressIsReadOnly()
{
    Panel p(false);
    QVERIFY(p.ready());
    FieldEdit *edit = fieldOf(p.window, Field::FoundAddress);
    QVERIFY(!edit->isEnabled());
    QVERIFY(edit->isReadOnly());
    QCOMPARE(edit->text(), QString());
    // Even enabled, the operator cannot change it.
    edit->setEnabled(true);
    p.window.requestFocus(edit);
    QTest::keyClicks(edit, "12");
    paste(edit, "34");
    commit(edit, "56");
    QCOMPARE(edit->text(), QString());
}

void TestFields::clickUsesNormalisedChannel()
{
    Panel p;
    QVERIFY(p.ready());
    FieldEdit *channel = emptied(p, Field::Channel);
    // Three digits fit, so 300 is typed in full and is still unnormalised when the button is
    // clicked.
    QTest::keyClicks(channel, "300");
    QTest::mouseClick(p.control("按钮_开"), Qt::LeftButton);
    // The address 010203 goes out as 03 02 01, and the fifth byte, ff, is the channel as 255, so
    // the command read the normalised text.
    QCOMPARE(p.sent(), QByteArray("03 02 01 01 ff 01 07"));
    QCOMPARE(channel->text(), "255");

    // Emptied, the channel shows 0 and goes out as 0.
    channel = emptied(p, Field::Channel);
    QTest::mouseClick(p.control("按钮_停"), Qt::LeftButton);
    // The channel byte is now 00.
    QCOMPARE(p.sent(), QByteArray("03 02 01 02 00 01 09"));
    QCOMPARE(channel->text(), "0");

    // A zero send count leaves its field empty.
    FieldEdit *count = emptied(p, Field::SendCount);
    QTest::keyClicks(count, "000");
    QTest::mouseClick(p.control("按钮1"), Qt::LeftButton);
    // "000" normalises to an empty field, and both the channel and count bytes go out as 00.
    QCOMPARE(p.sent(), QByteArray("03 02 01 80 00 00 86"));
    QCOMPARE(count->text(), QString());
}

QTEST_MAIN(TestFields)
#include "tst_fields.moc"
