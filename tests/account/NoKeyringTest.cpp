// Without any reachable keyring (this test runs with a D-Bus address that
// leads nowhere) sign-in still works for the run and says it will not be remembered.
#include "AccountTestSupport.h"

#include <QSignalSpy>

namespace {

class NoKeyringTest : public StandinSuite { };

TEST_F(NoKeyringTest, SignInIsKeptInMemoryAndTheUserIsTold)
{
    auto* store = new KeychainSessionStore(QStringLiteral("QuillvoxNoKeyring"));
    auto auth = makeAuth(store);
    QSignalSpy remembers(auth.get(), &AuthManager::remembersSignInChanged);
    ASSERT_TRUE(awaitDone([&](auto done) { auth->restoreSession(done); }));
    EXPECT_FALSE(auth->isSignedIn());

    signIn(*auth, uniqueEmail("memory"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->remembersSignIn(); }, 10000));
    EXPECT_GE(remembers.count(), 1);
    EXPECT_FALSE(auth->sessionStorageNotice().isEmpty());
    EXPECT_TRUE(
        logMessages(QStringLiteral("Auth")).filter(QStringLiteral("sign-in will not be remembered")).size()
        >= 1);

    // A restore within the same run still finds the session in memory.
    const QString userId = auth->userId();
    ASSERT_TRUE(awaitDone([&](auto done) { auth->restoreSession(done); }));
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_EQ(auth->userId(), userId);
}

} // namespace
