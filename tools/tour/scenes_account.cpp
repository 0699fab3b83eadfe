// The account sheets: linking (empty, busy, with an error), the owner's approval, the tariffs.
#include "account/link_device_model.h"
#include "account/link_waiting_model.h"
#include "tour.h"

namespace {

// The cast yields null unless the dialog call has already put a LinkDeviceModel on the frame. The
// scenes below use the result at once, so the sheet has to be open by the time the call returns.
LinkDeviceModel *openLinkSheet(HomeScreenState &state)
{
    state.account()->_showLinkDeviceDialog();
    return qobject_cast<LinkDeviceModel *>(state.frame()->sheetModel());
}

// The constant exists for its initializer, which puts this lambda in the registry before main
// starts. The body runs later, when main collects the scenes, and the setup lambdas inside it run
// later still, as each scene is rendered.
const int registered = registerTourScenes([](QList<TourScene> &scenes) {
    auto onAccountTab = [](HomeScreenState &s) {
        loadedAccount(s);
        s.frame()->_tabIndex = 3;
    };
    scenes.append({QStringLiteral("account-link-empty"), onAccountTab,
                   [](UiHarness &, HomeScreenState &s) { openLinkSheet(s); }});
    scenes.append({QStringLiteral("account-link-busy"), onAccountTab, [](UiHarness &, HomeScreenState &s) {
                       LinkDeviceModel *model = openLinkSheet(s);
                       model->setText(QStringLiteral("#100002"));
                       model->setBusy(true);
                   }});
    scenes.append({QStringLiteral("account-link-error"), onAccountTab, [](UiHarness &, HomeScreenState &s) {
                       LinkDeviceModel *model = openLinkSheet(s);
                       model->setText(QStringLiteral("#999999"));
                       model->setErrorText(QStringLiteral("Аккаунт с таким ID не найден"));
                   }});
    scenes.append({QStringLiteral("account-link-error-no-telegram"), onAccountTab, [](UiHarness &, HomeScreenState &s) {
                       LinkDeviceModel *model = openLinkSheet(s);
                       model->setText(QStringLiteral("100001"));
                       model->setErrorText(QStringLiteral("У владельца не привязан Telegram — попросите его сначала "
                                                          "привязать Telegram в приложении"));
                   }});
    scenes.append({QStringLiteral("account-link-waiting"), onAccountTab, [](UiHarness &, HomeScreenState &s) {
                       s.frame()->openSheet(Frame::Sheet::LinkWaiting, new LinkWaitingModel(s.account(), 7, &s), false);
                   }});
    // The setup runs after this loop has ended, so the tariff pointer is captured by value; it
    // stays valid because string literals live as long as the program.
    for (const char *tariff : {"lite", "standard", "premium", "unknown"}) {
        scenes.append({QStringLiteral("account-tariff-%1").arg(QLatin1String(tariff)),
                       [onAccountTab, tariff](HomeScreenState &s) {
                           // Has to come before the tariff is set: loadedAccount writes "lite",
                           // which would otherwise replace the value, and the premium scene would
                           // show lite.
                           onAccountTab(s);
                           s.account()->setStateForTest([&](auto &a) { a.tariff = QString::fromLatin1(tariff); });
                       },
                       [](UiHarness &, HomeScreenState &s) { s.account()->_showTariffDialog(); }});
    }
});

} // namespace
