// On Windows the filters live in the filtering platform's dynamic session.
#include "service/windows/wfp_engine.h"

namespace leak {

std::unique_ptr<LeakEngine> makeSystemLeakEngine()
{
    return std::make_unique<wfp::WfpEngine>();
}

} // namespace leak
