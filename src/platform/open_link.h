#pragma once

#include <QString>
#include <QStringList>

/// Links opened in the system's default handler.
namespace platform {

/// A program and its arguments, in order.
struct LinkCommand {
    QString program;
    QStringList arguments;
};

/// How Windows opens a link in its default handler: "cmd" "/c" "start" "" <url>. The empty
/// argument is the window title that "start" takes before its target.
LinkCommand windowsOpenLinkCommand(const QString &url);

/// Opens `url` in the system's default handler, without waiting for it. Failures are ignored.
void openLink(const QString &url);

} // namespace platform
