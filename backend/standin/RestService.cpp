/*
 * Answers PostgREST-style reads and single-row inserts on tables of the public schema through the
 * given Database. Each entry point first confirms that the table exists. It then builds SQL with
 * quoted identifiers, passing values as parameters. The statement runs in a transaction after
 * becomeCaller has set the caller's role and published its JWT claims. Database errors become HTTP
 * answers through fromDbError, with the status chosen by SQL state.
 */
#include "backend/standin/RestService.h"

#include "backend/standin/Database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

bool isPlainIdentifier(const QString& name)
{
    // A lower-case letter or underscore followed by at most 62 more characters, so 63 at most;
    // upper-case names are rejected.
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

// Hosted projects cap every listing at this many rows (PostgREST's max-rows).
constexpr int maxRows = 1000;

HttpAnswer badRequest(const QString& message)
{
    return HttpAnswer::restError(400, QStringLiteral("PGRST100"), message);
}

} // namespace

RestService::RestService(Database& db)
    : m_db(db)
{
}

std::optional<HttpAnswer> RestService::checkTable(const QString& table)
{
    // The name pattern is checked first, so other names never reach the catalog query; a name that
    // fails either test, or a table outside the public schema, gets 404 PGRST205.
    if (isPlainIdentifier(table)
        && !m_db.exec(
                    QStringLiteral("select 1 from pg_tables where schemaname = 'public' and tablename = $1"),
                    {table})
                .empty())
        return std::nullopt;
    return HttpAnswer::restError(404, QStringLiteral("PGRST205"),
        QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(table));
}

void RestService::becomeCaller(const std::optional<QJsonObject>& claims)
{
    // Only a role claim of exactly "authenticated" gets that role; a token with another role or
    // none runs as anon.
    const bool authenticated
        = claims && claims->value(QStringLiteral("role")).toString() == QLatin1String("authenticated");
    // "set local" lasts only until the transaction ends, so this must run inside the transaction
    // that runs the statement.
    m_db.exec(authenticated ? QStringLiteral("set local role authenticated")
                            : QStringLiteral("set local role anon"));
    // Anonymous callers publish {"role":"anon"}; the third argument true makes the setting local
    // to the transaction as well.
    const QJsonObject effective
        = claims.value_or(QJsonObject{{QStringLiteral("role"), QStringLiteral("anon")}});
    m_db.exec(QStringLiteral("select set_config('request.jwt.claims', $1, true)"),
        {QString::fromUtf8(QJsonDocument(effective).toJson(QJsonDocument::Compact))});
}

QStringList RestService::primaryKey(const QString& table)
{
    // Lists the primary key columns of public.<table>; an unknown table makes to_regclass null and
    // yields no rows, so the list is empty.
    const DbRows rows = m_db.exec(
        QStringLiteral("select a.attname from pg_index i "
                       "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
                       "where i.indrelid = to_regclass('public.' || quote_ident($1)) and i.indisprimary"),
        {table});
    QStringList columns;
    for (int r = 0; r < rows.size(); ++r)
        columns.append(rows.text(r, 0));
    return columns;
}

HttpAnswer RestService::fromDbError(const DbError& error, bool anonymous)
{
    const QString& state = error.sqlState;
    int status = 400;
    // 42501 (insufficient privilege) becomes 401 without a token and 403 with one; unique (23505)
    // and foreign key (23503) violations become 409; the connection (08), operator intervention
    // (57) and internal error (XX) classes become 503; everything else stays 400.
    if (state == QLatin1String("42501"))
        status = anonymous ? 401 : 403;
    else if (state == QLatin1String("23505") || state == QLatin1String("23503"))
        status = 409;
    else if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57"))
        || state.startsWith(QLatin1String("XX")))
        status = 503;
    return HttpAnswer::restError(status, state, error.message, error.detail, error.hint);
}

