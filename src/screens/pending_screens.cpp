// Placeholders until the screens land; each is replaced by its real action.
#include "home_screen_state.h"

void HomeScreenState::_showAboutDialog() {}
void HomeScreenState::_showHelpDialog() {}
void HomeScreenState::_copyAccountId() {}
