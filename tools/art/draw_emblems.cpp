// Draws the connect button's emblem in its two looks, on a transparent ground:
//   disconnected.png  a dark, dim shield in a quiet ring: the tunnel is down;
//   connected.png     the same shield lit in the greens of the palette, with a soft halo.
// Usage: zavru-art <output folder>   (the client's pictures live in assets/images)
#include "core/palette.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {
constexpr int kSize = 340; // twice the 170 units the button shows, for sharp high-density screens
constexpr double kUnit = kSize / 100.0;

QColor rgba(QRgb colour, int alpha = 255)
{
    return QColor::fromRgba(palette::withAlpha(colour, alpha));
}
QPointF at(double x, double y)
{
    return {x * kUnit, y * kUnit};
}

/// The shield's outline in a 100-unit box, centred on (50, 52).
QPainterPath shieldPath(double scale)
{
    auto p = [scale](double x, double y) { return at(50 + (x - 50) * scale, 52 + (y - 52) * scale); };
    QPainterPath path;
    path.moveTo(p(50, 22));
    path.cubicTo(p(58, 27), p(67, 29.5), p(75, 30));
    path.cubicTo(p(76.5, 30.1), p(77.5, 31.2), p(77.5, 32.7));
    path.lineTo(p(77.5, 50));
    path.cubicTo(p(77.5, 66), p(66, 77), p(51.2, 84.4));
    path.cubicTo(p(50.4, 84.8), p(49.6, 84.8), p(48.8, 84.4));
    path.cubicTo(p(34, 77), p(22.5, 66), p(22.5, 50));
    path.lineTo(p(22.5, 32.7));
    path.cubicTo(p(22.5, 31.2), p(23.5, 30.1), p(25, 30));
    path.cubicTo(p(33, 29.5), p(42, 27), p(50, 22));
    path.closeSubpath();
    return path;
}

/// The power mark inside the shield: an open circle and a bar.
void drawPowerMark(QPainter &painter, const QColor &colour, double width)
{
    QPen pen(colour, width * kUnit, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring(at(39, 44), at(61, 66));
    painter.drawArc(ring, (90 + 38) * 16, (360 - 76) * 16);
    painter.drawLine(at(50, 40), at(50, 53));
}

QImage canvas()
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage drawDisconnected()
{
    QImage image = canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The disc: a dark tile with a faint rim.
    QRadialGradient disc(at(50, 42), 46 * kUnit);
    disc.setColorAt(0.0, rgba(palette::tileSurface));
    disc.setColorAt(1.0, rgba(palette::cardSurface));
    painter.setPen(QPen(rgba(palette::border), 1.2 * kUnit));
    painter.setBrush(disc);
    painter.drawEllipse(at(50, 50), 40 * kUnit, 40 * kUnit);

    // A thin inner ring.
    painter.setPen(QPen(rgba(palette::dim, 160), 0.6 * kUnit));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at(50, 50), 35.5 * kUnit, 35.5 * kUnit);

    // The shield, unlit.
    QLinearGradient body(at(50, 22), at(50, 85));
    body.setColorAt(0.0, rgba(palette::dim));
    body.setColorAt(1.0, rgba(palette::tileSurface));
    painter.setPen(QPen(rgba(palette::mutedText, 90), 1.0 * kUnit));
    painter.setBrush(body);
    painter.drawPath(shieldPath(1.0));

    drawPowerMark(painter, rgba(palette::mutedText, 210), 3.2);
    return image;
}

QImage drawConnected()
{
    QImage image = canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // A soft halo around the disc.
    QRadialGradient halo(at(50, 50), 50 * kUnit);
    halo.setColorAt(0.70, rgba(palette::brightGreen, 70));
    halo.setColorAt(0.82, rgba(palette::accentGreen, 28));
    halo.setColorAt(1.0, rgba(palette::accentGreen, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(at(50, 50), 50 * kUnit, 50 * kUnit);

    // The disc: deep green lit from above.
    QRadialGradient disc(at(50, 34), 52 * kUnit);
    disc.setColorAt(0.0, QColor(0x1d, 0x5c, 0x3a));
    disc.setColorAt(0.6, QColor(0x0f, 0x33, 0x22));
    disc.setColorAt(1.0, QColor(0x0a, 0x24, 0x18));
    painter.setPen(QPen(rgba(palette::brightGreen, 200), 1.2 * kUnit));
    painter.setBrush(disc);
    painter.drawEllipse(at(50, 50), 40 * kUnit, 40 * kUnit);

    painter.setPen(QPen(rgba(palette::brightGreen, 90), 0.6 * kUnit));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at(50, 50), 35.5 * kUnit, 35.5 * kUnit);

    // Glow behind the shield.
    QRadialGradient glow(at(50, 54), 30 * kUnit);
    glow.setColorAt(0.0, rgba(palette::brightGreen, 110));
    glow.setColorAt(1.0, rgba(palette::brightGreen, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(at(50, 54), 30 * kUnit, 30 * kUnit);

    // The shield, lit: pale green at the top to deep green at the point.
    QLinearGradient body(at(50, 22), at(50, 85));
    body.setColorAt(0.0, rgba(palette::paleGreen));
    body.setColorAt(0.45, rgba(palette::brightGreen));
    body.setColorAt(1.0, rgba(palette::deepGreen));
    painter.setPen(QPen(rgba(palette::paleGreen, 220), 0.8 * kUnit));
    painter.setBrush(body);
    painter.drawPath(shieldPath(1.0));

    // A soft gloss from the upper left, inside the shield.
    painter.save();
    painter.setClipPath(shieldPath(0.94));
    QRadialGradient shine(at(38, 30), 34 * kUnit);
    shine.setColorAt(0.0, QColor(255, 255, 255, 75));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shine);
    painter.drawEllipse(at(38, 30), 34 * kUnit, 34 * kUnit);
    painter.restore();

    drawPowerMark(painter, rgba(palette::white), 3.4);
    return image;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    const bool ok = drawDisconnected().save(QDir(folder).filePath(QStringLiteral("disconnected.png"))) &&
                    drawConnected().save(QDir(folder).filePath(QStringLiteral("connected.png")));
    std::fprintf(ok ? stdout : stderr, ok ? "pictures written to %s\n" : "cannot write to %s\n", qPrintable(folder));
    return ok ? 0 : 1;
}