HttpAnswer RestService::select(const QString& table, const QList<QPair<QString, QString>>& query,
    bool singleObject, const std::optional<QJsonObject>& claims)
{
    if (auto refusal = checkTable(table))
        return *refusal;
    QStringList conditions;
    QStringList values;
    QString order;
    // The caller can lower the limit but not raise it: limit=5000 still gives 1000 rows.
    int limit = maxRows;
    for (const auto& [key, value] : query) {
        if (key == QLatin1String("select")) {
            if (value != QLatin1String("*"))
                return badRequest(QStringLiteral("The local stand-in supports select=* only"));
        } else if (key == QLatin1String("order")) {
            // "name.desc" orders by "name" descending, "name" alone ascending, and "a.b.c" is
            // refused; split always yields at least one part. A later order parameter replaces an
            // earlier one.
            const QStringList parts = value.split(QLatin1Char('.'));
            if (parts.size() > 2 || !isPlainIdentifier(parts[0])
                || (parts.size() == 2 && parts[1] != QLatin1String("asc")
                    && parts[1] != QLatin1String("desc")))
                return badRequest(
                    QStringLiteral("The local stand-in supports order=<column>[.asc|.desc] only"));
            order = QStringLiteral(" order by ") + m_db.quoteIdentifier(parts[0])
                + (parts.size() == 2 && parts[1] == QLatin1String("desc") ? QStringLiteral(" desc")
                                                                          : QString());
        } else if (key == QLatin1String("limit")) {
            bool ok = false;
            // toInt fails on "" and "10abc"; limit=0 is accepted and yields [].
            const int n = value.toInt(&ok);
            if (!ok || n < 0)
                return badRequest(QStringLiteral("limit must be a whole number"));
            limit = std::min(n, maxRows);
        } else {
            // Every other key is a column filter. Placeholders are numbered by the values list, so
            // conditions and values stay aligned: a=eq.1&b=eq.x gives "a" = $1 and "b" = $2 with
            // values ["1","x"].
            if (!isPlainIdentifier(key))
                return badRequest(QStringLiteral("Unknown query parameter: ") + key);
            if (!value.startsWith(QLatin1String("eq.")))
                return badRequest(QStringLiteral("The local stand-in supports the eq operator only"));
            values.append(value.mid(3));
            conditions.append(
                m_db.quoteIdentifier(key) + QStringLiteral(" = $") + QString::number(values.size()));
        }
    }
    // json_agg over the limited subquery folds the rows into one JSON array, and coalesce turns no
    // rows into [], so the result is always one row: the array text and the row count.
    const QString sql
        = QStringLiteral(
              "select coalesce(json_agg(r), '[]'::json)::text, count(*) from (select * from public.")
        + m_db.quoteIdentifier(table)
        + (conditions.isEmpty() ? QString()
                                : QStringLiteral(" where ") + conditions.join(QStringLiteral(" and ")))
        + order + QStringLiteral(" limit ") + QString::number(limit) + QStringLiteral(") r");
    try {
        const DbRows rows = m_db.transaction([&] {
            becomeCaller(claims);
            return m_db.exec(sql, values);
        });
        const int count = rows.text(0, 1).toInt();
        if (!singleObject) {
            HttpAnswer answer;
            answer.body = rows.text(0, 0).toUtf8();
            return answer;
        }
        // A single object needs exactly one row: 0 or 2 rows give 406, with details such as "The
        // result contains 2 rows".
        if (count != 1)
            return HttpAnswer::restError(406, QStringLiteral("PGRST116"),
                QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                QStringLiteral("The result contains %1 rows").arg(count));
        HttpAnswer answer;
        // The array is parsed again and its first element is written alone, as a bare object.
        answer.body
            = QJsonDocument(QJsonDocument::fromJson(rows.text(0, 0).toUtf8()).array().at(0).toObject())
                  .toJson(QJsonDocument::Compact);
        answer.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
        return answer;
    } catch (const DbError& error) {
        // Only a request without claims counts as anonymous; a token whose role is not
        // "authenticated" ran as anon but gets 403 on a privilege error.
        return fromDbError(error, !claims);
    }
}

HttpAnswer RestService::insert(const QString& table, const QByteArray& body, const QString& prefer,
    const std::optional<QJsonObject>& claims)
{
    if (auto refusal = checkTable(table))
        return *refusal;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return badRequest(QStringLiteral("The local stand-in takes one JSON object per request"));
    // The Prefer header is split on commas and each part is trimmed before an exact match, so
    // "return=representation, resolution=merge-duplicates" sets both flags.
    const QStringList preferences = prefer.split(QLatin1Char(','), Qt::SkipEmptyParts);
    auto prefers = [&preferences](const char* token) {
        for (const QString& p : preferences)
            if (p.trimmed() == QLatin1String(token))
                return true;
        return false;
    };
    const bool merge = prefers("resolution=merge-duplicates");
    const bool representation = prefers("return=representation");

    QStringList columns;
    // Only keys present in the object become columns, so omitted columns are left out of the
    // insert and keep their table defaults.
    for (const QString& key : doc.object().keys()) {
        if (!isPlainIdentifier(key))
            return badRequest(QStringLiteral("Invalid column name: ") + key);
        columns.append(m_db.quoteIdentifier(key));
    }
    if (columns.isEmpty())
        return badRequest(QStringLiteral("Empty row"));
    const QString target = QStringLiteral("public.") + m_db.quoteIdentifier(table);
    // json_populate_record turns the body, passed as $1, into a row of the table's type, so each
    // value takes its column's type; the select takes only the named columns.
    QString sql = QStringLiteral("insert into ") + target + QStringLiteral(" as t (")
        + columns.join(QLatin1Char(',')) + QStringLiteral(") select ") + columns.join(QLatin1Char(','))
        + QStringLiteral(" from json_populate_record(null::") + target + QStringLiteral(", $1::json)");
    if (merge) {
        const QStringList key = primaryKey(table);
        QStringList quotedKey;
        QStringList updates;
        for (const QString& k : key)
            quotedKey.append(m_db.quoteIdentifier(k));
        for (const QString& c : columns)
            updates.append(c + QStringLiteral(" = excluded.") + c);
        // Conflicts are matched on the primary key, and every column the body supplied is
        // overwritten from the rejected row.
        sql += QStringLiteral(" on conflict (") + quotedKey.join(QLatin1Char(','))
            + QStringLiteral(") do update set ") + updates.join(QLatin1Char(','));
    }
    // Postgres leaves xmax at 0 for a freshly inserted row and sets it when the upsert updated an
    // existing one, which selects 201 or 200 below.
    sql += QStringLiteral(" returning row_to_json(t)::text, (t.xmax::text = '0')");
    try {
        const DbRows rows = m_db.transaction([&] {
            becomeCaller(claims);
            return m_db.exec(sql, {QString::fromUtf8(body)});
        });
        const bool inserted = rows.text(0, 1) == QLatin1String("t");
        const int status = inserted ? 201 : 200;
        if (!representation)
            return HttpAnswer::empty(status);
        HttpAnswer answer;
        answer.status = status;
        // Wrapped in an array, the returned row keeps the shape of a listing.
        answer.body = "[" + rows.text(0, 0).toUtf8() + "]";
        return answer;
    } catch (const DbError& error) {
        return fromDbError(error, !claims);
    }
}
