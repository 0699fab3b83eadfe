#pragma once

#include <chrono>

/// Every duration and count the client waits on. The defaults are the product's values; tests
/// shrink them so that, say, the three-minute linking wait runs in well under a second.
struct Timings {
    using ms = std::chrono::milliseconds;

    // Connection controller
    ms reconnectPeriod{5000};   ///< period of the automatic-reconnect timer
    ms startCheckDelay{800};    ///< wait after the core's start before the routes are set up
    ms quitCleanupLimit{20000}; ///< how long an exiting client waits for its clean-up
    /// A request the service leaves unanswered this long: the service is taken as gone and the
    /// channel is closed. Above its longest step (the route script, then a clean-up).
    ms serviceReplyLimit{60000};

    // PowerShell runs: one still going after its kind's limit is killed
    ms psRouteLimit{30000};   ///< the route script (it looks for the adapter for up to 15 s)
    ms psCleanupLimit{5000};  ///< route deletions
    ms psCountersLimit{1800}; ///< a counter sample; ends before the next one (speedPeriod)

    // Monitoring
    ms sessionTick{1000};        ///< session clock period
    ms pingPeriod{10000};        ///< latency timer period
    ms pingAttemptTimeout{3000}; ///< time-out of one timed TCP connect
    ms pingPause{200};           ///< pause after the first and the second attempt
    ms speedPeriod{2000};        ///< traffic sampling period (the rates divide by a fixed 2 s)

    // Account service
    ms apiTimeout{10000};   ///< register, account and tariff calls
    ms linkTimeout{5000};   ///< link and link-status calls
    ms linkPollDelay{3000}; ///< wait before each link-status poll
    int linkPollCount = 60; ///< polls before the linking wait is given up

    // Look
    ms connectAnimation{700}; ///< _connectCtrl: the connected look, the button's fade included
    ms radarCycle{3000};      ///< one ring cycle of the connect button
    ms noticeShort{2000};     ///< transient notice for successes
    ms noticeLong{3000};      ///< transient notice for refusals and time-outs

    // Recovery (network changes, resume from sleep, the health watchdog)
    ms networkSettleDelay{3000};     ///< a change restarts the tunnel once no further one came for this long
    ms networkCoalesceWindow{10000}; ///< changes this soon after the tunnel came up are its own: ignored
    ms watchdogRepeatWindow{60000};  ///< a second stall this soon after a restart shows the banner instead
    int watchdogStallSamples = 3;    ///< consecutive samples with bytes sent and none received
};
