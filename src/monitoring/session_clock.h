#pragma once

#include <QString>

/// The session clock's text: hours, minutes and seconds, each at least two digits, joined by
/// ":"; hours are not limited (360000 s reads 100:00:00).
QString sessionClockText(qint64 seconds);
