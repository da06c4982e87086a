/*
 * Drives the real program from outside, as a user would. Short commands such as xdotool, psql and
 * the transcriber run to their end through run(). Long-lived processes run inside Watched, which
 * appends their merged output to one growing byte buffer whenever Qt's event loop delivers
 * readyRead, and that happens inside the qWaitFor loops that waitFor uses. A caller takes mark(),
 * the buffer's current size, before acting and then waits for or counts text after it, so lines
 * from earlier steps cannot satisfy a later one. ProgramHome gives the program a private temporary
 * home through environment variables, and completeOnboarding alternates key presses with waits on
 * the program's log lines.
 */
#include "JourneyHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <cstdio>

namespace journey {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty file both give an empty array, so callers cannot tell them
    // apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QString> run(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A timeout, a crash and a non-zero exit all count as failure. Each prints the command and its
    // standard error, then kills and reaps the process before returning nothing.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(arguments.join(' ')),
            process.readAllStandardError().constData());
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    // Trimming drops the trailing newline, so psql's "2\n" becomes "2" and converts cleanly with
    // toInt().
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments).has_value();
}

bool key(const QString& keys)
{
    return xdotool({QStringLiteral("key"), keys});
}

QString focusWindow(const QString& title)
{
    // The title is escaped and anchored, so the parentheses in "journey-target (field)" match
    // literally and a longer title containing it is not picked. The --sync option makes xdotool
    // wait until a match exists.
    const std::optional<QString> ids = run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"),
            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    if (!ids || ids->isEmpty())
        return QStringLiteral("no window named ") + title;
    // Matching ids come one per line, and only the last one is activated.
    if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), ids->split('\n').last()}))
        return QStringLiteral("could not focus ") + title;
    return {};
}

namespace {

// One look for the window; empty when no such window is there (yet).
QString findWindowOfSize(const QString& title, int width, int height)
{
    // There is no --sync here, so the search returns at once, and the caller's loop does the
    // waiting.
    const std::optional<QString> ids = run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    if (!ids)
        return {};
    // Several windows can share a title, so each match's geometry is checked for this exact size,
    // for example "Geometry: 840x580".
    const QString size = QStringLiteral("Geometry: %1x%2").arg(width).arg(height);
    for (const QString& id : ids->split('\n', Qt::SkipEmptyParts)) {
        const std::optional<QString> geometry
            = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        if (geometry && geometry->contains(size))
            return id;
    }
    return {};
}

} // namespace

QString clickInWindow(const QString& title, int width, int height, int x, int y)
{
    // The window may still be mapping after a restart, and a search fails outright when
    // another window vanishes during it (BadWindow), so look again for a while.
    QString id = findWindowOfSize(title, width, height);
    // Retries every 250 ms for up to 20 s while the window appears or a search fails.
    for (QDeadlineTimer deadline(20000); id.isEmpty() && !deadline.hasExpired();) {
        QTest::qWait(250);
        id = findWindowOfSize(title, width, height);
    }
    if (id.isEmpty())
        return QStringLiteral("no %1 window of %2 x %3").arg(title).arg(width).arg(height);
    // The window is raised and focused first. The coordinates given with --window are relative to
    // that window's corner, not the screen.
    if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id})
        || !xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(x),
            QString::number(y), QStringLiteral("click"), QStringLiteral("1")}))
        return QStringLiteral("could not click in ") + title;
    return {};
}

// ---- Watched --------------------------------------------------------------------

Watched::Watched(const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
    // Merging puts standard error and standard output in one buffer in arrival order, so a single
    // mark covers both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
}

Watched::~Watched()
{
    // Destroying a Watched stops its process, so a test that returns early leaves no program
    // running.
    stop();
}

bool Watched::start(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
    // Returns false when the program cannot be started within 10 s, for example when the path is
    // empty or not executable.
    return m_process.waitForStarted(10000);
}

void Watched::stop()
{
    // Calling stop again, or on a process that never started, does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Collects output that arrived after the last readyRead was handled, so output() is complete
    // after stop.
    m_output += m_process.readAll();
}

int Watched::count(const QByteArray& text, qsizetype from) const
{
    // Counts only the bytes after the mark. A mark at or past the end counts nothing and gives 0.
    return static_cast<int>(m_output.mid(from).count(text));
}

