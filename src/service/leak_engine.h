#pragma once
// The engine that holds leak protection's filters: on Windows the filtering platform's dynamic
// session, on Linux a recorder that applies nothing (the stand-in has no packet filter to
// drive, and nothing here may touch the machine's firewall). Plain C++ with no toolkit.
#include "service/leak_plan.h"

#include <memory>
#include <string>

namespace leak {

class LeakEngine {
public:
    virtual ~LeakEngine() = default;
    /// Makes the held filters those of `plan`, in one transaction: the diff from what is held
    /// now is applied whole or not at all. Opens the engine on first use. Returns the system's
    /// error text (UTF-8) on failure, in which case what was held before stays held; an empty
    /// text on success.
    virtual std::string apply(const Plan &plan) = 0;
    /// Removes every filter and closes the engine; the next apply() opens it again.
    virtual void close() = 0;
    /// The plan held now (empty when closed).
    virtual const Plan &held() const = 0;
};

/// The system's engine: the filtering platform on Windows, the recorder on Linux.
std::unique_ptr<LeakEngine> makeSystemLeakEngine();

} // namespace leak
