// The stand-in's HTTP surface: what a client sees when it gets things wrong,
// checked with plain requests.
#include "StandinHttpSuite.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Each test shares the suite's one server, and the suite's SetUp fails a test at once if that
// server reported a start problem; tests that need other lifetimes start their own StandinProcess.
class StandinHttpTest : public StandinHttpSuite { };

// Both a missing key and a wrong key get 401, so only the message tells them apart; any key other
// than the random one this server was started with counts as wrong.
TEST_F(StandinHttpTest, ApiCallsNeedTheProjectKey)
{
    const HttpExchange none = TestHttp::request("GET", at("/rest/v1/profiles?select=*"));
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(jsonOf(none).value("message").toString(), QStringLiteral("No API key found in request"));
    const HttpExchange wrong
        = TestHttp::request("GET", at("/rest/v1/profiles?select=*"), {{"apikey", "sb_publishable_wrong"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(jsonOf(wrong).value("message").toString(), QStringLiteral("Invalid API key"));
}

// The same request is sent with and without the API version header, and the error body changes
// shape: with the header, "code" is a string and the text is in "message"; without it, "code"
// holds the numeric status, the string moves to "error_code" and the text to "msg".
TEST_F(StandinHttpTest, AuthErrorsComeInTheShapeTheClientAskedFor)
{
    // The body is well formed but names a code that no sign-in produced, so both requests below
    // are expected to fail as flow-not-found.
    const QByteArray body = R"({"auth_code":"00000000-0000-4000-8000-000000000000","code_verifier":")"
        + QByteArray(43, 'a') + "\"}";
    const HttpExchange versioned = TestHttp::request("POST", at("/auth/v1/token?grant_type=pkce"),
        withKey({{"X-Supabase-Api-Version", "2024-01-01"}}), body);
    EXPECT_EQ(versioned.status, 404);
    EXPECT_EQ(jsonOf(versioned).value("code").toString(), QStringLiteral("flow_state_not_found"));
    EXPECT_FALSE(jsonOf(versioned).value("message").toString().isEmpty());

    const HttpExchange legacy
        = TestHttp::request("POST", at("/auth/v1/token?grant_type=pkce"), withKey(), body);
    EXPECT_EQ(legacy.status, 404);
    // In the older shape "code" is the HTTP status as a number, which is why this check reads it
    // with toInt.
    EXPECT_EQ(jsonOf(legacy).value("code").toInt(), 404);
    EXPECT_EQ(jsonOf(legacy).value("error_code").toString(), QStringLiteral("flow_state_not_found"));
    EXPECT_FALSE(jsonOf(legacy).value("msg").toString().isEmpty());

    // An unsupported grant type is answered in the OAuth style, with an "error" field instead of
    // "code" or "error_code".
    const HttpExchange oauth
        = TestHttp::request("POST", at("/auth/v1/token?grant_type=password"), withKey(), "{}");
    EXPECT_EQ(oauth.status, 400);
    EXPECT_EQ(jsonOf(oauth).value("error").toString(), QStringLiteral("unsupported_grant_type"));
}

TEST_F(StandinHttpTest, RefusesWhatItDoesNotImplementClearly)
{
    struct Case {
        QByteArray verb;
        QString path;
        int status;
        QString code;
    };
    const std::vector<Case> cases{
        {"GET", "/auth/v1/settings", 404, "not_implemented"},
        {"DELETE", "/rest/v1/dictations?id=eq.1", 404, "not_implemented"},
        {"GET", "/rest/v1/dictations?select=*&word_count=gt.3", 400, "PGRST100"},
        {"GET", "/rest/v1/dictations?select=id", 400, "PGRST100"},
        {"GET", "/rest/v1/pg_authid?select=*", 404, "PGRST205"},
        {"GET", "/rest/v1/applied_migrations?select=*", 404, "PGRST205"},
    };
    for (const Case& c : cases) {
        const HttpExchange answer = TestHttp::request(c.verb, at(c.path), withKey());
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString();
        const QJsonObject body = jsonOf(answer);
        // Auth errors carry the string in "error_code" and REST errors carry it in "code", so the
        // check reads whichever one the body has.
        EXPECT_EQ(
            body.contains("error_code") ? body.value("error_code").toString() : body.value("code").toString(),
            c.code)
            << c.path.toStdString();
    }
}

// Each path differs from a valid request in one parameter only: an unknown provider, a redirect
// target outside the app's callback scheme, or the plain challenge method. Each must get 400
// instead of the consent page.
TEST_F(StandinHttpTest, AuthorizeAcceptsOnlyKnownProvidersAndRedirects)
{
    // Any verifier will do here, because no code is ever exchanged.
    const QString challenge = QString::fromLatin1(Jwt::pkceChallenge("x"));
    const std::vector<QString> refused{
        "/auth/v1/authorize?provider=github&redirect_to=quillvox%3A%2F%2Fauth-callback&code_challenge="
            + challenge + "&code_challenge_method=s256",
        "/auth/v1/authorize?provider=google&redirect_to=https%3A%2F%2Fevil.example%2F&code_challenge="
            + challenge + "&code_challenge_method=s256",
        "/auth/v1/authorize?provider=google&redirect_to=quillvox%3A%2F%2Fauth-callback&code_challenge="
            + challenge + "&code_challenge_method=plain",
    };
    // No apikey is sent, so the authorize endpoint is expected to answer without one.
    for (const QString& path : refused)
        EXPECT_EQ(TestHttp::request("GET", at(path)).status, 400) << path.toStdString();
}

TEST_F(StandinHttpTest, RestChecksTheAccessTokenSignatureAndExpiry)
{
    // Access tokens here live 2 seconds and flows live 300 seconds, so the expiry check below does
    // not wait on the shared server's longer tokens.
    StandinProcess shortLived(StandinProcess::Options{2, 300});
    ASSERT_TRUE(shortLived.problem().isEmpty()) << shortLived.problem().toStdString();
    const QJsonObject session = signIn(shortLived, QStringLiteral("expiry@example.com"));
    const QString token = session.value("access_token").toString();
    ASSERT_FALSE(token.isEmpty());
    const QUrl profiles(shortLived.url().toString() + "/rest/v1/profiles?select=*");
    auto withBearer = [&](const QString& bearer) {
        return TestHttp::Headers{
            {"apikey", shortLived.publishableKey().toUtf8()}, {"Authorization", "Bearer " + bearer.toUtf8()}};
    };
    EXPECT_EQ(TestHttp::request("GET", profiles, withBearer(token)).status, 200);

    // A character near the end of the signature segment is flipped, but not the last one, which
    // can hold unused bits. Swapping between 'A' and 'B' always yields a different character.
    QString forged = token;
    forged[forged.size() - 3]
        = forged[forged.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const HttpExchange badSignature = TestHttp::request("GET", profiles, withBearer(forged));
    EXPECT_EQ(badSignature.status, 401);
    EXPECT_EQ(jsonOf(badSignature).value("code").toString(), QStringLiteral("PGRST301"));

    // 2.5 s outlasts the 2-second token lifetime with half a second to spare.
    QTest::qWait(2500);
    const HttpExchange expired = TestHttp::request("GET", profiles, withBearer(token));
    EXPECT_EQ(expired.status, 401);
    // Expiry shows up in the WWW-Authenticate header rather than in a body code; the header lookup
    // ignores case because HttpExchange stores names in lower case.
    EXPECT_TRUE(expired.header("WWW-Authenticate").contains("error=\"invalid_token\""));
}

TEST_F(StandinHttpTest, CodesExpireAfterTheFlowLifetime)
{
    // The flow lives 1 second, so a code held 2.2 seconds must be refused with 422
    // flow_state_expired, not the 404 for an unknown flow.
    StandinProcess quick(StandinProcess::Options{3600, 1});
    ASSERT_TRUE(quick.problem().isEmpty()) << quick.problem().toStdString();
    const QByteArray verifier = Jwt::randomToken(64);
    // This request names provider=apple, while the suite's authorizeUrl always asks for google, so
    // a second accepted provider is exercised too.
    const QUrl callback = TestHttp::playConsent(
        QUrl(quick.url().toString()
            + "/auth/v1/authorize?provider=apple&redirect_to=quillvox%3A%2F%2Fauth-callback"
              "&code_challenge="
            + QString::fromLatin1(Jwt::pkceChallenge(verifier)) + "&code_challenge_method=s256"),
        QStringLiteral("slow@example.com"));
    const QString code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
    // An empty code means the consent round trip failed, and the wait below would then prove
    // nothing.
    ASSERT_FALSE(code.isEmpty());
    QTest::qWait(2200);
    const HttpExchange late
        = TestHttp::request("POST", QUrl(quick.url().toString() + "/auth/v1/token?grant_type=pkce"),
            {{"apikey", quick.publishableKey().toUtf8()}, {"X-Supabase-Api-Version", "2024-01-01"}},
            QJsonDocument(QJsonObject{{"auth_code", code}, {"code_verifier", QString::fromLatin1(verifier)}})
                .toJson());
    EXPECT_EQ(late.status, 422);
    EXPECT_EQ(jsonOf(late).value("code").toString(), QStringLiteral("flow_state_expired"));
}

} // namespace
