#pragma once

#include <QString>

/// The account sheets, as paths inside the QML module.
namespace account_sheets {
inline const QString kLinkDevice = QStringLiteral("src/account/LinkDeviceDialog.qml");
inline const QString kLinkWaiting = QStringLiteral("src/account/LinkWaitingDialog.qml");
inline const QString kTariff = QStringLiteral("src/account/TariffDialog.qml");
} // namespace account_sheets
