/*
 * Implements the authorization-code-with-PKCE sign-in flow on top of PostgreSQL. authorizePage
 * validates the query and returns a consent form. consent validates the posted form again, creates
 * or reuses the user, stores a hashed one-time code and redirects back with that code. token hands
 * the code to exchangeCode, which checks the code's age and the verifier against the stored
 * challenge and opens a session, or hands a refresh token to refresh, which rotates it; both end
 * in tokenAnswer, which signs an access token from userJson's data. user and logout need an access
 * token whose session row still exists, and m_recentConsentsMs holds the in-memory state of the
 * consent rate limit.
 */
#include "backend/standin/AuthService.h"

#include "backend/standin/ConsentPage.h"
#include "backend/standin/Database.h"
#include "backend/standin/Jwt.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Accepts 43 to 128 characters drawn from letters, digits and . _ ~ -; exchangeCode checks a
// verifier against it before it recomputes the challenge.
const QString codeVerifierPattern = QStringLiteral("^[A-Za-z0-9._~-]{43,128}$");

// The match is exact and case-sensitive, so a capitalised provider name is refused.
bool isAllowedProvider(const QString& provider)
{
    return provider == QLatin1String("google") || provider == QLatin1String("apple");
}

// The redirect target without its query, which must be one of the allowed ones.
bool isAllowedRedirect(const QString& redirectTo, const QStringList& allowed)
{
    // StrictMode rejects input that tolerant parsing would repair, so such a target is refused
    // before any comparison.
    const QUrl url(redirectTo, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString bare = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    return allowed.contains(bare);
}

QString withQueryItems(const QString& redirectTo, const QList<QPair<QString, QString>>& items)
{
    QString result = redirectTo;
    for (const auto& [key, value] : items) {
        result += result.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        result += key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return result;
}

QString localPart(const QString& email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at < 0 ? email : email.left(at);
}

} // namespace

// Both db and config are held by reference, so they must outlive the service.
AuthService::AuthService(Database& db, const StandinConfig& config)
    : m_db(db)
    , m_config(config)
{
}

qint64 AuthService::now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The checks run in a fixed order and only the first failure is written to problem, which must be
// non-null; on success problem is left untouched. The method is lower-cased first, so S256 and
// s256 both pass. The challenge must be exactly 43 base64url characters, the unpadded length of a
// 32-byte digest.
std::optional<AuthService::AuthorizeRequest> AuthService::readAuthorizeRequest(
    const QMap<QString, QString>& fields, QString* problem) const
{
    // Missing fields read as empty strings, which then fail the provider or redirect check.
    AuthorizeRequest request{fields.value(QStringLiteral("provider")),
        fields.value(QStringLiteral("redirect_to")), fields.value(QStringLiteral("code_challenge"))};
    if (!isAllowedProvider(request.provider))
        *problem = QStringLiteral("Unsupported provider: provider must be apple or google");
    else if (!isAllowedRedirect(request.redirectTo, m_config.allowedRedirects))
        *problem = QStringLiteral("redirect_to is not an allowed redirect URL");
    else if (fields.value(QStringLiteral("code_challenge_method")).toLower() != QLatin1String("s256"))
        *problem = QStringLiteral("code_challenge_method must be s256");
    else if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$"))
                  .match(request.codeChallenge)
                  .hasMatch())
        *problem = QStringLiteral("code_challenge must be the base64url SHA-256 of the code verifier");
    else
        return request;
    return std::nullopt;
}

