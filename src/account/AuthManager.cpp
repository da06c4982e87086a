/*
 * Runs the account session's life cycle on top of the backend client and the session store.
 * Sign-in builds a PKCE attempt, opens the authorize URL through m_opener and waits for
 * handleCallbackUrl() to bring back a code, which exchangeCallbackCode() trades for a session.
 * Every session change goes through setSession(), which bumps m_sessionGeneration and reschedules
 * the refresh timer. restoreSession() compares that generation, and refresh answers compare the
 * refresh token, so that answers about a session no longer held are ignored. Refreshes are
 * single-flight: callers queue in m_refreshWaiters and finishRefresh() releases them all at once.
 */
#include "account/AuthManager.h"

#include "account/BackendError.h"
#include "account/Pkce.h"
#include "account/SessionStore.h"
#include "account/SupabaseClient.h"
#include "core/Clock.h"
#include "core/LogManager.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

const QString logTag = QStringLiteral("Auth");
// Well inside the server's reuse interval for the last refresh token (10 s).
constexpr int kRefreshRetryDelayMs = 1000;

// What a browser sheet that closes with neither a URL nor an error says.
const QString noCallbackResult = QStringLiteral("The operation couldn't be completed. (Auth error -1.)");

// Calls f only when it holds a target, so callers may pass nullptr as their completion.
void run(const std::function<void()>& f)
{
    if (f)
        f();
}

// Query and fragment parameters of a callback URL together.
QUrlQuery callbackParameters(const QUrl& url)
{
    // Query items win: a fragment item is added only when the query lacks its key, so a state
    // present in both is read from the query.
    QUrlQuery parameters(url.query(QUrl::FullyEncoded));
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    for (const auto& [key, value] : fragment.queryItems(QUrl::FullyEncoded))
        if (!parameters.hasQueryItem(key))
            parameters.addQueryItem(key, value);
    return parameters;
}

QString parameter(const QUrlQuery& parameters, const QString& key)
{
    // Form-style '+' for spaces in error descriptions.
    QString value = parameters.queryItemValue(key, QUrl::FullyEncoded);
    // Replaced before percent-decoding, so an encoded %2B still comes out as a literal '+':
    // "bad+grant%2B1" gives "bad grant+1".
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

} // namespace

AuthManager& AuthManager::shared()
{
    // Built once by the function-local static and kept for the life of the process; the restore is
    // queued on the event loop, so it starts only after shared() has returned and callers have had
    // the chance to connect to its signals.
    static AuthManager* const instance = [] {
        auto* manager = new AuthManager(
            new SupabaseClient(Secrets::backendConfig()), new KeychainSessionStore(), Clock::system());
        QTimer::singleShot(0, manager, [manager] { manager->restoreSession(); });
        return manager;
    }();
    return *instance;
}

AuthManager::AuthManager(SupabaseClient* client, SessionStore* store, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_clock(clock)
    , m_opener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    // Parenting the client and store to this object makes Qt delete them with it, which is how the
    // ownership taken here is kept.
    m_client->setParent(this);
    m_store->setParent(this);
    connect(
        m_store, &SessionStore::remembersAcrossRestartsChanged, this, &AuthManager::remembersSignInChanged);
    m_signInTimeout.setSingleShot(true);
    // A timeout ends a waiting attempt exactly as a user's cancel does, leaving lastError empty.
    connect(&m_signInTimeout, &QTimer::timeout, this, [this] {
        appLog(logTag, QStringLiteral("Sign-in timed out waiting for the browser"));
        cancelSignIn();
    });
    m_refreshTimer.setSingleShot(true);
    // Refreshes only while a session is held, since refresh() reads its refresh token.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_session)
            refresh(nullptr);
    });
}

AuthManager::~AuthManager() = default;

qint64 AuthManager::nowSeconds() const
{
    return m_clock.now().toSecsSinceEpoch();
}

QString AuthManager::userId() const
{
    return m_session ? m_session->user.id : QString();
}

QString AuthManager::userEmail() const
{
    return m_session ? m_session->user.email : QString();
}

QString AuthManager::userFullName() const
{
    return m_session ? m_session->user.fullName : QString();
}

bool AuthManager::remembersSignIn() const
{
    return m_store->remembersAcrossRestarts();
}

QString AuthManager::sessionStorageNotice() const
{
    if (remembersSignIn())
        return {};
    return QStringLiteral(
        "No keyring is available, so your sign-in will not be remembered after Quillvox quits.");
}

// ---- state -----------------------------------------------------------------

