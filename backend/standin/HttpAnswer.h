#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// What the stand-in answers to one request, independent of the HTTP library.
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;

    void addHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.append(qMakePair(name, value));
    }

    static HttpAnswer json(int status, const QJsonObject& object);
    static HttpAnswer empty(int status);
    static HttpAnswer redirect(const QString& location);

    // The Auth server's error body: {"code":"<error_code>","message"} when the
    // client sent the API version header, else {"code":<status>,"error_code","msg"}.
    static HttpAnswer authError(int status, const QString& errorCode, const QString& message, bool versioned);
    // PostgREST's error body {"code","details","hint","message"}.
    static HttpAnswer restError(int status, const QString& code, const QString& message,
        const QString& details = {}, const QString& hint = {});
};
