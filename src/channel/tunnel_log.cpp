#include "channel/tunnel_log.h"

Q_LOGGING_CATEGORY(lcTunnel, "zavru.tunnel")