void AuthManager::setSession(std::optional<Session> session)
{
    // Taken before the swap so isSignedInChanged fires only on a real switch between signed in and
    // out, while sessionChanged fires on every call, including a refresh that keeps the same user.
    const bool wasSignedIn = isSignedIn();
    m_session = std::move(session);
    // Every call, even one from no session to no session, bumps the generation, which makes an
    // earlier restoreSession() read give way.
    ++m_sessionGeneration;
    scheduleRefresh();
    Q_EMIT sessionChanged();
    if (wasSignedIn != isSignedIn())
        Q_EMIT isSignedInChanged();
}

void AuthManager::persistSession()
{
    // Does nothing when signed out; the save is started without a completion callback.
    if (m_session)
        m_store->save(QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact), nullptr);
}

void AuthManager::dropSession()
{
    setSession(std::nullopt);
    m_store->clear(nullptr);
}

void AuthManager::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void AuthManager::setLastError(const QString& error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

// ---- restore and refresh ----------------------------------------------------

void AuthManager::restoreSession(std::function<void()> done)
{
    const quint64 generation = m_sessionGeneration;
    m_store->load([this, generation, done = std::move(done)](std::optional<QByteArray> data) {
        // Emitted on every load answer, before the staleness check, so the storage notice is
        // re-read whatever becomes of the session.
        Q_EMIT remembersSignInChanged();
        // A sign-in or sign-out that finished meanwhile decides, not this older read.
        if (generation != m_sessionGeneration) {
            run(done);
            return;
        }
        std::optional<Session> stored;
        // Data that fails to parse or that Session::fromJson rejects leaves stored empty; that bad
        // copy is then removed from the store, while no data at all removes nothing.
        if (data)
            stored = Session::fromJson(QJsonDocument::fromJson(*data).object(), nowSeconds());
        if (!stored) {
            if (data)
                m_store->clear(nullptr);
            setSession(std::nullopt);
            run(done);
            return;
        }
        setSession(std::move(stored));
        // done waits for the refresh answer when the restored token has expired, so it sees the
        // renewed session or, if the server ended it, none.
        if (m_session->isExpired(nowSeconds()))
            refresh(done);
        else
            run(done);
    });
}

bool AuthManager::meansSessionGone(const BackendError& error)
{
    static const QStringList goneCodes{QStringLiteral("refresh_token_not_found"),
        QStringLiteral("refresh_token_already_used"), QStringLiteral("session_not_found"),
        QStringLiteral("session_expired"), QStringLiteral("invalid_grant")};
    // Only a 4xx HTTP answer with one of these codes ends the session; network failures, timeouts
    // and 5xx answers keep it. Example: status 400 with invalid_grant drops it, status 500 with
    // the same code does not.
    return error.kind == BackendError::Kind::Http && error.status >= 400 && error.status < 500
        && goneCodes.contains(error.code);
}

void AuthManager::refresh(std::function<void()> then)
{
    // Queued even while a request is in flight, so two calls during one refresh share one server
    // request and both run when it ends.
    if (then)
        m_refreshWaiters.push_back(std::move(then));
    if (m_refreshing)
        return;
    m_refreshing = true;
    // Starts with one retry allowed for an answer that was lost.
    sendRefresh(m_session->refreshToken, 1);
}

void AuthManager::sendRefresh(const QString& refreshToken, int retriesLeft)
{
    m_client->refreshSession(refreshToken, [this, refreshToken, retriesLeft](const BackendResult& result) {
        // Signed out or replaced meanwhile: this answer is about a session we no longer hold.
        const bool stillCurrent = m_session && m_session->refreshToken == refreshToken;
        const bool answerLost = !result.ok() && result.error->mayHaveArrived;
        // Trace: a first lost answer with retriesLeft 1 schedules a resend after 1000 ms with 0
        // left, while m_refreshing stays true and waiters stay queued; a second lost answer falls
        // through to the logged failure and the session is kept.
        if (stillCurrent && answerLost && retriesLeft > 0) {
            // The server may have rotated the token before the answer was lost; it
            // gives the same new pair to the same token sent again shortly after.
            appLog(logTag, QStringLiteral("Session refresh got no answer; trying once more"));
            QTimer::singleShot(kRefreshRetryDelayMs, this,
                [this, refreshToken, retriesLeft] { sendRefresh(refreshToken, retriesLeft - 1); });
            return;
        }
        if (stillCurrent && result.ok()) {
            QString problem;
            // An answer that Session::fromJson rejects keeps the old session and is only logged.
            if (auto renewed = Session::fromJson(result.json().object(), nowSeconds(), &problem)) {
                setSession(std::move(renewed));
                persistSession();
            } else {
                appLog(logTag,
                    QStringLiteral("Session refresh failed: the answer could not be read (") + problem + ')');
            }
        } else if (stillCurrent && meansSessionGone(*result.error)) {
            appLog(logTag,
                QStringLiteral("The session has ended on the server: ") + result.error->description());
            dropSession();
            Q_EMIT signedOut();
        } else if (stillCurrent) {
            appLog(logTag, QStringLiteral("Session refresh failed: ") + result.error->description());
        }
        // Reached on every path except the retry, so waiters run once the request and any retry
        // have ended, even when the answer was ignored.
        finishRefresh();
    });
}

void AuthManager::finishRefresh()
{
    m_refreshing = false;
    // Moved out before running, so a waiter that calls refresh() again starts a fresh request with
    // its own queue; clear() makes the moved-from vector certainly empty.
    auto waiters = std::move(m_refreshWaiters);
    m_refreshWaiters.clear();
    for (const auto& waiter : waiters)
        waiter();
}

void AuthManager::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (!m_session)
        return;
    // A minute before the token lapses, so that calls rarely wait for a refresh;
    // never sooner than a few seconds, so short-lived tokens cannot make a loop.
    const qint64 dueIn = std::max<qint64>(5, m_session->expiresAt - nowSeconds() - 60);
    // Capped at one day so the milliseconds fit in int: 86,400,000 is well under 2^31.
    m_refreshTimer.start(static_cast<int>(std::min<qint64>(dueIn, qint64{24} * 3600) * 1000));
}

