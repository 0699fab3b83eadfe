// Invariants shared by the account reply targets.
#pragma once

#include "account/account_api.h"
#include "fuzz_support.h"

#include <QUrl>

namespace fuzz {

/// Where an account id from a reply ends up: the account URL. Whatever the id, the URL keeps
/// the service's host and path prefix, and the id stays one path segment that decodes back to
/// it (the dot segments "." and ".." are never sent at all).
inline void checkAccountUrl(const QString &id)
{
    static const QString base = QStringLiteral("http://127.0.0.1/api/user/");
    const std::optional<QUrl> url = account_api::urlWithId(base, id);
    if (id == QLatin1String(".") || id == QLatin1String("..")) {
        require(!url, "a dot segment was put in a URL");
        return;
    }
    require(url.has_value(), "an id gave no URL");
    require(url->isValid(), "an id gave an invalid URL");
    require(url->scheme() == QLatin1String("http") && url->host() == QLatin1String("127.0.0.1") && url->port() == -1,
            "an id changed the URL's host");
    require(!url->hasQuery() && !url->hasFragment(), "an id added a query or a fragment");
    const QByteArray path = url->path(QUrl::FullyEncoded).toLatin1();
    require(path.startsWith("/api/user/"), "an id left the account path");
    const QByteArray segment = path.mid(10);
    require(!segment.contains('/'), "an id spans more than one path segment");
    require(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)) == id,
            "the path segment does not decode to the id");
}

} // namespace fuzz
