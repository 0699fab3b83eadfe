#pragma once

#include <QObject>

/// One core that the privileged side started. Whoever holds it compares it by identity; it
/// emits `exited` once when its core has exited (or can no longer be reached), then deletes
/// itself.
class CoreHandle : public QObject {
    Q_OBJECT
public:
    explicit CoreHandle(qint64 pid, QObject *parent = nullptr) : QObject(parent), m_pid(pid) {}
    qint64 processId() const { return m_pid; }
    /// The exit was reported already (a core that died while it started).
    bool hasExited() const { return m_finished; }
    /// Reports the exit once and lets the handle go.
    void finish();

signals:
    void exited();

private:
    qint64 m_pid = 0;
    bool m_finished = false;
};
