// Shared by the fuzz targets: how an input is cut into a reply, and how a broken invariant
// stops the run (libFuzzer keeps the input that did it).
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

/// Stops the run with `what` on standard error when `holds` is false.
inline void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

inline QString utf8Text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

/// One service reply as an input: "STATUS\nCONTENT-TYPE\nBODY" (the status line only where a
/// target reads one). A missing line counts as empty; a status that is not a number as 0.
struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

inline QByteArray takeLine(QByteArray &rest)
{
    const qsizetype end = rest.indexOf('\n');
    if (end < 0) {
        QByteArray line = rest;
        rest.clear();
        return line;
    }
    QByteArray line = rest.left(end);
    rest.remove(0, end + 1);
    return line;
}

inline Reply reply(const uint8_t *data, size_t size, bool withStatus)
{
    QByteArray rest = bytes(data, size);
    Reply out;
    if (withStatus)
        out.status = takeLine(rest).trimmed().toInt();
    out.contentType = takeLine(rest);
    out.body = rest;
    return out;
}

/// Debug lines of the code under test would only slow the run down.
inline void quietLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

} // namespace fuzz

/// Every target's two entry points: the code under test logs nothing, and each input goes to
/// `check(data, size)`, the target's own function, which stops the run where an invariant breaks.
#define ZAVRU_FUZZ_TARGET(check)                                                                                   \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                           \
    {                                                                                                              \
        fuzz::quietLogs();                                                                                         \
        return 0;                                                                                                  \
    }                                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                                        \
    {                                                                                                              \
        check(data, size);                                                                                         \
        return 0;                                                                                                  \
    }
