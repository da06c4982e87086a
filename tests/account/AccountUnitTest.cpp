// Pieces of the account code that need no server: texts, error bodies,
// configuration checks, PKCE, records and the statistics merge.
#include "account/AuthManager.h"
#include "account/BackendError.h"
#include "account/BackendRecords.h"
#include "account/Pkce.h"
#include "account/Secrets.h"
#include "account/Session.h"
#include "account/StatsSync.h"
#include "core/SettingsStore.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each case pairs a raw error text with the message friendlyMessage must return. Matching ignores
// case, as "OFFLINE" and "internet" show. "network timeout" yields the network message rather than
// the timeout one, so network words win over timeout words.
TEST(FriendlyMessage, MapsErrorTextsInOrder)
{
    const QString network = QStringLiteral("Can't reach the server. Check your connection and try again.");
    const QString timeout = QStringLiteral("The request timed out. Try again in a moment.");
    // Both a JWT error and a used refresh token map to the token message, while "invalid flow
    // state" falls through to the generic text, so "invalid" alone does not select the token
    // message.
    const QString token = QStringLiteral("Sign-in token was invalid. Please try again.");
    const QString other = QStringLiteral("Something went wrong. Please try again.");
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("A network error occurred: the server refused the connection."), network},
        {QStringLiteral("The Internet connection appears to be OFFLINE."), network},
        {QStringLiteral("internet"), network},
        {QStringLiteral("network timeout"), network},
        {QStringLiteral("The request timed out."), timeout},
        {QStringLiteral("Gateway Timeout"), timeout},
        {QStringLiteral("invalid JWT: token is expired"), token},
        {QStringLiteral("Invalid Refresh Token: Already Used"), token},
        {QStringLiteral("invalid flow state, no valid flow state found"), other},
        {QString(), other},
    };
    // The input is streamed into the failure so a broken case names the text that failed.
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(AuthManager::friendlyMessage(error), expected) << error.toStdString();
}

// The cases cover three body shapes: code/message, error_code/msg and error/error_description. In
// the second shape the numeric "code" 400 must lose to error_code. A body with only an error code
// uses that code as its description. A non-JSON body gives an empty code and a description built
// from the status, e.g. 502.
TEST(BackendErrorTest, ReadsAllThreeErrorBodies)
{
    struct Case {
        int status;
        QByteArray body;
        QString code;
        QString description;
    };
    const std::vector<Case> cases{
        {404, R"({"code":"flow_state_not_found","message":"invalid flow state"})", "flow_state_not_found",
            "invalid flow state"},
        {400, R"({"code":400,"error_code":"bad_code_verifier","msg":"code challenge does not match"})",
            "bad_code_verifier", "code challenge does not match"},
        {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})", "invalid_grant",
            "Invalid Refresh Token"},
        {400, R"({"error":"invalid_request"})", "invalid_request", "invalid_request"},
        {406,
            R"({"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"JSON object requested"})",
            "PGRST116", "JSON object requested"},
        {502, "<html>Bad Gateway</html>", "", "The server answered with status 502."},
    };
    for (const Case& c : cases) {
        // fromHttp receives the HTTP status and the raw body; the body is streamed into each
        // failure so the shape that broke is visible.
        const BackendError error = BackendError::fromHttp(c.status, c.body);
        EXPECT_EQ(error.code, c.code) << c.body.constData();
        EXPECT_EQ(error.description(), c.description) << c.body.constData();
    }
    // A cancelled request is reported with the timeout text, which friendlyMessage in turn maps to
    // the timeout message.
    EXPECT_EQ(BackendError::fromNetwork(QNetworkReply::OperationCanceledError).description(),
        QStringLiteral("The request timed out."));
    EXPECT_EQ(BackendError::fromNetwork(QNetworkReply::HostNotFoundError).description(),
        QStringLiteral("A network error occurred: the server was not found."));
}

// checkUrl and checkKey return an empty string when the input is accepted, so isEmpty() is the
// pass flag. Plain http passes only for the loopback hosts. "127.0.0.1.example.com" must fail, so
// the host is compared whole, not by prefix.
TEST(BackendConfigTest, AcceptsHttpsOrLoopbackAndOnlyPublishableKeys)
{
    const std::vector<std::pair<QString, bool>> urls{
        {"https://abcd.supabase.co", true},
        {"http://127.0.0.1:54321", true},
        {"http://localhost:54321", true},
        {"http://[::1]:8080", true},
        {"http://abcd.supabase.co", false},
        {"http://127.0.0.1.example.com", false},
        {"ftp://abcd.supabase.co", false},
        {"", false},
    };
    for (const auto& [url, ok] : urls)
        EXPECT_EQ(BackendConfig::checkUrl(QUrl(url)).isEmpty(), ok) << url.toStdString();
    // A key passes with the publishable prefix followed by at least one character, or as three
    // dot-separated parts. The secret prefix and the bare publishable prefix are refused.
    const std::vector<std::pair<QString, bool>> keys{
        {"sb_publishable_abc123", true},
        {"eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.sig", true},
        {"sb_secret_abc123", false},
        {"sb_publishable_", false},
        {"hello", false},
        {"", false},
    };
    for (const auto& [key, ok] : keys)
        EXPECT_EQ(BackendConfig::checkKey(key).isEmpty(), ok) << key.toStdString();
}