bool Watched::waitFor(const QByteArray& text, qsizetype from, int timeoutMs)
{
    // qWaitFor processes events between checks, and those events are what append new output to
    // m_output while this waits.
    return QTest::qWaitFor([&] { return m_output.indexOf(text, from) >= 0; }, timeoutMs);
}

QStringList Watched::linesAfter(const QByteArray& prefix, qsizetype from) const
{
    QStringList lines;
    // Reads from the mark onward and splits on '\n'. Only lines starting with the prefix are kept,
    // with the prefix removed.
    for (const QByteArray& line : m_output.mid(from).split('\n'))
        if (line.startsWith(prefix))
            lines << QString::fromUtf8(line.mid(prefix.size()));
    return lines;
}

// ---- TargetWindow -------------------------------------------------------------------

TargetWindow::TargetWindow(const QProcessEnvironment& environment)
    : m_process(environment)
{
}

bool TargetWindow::open()
{
    // Opening succeeds only if the target process starts and then prints "READY ".
    return m_process.start(qEnvironmentVariable("QUILLVOX_JOURNEY_TARGET"),
               {QStringLiteral("journey-target"), QStringLiteral("field")})
        && m_process.waitFor("READY ");
}

QString TargetWindow::text() const
{
    // Scans the whole output, not a mark, and the last "TEXT " line wins. Before any change the
    // text is empty.
    const QStringList changes = m_process.linesAfter("TEXT ", 0);
    return changes.isEmpty() ? QString() : changes.last();
}

bool TargetWindow::changedSince(qsizetype mark) const
{
    // Any "TEXT " line after the mark counts as a change, even if it repeats the earlier text.
    return m_process.output().indexOf("TEXT ", mark) >= 0;
}

bool TargetWindow::waitForChange(qsizetype mark, int timeoutMs)
{
    return QTest::qWaitFor([&] { return changedSince(mark); }, timeoutMs);
}

// ---- ProgramHome -------------------------------------------------------------------

ProgramHome::ProgramHome(Backend backend, QString hubEndpoint, QString email)
    : m_backend(std::move(backend))
    , m_hubEndpoint(std::move(hubEndpoint))
    , m_email(std::move(email))
{
    // A failed folder records a problem but the loop goes on. A later failure overwrites the
    // earlier message.
    for (const char* dir : {"config", "cache", "data", "runtime", "tmp", "bin"})
        if (!QDir().mkpath(path(QString::fromLatin1(dir))))
            m_problem = QStringLiteral("cannot make the folder ") + path(QString::fromLatin1(dir));
    // Owner-only access follows the XDG base directory rule for runtime directories.
    QFile::setPermissions(
        path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The desktop's URL opener is the browser stand-in.
    if (!QFile::link(qEnvironmentVariable("QUILLVOX_JOURNEY_BROWSER"), path(QStringLiteral("bin/xdg-open"))))
        m_problem = QStringLiteral("cannot install the browser stand-in from $QUILLVOX_JOURNEY_BROWSER");
}

QString ProgramHome::program()
{
    return qEnvironmentVariable("QUILLVOX_JOURNEY_QUILLVOX");
}

QProcessEnvironment ProgramHome::environment() const
{
    // Starting from the inherited environment passes DISPLAY and the D-Bus session through.
    // QT_QPA_PLATFORM=xcb keeps the program on the X server that xdotool drives.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    env.insert(QStringLiteral("PATH"),
        path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("QUILLVOX_SUPABASE_URL"), m_backend.url);
    env.insert(QStringLiteral("QUILLVOX_SUPABASE_KEY"), m_backend.publishableKey);
    env.insert(QStringLiteral("QUILLVOX_HF_ENDPOINT"), m_hubEndpoint);
    env.insert(QStringLiteral("QUILLVOX_JOURNEY_PROGRAM"), program());
    env.insert(QStringLiteral("QUILLVOX_JOURNEY_EMAIL"), m_email);
    env.insert(QStringLiteral("QUILLVOX_JOURNEY_BROWSER_LOG"), path(QStringLiteral("browser.log")));
    return env;
}

