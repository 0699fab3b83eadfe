#pragma once

/// The core's TUN adapter.
namespace tunnel {

/// The adapter's name: the configuration document gives it to the core, and the route script
/// and the traffic counters find the adapter by it.
inline constexpr char kTunAdapterName[] = "ZavruTun";

} // namespace tunnel
