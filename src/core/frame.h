#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

/// The screen's frame as the subsystems' flows see it: one modal sheet at a time, named by its
/// kind, and one transient notice. The home screen's FrameServices is the one implementation;
/// the flows that open sheets (the account's) hold this, so they need nothing of the home screen.
class Frame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client creates its one frame in C++")

public:
    /// The modal sheets, by kind; SheetHost.qml maps each kind to its view.
    enum class Sheet { None, About, Help, LinkDevice, LinkWaiting, Tariff };
    Q_ENUM(Sheet)

    using QObject::QObject;

    /// Opens the modal sheet of `kind` in place of any other: `model` is handed to it, and
    /// `dismissible` lets a tap outside close it. Sheet::None opens nothing.
    virtual void openSheet(Sheet kind, QObject *model = nullptr, bool dismissible = true) = 0;
    /// Closes the sheet if `kind` is the one open; returns whether it was.
    virtual bool closeSheet(Sheet kind) = 0;
    virtual bool isSheetOpen(Sheet kind) const = 0;
    /// Deletes `model` (later) once the sheet of `kind` closes: a sheet's own state lives as
    /// long as the sheet.
    virtual void deleteWithSheet(QObject *model, Sheet kind) = 0;
    /// Shows a transient notice at the bottom of the screen for `duration`.
    virtual void _showNotice(const QString &text, std::chrono::milliseconds duration) = 0;
};