void AuthManager::withValidSession(std::function<void(const std::optional<Session>&)> use)
{
    // Only an expired session waits for refresh(); use then reads m_session as it stands after the
    // answer, which may be renewed, unchanged or gone.
    if (!m_session || !m_session->isExpired(nowSeconds())) {
        use(m_session);
        return;
    }
    refresh([this, use = std::move(use)] { use(m_session); });
}

// ---- sign-in ----------------------------------------------------------------

void AuthManager::signInWithApple()
{
    signInWithOAuth(QStringLiteral("apple"));
}

void AuthManager::signInWithGoogle()
{
    signInWithOAuth(QStringLiteral("google"));
}

void AuthManager::signInWithOAuth(const QString& provider)
{
    setLoading(true);
    setLastError({});
    // A new attempt replaces one still waiting; the old one's callback is refused.
    m_attempt = Attempt{provider, Pkce::newVerifier(), Pkce::newState(), ++m_attemptSerial, false};
    appLog(logTag, QStringLiteral("Sign-in started with ") + provider);
    // A bad configuration fails the attempt before the timer starts or the browser opens.
    if (!m_client->config().isValid()) {
        finishAttempt(m_client->config().problem());
        return;
    }
    const QUrl authorize = m_client->authorizeUrl(provider,
        redirectUrl + QStringLiteral("?state=") + m_attempt->state, Pkce::challenge(m_attempt->verifier));
    m_signInTimeout.start(m_signInTimeoutMs);
    // If opening fails, finishAttempt() stops the timeout started just above.
    if (!m_opener(authorize))
        finishAttempt(QStringLiteral("The sign-in page could not be opened in a web browser."));
}

void AuthManager::cancelSignIn()
{
    // With no attempt waiting, cancel does nothing: it neither logs nor clears lastError.
    if (!m_attempt)
        return;
    appLog(logTag, QStringLiteral("Sign-in cancelled"));
    finishAttempt(std::nullopt);
}

void AuthManager::finishAttempt(const std::optional<QString>& failure)
{
    // Clears the attempt and stops the timer on every ending, so a late callback or timeout finds
    // nothing to act on; a nullopt failure, the cancel case, clears lastError.
    m_attempt.reset();
    m_signInTimeout.stop();
    if (failure) {
        appLog(logTag, QStringLiteral("Sign-in failed: ") + *failure);
        setLastError(*failure);
    } else {
        setLastError({});
    }
    setLoading(false);
}