// The variables are read by backendConfig at call time and unset right after, so later tests in
// the same process see the build configuration again.
TEST(BackendConfigTest, EnvironmentOverridesTheBuild)
{
    qputenv("QUILLVOX_SUPABASE_URL", "http://127.0.0.1:5999");
    qputenv("QUILLVOX_SUPABASE_KEY", "sb_publishable_fromenv");
    const BackendConfig config = Secrets::backendConfig();
    qunsetenv("QUILLVOX_SUPABASE_URL");
    qunsetenv("QUILLVOX_SUPABASE_KEY");
    EXPECT_EQ(config.url, QUrl(QStringLiteral("http://127.0.0.1:5999")));
    EXPECT_EQ(config.publishableKey, QStringLiteral("sb_publishable_fromenv"));
    EXPECT_TRUE(config.isValid());
}

// The fixed pair checks the S256 transform. A fresh verifier must be 43 to 128 characters from the
// unreserved set. Two verifiers, and two states, must differ, so each call produces a new random
// value.
TEST(PkceTest, VerifierAndChallengeFollowRfc7636)
{
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(Pkce::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const QString verifier = Pkce::newVerifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$")).match(verifier).hasMatch());
    EXPECT_NE(verifier, Pkce::newVerifier());
    EXPECT_NE(Pkce::newState(), Pkce::newState());
}

TEST(SessionTest, ReadsTheTokenAnswerAndRoundTrips)
{
    const QJsonObject answer
        = QJsonDocument::fromJson(R"({"access_token":"a","token_type":"bearer","expires_in":3600,
        "refresh_token":"r","user":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","email":"ada@example.com",
        "user_metadata":{"name":"Ada"},"app_metadata":{"provider":"apple"}}})")
              .object();
    // The second argument is the current time in seconds. With no expires_at in the answer,
    // expiresAt = 1000 + 3600 = 4600.
    const auto session = Session::fromJson(answer, 1000);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->expiresAt, 4600) << "computed from expires_in when expires_at is missing";
    EXPECT_EQ(session->user.fullName, QStringLiteral("Ada"));
    EXPECT_EQ(session->user.provider, QStringLiteral("apple"));
    // At 4569, 31 s remain, so the session is still valid; at 4571 only 29 s remain, which falls
    // under the 30 s margin.
    EXPECT_FALSE(session->isExpired(4569));
    EXPECT_TRUE(session->isExpired(4571)) << "less than 30 s left counts as expired";
    // The round trip passes a very different now (99999) yet keeps 4600. So toJson writes
    // expires_at, and fromJson prefers it over expires_in.
    const auto again = Session::fromJson(session->toJson(), 99999);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->expiresAt, 4600);
    EXPECT_EQ(again->user.email, QStringLiteral("ada@example.com"));

    // A token answer without refresh_token yields no session at all.
    QJsonObject noToken = answer;
    noToken.remove(QStringLiteral("refresh_token"));
    EXPECT_FALSE(Session::fromJson(noToken, 0).has_value());
}

// Removing any one of the four listed columns must fail, and the error text must name that column.
// A null updated_at is accepted.
TEST(BackendRecordsTest, RequiredColumnsMustBePresentAndTyped)
{
    const QString uuid = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    const QJsonObject stats{{"user_id", uuid}, {"total_dictations", 3}, {"total_words", 30},
        {"total_seconds", 12.5}, {"words_today", 4}, {"streak_days", 2}, {"last_dictation_day", "2025-03-07"},
        {"updated_at", QJsonValue()}};
    EXPECT_TRUE(RemoteStats::fromJson(stats).has_value());
    for (const char* column : {"user_id", "total_words", "total_seconds", "last_dictation_day"}) {
        QJsonObject missing = stats;
        missing.remove(QLatin1String(column));
        QString error;
        EXPECT_FALSE(RemoteStats::fromJson(missing, &error).has_value()) << column;
        EXPECT_TRUE(error.contains(QLatin1String(column))) << error.toStdString();
    }
    QJsonObject wrongType = stats;
    // total_words must be a whole JSON number: the string "30" and the fraction 1.5 are both
    // rejected.
    wrongType.insert("total_words", "30");
    EXPECT_FALSE(RemoteStats::fromJson(wrongType).has_value());
    wrongType = stats;
    wrongType.insert("total_words", 1.5);
    EXPECT_FALSE(RemoteStats::fromJson(wrongType).has_value());

    const QJsonObject row{{"id", uuid}, {"user_id", uuid}, {"text", ""}, {"word_count", 2},
        {"duration_seconds", 1}, {"language", QJsonValue()}, {"created_at", "2025-03-07T09:15:02+00:00"}};
    // A null language and an absent model both read back as nullopt, and an empty text is still
    // valid.
    const auto record = DictationRecord::fromJson(row);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->language.has_value());
    EXPECT_FALSE(record->model.has_value());
    // Written rows leave absent optional columns out.
    const QJsonObject written
        = DictationRecord{std::nullopt, uuid, {}, 2, 1, std::nullopt, QStringLiteral("base"), std::nullopt}
              .toJson();
    // QJsonObject sorts its keys, hence the alphabetical list. The three nullopt fields contribute
    // no key.
    EXPECT_EQ(written.keys(), (QStringList{"duration_seconds", "model", "text", "user_id", "word_count"}));
    // An empty text is still written, as an empty string, rather than dropped like the optional
    // columns.
    EXPECT_EQ(written.value("text"), QJsonValue(QString()));

    // The id must have UUID form; a null email does not block parsing.
    EXPECT_FALSE(UserProfile::fromJson({{"id", "not-a-uuid"}}).has_value());
    EXPECT_TRUE(UserProfile::fromJson({{"id", uuid}, {"email", QJsonValue()}}).has_value());
}

