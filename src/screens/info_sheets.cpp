// The account tab's actions that live with the screens: the two information sheets and the
// copy button of the profile card.
#include "home/home_screen_state.h"
#include "screens/screen_texts.h"

#include <QClipboard>
#include <QGuiApplication>

void HomeScreenState::_showAboutDialog()
{
    openSheet(Sheet::About);
}

void HomeScreenState::_showHelpDialog()
{
    openSheet(Sheet::Help);
}

void HomeScreenState::_copyAccountId()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(screens::copiedIdText(_shortId, _userId));
    _showNotice(QStringLiteral("ID скопирован"), timings.noticeShort);
}
