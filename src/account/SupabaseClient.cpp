/*
 * Wraps the backend's Auth and REST endpoints as asynchronous calls on one QNetworkAccessManager.
 * Each public call builds its URL with endpoint(), its headers with request(), and hands the
 * result to post() or get(). Those two check the configuration first, and finish() turns the reply
 * into a BackendResult. The callback runs once, after the caller has returned, whether the failure
 * came from the configuration, the network, an HTTP status or a cut-off body. Redirects are never
 * followed, so a 3xx status comes back as an HTTP error.
 */
#include "account/SupabaseClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

const QByteArray apiVersion = "2024-01-01";

// Percent-encodes everything but unreserved characters, so a value holding '&', '=' or '?' cannot
// split into extra query parameters or path segments.
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A success whose body ended early: the connection closed before the announced length.
bool isCutOff(const QNetworkReply& reply, const QByteArray& body)
{
    // A missing or unparsable Content-Length leaves known false, so only a reply error can mark
    // the body as cut off. For example, a header of 120 with 80 bytes read returns true.
    bool known = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&known);
    return reply.error() != QNetworkReply::NoError || (known && body.size() < length);
}

} // namespace

SupabaseClient::SupabaseClient(BackendConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_network(new QNetworkAccessManager(this))
{
    // Every request carries the key and often a token or a refresh body: a
    // redirect would replay them to wherever it points. None is followed.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QUrl SupabaseClient::endpoint(const QString& path, const QString& query) const
{
    QUrl url(m_config.url.toString(QUrl::StripTrailingSlash) + path);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

QNetworkRequest SupabaseClient::request(const QUrl& url, const QString& accessToken, bool auth) const
{
    QNetworkRequest request(url);
    // The timeout is read when each request is built, so setTimeout() only affects calls made
    // after it.
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("apikey", m_config.publishableKey.toUtf8());
    // With no user token, the publishable key doubles as the bearer. Token exchange and refresh
    // always take this path.
    const QString bearer = accessToken.isEmpty() ? m_config.publishableKey : accessToken;
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // Answers are small; uncompressed, their length tells whether one arrived whole.
    request.setRawHeader("Accept-Encoding", "identity");
    // The version header goes only to Auth server calls. REST calls pass auth = false.
    if (auth)
        request.setRawHeader("X-Supabase-Api-Version", apiVersion);
    return request;
}

void SupabaseClient::post(const QNetworkRequest& request, const QByteArray& body, Callback done)
{
    // A bad configuration is still answered asynchronously, through the event loop, with status 0
    // and a configuration error. A caller's callback therefore never runs inside the call that
    // started it. Because the timer uses this as its context, the callback is dropped if the
    // client is destroyed first.
    if (!m_config.isValid()) {
        QTimer::singleShot(0, this, [this, done] {
            done({0, {}, BackendError::configuration(m_config.problem())});
        });
        return;
    }
    finish(m_network->post(request, body), std::move(done));
}

void SupabaseClient::get(const QNetworkRequest& request, Callback done)
{
    if (!m_config.isValid()) {
        QTimer::singleShot(0, this, [this, done] {
            done({0, {}, BackendError::configuration(m_config.problem())});
        });
        return;
    }
    finish(m_network->get(request), std::move(done));
}

void SupabaseClient::finish(QNetworkReply* reply, Callback done)
{
    // The reply is deleted later and not inside its own finished signal. Its status, body and
    // error are all read before the callback, which gets a copy of the result.
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        BackendResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        // Status 0 means no HTTP answer arrived, from a timeout or a connection failure. A 3xx
        // redirect, which is never followed, falls into the non-2xx branch. A 2xx answer with a
        // short body is reported as if the host had closed the connection.
        if (result.status == 0)
            result.error = BackendError::fromNetwork(reply->error());
        else if (result.status < 200 || result.status > 299)
            result.error = BackendError::fromHttp(result.status, result.body);
        else if (isCutOff(*reply, result.body))
            result.error = BackendError::fromNetwork(QNetworkReply::RemoteHostClosedError);
        done(result);
    });
}

QUrl SupabaseClient::authorizeUrl(
    const QString& provider, const QString& redirectTo, const QString& codeChallenge) const
{
    // Only builds the browser URL and makes no request. The PKCE challenge is passed in already
    // derived, and each parameter is percent-encoded.
    return endpoint(QStringLiteral("/auth/v1/authorize"),
        QStringLiteral("provider=%1&redirect_to=%2&code_challenge=%3&code_challenge_method=s256")
            .arg(encoded(provider), encoded(redirectTo), encoded(codeChallenge)));
}

void SupabaseClient::exchangeCode(const QString& authCode, const QString& codeVerifier, Callback done)
{
    // Exchanges the code from the browser callback for a session. The verifier must be the one
    // whose challenge went into authorizeUrl().
    post(request(endpoint(QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=pkce")), {}, true),
        compact({{QStringLiteral("auth_code"), authCode}, {QStringLiteral("code_verifier"), codeVerifier}}),
        std::move(done));
}

void SupabaseClient::refreshSession(const QString& refreshToken, Callback done)
{
    post(request(endpoint(QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=refresh_token")), {},
             true),
        compact({{QStringLiteral("refresh_token"), refreshToken}}), std::move(done));
}

void SupabaseClient::fetchUser(const QString& accessToken, Callback done)
{
    get(request(endpoint(QStringLiteral("/auth/v1/user")), accessToken, true), std::move(done));
}

void SupabaseClient::signOut(const QString& accessToken, Callback done)
{
    // Logs out with the user's own token and an empty body. scope=global is passed as the query.
    post(request(
             endpoint(QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=global")), accessToken, true),
        {}, std::move(done));
}

QString SupabaseClient::selectQuery(const QString& column, const QString& value) const
{
    // Example: column "id" and value "a b" give "select=*&id=eq.a%20b".
    return QStringLiteral("select=*&%1=eq.%2").arg(encoded(column), encoded(value));
}

void SupabaseClient::selectSingle(const QString& table, const QString& column, const QString& value,
    const QString& accessToken, Callback done)
{
    QNetworkRequest r
        = request(endpoint(QStringLiteral("/rest/v1/") + encoded(table), selectQuery(column, value)),
            accessToken, false);
    // Replaces the plain JSON Accept set by request(), asking for one object instead of an array
    // of rows.
    r.setRawHeader("Accept", "application/vnd.pgrst.object+json");
    get(r, std::move(done));
}

void SupabaseClient::selectList(const QString& table, const QString& column, const QString& value,
    const QString& orderColumn, int limit, const QString& accessToken, Callback done)
{
    // Newest first by orderColumn, capped at limit rows. For example, limit 10 adds
    // "&order=created_at.desc&limit=10" when orderColumn is created_at.
    const QString query = selectQuery(column, value)
        + QStringLiteral("&order=%1.desc&limit=%2").arg(encoded(orderColumn)).arg(limit);
    get(request(endpoint(QStringLiteral("/rest/v1/") + encoded(table), query), accessToken, false),
        std::move(done));
}

void SupabaseClient::insert(
    const QString& table, const QJsonObject& row, const QString& accessToken, Callback done)
{
    QNetworkRequest r = request(endpoint(QStringLiteral("/rest/v1/") + encoded(table)), accessToken, false);
    // Asks for no row back, so a successful insert returns an empty body.
    r.setRawHeader("Prefer", "return=minimal");
    post(r, compact(row), std::move(done));
}

void SupabaseClient::upsert(
    const QString& table, const QJsonObject& row, const QString& accessToken, Callback done)
{
    QNetworkRequest r = request(endpoint(QStringLiteral("/rest/v1/") + encoded(table)), accessToken, false);
    // A conflicting row is merged rather than rejected, and the stored row is returned in the
    // body.
    r.setRawHeader("Prefer", "resolution=merge-duplicates,return=representation");
    post(r, compact(row), std::move(done));
}
