#pragma once

#include "account/account_session.h"
#include "core/assign.h"
#include "home/frame_services.h"
#include "home/home_screen_state.h"
#include "tunnel/tunnel_controller.h"
#include "ui_harness.h"

#include <QString>
#include <functional>

/// One picture of the tour: a state record set up as the scene needs, the frame loaded over
/// it, then an optional step (open a sheet, tap something) before the shot.
struct TourScene {
    QString name;                                                  ///< file name, without ".png"
    std::function<void(HomeScreenState &)> setup;                  ///< fields to set before loading
    std::function<void(UiHarness &, HomeScreenState &)> then = {}; ///< after loading, before the shot
    int settleMs = 400;                                            ///< let animations finish
    QSize size = {430, 860};
};

/// Registers scenes; each area of the client adds its own in a file of this folder.
int registerTourScenes(std::function<void(QList<TourScene> &)> add);

/// A state record that has loaded an account (the frame shows tabs).
void loadedAccount(HomeScreenState &state);
