/*
 * Checks the number and text conversions the protocol fields use. textToNumber reads GBK bytes or
 * QString text much as strtod would, but with only the point as decimal mark, no hex, infinity or
 * NaN words, full-width digits accepted and out-of-range values saturated. toByte, parseByteNumber
 * and hexToNumber turn values and text into bytes, and fromGbk and toGbk convert between GBK and
 * QString with fixed results for bad bytes and missing characters. The locale test switches the C
 * library's numeric locale and restores it before any check can return early.
 */
#include "protocol/conversions.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace blinds;

class TestConversions : public QObject
{
    Q_OBJECT
private slots:
    void textToNumber_data();
    void textToNumber();
    void textToNumberIgnoresLocale();
    void toByte_data();
    void toByte();
    void parseByteNumber_data();
    void parseByteNumber();
    void hexToNumber_data();
    void hexToNumber();
    void gbkRoundTrip();
    void gbkDecoding_data();
    void gbkDecoding();
    void gbkEncoding_data();
    void gbkEncoding();
};

void TestConversions::textToNumber_data()
{
    QTest::addColumn<QByteArray>("gbk");
    QTest::addColumn<double>("expected");
    QTest::newRow("integer") << QByteArray("255") << 255.0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7.0;
    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("letters") << QByteArray("abc") << 0.0;
    // Reading stops at the first character that cannot continue a number, so 1a2 is 1.
    QTest::newRow("trailing text") << QByteArray("1a2") << 1.0;
    QTest::newRow("spaces and sign") << QByteArray("  \t-12x") << -12.0;
    QTest::newRow("plus") << QByteArray("+3") << 3.0;
    QTest::newRow("fraction") << QByteArray("2.7") << 2.7;
    QTest::newRow("leading point") << QByteArray(".5") << 0.5;
    QTest::newRow("trailing point") << QByteArray("5.") << 5.0;
    // A sign or a point with no digit gives 0.
    QTest::newRow("lone sign") << QByteArray("-") << 0.0;
    QTest::newRow("lone point") << QByteArray(".") << 0.0;
    QTest::newRow("exponent") << QByteArray("1e3") << 1000.0;
    QTest::newRow("signed exponent") << QByteArray("25E-1") << 2.5;
    // An e with no digits after it is not part of the number.
    QTest::newRow("bare exponent ignored") << QByteArray("7e") << 7.0;
    QTest::newRow("exponent without digits") << QByteArray("7e+") << 7.0;
    // The x ends the number after the 0, so 0x10 reads as 0.
    QTest::newRow("no hex floats") << QByteArray("0x10") << 0.0;
    QTest::newRow("no infinity") << QByteArray("inf") << 0.0;
    QTest::newRow("no nan") << QByteArray("nan") << 0.0;
    // Full-width digits from a Chinese input method: A3 B1 is "1", A3 B2 is "2".
    QTest::newRow("full-width digits") << QByteArray("\xA3\xB1\xA3\xB2") << 12.0;
    QTest::newRow("full-width minus") << QByteArray("\xA3\xAD\xA3\xB5") << -5.0;
    QTest::newRow("full-width space") << QByteArray("\xA1\xA1"
                                                    "8")
                                      << 8.0;
    // A double-byte character other than the full-width forms ends reading, so nothing is read
    // before the 5 and the value is 0.
    QTest::newRow("other double-byte stays") << QByteArray("\xB5\xE7"
                                                           "5")
                                             << 0.0;
    // A lead byte with no trail byte at the end is ignored.
    QTest::newRow("dangling lead byte") << QByteArray("9\xA3") << 9.0;
    QTest::newRow("huge") << QByteArray("1e400") << std::numeric_limits<double>::infinity();
    QTest::newRow("huge negative")
        << QByteArray("-1e400") << -std::numeric_limits<double>::infinity();
    // 1 followed by 500 zeros is 1e500, and times 1e-100 it is still 1e400, beyond the range of
    // double.
    QTest::newRow("huge mantissa, small exponent")
        << QByteArray("1" + QByteArray(500, '0') + "e-100")
        << std::numeric_limits<double>::infinity();
    QTest::newRow("tiny") << QByteArray("1e-400") << 0.0;
    // 0.0001e-320 is 1e-324, below the smallest denormal, so it reads as 0.
    QTest::newRow("tiny after zeros") << QByteArray("0.0001e-320") << 0.0;
    // Exponents too long for any integer type still saturate to 0 or infinity.
    QTest::newRow("tiny, exponent beyond any") << QByteArray("5e-99999999999999999999") << 0.0;
    QTest::newRow("huge, exponent beyond any")
        << QByteArray("5e99999999999999999999") << std::numeric_limits<double>::infinity();
    // Values in the denormal range are kept, not flushed to zero.
    QTest::newRow("denormal") << QByteArray("1e-310") << 1e-310;
}

