#include "StandinProcess.h"

#include "backend/standin/Database.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>

QString StandinProcess::clusterConnInfo()
{
    return qEnvironmentVariable("QUILLVOX_TEST_PG");
}

QString StandinProcess::createDatabase()
{
    // A random 64-bit hex suffix keeps names distinct when many objects share the cluster. The
    // name is still quoted as an identifier.
    const QString name
        = QStringLiteral("quillvox_test_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    Database admin(clusterConnInfo());
    admin.exec(QStringLiteral("create database ") + admin.quoteIdentifier(name));
    return name;
}

void StandinProcess::dropDatabase(const QString& name)
{
    Database admin(clusterConnInfo());
    // "with (force)" drops the database even while connections to it remain open.
    admin.exec(QStringLiteral("drop database if exists ") + admin.quoteIdentifier(name)
        + QStringLiteral(" with (force)"));
}

StandinProcess::StandinProcess(Options options)
{
    if (clusterConnInfo().isEmpty()) {
        m_problem
            = QStringLiteral("QUILLVOX_TEST_PG is not set: run the tests through scripts/test.sh, or source "
                             "scripts/services/30-postgres.sh and call postgres_start first");
        return;
    }
    try {
        m_database = createDatabase();
    } catch (const DbError& error) {
        m_problem = QStringLiteral("cannot create a test database: ") + error.message;
        return;
    }
    // Each server gets its own random key, so one server's key is wrong for every other.
    m_key = QStringLiteral("sb_publishable_test_%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral(QUILLVOX_STANDIN_BINARY));
    // Port 0 lets the system pick a free port; the real port is read from the server's output
    // below.
    m_process->setArguments({QStringLiteral("--port"), QStringLiteral("0"),
        QStringLiteral("--access-token-lifetime"), QString::number(options.accessTokenLifetimeSeconds),
        QStringLiteral("--flow-lifetime"), QString::number(options.flowLifetimeSeconds)});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLVOX_STANDIN_PG"), databaseConnInfo());
    env.insert(QStringLiteral("QUILLVOX_STANDIN_KEY"), m_key);
    // The inherited JWT secret variable is removed, so a value set in the surrounding shell never
    // reaches the server.
    env.remove(QStringLiteral("QUILLVOX_STANDIN_JWT_SECRET"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The server ends with the test process, even when a test crashes.
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start();
    QString output;
    static const QRegularExpression listening(QStringLiteral("Listening on (http://127\\.0\\.0\\.1:\\d+)"));
    // The wait lasts up to 20 s and ends early once the listening line appears or the process
    // exits. Output builds up across polls, because the line can arrive in pieces.
    const bool started = QTest::qWaitFor(
        [&] {
            output += QString::fromUtf8(m_process->readAll());
            return listening.match(output).hasMatch() || m_process->state() == QProcess::NotRunning;
        },
        20000);
    const auto match = listening.match(output);
    // The output collected so far goes into the problem text, so a failed start shows what the
    // server printed.
    if (!started || !match.hasMatch()) {
        m_problem = QStringLiteral("the stand-in did not start: ") + output;
        return;
    }
    m_url = QUrl(match.captured(1));
}

StandinProcess::~StandinProcess()
{
    // The server is stopped before the drop, so the drop never happens while the server is still
    // using the database.
    stop();
    if (!m_database.isEmpty()) {
        try {
            dropDatabase(m_database);
        } catch (const DbError&) {
            // A leftover database in a throw-away cluster harms nothing.
        }
    }
}

QString StandinProcess::databaseConnInfo() const
{
    return clusterConnInfo() + QStringLiteral(" dbname=") + m_database;
}

void StandinProcess::stop()
{
    // This does nothing if the process never started or has already ended, so the destructor can
    // still call it after an explicit stop().
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // The server first gets SIGTERM; SIGKILL follows only if it has not exited within 5 s.
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}
