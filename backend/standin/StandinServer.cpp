#include "backend/standin/StandinServer.h"

#include "backend/standin/GuardedHttpServer.h"

#include <QUrlQuery>

namespace {

QString header(const httplib::Request& request, const char* name)
{
    // An absent header comes back as an empty string, which the callers treat as missing.
    return QString::fromStdString(request.get_header_value(name));
}

QByteArray bearerToken(const httplib::Request& request)
{
    // The scheme is matched case-insensitively and the seven characters of "Bearer " are cut off,
    // so "bearer  abc " gives "abc"; any other scheme yields an empty token.
    const QString value = header(request, "Authorization");
    if (!value.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive))
        return {};
    return value.mid(7).trimmed().toUtf8();
}

bool versioned(const httplib::Request& request)
{
    // Only the header's presence is passed on; its value is never read.
    return request.has_header("X-Supabase-Api-Version");
}

QString param(const httplib::Request& request, const char* name)
{
    return QString::fromStdString(request.get_param_value(name));
}

// The query pairs in their order, already decoded by the HTTP library.
QList<QPair<QString, QString>> queryPairs(const httplib::Request& request)
{
    QList<QPair<QString, QString>> pairs;
    for (const auto& [key, value] : request.params)
        pairs.append({QString::fromStdString(key), QString::fromStdString(value)});
    return pairs;
}

void send(httplib::Response& response, const HttpAnswer& answer)
{
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header(name.toStdString(), value.toStdString());
    // Content is set only when there is a body or a content type, so an answer with neither goes
    // out with status and headers alone.
    if (!answer.body.isEmpty() || !answer.contentType.isEmpty())
        response.set_content(answer.body.toStdString(), answer.contentType.toStdString());
}

bool isBrowserRoute(const httplib::Request& request)
{
    // These two pages are the only requests that skip the API-key check.
    return request.path == "/auth/v1/authorize" || request.path == "/auth/v1/authorize/consent";
}

} // namespace

// Members are built in declaration order, so m_config already holds the moved argument when m_db
// reads its connInfo and the services receive the database; routes are added once m_http exists.
StandinServer::StandinServer(StandinConfig config)
    : m_config(std::move(config))
    , m_db(m_config.connInfo)
    , m_auth(m_db, m_config)
    , m_rest(m_db)
    , m_http(std::make_unique<GuardedHttpServer>())
{
    addRoutes();
}

StandinServer::~StandinServer() = default;

quint16 StandinServer::bind()
{
    return m_http->bindLoopback(m_config.port);
}

void StandinServer::serve()
{
    m_http->serve();
}

void StandinServer::stop()
{
    m_http->stopServing();
}

