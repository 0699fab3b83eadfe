// The account tab's actions that live with the screens: the two information sheets and the
// copy button of the profile card.
#include "home_screen_state.h"
#include "screen_texts.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
const QString kAboutSheet = QStringLiteral("src/screens/AboutDialog.qml");
const QString kHelpSheet = QStringLiteral("src/screens/HelpDialog.qml");
} // namespace

void HomeScreenState::_showAboutDialog()
{
    openSheet(kAboutSheet);
}

void HomeScreenState::_showHelpDialog()
{
    openSheet(kHelpSheet);
}

void HomeScreenState::_copyAccountId()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(screens::copiedIdText(_shortId, _userId));
    _showNotice(QStringLiteral("ID скопирован"), timings.noticeShort);
}
