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
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                exec(QStringLiteral("commit"));
            } else {
                auto result = work();
                exec(QStringLiteral("commit"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // Quotes an identifier the way PostgreSQL needs it.
    QString quoteIdentifier(const QString& name) const;

private:
    void ensureConnected();
    void rollbackQuietly();

    QString m_connInfo;
    pg_conn* m_conn = nullptr;
};
