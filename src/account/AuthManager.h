#pragma once

#include "account/Session.h"
#include "core/interfaces/SessionStatus.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class Clock;
class SessionStore;
class SupabaseClient;
struct BackendError;

// The user's account session with the backend: sign-in with Apple or Google
// through the backend's OAuth flow (PKCE) in the default browser, restore at
// start, token refresh, sign-out. The one owner of the backend client, which
// StatsSync borrows. Lives on the GUI thread.
//
// Sign-in: the authorize URL opens in the browser; the browser's redirect to
// quillvox://auth-callback comes back through handleCallbackUrl() (the
// application's single-instance channel calls it). Cancel while waiting and the
// sign-in timeout both count as the user's cancellation.
class AuthManager : public QObject, public SessionStatus {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Empty when absent.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY sessionChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY sessionChanged)
    Q_PROPERTY(QString userFullName READ userFullName NOTIFY sessionChanged)
    // False when no keyring is reachable: the session then lasts for this run only.
    Q_PROPERTY(bool remembersSignIn READ remembersSignIn NOTIFY remembersSignInChanged)
    Q_PROPERTY(QString sessionStorageNotice READ sessionStorageNotice NOTIFY remembersSignInChanged)

public:
    using UrlOpener = std::function<bool(const QUrl&)>;
    static inline const QString redirectUrl = QStringLiteral("quillvox://auth-callback");
    static constexpr int defaultSignInTimeoutMs = 5 * 60 * 1000;

    // Created on first use with the build's backend and the keyring store; it
    // schedules a restoreSession() of its own.
    static AuthManager& shared();

    // Takes ownership of the client and the store.
    AuthManager(SupabaseClient* client, SessionStore* store, const Clock& clock, QObject* parent = nullptr);
    ~AuthManager() override;

    bool isSignedIn() const override { return m_session.has_value(); }
    bool isLoading() const { return m_isLoading; }
    QString lastError() const { return m_lastError; }
    QString userId() const;
    QString userEmail() const;
    QString userFullName() const;
    bool remembersSignIn() const;
    QString sessionStorageNotice() const;
    const std::optional<Session>& session() const { return m_session; }
    SupabaseClient& client() { return *m_client; }

    // Loads the stored session, renewing an expired access token; never fails
    // (a missing or unusable session leaves nobody signed in). `done` runs after.
    void restoreSession(std::function<void()> done);
    Q_INVOKABLE void restoreSession() { restoreSession(nullptr); }
    Q_INVOKABLE void signInWithApple();
    Q_INVOKABLE void signInWithGoogle();
    Q_INVOKABLE void signInWithOAuth(const QString& provider);
    // Ends the attempt under way as the user's cancellation.
    Q_INVOKABLE void cancelSignIn();
    // Ends the session on the backend (global scope) and forgets it here; on a
    // failure the session stays and lastError tells why, except when the server
    // says the session is already gone. Emits signedOut() at the end either way.
    void signOut(std::function<void()> done);
    Q_INVOKABLE void signOut() { signOut(nullptr); }

    // The current session with an access token good for at least 30 s more,
    // refreshing first when needed; nullopt when nobody is signed in.
    void withValidSession(std::function<void(const std::optional<Session>&)> use);

    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }
    void setSignInTimeout(int milliseconds) { m_signInTimeoutMs = milliseconds; }

    // The sign-in screen's text for an error text.
    Q_INVOKABLE static QString friendlyMessage(const QString& error);

public Q_SLOTS:
    // A quillvox://auth-callback URL from the browser. Returns false, changing
    // nothing, for a URL that is not a sign-in callback or that the attempt
    // under way did not start.
    bool handleCallbackUrl(const QUrl& url);

Q_SIGNALS:
    void isSignedInChanged();
    void isLoadingChanged();
    void lastErrorChanged();
    void sessionChanged();
    void remembersSignInChanged();
    // After every signOut(), whether or not the backend call succeeded, and when
    // the backend ends the session on its own (a revoked refresh token).
    void signedOut();

private:
    struct Attempt {
        QString provider;
        QString verifier;
        QString state;
        quint64 serial = 0;
        bool exchanging = false;
    };

    void setSession(std::optional<Session> session);
    void persistSession();
    void dropSession();
    void setLoading(bool loading);
    void setLastError(const QString& error);
    void finishAttempt(const std::optional<QString>& failure);
    void exchangeCallbackCode(const QString& code);
    void refresh(std::function<void()> then);
    // One request for `refreshToken`; `retriesLeft` more when its answer is lost.
    void sendRefresh(const QString& refreshToken, int retriesLeft);
    void finishRefresh();
    void scheduleRefresh();
    qint64 nowSeconds() const;
    static bool meansSessionGone(const BackendError& error);

    SupabaseClient* m_client;
    SessionStore* m_store;
    const Clock& m_clock;
    UrlOpener m_opener;
    int m_signInTimeoutMs = defaultSignInTimeoutMs;

    std::optional<Session> m_session;
    quint64 m_sessionGeneration = 0;
    bool m_isLoading = false;
    QString m_lastError;

    std::optional<Attempt> m_attempt;
    quint64 m_attemptSerial = 0;
    QTimer m_signInTimeout;

    bool m_refreshing = false;
    std::vector<std::function<void()>> m_refreshWaiters;
    QTimer m_refreshTimer;
};
