// The decided texts and colours of the tabs: latency readout and grades, rates, session
// totals, statistics latency, chart bars, balance, tariff chip and the id line.
#include "account/account_session.h"
#include "core/palette.h"
#include "screens/screen_texts.h"

#include <QTest>
#include <limits>

using namespace screens;
using OptMs = std::optional<qint64>;
// QtTest can carry a type in addColumn and QFETCH only if the meta-type system knows it. The alias
// and the written-out optional are one type.
Q_DECLARE_METATYPE(OptMs)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestScreenTexts : public QObject {
    Q_OBJECT
private slots:
    // Each test slot is paired with a _data slot that fills its table. Both names must match, or
    // the test runs without its rows.
    void latencyReadout_data();
    void latencyReadout();
    void grades_data();
    void grades();
    void rates_data();
    void rates();
    void sessionTotals_data();
    void sessionTotals();
    void statisticsLatency_data();
    void statisticsLatency();
    void chartBars_data();
    void chartBars();
    void balance_data();
    void balance();
    void tariffChip_data();
    void tariffChip();
    void accountId_data();
    void accountId();
};

void TestScreenTexts::latencyReadout_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<OptMs>("pingMs");
    QTest::addColumn<QString>("text");
    // A plain literal in a row is stored as a QString read from UTF-8, so the Cyrillic units
    // compare as written.
    QTest::newRow("disconnected, never measured") << false << OptMs{} << "-- мс";
    // The connection state comes before the figure: an old 42 must not be shown while
    // disconnected.
    QTest::newRow("disconnected, measured before") << false << OptMs{42} << "-- мс";
    // Dots mean a figure is still to come, dashes that there is none to expect.
    QTest::newRow("connected, not yet measured") << true << OptMs{} << "... мс";
    QTest::newRow("connected, 42") << true << OptMs{42} << "42 мс";
    QTest::newRow("connected, 9999") << true << OptMs{9999} << "9999 мс";
}

void TestScreenTexts::latencyReadout()
{
    QFETCH(bool, connected);
    QFETCH(OptMs, pingMs);
    QFETCH(QString, text);
    // The qualifier is needed: inside this class the bare name finds the test slot, not the
    // function under test.
    QCOMPARE(screens::latencyReadout(connected, pingMs), text);
}

// The grades change at 80 and at 150, and each bound belongs to the slower grade. The rows sit on
// both sides of each bound.
void TestScreenTexts::grades_data()
{
    QTest::addColumn<OptMs>("pingMs");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("textColour");
    // The uint casts give the cell the exact type of its column, which QtTest insists on.
    QTest::newRow("absent") << OptMs{} << "--" << uint(palette::mutedText) << "Нажмите, чтобы измерить пинг"
                            << uint(palette::mutedText);
    // The text colour is written as a number, with alpha first: 0xB4 is 180 of 255, so the text is
    // partly transparent while the figure uses the palette colour.
    QTest::newRow("1") << OptMs{1} << "1" << uint(palette::brightGreen) << "Отличное соединение" << 0xB44ADE80u;
    QTest::newRow("79") << OptMs{79} << "79" << uint(palette::brightGreen) << "Отличное соединение" << 0xB44ADE80u;
    QTest::newRow("80") << OptMs{80} << "80" << uint(palette::amber) << "Хорошее соединение" << 0xB4FBBF24u;
    QTest::newRow("149") << OptMs{149} << "149" << uint(palette::amber) << "Хорошее соединение" << 0xB4FBBF24u;
    QTest::newRow("150") << OptMs{150} << "150" << uint(palette::mutedText) << "Высокая задержка" << 0xB47A9488u;
    QTest::newRow("9999") << OptMs{9999} << "9999" << uint(palette::mutedText) << "Высокая задержка" << 0xB47A9488u;
}

void TestScreenTexts::grades()
{
    QFETCH(OptMs, pingMs);
    QFETCH(QString, figure);
    QFETCH(uint, colour);
    QFETCH(QString, text);
    QFETCH(uint, textColour);
    // One grade feeds the colour, the text and the text colour, so these three cannot disagree
    // about the band. The figure is made from the milliseconds directly.
    const PingGrade grade = pingGrade(pingMs);
    QCOMPARE(pingFigure(pingMs), figure);
    QCOMPARE(gradeColor(grade), QRgb(colour));
    QCOMPARE(gradeText(grade), text);
    QCOMPARE(gradeTextColor(grade), QRgb(textColour));
}

