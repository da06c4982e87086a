#pragma once
// Runs a command-line tool of ours in a home of its own (data, cache and settings
// folders in a temporary directory), with the event loop turning meanwhile so that
// servers living on the test's thread (the test model hub) keep answering.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

struct ToolRun {
    int exitCode = -1; // -1 when the tool crashed
    QString out;
    QString err;
};

class ToolHome {
public:
    explicit ToolHome(QString program)
        : m_program(std::move(program))
    {
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    }

    void useHub(const QString& endpoint)
    {
        environment.insert(QStringLiteral("QUILLVOX_HF_ENDPOINT"), endpoint);
    }

    // `whileRunning` is called every few milliseconds until it returns false.
    ToolRun run(const QStringList& arguments, const std::function<bool(QProcess&)>& whileRunning = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(m_program, arguments);
        EXPECT_TRUE(process.waitForStarted()) << m_program.toStdString();
        QElapsedTimer clock;
        clock.start();
        bool watching = bool(whileRunning);
        while (process.state() != QProcess::NotRunning && clock.elapsed() < 240'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process.waitForFinished(10);
            if (watching)
                watching = whileRunning(process);
        }
        EXPECT_EQ(process.state(), QProcess::NotRunning) << "the tool did not finish";
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
    }

    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

private:
    QString m_program;
};
