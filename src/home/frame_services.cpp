/*
 * Holds the selected tab, the open sheet and the notice as state that views follow through change
 * signals. Sheets close through closeSheet(), whose sheetClosed signal also triggers the deletions
 * registered with deleteWithSheet(). After tearDown(), which the destructor runs too, new sheets
 * and notices are ignored.
 */
#include "home/frame_services.h"

#include "core/assign.h"

FrameServices::FrameServices(const Deployment &deployment, QObject *parent)
    : Frame(parent), m_supportEmail(deployment.supportEmail), m_supportHandle(deployment.supportHandle),
      m_siteHost(deployment.siteHost)
{
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] {
        m_noticeVisible = false;
        emit noticeChanged();
    });
}

FrameServices::~FrameServices()
{
    tearDown();
}

void FrameServices::tearDown()
{
    m_tearingDown = true;
    m_noticeTimer.stop();
}

void FrameServices::_selectTab(qint64 index)
{
    ::assign(*this, _tabIndex, index, &FrameServices::_tabIndexChanged);
}

void FrameServices::_showNotice(const QString &text, std::chrono::milliseconds duration)
{
    if (m_tearingDown)
        return;
    m_noticeText = text;
    m_noticeVisible = true;
    // Restarts a timer that is still running, so a new notice gets its full time.
    m_noticeTimer.start(duration);
    emit noticeChanged();
}

void FrameServices::_showNotice(const QString &text, int durationMs)
{
    _showNotice(text, std::chrono::milliseconds(durationMs));
}

void FrameServices::openSheet(Sheet kind, QObject *model, bool dismissible)
{
    if (m_tearingDown || kind == Sheet::None)
        return;
    // Another kind is closed properly first; the same kind just gets the new model, without
    // sheetClosed.
    if (m_sheet != Sheet::None && m_sheet != kind)
        closeSheet(m_sheet);
    m_sheet = kind;
    m_sheetModel = model;
    m_sheetDismissible = dismissible;
    emit sheetChanged();
}

bool FrameServices::closeSheet(Sheet kind)
{
    if (m_sheet == Sheet::None || m_sheet != kind)
        return false;
    // The state is cleared before the signals, so a slot that opens another sheet is not
    // overwritten.
    m_sheet = Sheet::None;
    m_sheetModel = nullptr;
    m_sheetDismissible = true;
    emit sheetChanged();
    emit sheetClosed(kind);
    return true;
}

void FrameServices::deleteWithSheet(QObject *model, Sheet kind)
{
    // With `model` as the context, the connection ends if the model is destroyed earlier.
    connect(this, &FrameServices::sheetClosed, model, [model, kind](Sheet closed) {
        if (closed == kind)
            model->deleteLater();
    });
}

void FrameServices::_dismissSheet()
{
    if (m_sheetDismissible)
        closeSheet(m_sheet);
}

void FrameServices::_closeSheet()
{
    // Unlike _dismissSheet(), closes the sheet even if it is not dismissible.
    closeSheet(m_sheet);
}

void FrameServices::_showAboutDialog()
{
    openSheet(Sheet::About);
}

void FrameServices::_showHelpDialog()
{
    openSheet(Sheet::Help);
}
