// Quillvox entry point.
#include "app/AppParts.h"
#include "app/SingleInstance.h"
#include "app/UnixSignalWatcher.h"
#include "core/LogManager.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillvox"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillvox"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLVOX_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillvox"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // A second launch hands over to the running copy and ends here, before any
    // window or tray icon exists.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultSocketPath());
    switch (instance.start(arguments)) {
    case SingleInstance::Outcome::HandedOver:
        std::puts("Quillvox is already running; handed over to it.");
        return 0;
    case SingleInstance::Outcome::Unresponsive:
        std::fputs("Quillvox is already running but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Outcome::Primary:
    case SingleInstance::Outcome::Unavailable:
        break;
    }

    // A signal can be handled before the main loop runs (start-up work may spin a
    // local event loop), when quit() would be ignored: remember it as well.
    bool terminationRequested = false;
    UnixSignalWatcher signals;
    QObject::connect(
        &signals, &UnixSignalWatcher::terminationRequested, &app, [&terminationRequested](int signalNumber) {
            appLog(QStringLiteral("App"), QStringLiteral(" Signal %1 received, quitting").arg(signalNumber));
            terminationRequested = true;
            QCoreApplication::quit();
        });

    AppParts parts;
    AppDelegate& delegate = parts.delegate();
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, &AppDelegate::reopen);
    QObject::connect(&instance, &SingleInstance::urlReceived, &delegate,
        [&parts](const QUrl& url) { parts.account().handleCallbackUrl(url); });
    delegate.applicationDidFinishLaunching();
    parts.logUnavailableFeatures();
    // A URL that started the program (no copy was running) is handled once the
    // launch sequence has run.
    if (const std::optional<QUrl> url = SingleInstance::callbackUrlIn(arguments))
        QTimer::singleShot(0, &delegate, [&parts, url] { parts.account().handleCallbackUrl(*url); });

    const int status = terminationRequested ? 0 : QApplication::exec();
    appLog(QStringLiteral("App"), QStringLiteral(" Quit"));
    return status;
}
