#include "service/recording_leak_engine.h"

namespace leak {

std::string RecordingLeakEngine::apply(const Plan &plan)
{
    if (!m_failNext.empty()) {
        std::string error;
        error.swap(m_failNext);
        return error;
    }
    m_events.push_back(Event{Event::Kind::Apply, plan, diff(m_held, plan)});
    m_held = plan;
    m_open = true;
    return {};
}

void RecordingLeakEngine::close()
{
    m_events.push_back(Event{Event::Kind::Close, {}, diff(m_held, {})});
    m_held = {};
    m_open = false;
}

} // namespace leak
