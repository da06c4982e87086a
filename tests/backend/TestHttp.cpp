/*
 * Blocking HTTP helpers for the backend tests, built on a new QNetworkAccessManager per call and
 * on QTest's event-loop waits. request() sends any verb with raw headers and returns the status,
 * the body and the headers in lower case, with status 0 when no reply finished in time.
 * playConsent() chains two such requests: it fetches the authorize page, copies the form's hidden
 * fields, adds the email and the chosen button, posts the form and returns the Location of the
 * redirect.
 */
#include "TestHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace TestHttp {

HttpExchange request(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Redirects are returned rather than followed, so playConsent can read the Location header of
    // the form's answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(20000);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
    HttpExchange exchange;
    // The 25 s wait is longer than the 20 s transfer timeout, so a stalled transfer normally ends
    // as an error reply before this fallback aborts it.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 25000)) {
        reply->abort();
        delete reply;
        return exchange;
    }
    // A reply without an HTTP status, such as a refused connection, leaves the status at 0.
    exchange.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    exchange.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        exchange.headers.insert(name.toLower(), value);
    delete reply;
    return exchange;
}

QUrl playConsent(const QUrl& authorizeUrl, const QString& email, bool cancel)
{
    const HttpExchange page = request("GET", authorizeUrl);
    // Every failure returns an empty QUrl, which callers then read as an empty code.
    if (page.status != 200)
        return {};
    const QString html = QString::fromUtf8(page.body);
    const auto action
        = QRegularExpression(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\"")).match(html);
    if (!action.hasMatch())
        return {};
    QUrlQuery form;
    static const QRegularExpression hidden(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]+)\" value=\"([^\"]*)\">"));
    for (auto it = hidden.globalMatch(html); it.hasNext();) {
        const auto field = it.next();
        // The page escapes values for HTML; undo the few escapes it can produce.
        QString value = field.captured(2);
        // &amp; is undone last; otherwise "&amp;lt;" would become "<" instead of the literal
        // "&lt;".
        value.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        value.replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        // Values are percent-encoded by hand, so that a + or & inside a value is not read as a
        // space or a field separator.
        form.addQueryItem(field.captured(1), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    form.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    form.addQueryItem(
        QStringLiteral("action"), cancel ? QStringLiteral("cancel") : QStringLiteral("continue"));
    const HttpExchange submitted = request("POST", authorizeUrl.resolved(QUrl(action.captured(1))),
        {{"Content-Type", "application/x-www-form-urlencoded"}}, form.query(QUrl::FullyEncoded).toUtf8());
    // Only a 3xx answer carries the callback in Location; anything else means the form was
    // refused.
    if (submitted.status / 100 != 3)
        return {};
    return QUrl(QString::fromUtf8(submitted.header("Location")), QUrl::StrictMode);
}

} // namespace TestHttp
