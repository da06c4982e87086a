// The session kept in the real Secret Service (gnome-keyring on a private D-Bus
// session, started by scripts/services/40-keyring.sh) across a restart.
#include "AccountTestSupport.h"

#include <QRandomGenerator>

namespace {

class KeyringSessionTest : public StandinSuite {
protected:
    void SetUp() override
    {
        StandinSuite::SetUp();
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no D-Bus session: run through scripts/test.sh or start scripts/services/40-keyring.sh";
    }

    // Whether the keyring holds a session under `service`, as a fresh store reads it.
    bool keyringHoldsSession()
    {
        KeychainSessionStore reader(service);
        std::optional<bool> holds;
        reader.load([&holds](std::optional<QByteArray> data) { holds = data.has_value(); });
        return QTest::qWaitFor([&holds] { return holds.has_value(); }, 10000) && *holds;
    }

    // Each test's entry is its own, so runs never see each other's sessions.
    const QString service
        = QStringLiteral("QuillvoxTest-%1").arg(QRandomGenerator::global()->generate(), 0, 16);
};

TEST_F(KeyringSessionTest, ASignedInUserStaysSignedInAcrossARestart)
{
    QString userId;
    {
        auto first = makeAuth(new KeychainSessionStore(service));
        signIn(*first, uniqueEmail("restart"));
        userId = first->userId();
        EXPECT_TRUE(first->remembersSignIn());
        EXPECT_TRUE(first->sessionStorageNotice().isEmpty());
        // The keyring write runs on after sign-in has finished.
        ASSERT_TRUE(QTest::qWaitFor([this] { return keyringHoldsSession(); }, 10000));
    }
    auto second = makeAuth(new KeychainSessionStore(service));
    ASSERT_TRUE(awaitDone([&](auto done) { second->restoreSession(done); }));
    ASSERT_TRUE(second->isSignedIn());
    EXPECT_EQ(second->userId(), userId);
    EXPECT_TRUE(second->remembersSignIn());

    ASSERT_TRUE(awaitDone([&](auto done) { second->signOut(done); }));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !keyringHoldsSession(); }, 10000));
    auto third = makeAuth(new KeychainSessionStore(service));
    ASSERT_TRUE(awaitDone([&](auto done) { third->restoreSession(done); }));
    EXPECT_FALSE(third->isSignedIn()) << "sign-out removed the stored session";
}

} // namespace
