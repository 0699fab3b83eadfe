// The Linux stand-in records the plan and applies nothing: it has no packet filter to drive,
// and nothing here may touch the machine's firewall.
#include "service/recording_leak_engine.h"

namespace leak {

std::unique_ptr<LeakEngine> makeSystemLeakEngine()
{
    return std::make_unique<RecordingLeakEngine>();
}

} // namespace leak
