#pragma once

#include <coroutine>
#include <deque>
#include <utility>

/// Work that runs one at a time, in the order it asked: each piece waits for its turn, and the
/// turn passes to the next when the holder lets it go. Single-threaded: the event loop's thread.
class Turns {
public:
    /// A turn while it is held; moving it passes the hold on.
    class Held {
    public:
        Held() = default;
        explicit Held(Turns *turns) : m_turns(turns) {}
        Held(Held &&other) noexcept : m_turns(std::exchange(other.m_turns, nullptr)) {}
        Held &operator=(Held &&other) noexcept
        {
            if (this != &other) {
                release();
                m_turns = std::exchange(other.m_turns, nullptr);
            }
            return *this;
        }
        ~Held() { release(); }
        void release()
        {
            if (Turns *turns = std::exchange(m_turns, nullptr))
                turns->passOn();
        }

    private:
        Turns *m_turns = nullptr;
    };

    class Awaiter {
    public:
        explicit Awaiter(Turns &turns) : m_turns(turns) {}
        bool await_ready()
        {
            if (m_turns.m_held)
                return false;
            m_turns.m_held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { m_turns.m_waiters.push_back(waiter); }
        Held await_resume() { return Held(&m_turns); }

    private:
        Turns &m_turns;
    };

    /// co_await: completes with the turn, once every earlier holder has let it go.
    Awaiter next() { return Awaiter(*this); }
    bool held() const { return m_held; }

private:
    void passOn()
    {
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        const std::coroutine_handle<> waiter = m_waiters.front();
        m_waiters.pop_front();
        waiter.resume(); // the turn stays held: it is the waiter's now
    }

    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
