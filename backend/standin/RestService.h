#pragma once

#include "backend/standin/HttpAnswer.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class Database;
class DbError;

// The PostgREST subset over the public schema: select with `eq` filters, order
// and limit (as a list or as one object), and insert or upsert of one row. Each
// request runs in its own transaction as the caller's role with
// `request.jwt.claims` set, so the tables' row-level security decides.
class RestService {
public:
    explicit RestService(Database& db);

    // `claims` absent: the anonymous role.
    HttpAnswer select(const QString& table, const QList<QPair<QString, QString>>& query, bool singleObject,
        const std::optional<QJsonObject>& claims);
    HttpAnswer insert(const QString& table, const QByteArray& body, const QString& prefer,
        const std::optional<QJsonObject>& claims);

private:
    std::optional<HttpAnswer> checkTable(const QString& table);
    void becomeCaller(const std::optional<QJsonObject>& claims);
    QStringList primaryKey(const QString& table);
    static HttpAnswer fromDbError(const DbError& error, bool anonymous);

    Database& m_db;
};
