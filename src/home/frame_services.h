#pragma once

#include "core/deployment.h"
#include "core/frame.h"
#include "core/timings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

/// What the frame around the tabs shares: the selected tab, the one modal sheet (by kind, with
/// its model) and the one transient notice; and the two information sheets of the account tab.
class FrameServices : public Frame {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client creates its one frame in C++")

    Q_PROPERTY(qint64 _tabIndex MEMBER _tabIndex NOTIFY _tabIndexChanged)
    Q_PROPERTY(Frame::Sheet sheetKind READ sheetKind NOTIFY sheetChanged)
    Q_PROPERTY(QObject *sheetModel READ sheetModel NOTIFY sheetChanged)
    Q_PROPERTY(bool sheetDismissible READ sheetDismissible NOTIFY sheetChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeVisible READ noticeVisible NOTIFY noticeChanged)
    // --- deployment texts (help sheet)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    Q_PROPERTY(QString supportHandle READ supportHandle CONSTANT)
    Q_PROPERTY(QString siteHost READ siteHost CONSTANT)

public:
    explicit FrameServices(const Deployment &deployment, QObject *parent = nullptr);
    ~FrameServices() override;

    /// The screen is going away: no sheet opens and no notice shows from now on.
    void tearDown();

    qint64 _tabIndex = 0;

    /// Selects a tab (a navigation tap).
    Q_INVOKABLE void _selectTab(qint64 index);
    using Frame::_showNotice;
    void _showNotice(const QString &text, std::chrono::milliseconds duration) override;
    Q_INVOKABLE void _showNotice(const QString &text, int durationMs);
    void openSheet(Sheet kind, QObject *model = nullptr, bool dismissible = true) override;
    bool closeSheet(Sheet kind) override;
    bool isSheetOpen(Sheet kind) const override { return kind != Sheet::None && m_sheet == kind; }
    void deleteWithSheet(QObject *model, Sheet kind) override;
    /// A tap outside the sheet: closes it when it may be dismissed.
    Q_INVOKABLE void _dismissSheet();
    /// The sheet's own close request ("Закрыть", "Отмена" and the like).
    Q_INVOKABLE void _closeSheet();
    Q_INVOKABLE void _showAboutDialog();
    Q_INVOKABLE void _showHelpDialog();

    Sheet sheetKind() const { return m_sheet; }
    QObject *sheetModel() const { return m_sheetModel; }
    bool sheetDismissible() const { return m_sheetDismissible; }
    QString noticeText() const { return m_noticeText; }
    bool noticeVisible() const { return m_noticeVisible; }
    QString supportEmail() const { return m_supportEmail; }
    QString supportHandle() const { return m_supportHandle; }
    QString siteHost() const { return m_siteHost; }

signals:
    void _tabIndexChanged();
    void sheetChanged();
    /// The sheet of `kind` was closed, by its owner, its own button or a tap outside.
    void sheetClosed(Frame::Sheet kind);
    void noticeChanged();

private:
    const QString m_supportEmail;
    const QString m_supportHandle;
    const QString m_siteHost;
    bool m_tearingDown = false;
    Sheet m_sheet = Sheet::None;
    QPointer<QObject> m_sheetModel;
    bool m_sheetDismissible = true;
    QString m_noticeText;
    bool m_noticeVisible = false;
    QTimer m_noticeTimer;
};
