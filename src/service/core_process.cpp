/*
 * Wraps QProcess signals in coroutine awaiters, so that callers can wait for a start or an exit
 * without blocking the event loop. Each awaiter first checks the process state and suspends only
 * if the awaited signal is still to come; its slot then disconnects itself and resumes the
 * coroutine. The exit hook works beside them through plain connections and schedules the process
 * object's deletion.
 */
#include "service/core_process.h"

#include "core/pending_cleanups.h"

#include <coroutine>
#include <memory>

namespace {
/// Suspends until the process has started or failed to start.
class StartAwaiter {
public:
    explicit StartAwaiter(QProcess *process) : m_process(process) {}
    bool await_ready() const { return m_process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The result is stored and both connections are dropped before resume(), because the
        // resumed coroutine may finish and destroy this awaiter; no member may be touched after
        // that call.
        auto finish = [this, waiter](bool started) {
            QObject::disconnect(m_started);
            QObject::disconnect(m_failed);
            m_result = started;
            waiter.resume();
        };
        m_started = QObject::connect(m_process, &QProcess::started, m_process, [finish] { finish(true); });
        m_failed =
            QObject::connect(m_process, &QProcess::errorOccurred, m_process, [finish](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    finish(false);
            });
    }
    // Without a signal the state decides: a start that failed inside start() itself has left
    // NotRunning, which gives false.
    bool await_resume() const { return m_result.value_or(m_process->state() == QProcess::Running); }

private:
    QProcess *m_process;
    std::optional<bool> m_result;
    QMetaObject::Connection m_started;
    QMetaObject::Connection m_failed;
};

/// Suspends until the process has exited; resumes within the `finished` signal itself, before
/// the exit hook's deferred deletion of the object can run.
class ExitAwaiter {
public:
    explicit ExitAwaiter(QProcess *process) : m_process(process) {}
    bool await_ready() const { return m_process->state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_finished = QObject::connect(m_process, &QProcess::finished, m_process, [this, waiter] {
            QObject::disconnect(m_finished);
            waiter.resume();
        });
    }
    void await_resume() const {}

private:
    QProcess *m_process;
    QMetaObject::Connection m_finished;
};
} // namespace

QCoro::Task<bool> startProcess(QProcess *process, QString program, QStringList arguments)
{
    process->start(program, arguments, QIODevice::ReadOnly);
    StartAwaiter started(process);
    const bool ok = co_await started;
    co_return ok;
}

void attachCoreExitHook(QProcess &process, std::function<void()> onExit)
{
    auto once = std::make_shared<std::function<void()>>(std::move(onExit));
    auto exited = [once, proc = &process] {
        if (!*once)
            return;
        // Both signals can report one crash, so the shared function is emptied before it runs; a
        // second or re-entrant report finds it empty and returns. An empty onExit therefore also
        // means no deleteLater().
        const auto hook = std::exchange(*once, nullptr);
        hook();
        proc->deleteLater();
    };
    QObject::connect(&process, &QProcess::finished, &process, exited);
    QObject::connect(&process, &QProcess::errorOccurred, &process, [exited](QProcess::ProcessError error) {
        if (error == QProcess::Crashed)
            exited();
    });
    // The exit may have been reported before the hook was attached.
    if (process.state() == QProcess::NotRunning)
        exited();
}

QCoro::Task<> processExited(QProcess *process)
{
    ExitAwaiter exited(process);
    co_await exited;
}

QCoro::Task<> terminateAndReap(QPointer<QProcess> process)
{
    // Lives in the coroutine frame, so it is held across the wait until the exit is reported.
    PendingCleanups::Token busy;
    if (!process || process->state() == QProcess::NotRunning)
        co_return;
    process->kill();
    co_await processExited(process.data());
}
