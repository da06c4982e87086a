// quillvox-backend-standin: a local server speaking the Supabase Auth and
// PostgREST subset Quillvox uses, over a real PostgreSQL, on 127.0.0.1 only.
#include "backend/standin/Jwt.h"
#include "backend/standin/Migrations.h"
#include "backend/standin/StandinServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {

QString optionOrEnv(const QCommandLineParser& parser, const QString& option, const char* env)
{
    // The command-line option wins over the environment variable even when given empty; with
    // neither, the result is empty.
    return parser.isSet(option) ? parser.value(option) : qEnvironmentVariable(env);
}

int positiveNumber(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Unparsable, zero or negative text gives the fallback: "0", "-5", "abc" and an unset option's
    // empty value all yield it.
    return ok && value > 0 ? value : fallback;
}

void fail(const QString& message)
{
    // Exits with status 1 and never returns, so callers need no code after it; std::exit does not
    // run destructors of objects on the stack.
    std::fprintf(stderr, "quillvox-backend-standin: %s\n", qPrintable(message));
    std::exit(1);
}

// The secret that signs access tokens: from a file or the environment, else a
// fresh random one for this run (tokens then do not outlive the process).
QByteArray jwtSecret(const QCommandLineParser& parser)
{
    QByteArray secret;
    if (parser.isSet(QStringLiteral("jwt-secret-file"))) {
        QFile file(parser.value(QStringLiteral("jwt-secret-file")));
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read the JWT secret file: ") + file.errorString());
        // Surrounding whitespace, such as a trailing newline in the file, is not part of the
        // secret.
        secret = file.readAll().trimmed();
    } else {
        secret = qgetenv("QUILLVOX_STANDIN_JWT_SECRET");
    }
    // An empty file counts like an unset variable; a secret that is given but shorter than 32
    // bytes, e.g. 20, stops the program rather than being replaced.
    if (secret.isEmpty())
        return Jwt::randomToken(48);
    if (secret.size() < 32)
        fail(QStringLiteral("the JWT secret must be at least 32 characters long"));
    return secret;
}

} // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by a waiting thread, not by a handler.
    sigset_t stopSignals;
    // The mask is set before QCoreApplication or any other thread exists, and new threads inherit
    // it, so neither signal is delivered asynchronously and only the stopper's sigwait() collects
    // them.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local stand-in for Quillvox's hosted backend (Supabase Auth and PostgREST subset) on 127.0.0.1."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("pg"), QStringLiteral("libpq connection string (env QUILLVOX_STANDIN_PG)."),
            QStringLiteral("conninfo")},
        {QStringLiteral("port"),
            QStringLiteral("Port on 127.0.0.1; 0 picks a free one (env QUILLVOX_STANDIN_PORT)."),
            QStringLiteral("port")},
        {QStringLiteral("jwt-secret-file"),
            QStringLiteral("File holding the HS256 secret (or env QUILLVOX_STANDIN_JWT_SECRET; default: "
                           "random per run)."),
            QStringLiteral("path")},
        {QStringLiteral("publishable-key"),
            QStringLiteral(
                "The API key clients must send (env QUILLVOX_STANDIN_KEY; default: random per run)."),
            QStringLiteral("key")},
        {QStringLiteral("access-token-lifetime"),
            QStringLiteral("Access token lifetime in seconds (default 3600)."), QStringLiteral("seconds")},
        {QStringLiteral("flow-lifetime"),
            QStringLiteral("Lifetime of a sign-in code in seconds (default 300)."),
            QStringLiteral("seconds")},
        {QStringLiteral("email"), QStringLiteral("E-mail offered on the consent page."),
            QStringLiteral("email")},
        {QStringLiteral("refresh-reuse-interval"),
            QStringLiteral("Seconds the last refresh token may be sent again (default 10)."),
            QStringLiteral("seconds")},
        {QStringLiteral("consents-per-minute"),
            QStringLiteral("Sign-in consents accepted per minute (default 60)."), QStringLiteral("count")},
    });
    // process() prints help or an error and exits on --help or an unknown option, so everything
    // below works on well-formed options.
    parser.process(app);

    StandinConfig config;
    config.connInfo = optionOrEnv(parser, QStringLiteral("pg"), "QUILLVOX_STANDIN_PG");
    if (config.connInfo.isEmpty())
        fail(QStringLiteral("no PostgreSQL connection given (--pg or QUILLVOX_STANDIN_PG)"));
    bool portOk = true;
    const QString portText = optionOrEnv(parser, QStringLiteral("port"), "QUILLVOX_STANDIN_PORT");
    // An empty port means 0, any free port; "70000" fails the range check, and "abc" or "-1" fail
    // the parse.
    const uint port = portText.isEmpty() ? 0 : portText.toUInt(&portOk);
    if (!portOk || port > 65535)
        fail(QStringLiteral("invalid port: ") + portText);
    config.port = static_cast<quint16>(port);
    config.jwtSecret = jwtSecret(parser);
    config.publishableKey = optionOrEnv(parser, QStringLiteral("publishable-key"), "QUILLVOX_STANDIN_KEY");
    // Without a configured key a random one with the sb_publishable_ prefix is made; it is printed
    // below so clients can use it.
    if (config.publishableKey.isEmpty())
        config.publishableKey = QStringLiteral("sb_publishable_") + QString::fromLatin1(Jwt::randomToken(24));
    // Options left unset read as empty and fall back to the same defaults StandinConfig holds.
    config.accessTokenLifetimeSeconds
        = positiveNumber(parser.value(QStringLiteral("access-token-lifetime")), 3600);
    config.flowLifetimeSeconds = positiveNumber(parser.value(QStringLiteral("flow-lifetime")), 300);
    config.refreshReuseIntervalSeconds
        = positiveNumber(parser.value(QStringLiteral("refresh-reuse-interval")), 10);
    config.consentsPerMinute = positiveNumber(parser.value(QStringLiteral("consents-per-minute")), 60);
    if (parser.isSet(QStringLiteral("email")))
        config.defaultEmail = parser.value(QStringLiteral("email"));

    try {
        {
            // Migrations run on their own connection inside this block, so that Database is
            // destroyed before the server builds its own from the same connInfo.
            Database setup(config.connInfo);
            for (const QString& name : Migrations::apply(setup))
                std::printf("Applied migration %s\n", qPrintable(name));
        }
        StandinServer server(config);
        const quint16 bound = server.bind();
        if (bound == 0)
            fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(config.port));
        // The key is the project's publishable key: public by design, printed so
        // that the program can be pointed at this server.
        std::printf("Publishable key: %s\n", qPrintable(config.publishableKey));
        std::printf("Listening on http://127.0.0.1:%u\n", bound);
        // Flushing makes the key and port visible at once even when stdout is a pipe, where it
        // would otherwise be fully buffered.
        std::fflush(stdout);

        // stopSignals is captured by value; when SIGINT or SIGTERM arrives, sigwait() returns and
        // stop() makes serve() below return.
        std::thread stopper([&server, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            server.stop();
        });
        server.serve();
        // Wakes the thread blocked in sigwait() on this very set; nothing is terminated.
        pthread_kill(stopper.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
        // join() waits for the stopper, which has either stopped the server itself or been woken
        // by the SIGTERM just sent.
        stopper.join();
    } catch (const DbError& error) {
        // Only DbError is caught here: a failure to connect or migrate ends the program with
        // status 1 and the database's message.
        fail(error.message);
    }
    return 0;
}