void TestScreenTexts::rates_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "-- Б/с";
    QTest::newRow("negative") << -5.0 << "-- Б/с";
    // NaN is neither below nor equal to zero, so a check for "not positive" written as a plain
    // comparison would let it through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "-- Б/с";
    // The dashes depend on the value before rounding: 0.2 is positive, so it shows as a rounded 0.
    QTest::newRow("smallest positive") << 0.2 << "0 Б/с";
    QTest::newRow("bytes") << 512.0 << "512 Б/с";
    // Steps are of 1024, not 1000: 84200 / 1024 = 82.23, shown with one decimal.
    QTest::newRow("kilobytes") << 84200.0 << "82.2 КБ/с";
    // 1536000 / 1048576 = 1.465, shown with two decimals from megabytes on.
    QTest::newRow("megabytes") << 1536000.0 << "1.46 МБ/с";
}

void TestScreenTexts::rates()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(rateText(rate), text);
}

void TestScreenTexts::sessionTotals_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Unlike a rate, an absent total is shown without a unit.
    QTest::newRow("negative") << qint64(-10) << "--";
    QTest::newRow("zero") << qint64(0) << "--";
    QTest::newRow("one byte") << qint64(1) << "1 Б";
    QTest::newRow("last byte step") << qint64(1023) << "1023 Б";
    QTest::newRow("one kibibyte") << qint64(1024) << "1.0 КБ";
    // 1280 / 1024 is exactly 1.25, a true tie in binary, so this row tells rounding away from zero
    // (1.3) from rounding to even (1.2).
    QTest::newRow("kilobytes, half away from zero") << qint64(1280) << "1.3 КБ";
    QTest::newRow("kilobytes, tenths") << qint64(1536) << "1.5 КБ";
    // The unit is chosen from the byte count before rounding. 1023.999 therefore reads 1024.0 in
    // the smaller unit and does not move up to 1.00 of the next.
    QTest::newRow("just under a mebibyte") << qint64(1048575) << "1024.0 КБ";
    QTest::newRow("one mebibyte") << qint64(1048576) << "1.00 МБ";
    QTest::newRow("700 MiB") << qint64(734003200) << "700.00 МБ";
    QTest::newRow("just under a gibibyte") << qint64(1073741823) << "1024.00 МБ";
    QTest::newRow("one gibibyte") << qint64(1073741824) << "1.00 ГБ";
    QTest::newRow("5.5 GiB") << qint64(5905580032) << "5.50 ГБ";
    // Gibibytes are the last step, so 2^41 / 2^30 = 2048 is written out in full.
    QTest::newRow("2 TiB stays in gibibytes") << qint64(2199023255552) << "2048.00 ГБ";
}

void TestScreenTexts::sessionTotals()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(sessionTotalText(bytes), text);
}

