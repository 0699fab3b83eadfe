#pragma once

#include <QObject>
#include <chrono>

/// Counts clean-ups that must finish before the process may exit (the stop sequence started by
/// disposal of the screen: routes to delete, a core to terminate). main() waits for them,
/// bounded by a time-out, after the event loop has returned.
class PendingCleanups : public QObject {
    Q_OBJECT
public:
    static PendingCleanups &instance();

    /// RAII token: the clean-up counts as pending while a Token lives.
    class Token {
    public:
        Token();
        ~Token();
        Token(Token &&other) noexcept;
        Token &operator=(Token &&) = delete;
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;

    private:
        bool m_active = true;
    };

    int count() const { return m_count; }
    /// Runs the event loop until no clean-up is pending or `limit` passed; true when all ended.
    bool waitForAll(std::chrono::milliseconds limit);

signals:
    void allDone();

private:
    PendingCleanups() = default;
    int m_count = 0;
};
