#pragma once

#include <array>

/// The client's window, named by its QML module and type: a document that makes one Main of
/// the module Zavru. Qt 6.4 has no QQmlComponent::loadFromModule(); this is its stand-in.
inline constexpr char kMainViewDocument[] = "import Zavru\nMain {}\n";

/// The views that the window makes when the account is loaded, besides those of the first frame:
/// the home tab in the body and the bottom navigation (Body.qml, HomeScreen.qml).
inline constexpr std::array<const char *, 2> kLoadedFrameViews{
    "qrc:/qt/qml/Zavru/src/screens/HomeTab.qml",
    "qrc:/qt/qml/Zavru/src/home/BottomNav.qml",
};