void TestConversions::textToNumber()
{
    QFETCH(QByteArray, gbk);
    QFETCH(double, expected);
    QCOMPARE(blinds::textToNumber(gbk), expected);
}

namespace {

// Makes a locale whose decimal mark is the comma the numeric one: a German
// locale the system has, or else one built for the test from the system's
// locale sources (Debian's locales package) into dir.
bool useCommaLocale(const QTemporaryDir &dir)
{
    // Each setlocale success is confirmed by the decimal point it actually yields.
    const auto commaMark = [] { return std::localeconv()->decimal_point == QByteArray(","); };
#ifdef Q_OS_WIN
    // Windows names its locales otherwise, and has them all.
    Q_UNUSED(dir);
    for (const char *name : {"de-DE", "German_Germany.1252", "German"}) {
        if (std::setlocale(LC_NUMERIC, name) && commaMark())
            return true;
    }
    return false;
#else
    // Only LC_NUMERIC is changed, the category strtod takes its decimal mark from.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && commaMark())
        return true;
    const QString made = dir.filePath("de_DE.UTF-8");
    // The exit status of localedef is not checked; the setlocale call after it decides success.
    QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", made});
    // LOCPATH makes the C library look in dir for the locale just built.
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && commaMark();
#endif
}

} // namespace

// A desktop set to German reads "2,5" as two and a half; the fields still
// read the point, as the panel always has.
void TestConversions::textToNumberIgnoresLocale()
{
    QTemporaryDir dir;
    const bool comma = useCommaLocale(dir);
    // strtod under the comma locale stops at the point and gives 2, which shows the locale took
    // effect.
    const double forLocale = std::strtod("2.5e1", nullptr);
    const double read = blinds::textToNumber(QByteArray("2.5e1"));
    const double readComma = blinds::textToNumber(QByteArray("2,5"));
    // The locale and LOCPATH are restored before the checks, since a failing QVERIFY2 or QCOMPARE
    // returns from the function and would leave the comma locale to later tests.
    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("LOCPATH");
    QVERIFY2(comma, "no locale with a decimal comma could be had");
    QCOMPARE(forLocale, 2.0); // the locale is in force
    QCOMPARE(read, 25.0);
    // The comma ends the number, so 2,5 reads as 2.
    QCOMPARE(readComma, 2.0);
}

void TestConversions::toByte_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("255") << 255.0 << 255;
    // Values are truncated toward zero, then taken modulo 256: 300 - 256 = 44 = 0x2C, and -1
    // becomes 0xFF.
    QTest::newRow("300 wraps") << 300.0 << 0x2C;
    QTest::newRow("-1") << -1.0 << 0xFF;
    QTest::newRow("2.7 truncates") << 2.7 << 2;
    QTest::newRow("-2.7 truncates toward zero") << -2.7 << 0xFE;
    // 1253 = 4 × 256 + 229, and 229 is 0xE5.
    QTest::newRow("large exact") << 1253.0 << 0xE5;
    // The listed powers of two, both infinities and NaN all give 0.
    QTest::newRow("2^62") << 4611686018427387904.0 << 0;
    QTest::newRow("2^63") << 9223372036854775808.0 << 0;
    QTest::newRow("-2^63") << -9223372036854775808.0 << 0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0;
}

void TestConversions::toByte()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(int(blinds::toByte(value)), expected);
}

void TestConversions::parseByteNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -1: refused
    QTest::newRow("zero") << "0" << 0;
    // Only plain ASCII digits from 0 to 255 are accepted, with any number of leading zeros.
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("leading zeros") << "000000000000000000007" << 7;
    QTest::newRow("256") << "256" << -1;
    // A long run of digits is refused, not wrapped.
    QTest::newRow("long run of digits") << "99999999999999999999" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("plus") << "+1" << -1;
    QTest::newRow("space around") << " 1" << -1;
    QTest::newRow("decimal point") << "1.0" << -1;
    QTest::newRow("hex") << "0x10" << -1;
    // Digits from other scripts are refused although Unicode counts them as digits.
    QTest::newRow("full-width digit") << QString(QChar(0xFF11)) << -1;
    QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0661)) << -1;
}

void TestConversions::parseByteNumber()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto value = blinds::parseByteNumber(text);
    QCOMPARE(value.has_value(), expected >= 0);
    if (value)
        QCOMPARE(int(*value), expected);
}

