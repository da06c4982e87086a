// Our Supabase client against the stand-in: the protocol cases a client of the
// real service has to get right.
#include "AccountTestSupport.h"
#include "account/Pkce.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

class SupabaseClientTest : public StandinSuite {
protected:
    // A code from the consent page for the given verifier.
    QString codeFor(const QString& verifier)
    {
        // The consent page is opened for the google provider with a challenge derived from the
        // verifier. playConsent signs in a fresh user and returns the callback URL, whose "code"
        // query item is the result. An empty code means the flow failed.
        const QUrl authorize = client.authorizeUrl(QStringLiteral("google"),
            QStringLiteral("quillvox://auth-callback?state=s"), Pkce::challenge(verifier));
        return QUrlQuery(TestHttp::playConsent(authorize, uniqueEmail("code")))
            .queryItemValue(QStringLiteral("code"));
    }

    SupabaseClient client{{s_server->url(), s_server->publishableKey()}};
};

TEST_F(SupabaseClientTest, ACodeNeedsItsVerifierAndIsExchangedOnce)
{
    const QString verifier = Pkce::newVerifier();
    const QString code = codeFor(verifier);
    ASSERT_FALSE(code.isEmpty());

    const BackendResult wrong
        = callBackend([&](auto done) { client.exchangeCode(code, Pkce::newVerifier(), done); });
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.error->code, QStringLiteral("bad_code_verifier"));

    const BackendResult first = callBackend([&](auto done) { client.exchangeCode(code, verifier, done); });
    EXPECT_EQ(first.status, 200);
    const auto session = Session::fromJson(first.json().object(), QDateTime::currentSecsSinceEpoch());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->user.provider, QStringLiteral("google"));

    // Codes are single use: exchanging the same code again finds no flow state.
    const BackendResult second = callBackend([&](auto done) { client.exchangeCode(code, verifier, done); });
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.error->code, QStringLiteral("flow_state_not_found"));
}

TEST_F(SupabaseClientTest, TableCallsFollowPostgrestStatusesAndBodies)
{
    const QString verifier = Pkce::newVerifier();
    const QString code = codeFor(verifier);
    // Only the access token and user id are used here, so the time passed to fromJson does not
    // matter for this test.
    const auto session = Session::fromJson(
        callBackend([&](auto done) { client.exchangeCode(code, verifier, done); }).json().object(), 0);
    ASSERT_TRUE(session.has_value());
    const QString token = session->accessToken;
    const QString userId = session->user.id;

    // A single row that does not exist: 406 with PGRST116.
    const BackendResult none = callBackend([&](auto done) {
        client.selectSingle(QStringLiteral("user_stats"), QStringLiteral("user_id"), userId, token, done);
    });
    EXPECT_EQ(none.status, 406);
    EXPECT_EQ(none.error->code, QStringLiteral("PGRST116"));

    // Insert with return=minimal: 201 and an empty body, a success.
    const BackendResult inserted = callBackend([&](auto done) {
        client.insert(QStringLiteral("dictations"),
            {{"user_id", userId}, {"text", ""}, {"word_count", 2}, {"duration_seconds", 1}}, token, done);
    });
    EXPECT_TRUE(inserted.ok());
    EXPECT_EQ(inserted.status, 201);
    EXPECT_TRUE(inserted.body.isEmpty());

    // Upsert: 201 when new, 200 when merged into the same key, the row as an array.
    QJsonObject row{{"user_id", userId}, {"total_dictations", 1}, {"total_words", 2}, {"total_seconds", 1.5},
        {"words_today", 2}, {"streak_days", 1}, {"last_dictation_day", "2025-03-07"}};
    // The first upsert creates the row and returns 201.
    const BackendResult created
        = callBackend([&](auto done) { client.upsert(QStringLiteral("user_stats"), row, token, done); });
    EXPECT_EQ(created.status, 201);
    // The same user_id with a new total_words turns the next upsert into a merge.
    row.insert("total_words", 9);
    const BackendResult merged
        = callBackend([&](auto done) { client.upsert(QStringLiteral("user_stats"), row, token, done); });
    EXPECT_EQ(merged.status, 200);
    ASSERT_EQ(merged.json().array().size(), 1);
    EXPECT_EQ(merged.json().array().at(0).toObject().value("total_words").toInt(), 9);

    const BackendResult one = callBackend([&](auto done) {
        client.selectSingle(QStringLiteral("user_stats"), QStringLiteral("user_id"), userId, token, done);
    });
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.json().object().value("total_words").toInt(), 9);

    // A filter value is data, not query syntax.
    const BackendResult odd = callBackend([&](auto done) {
        // The value contains &, =, comma and plus. Sent as data it matches no model, so the answer
        // is 200 with an empty array rather than an error or a wider match.
        client.selectList(QStringLiteral("dictations"), QStringLiteral("model"),
            QStringLiteral("a&user_id=eq.x+y,z"), QStringLiteral("created_at"), 5, token, done);
    });
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.body, QByteArray("[]"));
}

TEST_F(SupabaseClientTest, AnInvalidConfigurationFailsWithoutARequest)
{
    // The plain http URL is rejected before any request, with a Configuration error whose
    // description mentions https.
    SupabaseClient plainHttp({QUrl(QStringLiteral("http://example.com")), s_server->publishableKey()});
    const BackendResult result
        = callBackend([&](auto done) { plainHttp.fetchUser(QStringLiteral("t"), done); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, BackendError::Kind::Configuration);
    EXPECT_TRUE(result.error->description().contains(QStringLiteral("https")));
}

// A redirect never carries the token, the key or a refresh body anywhere: the
// client does not follow it and reports the answer as it came.
TEST_F(SupabaseClientTest, RedirectsAreNotFollowedWithTheCredentials)
{
    // This is where the redirects point. Any connection here would mean the client followed one
    // and resent credentials.
    CannedHttpServer elsewhere("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    // Both redirect codes are tried: 307 would also resend the method and body, including the
    // refresh token.
    for (const QByteArray& status : {QByteArray("302 Found"), QByteArray("307 Temporary Redirect")}) {
        SCOPED_TRACE(status.toStdString());
        CannedHttpServer redirecting("HTTP/1.1 " + status + "\r\nLocation: " + elsewhere.url().toEncoded()
            + "/auth/v1/token\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        SupabaseClient hostile({redirecting.url(), s_server->publishableKey()});
        const BackendResult refreshed
            = callBackend([&](auto done) { hostile.refreshSession(QStringLiteral("refresh-secret"), done); });
        const BackendResult user
            = callBackend([&](auto done) { hostile.fetchUser(QStringLiteral("access-secret"), done); });
        for (const BackendResult& result : {refreshed, user}) {
            EXPECT_FALSE(result.ok());
            // The reported status is the redirect code itself, read from the first three
            // characters: 302 or 307.
            EXPECT_EQ(result.status, status.left(3).toInt());
        }
        // Two connections, one per call, and no follow-up requests.
        EXPECT_EQ(redirecting.connections, 2);
    }
    EXPECT_EQ(elsewhere.connections, 0);
}

} // namespace
