#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AccountSession;

/// The link sheet's own state: the typed text, busy while a request runs, and the error text.
/// It lives as long as the sheet; a request still under way when the sheet goes finds it gone.
class LinkDeviceModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the link sheet's opener")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY errorTextChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorTextChanged)

public:
    explicit LinkDeviceModel(AccountSession *session, QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    std::optional<QString> errorText() const { return m_errorText; }
    QString errorTextOrEmpty() const { return m_errorText.value_or(QString()); }
    bool hasError() const { return m_errorText.has_value(); }
    void setErrorText(std::optional<QString> text);

    /// The tap on "Привязать": ignored while busy.
    Q_INVOKABLE void submit();

signals:
    void textChanged();
    void busyChanged();
    void errorTextChanged();

private:
    QPointer<AccountSession> m_session;
    QString m_text;
    bool m_busy = false;
    std::optional<QString> m_errorText;
};