void TestConversions::hexToNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("expected");
    QTest::newRow("upper") << QByteArray("AB") << 0xABu;
    QTest::newRow("lower") << QByteArray("ef") << 0xEFu;
    QTest::newRow("digits") << QByteArray("07") << 7u;
    // Each place that is not a hex digit counts as 0: 0G is 0×16 + 0 = 0, and G5 is 0×16 + 5 = 5.
    QTest::newRow("non-digit counts 0") << QByteArray("0G") << 0u;
    QTest::newRow("non-digit first") << QByteArray("G5") << 5u;
    QTest::newRow("double-byte") << QByteArray("\xB5\xE7") << 0u;
    QTest::newRow("empty") << QByteArray() << 0u;
    // Six digits give 0xABCDEF with nothing lost.
    QTest::newRow("six digits") << QByteArray("ABCDEF") << 0xABCDEFu;
}

void TestConversions::hexToNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, expected);
    QCOMPARE(blinds::hexToNumber(text), expected);
}

void TestConversions::gbkRoundTrip()
{
    const QString title = QStringLiteral("通道号");
    const QByteArray gbk = toGbk(title);
    // Each of the three characters takes two bytes.
    QCOMPARE(gbk, QByteArray("\xCD\xA8\xB5\xC0\xBA\xC5"));
    QCOMPARE(fromGbk(gbk), title);
    // The QString form of textToNumber reads full-width digits too.
    QCOMPARE(blinds::textToNumber(QStringLiteral("１２３")), 123.0);
}

// Bytes that are no GBK character, and characters that GBK lacks, come out
// the same on every platform, whichever converter does the work. (A lone
// 0xFF is left to the converter: one takes it for a private-use character,
// another for a bad byte.)
void TestConversions::gbkDecoding_data()
{
    QTest::addColumn<QByteArray>("gbk");
    QTest::addColumn<QString>("text");
    const QChar bad = QChar::ReplacementCharacter;
    QTest::newRow("ASCII and NUL") << QByteArray("a\0b", 3) << QStringView(u"a\0b", 3).toString();
    QTest::newRow("two-byte") << QByteArray("\xB5\xE7\xBB\xFA") << QStringLiteral("电机");
    // A lone 0x80 decodes as the euro sign.
    QTest::newRow("euro sign") << QByteArray("\x80") << QStringLiteral("€");
    QTest::newRow("user-defined area") << QByteArray("\xA1\x40") << QString(QChar(0xE4C6));
    // A lead byte at the end of the input is dropped, with no replacement character.
    QTest::newRow("lead byte at the end") << QByteArray("a\x81") << QStringLiteral("a");
    // A lead byte before a byte that cannot follow it becomes one replacement character, and the
    // next byte is read on its own.
    QTest::newRow("lead before space") << QByteArray("\x81 b") << QString(bad) + " b";
    QTest::newRow("lead before DEL") << QByteArray("\x81\x7F"
                                                   "b")
                                     << QString(bad) + "\x7F"
                                                       "b";
    // The four-byte GB18030 form is not decoded: each 81 30 pair gives a replacement and a 0.
    QTest::newRow("four-byte form")
        << QByteArray("\x81\x30\x81\x30") << QString(bad) + "0" + bad + "0";
    // One bad lead byte does not disturb the characters around it.
    QTest::newRow("bad among good") << QByteArray("\xB5\xE7\x81 \xBB\xFA")
                                    << QStringLiteral("电") + bad + QStringLiteral(" 机");
}

void TestConversions::gbkDecoding()
{
    QFETCH(QByteArray, gbk);
    QFETCH(QString, text);
    QCOMPARE(blinds::fromGbk(gbk), text);
}

void TestConversions::gbkEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("gbk");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ASCII and NUL") << QStringView(u"a\0b", 3).toString() << QByteArray("a\0b", 3);
    QTest::newRow("title") << QStringLiteral("电机增量控制程序")
                           << QByteArray("\xB5\xE7\xBB\xFA\xD4\xF6\xC1\xBF"
                                         "\xBF\xD8\xD6\xC6\xB3\xCC\xD0\xF2");
    QTest::newRow("euro sign") << QStringLiteral("€") << QByteArray("\x80");
    QTest::newRow("full-width one") << QStringLiteral("１") << QByteArray("\xA3\xB1");
    QTest::newRow("middle dot") << QStringLiteral("·") << QByteArray("\xA1\xA4");
    QTest::newRow("e acute") << QStringLiteral("é") << QByteArray("\xA8\xA6");
    // A character GBK lacks becomes one ?, and an emoji, two UTF-16 units, still gives only one.
    QTest::newRow("Thai, not in GBK") << QStringLiteral("aกb") << QByteArray("a?b");
    QTest::newRow("outside the BMP") << QStringLiteral("a😀b") << QByteArray("a?b");
    // A lone surrogate and the replacement character also become ?.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x" << QByteArray("?x");
    QTest::newRow("replacement character")
        << QString(QChar::ReplacementCharacter) << QByteArray("?");
}

void TestConversions::gbkEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, gbk);
    QCOMPARE(blinds::toGbk(text), gbk);
}

QTEST_APPLESS_MAIN(TestConversions)
#include "tst_conversions.moc"
