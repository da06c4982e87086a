// AuthManager against the local stand-in: sign-in through the consent page,
// callbacks, cancellation, refresh, restore and sign-out.
#include "AccountTestSupport.h"
#include "account/Pkce.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

// The helpers turn asynchronous AuthManager and store callbacks into plain return values by
// waiting on the event loop. openedPages, makeAuth, clock and the other members used here come
// from the base suite.
class AuthManagerTest : public StandinSuite {
protected:
    // The state our attempt put into the redirect of the page it opened.
    QString openedState() const
    {
        // redirect_to arrives percent-encoded inside the authorize URL. It is fully decoded and
        // parsed as a URL of its own, so its state parameter can be read.
        const QUrl redirect(
            QUrlQuery(openedPages.last()).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
        return QUrlQuery(redirect).queryItemValue(QStringLiteral("state"));
    }

    // The session withValidSession hands over, once it has.
    static std::optional<Session> validSession(AuthManager& auth)
    {
        // used stays nullopt if awaitDone times out, and the EXPECT_TRUE then records that
        // failure.
        std::optional<Session> used;
        EXPECT_TRUE(awaitDone([&](auto done) {
            auth.withValidSession([&used, done](const std::optional<Session>& s) {
                used = s;
                done();
            });
        }));
        return used;
    }

    // load answers through a callback, so this waits up to 10 s for it. A store holding nothing
    // returns nullopt; otherwise the saved bytes are parsed as a JSON object.
    static std::optional<QJsonObject> stored(SessionStore& store)
    {
        std::optional<QByteArray> data;
        bool loaded = false;
        store.load([&](std::optional<QByteArray> d) {
            data = std::move(d);
            loaded = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }, 10000));
        if (!data)
            return std::nullopt;
        return QJsonDocument::fromJson(*data).object();
    }
};

