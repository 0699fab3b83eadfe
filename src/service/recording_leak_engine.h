#pragma once
// The engine of the Linux stand-in, and the tests' engine everywhere: it keeps every plan it is
// given and every close, in order, and applies nothing.
#include "service/leak_engine.h"

#include <vector>

namespace leak {

class RecordingLeakEngine : public LeakEngine {
public:
    /// One step as the engine saw it: an apply (its plan and the diff it made) or a close.
    struct Event {
        enum class Kind { Apply, Close } kind = Kind::Apply;
        Plan plan;
        Diff diff;
    };

    std::string apply(const Plan &plan) override;
    void close() override;
    const Plan &held() const override { return m_held; }

    const std::vector<Event> &events() const { return m_events; }
    bool open() const { return m_open; }
    /// The next apply() fails with `error` (and changes nothing), as a refused transaction does.
    void failNextApply(std::string error) { m_failNext = std::move(error); }

private:
    Plan m_held;
    bool m_open = false;
    std::string m_failNext;
    std::vector<Event> m_events;
};

} // namespace leak
