/*
 * Builds BackendError values from the ways a backend call can fail and words each for the user.
 * fromHttp reads the error body through ordered key lists, fromNetwork maps Qt network errors to
 * Network or Timeout and records whether the request may have arrived, and decode and
 * configuration wrap a given text. description() then picks its wording by kind.
 */
#include "account/BackendError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Returns the value of the first key holding a non-empty string; numbers are skipped, so a numeric
// "code" falls through to the next key. No match gives an empty string.
QString firstText(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

// Network failures in words; the reply's own error text may carry the URL, so it
// is not used.
QString networkReason(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("the server refused the connection");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the server was not found");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("a secure connection could not be made");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("the computer appears to be offline");
    default:
        return QStringLiteral("the server could not be reached");
    }
}

} // namespace

BackendError BackendError::fromHttp(int status, const QByteArray& body)
{
    BackendError error;
    error.kind = Kind::Http;
    error.status = status;
    // A body that is not a JSON object reads as empty, leaving code and message empty, so
    // description() falls back to the status, as in "The server answered with status 502."
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    error.code = firstText(object, {"error_code", "code", "error"});
    error.message = firstText(object, {"msg", "message", "error_description", "error"});
    return error;
}

BackendError BackendError::fromNetwork(QNetworkReply::NetworkError networkError)
{
    BackendError error;
    // A cancelled operation counts as a timeout; a timeout keeps no message, since description()
    // gives it fixed text.
    const bool timedOut = networkError == QNetworkReply::TimeoutError
        || networkError == QNetworkReply::OperationCanceledError;
    error.kind = timedOut ? Kind::Timeout : Kind::Network;
    // Only a refused connection or an unknown host shows the request never left; every other
    // failure, timeouts included, may have reached the server.
    error.mayHaveArrived = networkError != QNetworkReply::ConnectionRefusedError
        && networkError != QNetworkReply::HostNotFoundError;
    if (!timedOut)
        error.message = networkReason(networkError);
    return error;
}

BackendError BackendError::decode(const QString& what)
{
    BackendError error;
    error.kind = Kind::Decode;
    error.message = what;
    return error;
}

BackendError BackendError::configuration(const QString& problem)
{
    BackendError error;
    error.kind = Kind::Configuration;
    error.message = problem;
    return error;
}

QString BackendError::description() const
{
    switch (kind) {
    case Kind::Network:
        return QStringLiteral("A network error occurred: ") + message + QLatin1Char('.');
    case Kind::Timeout:
        return QStringLiteral("The request timed out.");
    case Kind::Decode:
        return QStringLiteral("The server's answer could not be read: ") + message;
    case Kind::Configuration:
        return message;
    case Kind::Http:
        break;
    }
    if (!message.isEmpty())
        return message;
    return QStringLiteral("The server answered with status %1.").arg(status);
}