TEST_F(AuthManagerTest, SignInThenSignOutRunsTheWholeCycleAndLogsNoSecrets)
{
    auto* store = new MemorySessionStore;
    auto auth = makeAuth(store);
    QSignalSpy signedOut(auth.get(), &AuthManager::signedOut);
    QSignalSpy signedInChanged(auth.get(), &AuthManager::isSignedInChanged);

    // Starting sign-in opens exactly one page and leaves the manager loading until a callback or
    // cancellation ends the attempt.
    auth->signInWithGoogle();
    EXPECT_TRUE(auth->isLoading());
    ASSERT_EQ(openedPages.size(), 1);
    const QUrlQuery authorize(openedPages.last());
    EXPECT_EQ(openedPages.last().path(), QStringLiteral("/auth/v1/authorize"));
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    // An S256 challenge is the base64url of a 32-byte SHA-256 digest without padding: 32 × 4 / 3
    // rounds up to 43 characters.
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    EXPECT_FALSE(openedState().isEmpty());

    const QString email = uniqueEmail("cycle");
    // consentCallback is given a unique email so that each test signs in a fresh user.
    const QUrl callback = consentCallback(email);
    ASSERT_TRUE(auth->handleCallbackUrl(callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isLoading(); }, 15000));
    ASSERT_TRUE(auth->isSignedIn()) << auth->lastError().toStdString();
    EXPECT_EQ(auth->userEmail(), email);
    EXPECT_TRUE(auth->lastError().isEmpty());
    // isSignedInChanged fires once for the whole sign-in, not once per step.
    EXPECT_EQ(signedInChanged.count(), 1);
    const Session session = *auth->session();
    ASSERT_TRUE(stored(*store).has_value());
    // The stored JSON must carry the live refresh token, so a restore can resume this very
    // session.
    EXPECT_EQ(stored(*store)->value(QStringLiteral("refresh_token")).toString(), session.refreshToken);

    // The same callback again is refused: a code is exchanged once.
    EXPECT_FALSE(auth->handleCallbackUrl(callback));

    // signOut takes a completion callback. Afterwards the store must be empty and signedOut must
    // have fired exactly once.
    ASSERT_TRUE(awaitDone([&](auto done) { auth->signOut(done); }));
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_TRUE(auth->lastError().isEmpty());
    EXPECT_EQ(signedOut.count(), 1);
    EXPECT_FALSE(stored(*store).has_value());
    // Global sign-out revoked the session on the server too.
    const BackendResult refresh
        = callBackend([&](auto done) { auth->client().refreshSession(session.refreshToken, done); });
    // The old refresh token is now refused with 400 and refresh_token_not_found, which shows the
    // server ended the session.
    EXPECT_EQ(refresh.status, 400);
    EXPECT_EQ(refresh.error->code, QStringLiteral("refresh_token_not_found"));

    // openedState() still works after sign-out because openedPages keeps the page. No Auth log
    // line may contain a token, the code, the state or the whole callback URL.
    const QStringList log = logMessages(QStringLiteral("Auth"));
    EXPECT_TRUE(log.contains(QStringLiteral("Signed in with google")));
    EXPECT_TRUE(log.contains(QStringLiteral("Signed out")));
    const QStringList secrets{session.accessToken, session.refreshToken,
        QUrlQuery(callback).queryItemValue(QStringLiteral("code")), openedState(), callback.toString()};
    for (const QString& line : log)
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_F(AuthManagerTest, CallbacksThatTheWaitingAttemptDidNotStartAreRefused)
{
    auto auth = makeAuth();
    // With no attempt waiting, even a well-formed callback is refused.
    EXPECT_FALSE(auth->handleCallbackUrl(QUrl(QStringLiteral("quillvox://auth-callback?code=abc&state=xyz"))))
        << "nothing is waiting";

    auth->signInWithApple();
    const QString state = openedState();
    // Each URL breaks one rule: the wrong scheme, host or path, a foreign or missing state, or not
    // a URL at all. The error-only URL also lacks the state.
    const std::vector<QString> foreign{
        QStringLiteral("https://auth-callback?code=abc&state=") + state,
        QStringLiteral("quillvox://settings?code=abc&state=") + state,
        QStringLiteral("quillvox://auth-callback/elsewhere?code=abc&state=") + state,
        QStringLiteral("quillvox://auth-callback?code=abc&state=someone-else"),
        QStringLiteral("quillvox://auth-callback?code=abc"),
        QStringLiteral("quillvox://auth-callback?error=access_denied"),
        QStringLiteral("not a url at all"),
    };
    for (const QString& url : foreign) {
        // A refused callback must neither end the attempt nor set lastError, so a stray URL cannot
        // cancel a sign-in in progress.
        EXPECT_FALSE(auth->handleCallbackUrl(QUrl(url))) << url.toStdString();
        EXPECT_TRUE(auth->isLoading()) << url.toStdString();
        EXPECT_TRUE(auth->lastError().isEmpty()) << url.toStdString();
    }
    // The attempt survived them all.
    ASSERT_TRUE(auth->handleCallbackUrl(consentCallback(uniqueEmail("after"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isLoading(); }, 15000));
    EXPECT_TRUE(auth->isSignedIn());
}

// Each case starts a fresh attempt and appends its parameters after the real state, so
// handleCallbackUrl accepts every one. What differs is the outcome left in lastError.
TEST_F(AuthManagerTest, CallbackOutcomesSetTheErrorOrNot)
{
    struct Case {
        const char* what;
        QString parameters; // appended after the attempt's state
        QString lastError;
    };
    // access_denied without error_code counts as the user's own cancel and leaves no error. With
    // error_code, the '+'-decoded description becomes lastError. An error carried in the fragment
    // is read as well.
    const std::vector<Case> cases{
        {"user cancelled at the provider",
            QStringLiteral("&error=access_denied&error_description=User+cancelled"), {}},
        {"provider refused",
            QStringLiteral("&error=access_denied&error_code=provider_email_needs_verification"
                           "&error_description=Email+not+confirmed"),
            QStringLiteral("Email not confirmed")},
        {"server error in the fragment",
            QStringLiteral("#error=server_error&error_description=Unable%20to%20exchange%20external%20code"),
            QStringLiteral("Unable to exchange external code")},
        {"neither code nor error", {},
            QStringLiteral("The operation couldn't be completed. (Auth error -1.)")},
        {"unknown code", QStringLiteral("&code=0b7f6c1e-8d6b-4c59-9d1e-6b7a5e4f3a21"),
            QStringLiteral("invalid flow state, no valid flow state found")},
    };
    for (const Case& c : cases) {
        auto auth = makeAuth();
        auth->signInWithGoogle();
        ASSERT_TRUE(auth->handleCallbackUrl(
            QUrl(QStringLiteral("quillvox://auth-callback?state=") + openedState() + c.parameters)))
            << c.what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isLoading(); }, 15000)) << c.what;
        EXPECT_FALSE(auth->isSignedIn()) << c.what;
        EXPECT_EQ(auth->lastError(), c.lastError) << c.what;
    }
}

