// Quillvox entry point.
#include "app/UnixSignalWatcher.h"
#include "core/LogManager.h"

#include <QCoreApplication>
#include <QGuiApplication>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillvox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillvox"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLVOX_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    UnixSignalWatcher signals;
    QObject::connect(&signals, &UnixSignalWatcher::terminationRequested, &app, [](int signalNumber) {
        appLog(QStringLiteral("App"), QStringLiteral(" Signal %1 received, quitting").arg(signalNumber));
        QCoreApplication::quit();
    });

    const QString binary = QCoreApplication::applicationFilePath();
    appLog(QStringLiteral("App"), QStringLiteral("=== APP LAUNCH ==="));
    appLog(QStringLiteral("App"),
        QStringLiteral("Binary: ") + (binary.isEmpty() ? QStringLiteral("unknown") : binary));
    appLog(QStringLiteral("App"), QStringLiteral("Bundle ID: ") + QStringLiteral("com.quillvox.Quillvox"));

    const int status = QGuiApplication::exec();
    appLog(QStringLiteral("App"), QStringLiteral(" Quit"));
    return status;
}
