// A drawn item (the pictures, the gradient boxes, the map strip) against a painted item that
// paints the same picture: the window shows the same pixels wherever the item lies, unscaled and
// unturned as the client shows them. A hidden drawn item draws only once it is shown, and again
// when it was resized meanwhile. The radar rings, which draw their own frames, likewise.
#include "widgets/drawn_item.h"
#include "widgets/radar_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

namespace {
/// Soft edges, translucency and a scaled picture: what the client's drawn items paint.
void drawSample(QPainter &painter, QSizeF size)
{
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(20, 180, 90, 255));
    gradient.setColorAt(1, QColor(230, 240, 120, 90));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(QPointF(0, 0), size), 13.5, 13.5);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(size.width() * 0.2, size.height() * 0.15, size.width() * 0.45, size.height() * 0.7));
    QImage dots(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < dots.height(); ++y)
        for (int x = 0; x < dots.width(); ++x)
            dots.setPixelColor(x, y, QColor(255 * x / 6, 40 * y, 200, (x + y) % 2 ? 255 : 60));
    painter.drawImage(QRectF(size.width() * 0.6, size.height() * 0.2, 31.3, 22.7), dots);
}

class DrawnSample : public DrawnItem {
public:
    using DrawnItem::DrawnItem;
    void paint(QPainter *painter) override
    {
        ++paints;
        drawSample(*painter, size());
    }
    int paints = 0;
};

class PaintedSample : public QQuickPaintedItem {
public:
    using QQuickPaintedItem::QQuickPaintedItem;
    void paint(QPainter *painter) override { drawSample(*painter, size()); }
};

/// The rings of `radar`, painted as a painted item paints them.
class PaintedRings : public QQuickPaintedItem {
public:
    PaintedRings(const RadarPainter &radar, QQuickItem *parent) : QQuickPaintedItem(parent), m_radar(radar)
    {
        setAntialiasing(true);
    }
    void paint(QPainter *painter) override { m_radar.paint(painter); }

private:
    const RadarPainter &m_radar;
};

/// A frame of the window, rendered now.
QImage frame(QQuickWindow &window)
{
    return window.grabWindow();
}
} // namespace

class TestDrawnItem : public QObject {
    Q_OBJECT
private slots:
    void showsWhatAPaintedItemShows_data();
    void showsWhatAPaintedItemShows();
    void drawsOnlyOnceShown();
    void ringsShowWhatAPaintedItemShows();
};

void TestDrawnItem::showsWhatAPaintedItemShows_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("antialiasing");
    QTest::newRow("whole pixels") << QPointF(10, 10) << QSizeF(120, 60) << true;
    QTest::newRow("between pixels") << QPointF(10.5, 20.25) << QSizeF(120.4, 59.6) << true;
    QTest::newRow("without antialiasing") << QPointF(12, 8) << QSizeF(98, 41) << false;
}

void TestDrawnItem::showsWhatAPaintedItemShows()
{
    QFETCH(QPointF, at);
    QFETCH(QSizeF, size);
    QFETCH(bool, antialiasing);

    QQuickWindow window;
    window.setColor(QColor(5, 15, 11));
    window.resize(340, 200);
    // The same fraction of a pixel for both, 150 apart.
    PaintedSample painted(window.contentItem());
    DrawnSample drawn(window.contentItem());
    painted.setAntialiasing(antialiasing); // a painted item's own, which its painter follows
    drawn.setAntialiasing(antialiasing);
    painted.setSize(size);
    drawn.setSize(size);
    painted.setPosition(at);
    drawn.setPosition(at + QPointF(150, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // In the screen's pixels (QT_SCALE_FACTOR runs it at other scales).
    const QImage shot = frame(window);
    const double scale = window.effectiveDevicePixelRatio();
    const QRect around = QRectF(at * scale, size * scale).toAlignedRect().adjusted(-1, -1, 1, 1);
    const QImage expected = shot.copy(around);
    QVERIFY(expected.pixelColor(around.width() / 2, around.height() / 2) != window.color()); // painted at all
    QCOMPARE(shot.copy(around.translated(qRound(150 * scale), 0)), expected);
    QCOMPARE(drawn.paints, 1);
}

void TestDrawnItem::drawsOnlyOnceShown()
{
    QQuickWindow window;
    window.resize(200, 120);
    QQuickItem layer(window.contentItem());
    layer.setVisible(false);
    DrawnSample drawn(&layer);
    drawn.setSize({80, 40});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    frame(window);
    QCOMPARE(drawn.paints, 0);

    layer.setVisible(true);
    const QImage shown = frame(window);
    QCOMPARE(drawn.paints, 1);
    const double scale = window.effectiveDevicePixelRatio();
    QVERIFY(shown.pixelColor(QPointF(40 * scale, 20 * scale).toPoint()) != window.color());

    // Hidden, resized, shown: drawn again at its new size; an unchanged one is not drawn again.
    layer.setVisible(false);
    drawn.setSize({120, 40});
    frame(window);
    QCOMPARE(drawn.paints, 1);
    layer.setVisible(true);
    QVERIFY(frame(window).pixelColor(QPointF(110 * scale, 20 * scale).toPoint()) != window.color());
    QCOMPARE(drawn.paints, 2);
    frame(window);
    QCOMPARE(drawn.paints, 2);
}

// The rings draw into two images of their own in turn and grow and shrink with the largest
// ring: over a cycle, every frame shows what a painted item painting the same rings shows.
void TestDrawnItem::ringsShowWhatAPaintedItemShows()
{
    QQuickWindow window;
    window.setColor(QColor(5, 15, 11));
    window.resize(520, 260);
    RadarPainter radar(window.contentItem());
    radar.setCanvasSize({170, 170});
    radar.setFitRings(true);
    radar.setPosition({10, 10});
    PaintedRings painted(radar, window.contentItem());
    painted.setPosition({270, 10});
    const auto follow = [&] {
        radar.setSize({radar.implicitWidth(), radar.implicitHeight()});
        painted.setSize(radar.size());
        painted.update();
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const double scale = window.effectiveDevicePixelRatio();
    QSet<int> sides;
    for (int step = 0; step < 45; ++step) {
        const double phase = step / 45.0 + 0.004;
        radar.setPhase(phase);
        follow();
        sides.insert(qRound(radar.width()));
        const QImage shot = frame(window);
        const QRect own = QRectF(radar.position() * scale, radar.size() * scale).toAlignedRect().adjusted(-1, -1, 1, 1);
        const QImage expected = shot.copy(own.translated(qRound(260 * scale), 0));
        QImage blank(expected.size(), expected.format());
        blank.fill(window.color());
        QVERIFY(expected != blank); // rings drawn
        QVERIFY2(shot.copy(own) == expected, qPrintable(QStringLiteral("phase %1").arg(phase)));
    }
    QVERIFY(sides.size() > 2); // the layer was resized on the way
}

QTEST_MAIN(TestDrawnItem)
#include "tst_drawn_item.moc"
