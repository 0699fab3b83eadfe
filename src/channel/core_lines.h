#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

/// Which lines of the core's output leave the service. The core runs at the level "debug": its
/// access lines ("... from tcp:10.0.0.1:5000 accepted tcp:example.org:443 ..."), its debug and
/// info lines and what it prints without a level name the places the machine's users visit.
/// Only its warnings and errors go to the window, and of those the window's log file keeps
/// every one.
namespace core_lines {

/// A line of the core longer than this is dropped whole, whatever its level.
constexpr qsizetype kMaxLine = 64 * 1024;

/// Whether `line` (without its line break) leaves the service: the core's time stamp, then
/// the level [Warning] or [Error].
bool keeps(QStringView line);

/// One stream of the core's output cut into whole lines, so that a line that comes in several
/// reads is judged whole.
class Filter {
public:
    /// The lines that `chunk` completes and that keeps() accepts, each without its line break
    /// (a closing "\r" goes too). The start of a line whose break is still to come waits for
    /// the next chunk; one that outgrows kMaxLine is dropped with its remainder.
    QStringList take(QStringView chunk);

private:
    QString m_partial;
    bool m_overflowed = false; ///< the line under way outgrew kMaxLine
};

} // namespace core_lines