HttpAnswer AuthService::authorizePage(const QUrlQuery& query) const
{
    // All four keys are inserted even when absent from the query, so the consent form always posts
    // them back and consent validates the very same set.
    QMap<QString, QString> fields;
    for (const QString& key : {QStringLiteral("provider"), QStringLiteral("redirect_to"),
             QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method")})
        fields.insert(key, query.queryItemValue(key, QUrl::FullyDecoded));
    QString problem;
    // The same check runs again in consent because the hidden fields come back from the browser
    // and may have been altered.
    const auto request = readAuthorizeRequest(fields, &problem);
    if (!request)
        return HttpAnswer::authError(400, QStringLiteral("validation_failed"), problem, false);
    HttpAnswer answer;
    answer.contentType = "text/html; charset=utf-8";
    // The configured default e-mail only pre-fills the form; consent uses the value that is
    // posted.
    answer.body = ConsentPage::html(request->provider, m_config.defaultEmail, fields);
    return answer;
}

HttpAnswer AuthService::consent(const QMap<QString, QString>& form)
{
    QString problem;
    const auto request = readAuthorizeRequest(form, &problem);
    if (!request)
        return HttpAnswer::authError(400, QStringLiteral("validation_failed"), problem, false);
    // Any action other than continue, a missing one included, counts as a cancel and goes back to
    // the redirect target with an error, without touching the database or the rate limit.
    if (form.value(QStringLiteral("action")) != QLatin1String("continue"))
        return HttpAnswer::redirect(withQueryItems(request->redirectTo,
            {{QStringLiteral("error"), QStringLiteral("access_denied")},
                {QStringLiteral("error_description"), QStringLiteral("The user cancelled the sign-in")}}));
    const QString email = form.value(QStringLiteral("email")).trimmed().toLower();
    if (!QRegularExpression(QStringLiteral("^[^@\\s]+@[^@\\s]+$")).match(email).hasMatch())
        return HttpAnswer::authError(
            400, QStringLiteral("validation_failed"), QStringLiteral("A valid e-mail is required"), false);

    // This check comes last so that cancelled or invalid submissions do not use up the per-minute
    // allowance.
    if (!allowConsent())
        return HttpAnswer::authError(429, QStringLiteral("over_request_rate_limit"),
            QStringLiteral("Too many sign-in attempts; try again in a minute"), false);

    // Only the hash of this code is stored; the raw value travels in the redirect, and
    // exchangeCode hashes it again to find the row.
    const QString code = Jwt::randomUuid();
    // One transaction, so a failure in any step leaves neither the user change nor the flow row
    // behind.
    m_db.transaction([&] {
        // Flows nobody finished are of no use once expired.
        m_db.exec(QStringLiteral(
                      "delete from auth.flow_state where created_at < now() - make_interval(secs => $1)"),
            {QString::number(m_config.flowLifetimeSeconds)});
        const QJsonObject userMeta{{QStringLiteral("email"), email},
            {QStringLiteral("full_name"), localPart(email)}, {QStringLiteral("name"), localPart(email)}};
        const QJsonObject appMeta{{QStringLiteral("provider"), request->provider},
            {QStringLiteral("providers"), QJsonArray{request->provider}}};
        // The no-op update on conflict makes RETURNING yield the id of an existing user as well;
        // that user's stored metadata is left as it was.
        const QString userId
            = m_db.exec(
                      QStringLiteral("insert into auth.users (email, raw_user_meta_data, raw_app_meta_data) "
                                     "values ($1, $2::jsonb, $3::jsonb) "
                                     "on conflict (email) do update set email = excluded.email "
                                     "returning id"),
                      {email, QString::fromUtf8(QJsonDocument(userMeta).toJson(QJsonDocument::Compact)),
                          QString::fromUtf8(QJsonDocument(appMeta).toJson(QJsonDocument::Compact))})
                  .text(0, 0);
        m_db.exec(
            QStringLiteral("insert into auth.flow_state (auth_code_hash, user_id, code_challenge, provider) "
                           "values ($1, $2, $3, $4)"),
            {Jwt::sha256Hex(code.toUtf8()), userId, request->codeChallenge, request->provider});
    });
    return HttpAnswer::redirect(withQueryItems(request->redirectTo, {{QStringLiteral("code"), code}}));
}

HttpAnswer AuthService::token(const QString& grantType, const QByteArray& body, bool versioned)
{
    // The body is parsed before the grant type is looked at, so a non-object body is refused even
    // for an unsupported grant.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return HttpAnswer::authError(400, QStringLiteral("validation_failed"),
            QStringLiteral("Could not parse request body as JSON"), versioned);
    if (grantType == QLatin1String("pkce"))
        return exchangeCode(doc.object(), versioned);
    if (grantType == QLatin1String("refresh_token"))
        return refresh(doc.object(), versioned);
    // This error uses the plain json shape rather than authError and ignores versioned.
    return HttpAnswer::json(400,
        {{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")},
            {QStringLiteral("error_description"),
                QStringLiteral("The local stand-in supports grant_type pkce and refresh_token only")}});
}

HttpAnswer AuthService::exchangeCode(const QJsonObject& body, bool versioned)
{
    // Non-string values read as empty and are refused by the next check.
    const QString code = body.value(QStringLiteral("auth_code")).toString();
    const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
    if (code.isEmpty() || verifier.isEmpty())
        return HttpAnswer::authError(400, QStringLiteral("validation_failed"),
            QStringLiteral("invalid request: both auth code and code verifier should be non-empty"),
            versioned);
    if (!QRegularExpression(codeVerifierPattern).match(verifier).hasMatch())
        return HttpAnswer::authError(400, QStringLiteral("validation_failed"),
            QStringLiteral("code verifier must be 43 to 128 characters of A-Z a-z 0-9 . _ ~ -"), versioned);

    // The for update lock lasts until commit, so a second exchange of the same code waits and
    // then, once the first has deleted the row, finds nothing and gets the 404.
    return m_db.transaction([&] {
        const DbRows flow
            = m_db.exec(QStringLiteral("select user_id, code_challenge, "
                                       "extract(epoch from now() - created_at)::float8 "
                                       "from auth.flow_state where auth_code_hash = $1 for update"),
                {Jwt::sha256Hex(code.toUtf8())});
        if (flow.empty())
            return HttpAnswer::authError(404, QStringLiteral("flow_state_not_found"),
                QStringLiteral("invalid flow state, no valid flow state found"), versioned);
        // The age in seconds comes from the database clock. Example: with a lifetime of 600, a row
        // created 601 seconds ago is deleted and reported expired, while one exactly 600 seconds
        // old still passes.
        if (flow.text(0, 2).toDouble() > m_config.flowLifetimeSeconds) {
            m_db.exec(QStringLiteral("delete from auth.flow_state where auth_code_hash = $1"),
                {Jwt::sha256Hex(code.toUtf8())});
            return HttpAnswer::authError(422, QStringLiteral("flow_state_expired"),
                QStringLiteral("invalid flow state, flow state has expired"), versioned);
        }
        // A mismatch leaves the flow row in place, so the same code can still be exchanged with
        // the right verifier until it expires.
        if (QString::fromLatin1(Jwt::pkceChallenge(verifier.toUtf8())) != flow.text(0, 1))
            return HttpAnswer::authError(400, QStringLiteral("bad_code_verifier"),
                QStringLiteral("code challenge does not match previously saved code verifier"), versioned);
        // Single use: the code is gone before the session is handed out.
        m_db.exec(QStringLiteral("delete from auth.flow_state where auth_code_hash = $1"),
            {Jwt::sha256Hex(code.toUtf8())});
        const QString sessionId
            = m_db.exec(QStringLiteral("insert into auth.sessions (user_id) values ($1) returning id"),
                      {flow.text(0, 0)})
                  .text(0, 0);
        // storeRefreshToken keeps only its hash; the raw value reaches the client once, in this
        // answer.
        const QString refreshToken = QString::fromLatin1(Jwt::randomToken(24));
        const qint64 issuedAt = now();
        // issuedAt is both the stored created_at and the token's iat, which lets refresh rebuild
        // the same answer from created_at later.
        storeRefreshToken(refreshToken, sessionId, issuedAt);
        return tokenAnswer(flow.text(0, 0), sessionId, refreshToken, issuedAt);
    });
}

HttpAnswer AuthService::refresh(const QJsonObject& body, bool versioned)
{
    const QString refreshToken = body.value(QStringLiteral("refresh_token")).toString();
    if (refreshToken.isEmpty())
        return HttpAnswer::authError(
            400, QStringLiteral("validation_failed"), QStringLiteral("refresh_token is required"), versioned);
    // Tokens are looked up by hash, since only hashes are stored.
    const QString hash = Jwt::sha256Hex(refreshToken.toUtf8());
    return m_db.transaction([&] {
        // The join drops tokens whose session no longer exists, and the coalesce gives 0 seconds
        // for a token that was never revoked.
        const DbRows token = m_db.exec(
            QStringLiteral("select t.session_id, t.revoked, s.user_id, "
                           "coalesce(extract(epoch from now() - t.revoked_at), 0)::float8 "
                           "from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id "
                           "where t.token_hash = $1 for update"),
            {hash});
        if (token.empty())
            return HttpAnswer::authError(400, QStringLiteral("refresh_token_not_found"),
                QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"), versioned);
        const QString sessionId = token.text(0, 0);
        const QString userId = token.text(0, 2);
        // Derived before the revoked check because both the replay path and the rotation path need
        // it.
        const QString successor = successorOf(refreshToken);
        // PostgreSQL's text format writes booleans as t or f.
        if (token.text(0, 1) == QLatin1String("t")) {
            // Sent again shortly after its rotation, while its successor is still the
            // live token: the answer was lost, so the same pair is given again.
            const DbRows live = m_db.exec(
                QStringLiteral("select extract(epoch from created_at)::bigint from auth.refresh_tokens "
                               "where token_hash = $1 and session_id = $2 and not revoked"),
                {Jwt::sha256Hex(successor.toUtf8()), sessionId});
            // Example: with a reuse interval of 10, a token revoked 4 seconds ago whose successor
            // is still unrevoked gets that successor again, with iat taken from its created_at so
            // the answer matches the first one. After 11 seconds, or once the successor itself has
            // been rotated, the session is deleted instead.
            if (!live.empty() && token.text(0, 3).toDouble() <= m_config.refreshReuseIntervalSeconds)
                return tokenAnswer(userId, sessionId, successor, live.text(0, 0).toLongLong());
            // An older token used again: someone else may hold the family, so the
            // whole session ends.
            m_db.exec(QStringLiteral("delete from auth.sessions where id = $1"), {sessionId});
            return HttpAnswer::authError(400, QStringLiteral("refresh_token_already_used"),
                QStringLiteral("Invalid Refresh Token: Already Used"), versioned);
        }
        // Rotation revokes the presented token with a timestamp, which starts the reuse interval
        // checked above.
        m_db.exec(QStringLiteral("update auth.refresh_tokens set revoked = true, revoked_at = now() "
                                 "where token_hash = $1"),
            {hash});
        const qint64 issuedAt = now();
        // Because the successor is derived, a later replay of the old token can find this row by
        // hashing successorOf again.
        storeRefreshToken(successor, sessionId, issuedAt);
        return tokenAnswer(userId, sessionId, successor, issuedAt);
    });
}

QString AuthService::successorOf(const QString& refreshToken) const
{
    // The same token and secret always give the same successor; only the first 32 characters of
    // the derived value are kept.
    return QString::fromLatin1(Jwt::derivedToken(refreshToken.toUtf8(), m_config.jwtSecret).left(32));
}

// A sliding one-minute window over accepted consents. Example: with consentsPerMinute 5 and five
// entries from the last 60 seconds, the sixth call returns false. Refused calls are not recorded,
// and entries exactly 60 seconds old are dropped.
bool AuthService::allowConsent()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    while (!m_recentConsentsMs.empty() && m_recentConsentsMs.front() <= nowMs - 60'000)
        m_recentConsentsMs.pop_front();
    if (static_cast<qsizetype>(m_recentConsentsMs.size()) >= m_config.consentsPerMinute)
        return false;
    m_recentConsentsMs.push_back(nowMs);
    return true;
}

void AuthService::storeRefreshToken(const QString& refreshToken, const QString& sessionId, qint64 issuedAt)
{
    // to_timestamp turns the Unix seconds into the row's timestamp, so the database holds the same
    // second that the access token carries.
    m_db.exec(QStringLiteral("insert into auth.refresh_tokens (token_hash, session_id, created_at) "
                             "values ($1, $2, to_timestamp($3))"),
        {Jwt::sha256Hex(refreshToken.toUtf8()), sessionId, QString::number(issuedAt)});
}

HttpAnswer AuthService::tokenAnswer(
    const QString& userId, const QString& sessionId, const QString& refreshToken, qint64 issuedAt)
{
    const QJsonObject user = userJson(userId);
    // Example: issuedAt 1000 with a lifetime of 3600 gives 4600 for both exp and expires_at.
    const qint64 expiresAt = issuedAt + m_config.accessTokenLifetimeSeconds;
    // The claims repeat the user's e-mail and metadata and carry session_id, which
    // verifyLiveSession and logout read back.
    const QJsonObject claims{{QStringLiteral("sub"), userId},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("aud"), QStringLiteral("authenticated")}, {QStringLiteral("iat"), issuedAt},
        {QStringLiteral("exp"), expiresAt}, {QStringLiteral("email"), user.value(QStringLiteral("email"))},
        {QStringLiteral("user_metadata"), user.value(QStringLiteral("user_metadata"))},
        {QStringLiteral("app_metadata"), user.value(QStringLiteral("app_metadata"))},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("iss"), QStringLiteral("quillvox-local-standin")}};
    return HttpAnswer::json(200,
        {{QStringLiteral("access_token"), QString::fromLatin1(Jwt::sign(claims, m_config.jwtSecret))},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), m_config.accessTokenLifetimeSeconds},
            {QStringLiteral("expires_at"), expiresAt}, {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("user"), user}});
}

