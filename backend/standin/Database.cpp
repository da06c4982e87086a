/*
 * Wraps one libpq connection. execOnce runs a statement, turns failures into DbError and copies
 * the result into DbRows; exec retries it once after a lost connection when no transaction is
 * open. ensureConnected reopens the connection lazily before each statement, so a connection the
 * server dropped is replaced on the next call. m_conn and m_inTransaction are the state this
 * relies on, and the transaction template sets and clears m_inTransaction.
 */
#include "backend/standin/Database.h"

#include <libpq-fe.h>

DbError::DbError(const QString& state, const QString& text, const QString& details, const QString& hints)
    : std::runtime_error(text.toStdString())
    , sqlState(state)
    , message(text)
    , detail(details)
    , hint(hints)
{
}

QString DbRows::text(int row, int column) const
{
    // at() throws std::out_of_range for a row or column beyond the result rather than reading past
    // it.
    const auto& value = rows.at(static_cast<size_t>(row)).at(static_cast<size_t>(column));
    return value.value_or(QString());
}

Database::Database(const QString& connInfo)
    : m_connInfo(connInfo)
{
    // Connects at once, so a bad connection string throws from the constructor.
    ensureConnected();
}

Database::~Database()
{
    if (m_conn)
        PQfinish(m_conn);
}

void Database::ensureConnected()
{
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return;
    if (m_conn)
        PQfinish(m_conn);
    m_conn = PQconnectdb(m_connInfo.toUtf8().constData());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        PQfinish(m_conn);
        m_conn = nullptr;
        // On failure m_conn is left null; exec sees this and does not retry.
        throw DbError(QStringLiteral("08006"), QStringLiteral("Cannot connect to PostgreSQL: ") + message);
    }
}

DbRows Database::exec(const QString& sql, const QStringList& params)
{
    try {
        return execOnce(sql, params);
    } catch (const DbError& error) {
        // Rethrows anything but a connection loss, any loss inside a transaction, and a failed
        // reconnect (null m_conn); only a dropped but still allocated connection gets a second
        // try.
        if (!error.isConnectionLoss() || m_inTransaction || !m_conn)
            throw;
    }
    return execOnce(sql, params); // on a fresh connection
}

DbRows Database::execOnce(const QString& sql, const QStringList& params)
{
    ensureConnected();
    std::vector<QByteArray> storage;
    std::vector<const char*> values;
    // Reserved up front so push_back never reallocates storage while values holds pointers into
    // its elements.
    storage.reserve(static_cast<size_t>(params.size()));
    for (const QString& p : params) {
        storage.push_back(p.toUtf8());
        values.push_back(storage.back().constData());
    }
    // Without parameters the simple protocol runs, which also takes whole scripts.
    PGresult* result = values.empty()
        ? PQexec(m_conn, sql.toUtf8().constData())
        : PQexecParams(m_conn, sql.toUtf8().constData(), static_cast<int>(values.size()), nullptr,
            values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        auto field = [result](int code) { return QString::fromUtf8(PQresultErrorField(result, code)); };
        DbError error(field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY), field(PG_DIAG_MESSAGE_DETAIL),
            field(PG_DIAG_MESSAGE_HINT));
        // PQresultErrorField gives null for a missing field, which reads as an empty string; the
        // connection's message is the fallback.
        if (error.message.isEmpty())
            error.message = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        PQclear(result);
        if (PQstatus(m_conn) == CONNECTION_BAD) {
            // Whatever the server said last, the connection is gone; the next call reconnects.
            throw DbError(QStringLiteral("08006"),
                QStringLiteral("The database connection was lost: ")
                    + (error.message.isEmpty() ? QStringLiteral("no reason given") : error.message));
        }
        throw error;
    }
    DbRows rows;
    const int rowCount = PQntuples(result);
    const int columnCount = PQnfields(result);
    rows.rows.resize(static_cast<size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        auto& row = rows.rows[static_cast<size_t>(r)];
        row.reserve(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            // NULL is kept apart from an empty string here; DbRows::text later folds both to
            // empty.
            if (PQgetisnull(result, r, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
    }
    PQclear(result);
    return rows;
}

void Database::rollbackQuietly()
{
    if (!m_conn)
        return;
    // The result is discarded so a failing rollback cannot hide the exception that the caller is
    // rethrowing.
    PGresult* result = PQexec(m_conn, "rollback");
    PQclear(result);
}

QString Database::quoteIdentifier(const QString& name) const
{
    const QByteArray utf8 = name.toUtf8();
    // The result comes back wrapped in double quotes with inner quotes doubled, and must be freed
    // with PQfreemem.
    char* quoted = PQescapeIdentifier(m_conn, utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!quoted)
        throw DbError(QStringLiteral("42602"), QStringLiteral("Invalid identifier"));
    QString result = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return result;
}
