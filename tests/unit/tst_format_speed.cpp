// Byte-rate texts at every threshold, with halves going away from zero.
#include "monitoring/format_speed.h"

#include <QTest>

// Runs a table of byte rates through monitoring::_formatSpeed and compares whole strings, so
// rounding, decimals and unit are checked together.
class TestFormatSpeed : public QObject {
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
};

void TestFormatSpeed::formats_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0 Б/с");
    QTest::newRow("half up") << 100.5 << QStringLiteral("101 Б/с");
    // The unit follows the unrounded value: 1023.5 is below 1024 and stays in bytes.
    QTest::newRow("below kilo, rounds to 1024") << 1023.5 << QStringLiteral("1024 Б/с");
    QTest::newRow("kilo") << 1024.0 << QStringLiteral("1.0 КБ/с");
    // 1280 / 1024 is exactly 1.25, a true tie; rounding half to even would give 1.2.
    QTest::newRow("kilo half up") << 1280.0 << QStringLiteral("1.3 КБ/с");
    QTest::newRow("1500") << 1500.0 << QStringLiteral("1.5 КБ/с");
    QTest::newRow("below mega") << 1048575.0 << QStringLiteral("1024.0 КБ/с");
    QTest::newRow("mega") << 1048576.0 << QStringLiteral("1.00 МБ/с");
    QTest::newRow("mega and a half") << 1572864.0 << QStringLiteral("1.50 МБ/с");
    // Megabytes are the largest unit here, so 1024 of them stay as they are.
    QTest::newRow("large") << 1073741824.0 << QStringLiteral("1024.00 МБ/с");
}

void TestFormatSpeed::formats()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(monitoring::_formatSpeed(value), text);
}

QTEST_GUILESS_MAIN(TestFormatSpeed)
#include "tst_format_speed.moc"