QJsonObject AuthService::userJson(const QString& userId)
{
    // created_at is formatted as UTC ISO 8601 with a trailing Z.
    const DbRows row
        = m_db.exec(QStringLiteral("select id, email, raw_user_meta_data::text, raw_app_meta_data::text, "
                                   "to_char(created_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
                                   "from auth.users where id = $1"),
            {userId});
    // An unknown id gives an empty object rather than an error.
    if (row.empty())
        return {};
    // The metadata columns are parsed back into objects; text that is not a JSON object becomes an
    // empty object.
    return {{QStringLiteral("id"), row.text(0, 0)}, {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")}, {QStringLiteral("email"), row.text(0, 1)},
        {QStringLiteral("user_metadata"), QJsonDocument::fromJson(row.text(0, 2).toUtf8()).object()},
        {QStringLiteral("app_metadata"), QJsonDocument::fromJson(row.text(0, 3).toUtf8()).object()},
        {QStringLiteral("created_at"), row.text(0, 4)}};
}

AuthService::Caller AuthService::verifyAccessToken(const QByteArray& bearer, bool versioned) const
{
    Caller caller;
    // Checked against now(), so expiry is judged on the same clock that set iat.
    const Jwt::Verification verification = Jwt::verify(bearer, m_config.jwtSecret, now());
    if (verification.claims) {
        caller.claims = verification.claims;
        return caller;
    }
    // Failures other than the three named ones are all reported as malformed.
    const QString reason = verification.failure == Jwt::Failure::Expired ? QStringLiteral("token is expired")
        : verification.failure == Jwt::Failure::BadSignature  ? QStringLiteral("signature is invalid")
        : verification.failure == Jwt::Failure::WrongAudience ? QStringLiteral("audience is invalid")
                                                              : QStringLiteral("token is malformed");
    caller.refusal = HttpAnswer::authError(
        401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: ") + reason, versioned);
    caller.refusal.addHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return caller;
}

AuthService::Caller AuthService::verifyLiveSession(const QByteArray& bearer, bool versioned)
{
    Caller caller = verifyAccessToken(bearer, versioned);
    if (!caller.claims)
        return caller;
    // A token without the claim yields an empty id, which matches no session and is refused with
    // 403.
    const QString sessionId = caller.claims->value(QStringLiteral("session_id")).toString();
    // Comparing the id as text lets any claim string be compared without a cast error in the
    // query.
    if (m_db.exec(QStringLiteral("select 1 from auth.sessions where id::text = $1"), {sessionId}).empty()) {
        caller.claims.reset();
        caller.refusal = HttpAnswer::authError(403, QStringLiteral("session_not_found"),
            QStringLiteral("Session from session_id claim in JWT does not exist"), versioned);
    }
    return caller;
}

HttpAnswer AuthService::user(const QByteArray& bearer, bool versioned)
{
    const Caller caller = verifyLiveSession(bearer, versioned);
    if (!caller.claims)
        return caller.refusal;
    // The user is looked up by the sub claim.
    return HttpAnswer::json(200, userJson(caller.claims->value(QStringLiteral("sub")).toString()));
}

HttpAnswer AuthService::logout(const QByteArray& bearer, const QString& scope, bool versioned)
{
    const Caller caller = verifyLiveSession(bearer, versioned);
    if (!caller.claims)
        return caller.refusal;
    const QString sessionId = caller.claims->value(QStringLiteral("session_id")).toString();
    const QString userId = caller.claims->value(QStringLiteral("sub")).toString();
    // An empty scope counts as global, which deletes every session of the user, the current one
    // included.
    if (scope.isEmpty() || scope == QLatin1String("global"))
        m_db.exec(QStringLiteral("delete from auth.sessions where user_id::text = $1"), {userId});
    else if (scope == QLatin1String("local"))
        m_db.exec(QStringLiteral("delete from auth.sessions where id::text = $1"), {sessionId});
    else if (scope == QLatin1String("others"))
        m_db.exec(QStringLiteral("delete from auth.sessions where user_id::text = $1 and id::text <> $2"),
            {userId, sessionId});
    else
        return HttpAnswer::authError(400, QStringLiteral("validation_failed"),
            QStringLiteral("scope must be global, local or others"), versioned);
    // On success no body is sent, whatever the scope.
    return HttpAnswer::empty(204);
}