TEST_F(AuthManagerTest, CancelButtonCancelCallAndTimeoutAreAllTheUsersCancellation)
{
    enum class Way { ConsentCancelButton, CancelCall, Timeout };
    for (Way way : {Way::ConsentCancelButton, Way::CancelCall, Way::Timeout}) {
        auto auth = makeAuth();
        // Only the timeout route gets 200 ms; the others get 60 s, so they cannot time out within
        // the 5 s wait below.
        auth->setSignInTimeout(way == Way::Timeout ? 200 : 60000);
        auth->signInWithGoogle();
        // The second argument makes consentCallback produce the consent page's cancel answer,
        // which is used only on the first route.
        const QUrl lateCallback = consentCallback(uniqueEmail("late"), way == Way::ConsentCancelButton);
        if (way == Way::ConsentCancelButton)
            ASSERT_TRUE(auth->handleCallbackUrl(lateCallback));
        else if (way == Way::CancelCall)
            auth->cancelSignIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isLoading(); }, 5000)) << static_cast<int>(way);
        EXPECT_FALSE(auth->isSignedIn()) << static_cast<int>(way);
        EXPECT_TRUE(auth->lastError().isEmpty()) << static_cast<int>(way);
        // On the cancel-button route the callback itself ended the attempt, so it is not offered
        // again.
        if (way != Way::ConsentCancelButton) {
            EXPECT_FALSE(auth->handleCallbackUrl(lateCallback)) << "a cancelled attempt takes no callback";
        }
    }
}