// There is one bound here, at 100, and it is not that of the grades: 80 to 99 ms is green in the
// statistics but amber there.
void TestScreenTexts::statisticsLatency_data()
{
    QTest::addColumn<OptMs>("pingMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("colour");
    QTest::newRow("absent") << OptMs{} << "--" << uint(palette::mutedText);
    QTest::newRow("42") << OptMs{42} << "42 мс" << uint(palette::brightGreen);
    QTest::newRow("99") << OptMs{99} << "99 мс" << uint(palette::brightGreen);
    QTest::newRow("100") << OptMs{100} << "100 мс" << uint(palette::mutedText);
}

void TestScreenTexts::statisticsLatency()
{
    QFETCH(OptMs, pingMs);
    QFETCH(QString, text);
    QFETCH(uint, colour);
    QCOMPARE(statsPingText(pingMs), text);
    QCOMPARE(statsPingColor(pingMs), QRgb(colour));
    // The clock checks do not use the row and simply repeat with it. A running clock text is
    // hidden while disconnected.
    QCOMPARE(sessionClockText(false, QStringLiteral("01:02:03")), QStringLiteral("--:--:--"));
    QCOMPARE(sessionClockText(true, QStringLiteral("01:02:03")), QStringLiteral("01:02:03"));
}

void TestScreenTexts::chartBars_data()
{
    QTest::addColumn<int>("h");
    QTest::addColumn<uint>("top");
    QTest::addColumn<uint>("bottom");
    QTest::newRow("35") << 35 << uint(palette::dim) << uint(palette::dim);
    QTest::newRow("58") << 58 << uint(palette::dim) << uint(palette::dim);
    // 60 is the last value of the dim band and 61 the first of the next.
    QTest::newRow("60") << 60 << uint(palette::dim) << uint(palette::dim);
    // Top and bottom share one colour and differ in alpha only, 0x96 (150) above and 0x50 (80)
    // below, so the bar fades downwards.
    QTest::newRow("61") << 61 << 0x9622C55Eu << 0x5022C55Eu;
    QTest::newRow("68") << 68 << 0x9622C55Eu << 0x5022C55Eu;
    QTest::newRow("99") << 99 << 0x9622C55Eu << 0x5022C55Eu;
    // The full gradient belongs to 100; 99 still has the middle one.
    QTest::newRow("100") << 100 << uint(palette::accentGreen) << uint(palette::deepGreen);
}

void TestScreenTexts::chartBars()
{
    QFETCH(int, h);
    QFETCH(uint, top);
    QFETCH(uint, bottom);
    QCOMPARE(barGradient(h).top, QRgb(top));
    QCOMPARE(barGradient(h).bottom, QRgb(bottom));
}

void TestScreenTexts::balance_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0.00 ₽";
    QTest::newRow("one decimal") << 12.5 << "12.50 ₽";
    QTest::newRow("rounds up to the next whole") << 99.999 << "100.00 ₽";
    // 0.125 is exact in binary and so a true tie. The next row asks for the mirror image below
    // zero.
    QTest::newRow("half away from zero") << 0.125 << "0.13 ₽";
    QTest::newRow("negative half away from zero") << -0.125 << "-0.13 ₽";
    // Rounding leaves a negative zero, which ordinary number formatting would print as "-0.00".
    // The sign has to go.
    QTest::newRow("tiny negative is zero") << -0.001 << "0.00 ₽";
    QTest::newRow("large") << 123456.789 << "123456.79 ₽";
}

void TestScreenTexts::balance()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(balanceText(value), text);
    QCOMPARE(daysLeftText(25), QStringLiteral("25 дн."));
}

void TestScreenTexts::tariffChip_data()
{
    QTest::addColumn<QString>("tariff");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("chip");
    // qint64(12) and not 12: a plain int would not match the column type.
    QTest::newRow("premium") << "premium" << qint64(12) << "🟣"
                             << "Premium — 12 ₽/сут";
    QTest::newRow("standard") << "standard" << qint64(8) << "🔵"
                              << "Standard — 8 ₽/сут";
    QTest::newRow("lite") << "lite" << qint64(5) << "🟢"
                          << "Lite — 5 ₽/сут";
    // An unknown key falls back to the mark and name of Lite, but the price is still the one
    // passed in.
    QTest::newRow("unknown key, own price") << "gold" << qint64(30) << "🟢"
                                            << "Lite — 30 ₽/сут";
    // Keys are compared with their case, so "Premium" counts as unknown and falls back too.
    QTest::newRow("case matters") << "Premium" << qint64(12) << "🟢"
                                  << "Lite — 12 ₽/сут";
}

void TestScreenTexts::tariffChip()
{
    QFETCH(QString, tariff);
    QFETCH(qint64, price);
    QFETCH(QString, mark);
    QFETCH(QString, chip);
    QCOMPARE(tariffMark(tariff), mark);
    QCOMPARE(tariffChipText(tariff, price), chip);
}

void TestScreenTexts::accountId_data()
{
    QTest::addColumn<OptMs>("shortId");
    QTest::addColumn<std::optional<QString>>("userId");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("copied");
    const std::optional<QString> user(QStringLiteral("zavru_win_3f9a"));
    QTest::newRow("short id") << OptMs{100002} << user << "#100002"
                              << "#100002";
    // The line and the copied text part ways here: the screen shows dots, while copying still
    // gives the longer account id.
    QTest::newRow("no short id: the account id") << OptMs{} << user << "..."
                                                 << "zavru_win_3f9a";
    // With nothing to copy the result is an empty text, not the dots from the line.
    QTest::newRow("neither") << OptMs{} << std::optional<QString>{} << "..."
                             << "";
}

void TestScreenTexts::accountId()
{
    QFETCH(OptMs, shortId);
    QFETCH(std::optional<QString>, userId);
    QFETCH(QString, line);
    QFETCH(QString, copied);
    QCOMPARE(shortIdText(shortId), line);
    QCOMPARE(account_api::copiedIdText(shortId, userId), copied);
}

// Colours are compared as plain QRgb numbers, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestScreenTexts)
#include "tst_screen_texts.moc"
