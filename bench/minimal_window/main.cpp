// The floor every figure of the client is held against: a minimal Qt Quick window with one
// text, the same style, logging the same milestone as the client.
//
// --animate adds one ring that grows and fades for ever (the floor of "an animation runs"),
// --measure SECONDS waits 2 s after the first frame, then prints one JSON line with the CPU
// share, the frame rate and the resident memory over SECONDS, and exits.
#include "process_meter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

Q_LOGGING_CATEGORY(lcBench, "zavru.bench", QtWarningMsg)

namespace {
constexpr auto kSettle = std::chrono::seconds(2);

const char *const kStill = R"(
import QtQuick
Window {
    width: 430; height: 860; visible: true; color: "#050F0B"; title: "Minimal"
    Text { anchors.centerIn: parent; text: "Minimal"; color: "white" }
})";

const char *const kAnimated = R"(
import QtQuick
Window {
    width: 430; height: 860; visible: true; color: "#050F0B"; title: "Minimal"
    Text { anchors.centerIn: parent; text: "Minimal"; color: "white" }
    Rectangle {
        anchors.centerIn: parent
        width: 170; height: 170; radius: 85
        color: "transparent"; border.color: "#22C55E"; border.width: 1.5; antialiasing: true
        NumberAnimation on scale { from: 0.4; to: 1.0; duration: 3000; loops: Animation.Infinite }
        NumberAnimation on opacity { from: 0.6; to: 0.0; duration: 3000; loops: Animation.Infinite }
    }
})";
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    const bool animate = args.contains(QStringLiteral("--animate"));
    const qsizetype measureAt = args.indexOf(QStringLiteral("--measure"));
    const int measureSeconds = measureAt > 0 && measureAt + 1 < args.size() ? args.at(measureAt + 1).toInt() : 0;

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(animate ? kAnimated : kStill);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    auto first = std::make_shared<QMetaObject::Connection>();
    *first = QObject::connect(window, &QQuickWindow::frameSwapped, window, [first] {
        qCDebug(lcBench) << "first-frame";
        QObject::disconnect(*first);
    });

    int frames = 0;
    QElapsedTimer sinceLogged;
    // "frames N" at most once a second while frames come, as the client logs them.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames, &sinceLogged] {
        ++frames;
        if (!sinceLogged.isValid() || sinceLogged.elapsed() >= 1000) {
            sinceLogged.start();
            qCDebug(lcBench) << "frames" << frames;
        }
    });
    if (measureSeconds > 0) {
        QTimer::singleShot(kSettle, window, [&] {
            const double cpu0 = bench::cpuSeconds();
            const int frames0 = frames;
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            QTimer::singleShot(std::chrono::seconds(measureSeconds), window, [&, cpu0, frames0, clock] {
                const double seconds = static_cast<double>(clock->nsecsElapsed()) / 1e9;
                std::printf("{\"cpu_percent\": %.3f, \"fps\": %.2f, \"rss_mb\": %.1f}\n",
                            (bench::cpuSeconds() - cpu0) / seconds * 100.0, (frames - frames0) / seconds,
                            bench::residentMb());
                std::fflush(stdout);
                QGuiApplication::quit();
            });
        });
    }
    return QGuiApplication::exec();
}