TEST_F(AuthManagerTest, AnUnreachableBackendFailsTheAttemptWithItsReason)
{
    // Port 1 on loopback: nothing listens there.
    auto auth = makeAuth(nullptr, QUrl(QStringLiteral("http://127.0.0.1:1")));
    auth->signInWithGoogle();
    ASSERT_TRUE(auth->handleCallbackUrl(QUrl(
        QStringLiteral("quillvox://auth-callback?state=") + openedState() + QStringLiteral("&code=abc"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isLoading(); }, 15000));
    // lastError holds the raw network text; only its friendly form is pinned here.
    EXPECT_EQ(AuthManager::friendlyMessage(auth->lastError()),
        QStringLiteral("Can't reach the server. Check your connection and try again."))
        << auth->lastError().toStdString();
}

TEST_F(AuthManagerTest, AnExpiredAccessTokenIsRefreshedBeforeUseAndStored)
{
    auto* store = new MemorySessionStore;
    auto auth = makeAuth(store);
    signIn(*auth, uniqueEmail("refresh"));
    const Session before = *auth->session();

    // Moving the test clock two hours ahead makes the access token count as expired, so
    // withValidSession must refresh before handing the session over.
    clock.offsetSeconds = 2 * 3600;
    const std::optional<Session> used = validSession(*auth);
    ASSERT_TRUE(used.has_value());
    // Refresh tokens rotate; access tokens issued within the same second may match.
    EXPECT_NE(used->refreshToken, before.refreshToken);
    EXPECT_EQ(used->user.id, before.user.id);
    // The rotated refresh token must be saved, or a restart would resume with the used one.
    EXPECT_EQ(stored(*store)->value(QStringLiteral("refresh_token")).toString(), used->refreshToken);
    const BackendResult user
        = callBackend([&](auto done) { auth->client().fetchUser(used->accessToken, done); });
    EXPECT_EQ(user.status, 200);
}

TEST_F(AuthManagerTest, ARefreshWhoseAnswerWasLostIsSentAgain)
{
    // RelayProxy forwards to the test server. With loseNextRefreshAnswer set, the next refresh
    // reaches the server but its answer is dropped. AuthManager must then send the refresh again
    // instead of ending the session.
    RelayProxy proxy(s_server->url());
    proxy.loseNextRefreshAnswer = true;
    auto* store = new MemorySessionStore;
    auto auth = makeAuth(store, proxy.url());
    signIn(*auth, uniqueEmail("lost"));
    const Session before = *auth->session();
    QSignalSpy signedOut(auth.get(), &AuthManager::signedOut);

    clock.offsetSeconds = 2 * 3600;
    const std::optional<Session> used = validSession(*auth);
    // The clock goes back at once so later steps run on the real time.
    clock.offsetSeconds = 0;
    // Exactly one answer was lost, and the manager recovered without signing out.
    EXPECT_EQ(proxy.lostAnswers, 1);
    EXPECT_EQ(signedOut.count(), 0);
    ASSERT_TRUE(used.has_value());
    EXPECT_NE(used->refreshToken, before.refreshToken);
    EXPECT_EQ(stored(*store)->value(QStringLiteral("refresh_token")).toString(), used->refreshToken);
    // The renewed token is the live one at the server.
    const BackendResult next
        = callBackend([&](auto done) { auth->client().refreshSession(used->refreshToken, done); });
    EXPECT_EQ(next.status, 200) << next.body.toStdString();
}

// Each case revokes the first manager's session through a second manager signed in as the same
// user. The expired refresh then fails at the server, and the first manager must sign out locally,
// clear its store and log the server's reason.
TEST_F(AuthManagerTest, ARefreshTheServerRefusesEndsTheSessionHere)
{
    struct Case {
        const char* what;
        std::function<void(AuthManager& other, const Session&, std::function<void()> done)> revoke;
        QString serverSays;
    };
    const std::vector<Case> cases{
        // Rotated twice elsewhere: no longer the last token, which alone may be reused briefly.
        {"refresh token already used elsewhere",
            [](AuthManager& other, const Session& s, std::function<void()> done) {
                // The first refresh rotates the token, and the second rotates the renewed one.
                // That leaves the original two generations behind.
                other.client().refreshSession(s.refreshToken, [&other, done](const BackendResult& first) {
                    const auto renewed = Session::fromJson(first.json().object(), 0);
                    // If the first refresh failed, an empty token is sent; that call simply fails,
                    // and done still runs.
                    other.client().refreshSession(renewed ? renewed->refreshToken : QString(),
                        [done](const BackendResult&) { done(); });
                });
            },
            QStringLiteral("Invalid Refresh Token: Already Used")},
        {"signed out globally on another device",
            [](AuthManager& other, const Session&, std::function<void()> done) { other.signOut(done); },
            QStringLiteral("Invalid Refresh Token: Refresh Token Not Found")},
    };
    for (const Case& c : cases) {
        const QString email = uniqueEmail(c.what);
        auto* store = new MemorySessionStore;
        auto auth = makeAuth(store);
        signIn(*auth, email);
        auto other = makeAuth();
        signIn(*other, email);
        QSignalSpy signedOut(auth.get(), &AuthManager::signedOut);
        // The revocation gets the first manager's current session, so it acts on exactly the
        // tokens that manager will later try to refresh.
        ASSERT_TRUE(awaitDone([&](auto done) { c.revoke(*other, *auth->session(), done); })) << c.what;

        clock.offsetSeconds = 2 * 3600;
        ASSERT_TRUE(awaitDone([&](auto done) { auth->withValidSession([done](const auto&) { done(); }); }))
            << c.what;
        clock.offsetSeconds = 0;
        EXPECT_FALSE(auth->isSignedIn()) << c.what;
        EXPECT_EQ(signedOut.count(), 1) << c.what;
        EXPECT_FALSE(stored(*store).has_value()) << c.what;
        EXPECT_TRUE(logMessages(QStringLiteral("Auth"))
                        .contains(QStringLiteral("The session has ended on the server: ") + c.serverSays))
            << c.what;
    }
}

TEST_F(AuthManagerTest, RestoreLoadsRenewsOrForgetsTheStoredSession)
{
    auto signedInAuth = makeAuth();
    signIn(*signedInAuth, uniqueEmail("restore"));
    // The valid case restores the serialized session of a manager that really signed in, so its
    // tokens are live at the server.
    const QByteArray valid = QJsonDocument(signedInAuth->session()->toJson()).toJson();
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:1"));

    struct Case {
        const char* what;
        std::optional<QByteArray> stored;
        qint64 clockOffset;
        QUrl backend; // empty: the stand-in
        bool signedIn;
        bool tokenRenewed;
    };
    const std::vector<Case> cases{
        {"nothing stored (first start)", std::nullopt, 0, {}, false, false},
        {"unreadable data", QByteArray("{not json"), 0, {}, false, false},
        {"valid session", valid, 0, {}, true, false},
        {"expired access token", valid, 2 * 3600, {}, true, true},
        // Offline at start: the stored session stays, to be renewed later.
        {"expired and backend unreachable", valid, 4 * 3600, unreachable, true, false},
    };
    for (const Case& c : cases) {
        auto* store = new MemorySessionStore;
        // The store is filled before the manager exists; the null completion means nothing waits
        // on the save.
        if (c.stored)
            store->save(*c.stored, nullptr);
        clock.offsetSeconds = c.clockOffset;
        auto auth = makeAuth(store, c.backend);
        ASSERT_TRUE(awaitDone([&](auto done) { auth->restoreSession(done); })) << c.what;
        EXPECT_EQ(auth->isSignedIn(), c.signedIn) << c.what;
        EXPECT_TRUE(auth->lastError().isEmpty()) << c.what;
        if (c.signedIn) {
            // tokenRenewed is judged by whether the restored refresh token differs from the one
            // first saved.
            EXPECT_EQ(auth->session()->refreshToken != signedInAuth->session()->refreshToken, c.tokenRenewed)
                << c.what;
        } else {
            // Both a missing and an unreadable session must leave the store empty.
            EXPECT_FALSE(stored(*store).has_value()) << c.what;
        }
    }
    // The cases change the shared clock, so it is reset after the loop for later tests.
    clock.offsetSeconds = 0;
}

TEST_F(AuthManagerTest, SignOutKeepsTheSessionWhenTheServerFailsAndClearsItWhenTheSessionIsGone)
{
    // Every connection gets this fixed 503 answer. Content-Length 34 is the exact length of the
    // JSON body.
    CannedHttpServer unavailable(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: 34\r\nConnection: close\r\n\r\n{\"message\":\"upstream unavailable\"}");
    struct Case {
        const char* what;
        QUrl backend;
        bool keptSession;
        QString friendly;
    };
    const std::vector<Case> cases{
        {"no server listening", QUrl(QStringLiteral("http://127.0.0.1:1")), true,
            QStringLiteral("Can't reach the server. Check your connection and try again.")},
        {"server error", unavailable.url(), true, QStringLiteral("Something went wrong. Please try again.")},
        {"session already gone", {}, false, {}},
    };
    for (const Case& c : cases) {
        const QString email = uniqueEmail(c.what);
        auto original = makeAuth();
        signIn(*original, email);
        // Here the user's session is revoked everywhere before the restore, so the later sign-out
        // finds it already gone.
        if (!c.keptSession) {
            // The user signed out everywhere from another device meanwhile.
            auto other = makeAuth();
            signIn(*other, email);
            ASSERT_TRUE(awaitDone([&](auto done) { other->signOut(done); }));
        }
        auto* store = new MemorySessionStore;
        // The new manager starts from the original's stored session and talks to the case's
        // backend; an empty URL means the default test server.
        store->save(QJsonDocument(original->session()->toJson()).toJson(), nullptr);
        auto auth = makeAuth(store, c.backend);
        ASSERT_TRUE(awaitDone([&](auto done) { auth->restoreSession(done); }));
        QSignalSpy signedOut(auth.get(), &AuthManager::signedOut);

        // When the server cannot be reached or fails, the session and store are kept and lastError
        // is set. When the session is already gone, both are cleared without an error.
        ASSERT_TRUE(awaitDone([&](auto done) { auth->signOut(done); })) << c.what;
        EXPECT_EQ(auth->isSignedIn(), c.keptSession) << c.what;
        EXPECT_EQ(stored(*store).has_value(), c.keptSession) << c.what;
        EXPECT_EQ(signedOut.count(), 1) << c.what << ": the notification goes out either way";
        EXPECT_EQ(auth->lastError().isEmpty(), !c.keptSession) << c.what;
        if (c.keptSession) {
            EXPECT_EQ(AuthManager::friendlyMessage(auth->lastError()), c.friendly)
                << auth->lastError().toStdString();
        }
    }
    // The canned server saw exactly one connection across restore and sign-out, so sign-out made a
    // single request and did not retry.
    EXPECT_EQ(unavailable.connections, 1);
}

} // namespace