void StandinServer::addRoutes()
{
    // The 1 MiB cap (1,048,576 bytes) set below makes the library refuse larger payloads before
    // any handler runs.
    httplib::Server& http = *m_http;
    // Every request the program makes is small; anything large is a mistake.
    http.set_payload_max_length(size_t{1024} * 1024);
    using Request = httplib::Request;
    using Response = httplib::Response;

    // Every API call carries the project's publishable key; only the two pages a
    // browser opens come without it.
    http.set_pre_routing_handler([this](const Request& request, Response& response) {
        // Returning Unhandled lets routing go on to the matched route; Handled ends the request
        // with the 401 written here.
        if (isBrowserRoute(request))
            return httplib::Server::HandlerResponse::Unhandled;
        const QString key = header(request, "apikey");
        // A missing key and a wrong key both get 401 but different messages, so a client can tell
        // them apart.
        if (key.isEmpty() || key != m_config.publishableKey) {
            send(response,
                HttpAnswer::json(401,
                    {{QStringLiteral("message"),
                        key.isEmpty() ? QStringLiteral("No API key found in request")
                                      : QStringLiteral("Invalid API key")}}));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // A statement that throws past a service (the database went away) is a 503
    // that says what happened.
    http.set_exception_handler([](const Request&, Response& response, const std::exception_ptr& error) {
        // DbError is tried before std::exception so that its SQL state becomes the code; a DbError
        // without a state, like any other exception, keeps unexpected_failure.
        QString code = QStringLiteral("unexpected_failure");
        QString message;
        try {
            std::rethrow_exception(error);
        } catch (const DbError& e) {
            code = e.sqlState.isEmpty() ? code : e.sqlState;
            message = e.message;
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
        }
        // An exception of unknown type, or one with an empty message, still gets a readable
        // message.
        if (message.isEmpty())
            message = QStringLiteral("The server could not complete the request");
        send(response,
            HttpAnswer::json(503, {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}));
    });

    // Every route's HttpAnswer handler is wrapped so that m_dbMutex is held across the handler and
    // the send, letting concurrent requests use the single connection one at a time. The
    // lock_guard also releases the mutex when a handler throws, before the exception handler
    // writes the 503.
    auto locked = [this](auto handler) {
        return [this, handler](const Request& request, Response& response) {
            const std::lock_guard lock(m_dbMutex);
            send(response, handler(request));
        };
    };

    http.Get("/auth/v1/authorize", locked([this](const Request& request) {
        QUrlQuery query;
        for (const auto& [key, value] : request.params)
            query.addQueryItem(QString::fromStdString(key), QString::fromStdString(value));
        return m_auth.authorizePage(query);
    }));
    http.Post("/auth/v1/authorize/consent", locked([this](const Request& request) {
        // QMap::insert replaces, so for a repeated form field only the last value reaches
        // consent().
        QMap<QString, QString> form;
        for (const auto& [key, value] : request.params)
            form.insert(QString::fromStdString(key), QString::fromStdString(value));
        return m_auth.consent(form);
    }));
    http.Post("/auth/v1/token", locked([this](const Request& request) {
        // grant_type comes from the request parameters; the body is passed on unparsed for the
        // Auth service to read.
        return m_auth.token(
            param(request, "grant_type"), QByteArray::fromStdString(request.body), versioned(request));
    }));
    http.Get("/auth/v1/user", locked([this](const Request& request) {
        return m_auth.user(bearerToken(request), versioned(request));
    }));
    http.Post("/auth/v1/logout", locked([this](const Request& request) {
        return m_auth.logout(bearerToken(request), param(request, "scope"), versioned(request));
    }));

    // The REST caller is anonymous when the bearer is the publishable key itself.
    auto restCaller = [this](const Request& request, HttpAnswer* refusal) -> std::optional<QJsonObject> {
        const QByteArray bearer = bearerToken(request);
        // With no bearer, or the publishable key itself as bearer, refusal is left untouched and
        // the route goes on with no claims.
        if (bearer.isEmpty() || bearer == m_config.publishableKey.toUtf8())
            return std::nullopt;
        AuthService::Caller caller = m_auth.verifyAccessToken(bearer, false);
        // A token that fails verification becomes a PostgREST-style 401: PGRST303 when the Auth
        // refusal's body mentions "expired", otherwise PGRST301, each with a matching
        // WWW-Authenticate header.
        if (!caller.claims) {
            const bool expired = caller.refusal.body.contains("expired");
            *refusal = HttpAnswer::restError(401,
                expired ? QStringLiteral("PGRST303") : QStringLiteral("PGRST301"),
                expired ? QStringLiteral("JWT expired") : QStringLiteral("JWT could not be verified"));
            refusal->addHeader("WWW-Authenticate",
                expired ? "Bearer error=\"invalid_token\", error_description=\"JWT expired\""
                        : "Bearer error=\"invalid_token\"");
        }
        return caller.claims;
    };
    http.Get(R"(/rest/v1/([^/]+))", locked([this, restCaller](const Request& request) {
        HttpAnswer refusal;
        const auto claims = restCaller(request, &refusal);
        // Absent claims alone are not a refusal: only the 401 set by restCaller stops the request,
        // and the anonymous case reaches the service.
        if (!claims && refusal.status == 401)
            return refusal;
        const bool single
            = header(request, "Accept").contains(QLatin1String("application/vnd.pgrst.object+json"));
        // matches[1] is the single path segment after /rest/v1/, used as the table name.
        return m_rest.select(QString::fromStdString(request.matches[1]), queryPairs(request), single, claims);
    }));
    http.Post(R"(/rest/v1/([^/]+))", locked([this, restCaller](const Request& request) {
        HttpAnswer refusal;
        const auto claims = restCaller(request, &refusal);
        if (!claims && refusal.status == 401)
            return refusal;
        // The Prefer header is passed through verbatim for insert() to interpret.
        return m_rest.insert(QString::fromStdString(request.matches[1]),
            QByteArray::fromStdString(request.body), header(request, "Prefer"), claims);
    }));

    auto notImplemented = [](const Request& request, Response& response) {
        send(response,
            HttpAnswer::json(404,
                {{QStringLiteral("code"), 404},
                    {QStringLiteral("error_code"), QStringLiteral("not_implemented")},
                    {QStringLiteral("msg"),
                        QStringLiteral("The local stand-in does not implement %1 %2")
                            .arg(QString::fromStdString(request.method),
                                QString::fromStdString(request.path))}}));
    };
    // These are registered after every other route, and httplib tries routes in registration
    // order, so they catch only what nothing earlier matched.
    http.Get(".*", notImplemented);
    http.Post(".*", notImplemented);
    http.Put(".*", notImplemented);
    http.Patch(".*", notImplemented);
    http.Delete(".*", notImplemented);
    http.Options(".*", notImplemented);
}
