// Links go to the desktop's default handler.
#include "platform/open_link.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

void openLink(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace platform
