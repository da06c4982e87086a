#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

// Plain HTTP for tests, waiting on the Qt event loop; redirects are not followed.
struct HttpExchange {
    int status = 0; // 0: no answer
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case

    QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
};

namespace TestHttp {

using Headers = QList<QPair<QByteArray, QByteArray>>;

HttpExchange request(
    const QByteArray& verb, const QUrl& url, const Headers& headers = {}, const QByteArray& body = {});

// Plays the user's browser on the stand-in's consent page: loads the authorize
// URL, fills the form's fields as the page gives them, submits it as `email`
// with "Continue" (or presses "Cancel") and returns the redirect target.
QUrl playConsent(const QUrl& authorizeUrl, const QString& email, bool cancel = false);

} // namespace TestHttp
