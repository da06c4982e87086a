#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

struct pg_conn;

// A failed statement or connection, with PostgreSQL's SQLSTATE when there is one.
class DbError : public std::runtime_error {
public:
    DbError(const QString& sqlState, const QString& message, const QString& detail = {},
        const QString& hint = {});
    QString sqlState;
    QString message;
    QString detail;
    QString hint;

    // The connection to the server failed or was lost (SQLSTATE class 08).
    bool isConnectionLoss() const { return sqlState.startsWith(QLatin1String("08")); }
};

// The text-format rows of one statement's result.
struct DbRows {
    std::vector<std::vector<std::optional<QString>>> rows;

    bool empty() const { return rows.empty(); }
    int size() const { return static_cast<int>(rows.size()); }
    // The value at (row, column); an empty string for NULL.
    QString text(int row, int column) const;
};

// One libpq connection. Values always travel as parameters, never spliced into
// the statement text. Not thread-safe: the server serialises its use.
// A connection found lost (a restart of PostgreSQL) is opened again: a statement
// outside a transaction, and a transaction's BEGIN, are then run once more, since
// nothing of them can have taken effect; inside a transaction the loss is thrown.
class Database {
public:
    explicit Database(const QString& connInfo);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one statement with $1.. parameters, or, without parameters, a script.
    DbRows exec(const QString& sql, const QStringList& params = {});

    // Runs `work` between BEGIN and COMMIT; rolls back when it throws.
    template <class Work> auto transaction(Work&& work)
    {
        exec(QStringLiteral("begin"));
        m_inTransaction = true;
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                exec(QStringLiteral("commit"));
                m_inTransaction = false;
            } else {
                auto result = work();
                exec(QStringLiteral("commit"));
                m_inTransaction = false;
                return result;
            }
        } catch (...) {
            m_inTransaction = false;
            rollbackQuietly();
            throw;
        }
    }

    // Quotes an identifier the way PostgreSQL needs it.
    QString quoteIdentifier(const QString& name) const;

private:
    void ensureConnected();
    DbRows execOnce(const QString& sql, const QStringList& params);
    void rollbackQuietly();

    QString m_connInfo;
    pg_conn* m_conn = nullptr;
    bool m_inTransaction = false;
};
