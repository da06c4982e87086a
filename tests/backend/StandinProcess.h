#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>
#include <memory>

// A fresh database on the test PostgreSQL cluster ($QUILLVOX_TEST_PG, started by
// scripts/services/30-postgres.sh) and a quillvox-backend-standin serving it on a
// free loopback port. Everything goes away with the object.
class StandinProcess {
public:
    struct Options {
        int accessTokenLifetimeSeconds = 3600;
        int flowLifetimeSeconds = 300;
    };

    explicit StandinProcess(Options options);
    StandinProcess()
        : StandinProcess(Options{})
    {
    }
    ~StandinProcess();

    // Empty when the server runs; otherwise why it does not.
    const QString& problem() const { return m_problem; }
    QUrl url() const { return m_url; }
    QString publishableKey() const { return m_key; }
    // libpq connection string of this server's database.
    QString databaseConnInfo() const;
    // Ends the server process (the database stays until destruction).
    void stop();

    // The cluster's connection string from the environment, or empty.
    static QString clusterConnInfo();
    // Creates an empty database with a unique name and returns it.
    static QString createDatabase();
    static void dropDatabase(const QString& name);

private:
    QString m_database;
    std::unique_ptr<QProcess> m_process;
    QUrl m_url;
    QString m_key;
    QString m_problem;
};