// Dictations, words, seconds and streak each take the larger of local and remote. wordsToday and
// the day come from whichever side has the later lastDictationDay; on the same day the local count
// stays, e.g. 30 against 99 keeps 30. A missing local day takes the remote day and count, and a
// remote without a day leaves local untouched.
TEST(StatsMergeTest, LargerTotalsWinAndTheLaterDayBringsItsCount)
{
    struct Values {
        qint64 dictations, words;
        double seconds;
        qint64 today, streak;
        QString day;
    };
    struct Case {
        const char* what;
        Values local;
        Values remote;
        Values expected;
    };
    const std::vector<Case> cases{
        {"local larger stays", {50, 900, 400.5, 30, 7, "2025-03-07"}, {10, 100, 20.0, 99, 2, "2025-03-07"},
            {50, 900, 400.5, 30, 7, "2025-03-07"}},
        {"remote larger replaces", {1, 10, 2.0, 10, 1, "2025-03-07"}, {10, 100, 20.0, 5, 2, "2025-03-07"},
            {10, 100, 20.0, 10, 2, "2025-03-07"}},
        {"remote later day brings its count", {5, 50, 5.0, 40, 1, "2025-03-06"},
            {5, 50, 5.0, 120, 1, "2025-03-07"}, {5, 50, 5.0, 120, 1, "2025-03-07"}},
        {"same day keeps the local count", {5, 50, 5.0, 40, 1, "2025-03-07"},
            {5, 50, 5.0, 120, 1, "2025-03-07"}, {5, 50, 5.0, 40, 1, "2025-03-07"}},
        {"local later day stays", {5, 50, 5.0, 40, 1, "2025-03-08"}, {5, 50, 5.0, 120, 1, "2025-03-07"},
            {5, 50, 5.0, 40, 1, "2025-03-08"}},
        {"no local day yet", {0, 0, 0.0, 0, 0, ""}, {3, 30, 9.0, 12, 2, "2024-12-31"},
            {3, 30, 9.0, 12, 2, "2024-12-31"}},
        {"remote without a day", {2, 20, 4.0, 8, 1, "2025-01-02"}, {1, 10, 2.0, 3, 1, ""},
            {2, 20, 4.0, 8, 1, "2025-01-02"}},
    };
    using Keys = SettingsStore::Keys;
    for (const Case& c : cases) {
        // Each case writes to a fresh settings file in its own temporary directory, so no case
        // sees another's values.
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("s.ini")));
        settings.setInteger(Keys::totalDictations, c.local.dictations);
        settings.setInteger(Keys::totalWords, c.local.words);
        settings.setReal(Keys::totalDurationSeconds, c.local.seconds);
        settings.setInteger(Keys::wordsToday, c.local.today);
        settings.setInteger(Keys::streakDays, c.local.streak);
        // With no local day, the key is never written, so the merge sees an unset day rather than
        // a stored value.
        if (!c.local.day.isEmpty())
            settings.setString(Keys::lastDictationDay, c.local.day);
        // The fields follow the column order of the stats row; the trailing nullopt is updated_at.
        RemoteStats remote{QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"), c.remote.dictations,
            c.remote.words, c.remote.seconds, c.remote.today, c.remote.streak, c.remote.day, std::nullopt};
        // merge writes the result back into the same SettingsStore, which the checks below read.
        StatsSync::merge(settings, remote);
        EXPECT_EQ(settings.integer(Keys::totalDictations), c.expected.dictations) << c.what;
        EXPECT_EQ(settings.integer(Keys::totalWords), c.expected.words) << c.what;
        // Seconds are stored as a real, so they are compared with a floating-point tolerance.
        EXPECT_DOUBLE_EQ(settings.real(Keys::totalDurationSeconds), c.expected.seconds) << c.what;
        EXPECT_EQ(settings.integer(Keys::wordsToday), c.expected.today) << c.what;
        EXPECT_EQ(settings.integer(Keys::streakDays), c.expected.streak) << c.what;
        EXPECT_EQ(settings.string(Keys::lastDictationDay), c.expected.day) << c.what;
    }
}

} // namespace
