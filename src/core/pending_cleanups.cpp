/*
 * Tokens raise a process-wide count when made and lower it when destroyed; the drop to zero emits
 * allDone, which ends the local event loop in waitForAll().
 */
#include "core/pending_cleanups.h"

#include <QEventLoop>
#include <QTimer>

PendingCleanups &PendingCleanups::instance()
{
    static PendingCleanups registry;
    return registry;
}

PendingCleanups::Token::Token()
{
    ++instance().m_count;
}

PendingCleanups::Token::Token(Token &&other) noexcept : m_active(other.m_active)
{
    // The source gives up its share, so a move leaves the count unchanged.
    other.m_active = false;
}

PendingCleanups::Token::~Token()
{
    if (!m_active)
        return;
    auto &registry = instance();
    if (--registry.m_count == 0)
        emit registry.allDone();
}

bool PendingCleanups::waitForAll(std::chrono::milliseconds limit)
{
    if (m_count == 0)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &PendingCleanups::allDone, &loop, &QEventLoop::quit);
    deadline.start(limit);
    loop.exec();
    // The deadline may have ended the loop, so the count decides.
    return m_count == 0;
}
