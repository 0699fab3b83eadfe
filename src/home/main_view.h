#pragma once

/// The client's window, named by its QML module and type: a document that makes one Main of
/// the module Zavru. Qt 6.4 has no QQmlComponent::loadFromModule(); this is its stand-in.
inline constexpr char kMainViewDocument[] = "import Zavru\nMain {}\n";