bool AuthManager::handleCallbackUrl(const QUrl& url)
{
    // Only the redirect scheme and host with an empty or "/" path are accepted; anything else is
    // refused before a parameter is read.
    const bool isCallback = url.scheme() == QLatin1String("quillvox")
        && url.host() == QLatin1String("auth-callback")
        && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!isCallback) {
        appLog(logTag, QStringLiteral("Refused a URL that is not a sign-in callback"));
        return false;
    }
    const QUrlQuery parameters = callbackParameters(url);
    // Refused while exchanging, so a second delivery of the same callback cannot start a second
    // exchange; a state mismatch refuses callbacks for a replaced attempt.
    if (!m_attempt || m_attempt->exchanging
        || parameter(parameters, QStringLiteral("state")) != m_attempt->state) {
        appLog(logTag, QStringLiteral("Refused a sign-in callback that no waiting sign-in started"));
        return false;
    }
    // Stopped once the callback is accepted, so a slow code exchange is not cut off by the
    // timeout.
    m_signInTimeout.stop();
    const QString error = parameter(parameters, QStringLiteral("error"));
    if (!error.isEmpty()) {
        // access_denied without an error_code is the user cancelling at the provider.
        if (error == QLatin1String("access_denied")
            && parameter(parameters, QStringLiteral("error_code")).isEmpty()) {
            appLog(logTag, QStringLiteral("Sign-in cancelled at the provider"));
            finishAttempt(std::nullopt);
        } else {
            const QString description = parameter(parameters, QStringLiteral("error_description"));
            // error_description is preferred; without it the bare error value becomes the message.
            finishAttempt(description.isEmpty() ? error : description);
        }
        return true;
    }
    const QString code = parameter(parameters, QStringLiteral("code"));
    if (code.isEmpty()) {
        finishAttempt(noCallbackResult);
        return true;
    }
    exchangeCallbackCode(code);
    return true;
}

void AuthManager::exchangeCallbackCode(const QString& code)
{
    // Marked before the request so handleCallbackUrl() refuses repeats while it runs.
    m_attempt->exchanging = true;
    const quint64 serial = m_attempt->serial;
    m_client->exchangeCode(code, m_attempt->verifier, [this, serial](const BackendResult& result) {
        // Cancelled or replaced while the exchange ran.
        if (!m_attempt || m_attempt->serial != serial)
            return;
        if (!result.ok()) {
            finishAttempt(result.error->description());
            return;
        }
        QString problem;
        auto session = Session::fromJson(result.json().object(), nowSeconds(), &problem);
        if (!session) {
            // The reader's problem is wrapped as a Decode error so its text reads like other
            // unreadable answers.
            finishAttempt(BackendError::decode(problem).description());
            return;
        }
        const QString provider = m_attempt->provider;
        setSession(std::move(session));
        // Saved only after setSession(), since persistSession() writes m_session.
        persistSession();
        appLog(logTag, QStringLiteral("Signed in with ") + provider);
        finishAttempt(std::nullopt);
    });
}

// ---- sign-out ---------------------------------------------------------------

void AuthManager::signOut(std::function<void()> done)
{
    // finished emits signedOut on every path: no session, success and failure alike.
    auto finished = [this, done = std::move(done)] {
        Q_EMIT signedOut();
        run(done);
    };
    // Going through withValidSession() renews an expired access token first, so the sign-out
    // request carries a usable token.
    withValidSession([this, finished](const std::optional<Session>& session) {
        if (!session) {
            finished();
            return;
        }
        // Kept so that, if another user signed in while the request ran, that newer session is not
        // dropped.
        const QString userId = session->user.id;
        m_client->signOut(session->accessToken, [this, userId, finished](const BackendResult& result) {
            // 401/403/404: the server no longer knows the session; it is gone either way.
            const bool gone
                = result.ok() || result.status == 401 || result.status == 403 || result.status == 404;
            if (gone) {
                if (m_session && m_session->user.id == userId)
                    dropSession();
                setLastError({});
                appLog(logTag, QStringLiteral("Signed out"));
            } else {
                // On failure the session stays and lastError carries the backend's description.
                setLastError(result.error->description());
                appLog(logTag, QStringLiteral("Sign-out failed: ") + result.error->description());
            }
            finished();
        });
    });
}

// ---- texts ------------------------------------------------------------------

QString AuthManager::friendlyMessage(const QString& error)
{
    // Checked case-insensitively in this order, first match wins: "Network request timed out"
    // gives the connection text, not the timeout one; "invalid" and "token" must both appear.
    const QString text = error.toLower();
    if (text.contains(QLatin1String("network")) || text.contains(QLatin1String("offline"))
        || text.contains(QLatin1String("internet")))
        return QStringLiteral("Can't reach the server. Check your connection and try again.");
    if (text.contains(QLatin1String("timed out")) || text.contains(QLatin1String("timeout")))
        return QStringLiteral("The request timed out. Try again in a moment.");
    if (text.contains(QLatin1String("invalid")) && text.contains(QLatin1String("token")))
        return QStringLiteral("Sign-in token was invalid. Please try again.");
    return QStringLiteral("Something went wrong. Please try again.");
}
