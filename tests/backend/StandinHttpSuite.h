#pragma once
// Suites of plain HTTP requests against one stand-in, with a user signed in
// through the consent page where a test needs one.

#include "StandinProcess.h"
#include "TestHttp.h"
#include "backend/standin/Jwt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <gtest/gtest.h>

inline QJsonObject jsonOf(const HttpExchange& exchange)
{
    return QJsonDocument::fromJson(exchange.body).object();
}

class StandinHttpSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new StandinProcess(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_server->problem().isEmpty()) << s_server->problem().toStdString(); }

    static QUrl at(const QString& pathAndQuery, const StandinProcess& server = *s_server)
    {
        return QUrl(server.url().toString() + pathAndQuery);
    }
    static TestHttp::Headers withKey(TestHttp::Headers headers = {})
    {
        headers.append({"apikey", s_server->publishableKey().toUtf8()});
        return headers;
    }

    // The authorize page for a Google sign-in with the challenge of `verifier`.
    static QUrl authorizeUrl(const StandinProcess& server, const QByteArray& verifier)
    {
        return at(
            QStringLiteral("/auth/v1/authorize?provider=google&redirect_to=quillvox%3A%2F%2Fauth-callback"
                           "&code_challenge=%1&code_challenge_method=s256")
                .arg(QString::fromLatin1(Jwt::pkceChallenge(verifier))),
            server);
    }

    // Signs a user in through the consent page and returns the token answer.
    static QJsonObject signIn(const StandinProcess& server, const QString& email)
    {
        const QByteArray verifier = Jwt::randomToken(64);
        const QUrl callback = TestHttp::playConsent(authorizeUrl(server, verifier), email);
        const QString code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"));
        const HttpExchange token = TestHttp::request("POST", at("/auth/v1/token?grant_type=pkce", server),
            {{"apikey", server.publishableKey().toUtf8()}},
            QJsonDocument(QJsonObject{{"auth_code", code}, {"code_verifier", QString::fromLatin1(verifier)}})
                .toJson());
        return jsonOf(token);
    }

    static inline StandinProcess* s_server = nullptr;
};
