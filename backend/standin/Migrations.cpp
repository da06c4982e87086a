/*
 * Applies the built-in SQL from the Qt resources inside one database transaction: it takes an
 * advisory lock, runs the auth schema script, then runs each migration file not yet listed in
 * auth.applied_migrations and records its name.
 */
#include "backend/standin/Migrations.h"

#include "backend/standin/Database.h"

#include <QDir>
#include <QFile>

namespace Migrations {

namespace {

QString readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError({}, QStringLiteral("Missing built-in SQL file ") + path);
    return QString::fromUtf8(file.readAll());
}

// A fixed key for pg_advisory_xact_lock, shared by every stand-in process.
const QString lockKey = QStringLiteral("7201");

} // namespace

QStringList apply(Database& db)
{
    return db.transaction([&db] {
        // A transaction-level advisory lock is held until this transaction ends, so a second
        // process waits here and then finds the first one's records.
        db.exec(QStringLiteral("select pg_advisory_xact_lock(") + lockKey + QStringLiteral(")"));
        db.exec(readResource(QStringLiteral(":/sql/standin/auth_schema.sql")));
        QStringList applied;
        const QDir dir(QStringLiteral(":/sql/migrations"));
        // QDir::Name sorts by file name, so "001_a.sql" runs before "002_b.sql"; the order depends
        // entirely on the names.
        for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
            if (!db.exec(QStringLiteral("select 1 from auth.applied_migrations where name = $1"), {name})
                     .empty())
                continue;
            db.exec(readResource(dir.filePath(name)));
            db.exec(QStringLiteral("insert into auth.applied_migrations (name) values ($1)"), {name});
            applied.append(name);
        }
        return applied;
    });
}

} // namespace Migrations
