/*
 * Builds the answers the server sends by filling a default HttpAnswer, so any field a builder
 * leaves alone keeps the struct's default: status 200, an empty header list and the JSON content
 * type. The builders are compact JSON bodies, bodiless answers, a 303 redirect and the two error
 * body shapes.
 */
#include "backend/standin/HttpAnswer.h"

#include <QJsonDocument>

HttpAnswer HttpAnswer::json(int status, const QJsonObject& object)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return answer;
}

HttpAnswer HttpAnswer::empty(int status)
{
    HttpAnswer answer;
    answer.status = status;
    // A bodiless answer declares no content type at all, instead of the JSON default.
    answer.contentType.clear();
    return answer;
}

HttpAnswer HttpAnswer::redirect(const QString& location)
{
    // Built on empty(), so a redirect carries no body or content type, only the Location header.
    HttpAnswer answer = empty(303);
    answer.addHeader("Location", location.toUtf8());
    return answer;
}

HttpAnswer HttpAnswer::authError(int status, const QString& errorCode, const QString& message, bool versioned)
{
    if (versioned)
        return json(status, {{QStringLiteral("code"), errorCode}, {QStringLiteral("message"), message}});
    // Without the version header, the numeric HTTP status goes under "code" and the text code
    // moves to "error_code".
    return json(status,
        {{QStringLiteral("code"), status}, {QStringLiteral("error_code"), errorCode},
            {QStringLiteral("msg"), message}});
}

HttpAnswer HttpAnswer::restError(
    int status, const QString& code, const QString& message, const QString& details, const QString& hint)
{
    // An empty details or hint becomes JSON null, not "".
    auto textOrNull
        = [](const QString& s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); };
    return json(status,
        {{QStringLiteral("code"), code}, {QStringLiteral("message"), message},
            {QStringLiteral("details"), textOrNull(details)}, {QStringLiteral("hint"), textOrNull(hint)}});
}
