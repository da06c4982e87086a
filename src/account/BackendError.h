#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

// Why a backend call failed, with the text the user may see (`description`).
struct BackendError {
    enum class Kind { Network, Timeout, Http, Decode, Configuration };

    Kind kind = Kind::Http;
    int status = 0; // HTTP status for Kind::Http
    QString code; // the server's error code: "flow_state_not_found", "PGRST116", "42501", …
    QString message; // the server's human text, when it gave one
    // Kind::Network/Timeout: the request may have reached the server before the
    // answer was lost (not so when the connection was never made).
    bool mayHaveArrived = false;

    QString description() const;

    // Reads the three error bodies the backend sends:
    // {"code":"<error_code>","message"}, {"code":<status>,"error_code","msg"} and
    // OAuth's {"error","error_description"}; PostgREST's {"code","message",…} is
    // the first shape. Human text: msg, else message, else error_description, else error.
    static BackendError fromHttp(int status, const QByteArray& body);
    static BackendError fromNetwork(QNetworkReply::NetworkError error);
    static BackendError decode(const QString& what);
    static BackendError configuration(const QString& problem);
};
