/*
 * Declares the QML singleton through which bindings get their texts and colours. Its methods are
 * static and hold no state, so a result depends on the arguments alone. With no properties or
 * change signals here, a binding is evaluated again when a property it passes in changes.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

/// The decided texts and colours of the tabs (see screen_texts.h), for QML bindings. Optional
/// fields arrive as the record exposes them: an empty QVariant for "none".
class ScreenTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The default argument lets the QML engine construct the singleton by itself.
    explicit ScreenTexts(QObject *parent = nullptr);

    // Latencies are QVariant because QML has no std::optional; an empty one means not measured.
    Q_INVOKABLE static QString latencyReadout(bool connected, const QVariant &pingMs);
    Q_INVOKABLE static QColor gradeColor(const QVariant &pingMs);
    Q_INVOKABLE static QString gradeText(const QVariant &pingMs);
    Q_INVOKABLE static QColor gradeTextColor(const QVariant &pingMs);
    Q_INVOKABLE static QString pingFigure(const QVariant &pingMs);
    Q_INVOKABLE static QString rateText(double bytesPerSecond);
    Q_INVOKABLE static QString sessionTotalText(qint64 bytes);
    Q_INVOKABLE static QString sessionClockText(bool connected, const QString &sessionTime);
    Q_INVOKABLE static QString statsPingText(const QVariant &pingMs);
    Q_INVOKABLE static QColor statsPingColor(const QVariant &pingMs);
    Q_INVOKABLE static QColor barTopColor(int h);
    Q_INVOKABLE static QColor barBottomColor(int h);
    Q_INVOKABLE static QString balanceText(double balance);
    Q_INVOKABLE static QString daysLeftText(qint64 days);
    Q_INVOKABLE static QString tariffMark(const QString &tariff);
    // The tariff's name reaches QML only inside this text.
    Q_INVOKABLE static QString tariffChipText(const QString &tariff, qint64 price);
    Q_INVOKABLE static QString shortIdText(const QVariant &shortId);
};
