// The floor every figure of the client is held against: a minimal Qt Quick window with one
// text, the same style, logging the same milestone as the client.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <memory>

Q_LOGGING_CATEGORY(lcBench, "zavru.bench", QtWarningMsg)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    width: 430; height: 860; visible: true; color: "#050F0B"; title: "Minimal"
    Text { anchors.centerIn: parent; text: "Minimal"; color: "white" }
})");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    auto first = std::make_shared<QMetaObject::Connection>();
    *first = QObject::connect(window, &QQuickWindow::frameSwapped, window, [first] {
        qCDebug(lcBench) << "first-frame";
        QObject::disconnect(*first);
    });
    return QGuiApplication::exec();
}