std::unique_ptr<Watched> ProgramHome::launch() const
{
    auto quillvox = std::make_unique<Watched>(environment());
    // Returns null when the program does not start or prints no launch line within stepTimeoutMs.
    // The discarded Watched then stops the process.
    if (!quillvox->start(program(), {}) || !quillvox->waitFor("=== APP LAUNCH ==="))
        return nullptr;
    return quillvox;
}

QVariant ProgramHome::setting(const QString& key) const
{
    // Each call opens the INI file afresh, so it sees what the program has written since. A
    // missing key gives an invalid QVariant, which the sign-out checks rely on.
    QSettings settings(path(QStringLiteral("config/Quillvox/Quillvox.conf")), QSettings::IniFormat);
    return settings.value(key);
}

void ProgramHome::setSetting(const QString& key, const QVariant& value) const
{
    QSettings settings(path(QStringLiteral("config/Quillvox/Quillvox.conf")), QSettings::IniFormat);
    // QSettings writes the value when it is destroyed at the end of this call. It must be called
    // before launch() for the program to read it.
    settings.setValue(key, value);
}

// Presses `keys` until `text` appears after `from`: a window just shown may not
// have its keyboard focus yet when the first press arrives.
bool pressUntil(Watched& quillvox, const QString& keys, const QByteArray& text, qsizetype from)
{
    // Allows four presses. The first three wait 5 s each and the last waits stepTimeoutMs, so a
    // slow step still gets its full time on the final try.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!key(keys))
            return false;
        if (quillvox.waitFor(text, from, attempt < 3 ? 5000 : stepTimeoutMs))
            return true;
    }
    return false;
}

QString ProgramHome::completeOnboarding(Watched& quillvox, ModelStep modelStep, qsizetype from) const
{
    const QString window = QStringLiteral("Welcome to Quillvox");
    // A negative value means "from now", taken as the current end of the output.
    if (from < 0)
        from = quillvox.mark();
    // Failure messages carry the program's whole output so far, to show where the walk stopped.
    auto missing = [&quillvox](const char* what) {
        return QStringLiteral("%1; the program said:\n%2")
            .arg(QLatin1String(what), QString::fromUtf8(quillvox.output()));
    };
    auto focus = [&window] { return focusWindow(window); };
    if (!quillvox.waitFor("Showing onboarding", from))
        return missing("no onboarding");
    if (QString problem = focus(); !problem.isEmpty())
        return problem;
    // "Continue with Google" has the focus.
    if (!pressUntil(quillvox, QStringLiteral("Return"), "[Auth] Sign-in started with google", from))
        return missing("the sign-in did not start");
    if (!quillvox.waitFor("[Auth] Signed in with google", from))
        return missing("no sign-in") + QStringLiteral("\nthe browser's log:\n")
            + QString::fromUtf8(readFile(path(QStringLiteral("browser.log"))));
    if (!quillvox.waitFor("[Onboarding] Step 1", from))
        return missing("no permissions step");
    // Once the poll reads both permissions as granted, "Continue" takes the focus.
    if (QString problem = focus(); !problem.isEmpty())
        return problem;
    // Gives the permission poll time to see both permissions granted and move the focus to
    // "Continue" before Return is pressed.
    QTest::qWait(2500);
    if (!pressUntil(quillvox, QStringLiteral("Return"), "[Onboarding] Step 2", from))
        return missing("no models step");
    // After a sign-out the model is already loaded, so this press and the load wait are skipped.
    if (modelStep != ModelStep::AlreadyActive) {
        // The Parakeet row's "Download" or "Use" has the focus.
        const QByteArray started = modelStep == ModelStep::Download ? "[Onboarding] Downloading parakeet"
                                                                    : "[FluidEngine] Downloading + loading";
        if (!pressUntil(quillvox, QStringLiteral("Return"), started, from))
            return missing("the model step did not start the model");
        // Allows up to ten minutes for the download, conversion and load.
        if (!quillvox.waitFor("[FluidEngine] Parakeet ready", from, 600000))
            return missing("the model did not load");
    }
    QTest::qWait(500); // "Continue" takes the focus
    if (!pressUntil(quillvox, QStringLiteral("Return"), "[Onboarding] Step 3", from)) // "Continue"
        return missing("no shortcuts step");
    if (!pressUntil(quillvox, QStringLiteral("Return"), "Onboarding complete", from)) // "Get Started"
        return missing("onboarding did not complete");
    return {};
}

} // namespace journey
