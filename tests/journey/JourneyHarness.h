#pragma once
// Driving the real program as a user does, on the test services: a private home
// for it, its output followed line by line, keys through XTest (xdotool), a
// target window of its own process, and the onboarding walked with the keyboard.
// Shared by the first-run journey test and the release-to-paste benchmark.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <optional>

namespace journey {

constexpr int stepTimeoutMs = 60000;

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Runs a command to its end: its standard output, trimmed, or nothing when it
// failed (what it said goes to standard error).
std::optional<QString> run(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), int timeoutMs = 30000);
bool xdotool(const QStringList& arguments);
bool key(const QString& keys);
// Raises and focuses the visible window with exactly this title; empty when done,
// else what went wrong.
QString focusWindow(const QString& title);
// Clicks at (x, y) inside the visible window with this title and this size (the
// program has several windows called "Quillvox"); empty when done, else why not.
QString clickInWindow(const QString& title, int width, int height, int x, int y);

// A process whose merged output is read as it arrives.
class Watched {
public:
    explicit Watched(const QProcessEnvironment& environment);
    ~Watched();

    bool start(const QString& program, const QStringList& arguments);
    // SIGTERM, then SIGKILL after 15 s.
    void stop();
    const QByteArray& output() const { return m_output; }
    qsizetype mark() const { return m_output.size(); }
    int count(const QByteArray& text, qsizetype from = 0) const;
    // Waits until `text` appears in the output after `from`.
    bool waitFor(const QByteArray& text, qsizetype from = 0, int timeoutMs = stepTimeoutMs);
    // The lines after `from` that start with `prefix`, without it.
    QStringList linesAfter(const QByteArray& prefix, qsizetype from) const;

private:
    QProcess m_process;
    QByteArray m_output;
};

// The text field the user dictates into: paste_target_window in its own process.
class TargetWindow {
public:
    static inline const QString title = QStringLiteral("journey-target (field)");

    explicit TargetWindow(const QProcessEnvironment& environment);
    bool open();
    // The field's text after its last change.
    QString text() const;
    qsizetype mark() const { return m_process.mark(); }
    bool changedSince(qsizetype mark) const;
    bool waitForChange(qsizetype mark, int timeoutMs = stepTimeoutMs);

private:
    Watched m_process;
};

struct Backend {
    QString url;
    QString publishableKey;
};

// A home of the program's own: settings, caches, data, runtime and temporary
// folders, the browser stand-in as the desktop's URL opener.
class ProgramHome {
public:
    ProgramHome(Backend backend, QString hubEndpoint, QString email);

    // Empty when the folders are ready; else why not.
    const QString& problem() const { return m_problem; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QProcessEnvironment environment() const;
    // Starts the program; null when it shows no launch line.
    std::unique_ptr<Watched> launch() const;
    QVariant setting(const QString& key) const;
    void setSetting(const QString& key, const QVariant& value) const;
    // The recording the program keeps after each dictation.
    QString recordingPath() const { return path(QStringLiteral("runtime/quillvox_recording.wav")); }

    // What the models step finds: nothing on disk, Parakeet on disk, or Parakeet
    // already loaded (an onboarding after a sign-out).
    enum class ModelStep { Download, UseExisting, AlreadyActive };
    // Walks the onboarding with the keyboard from the window shown after output
    // position `from` (-1: from now) to "Get Started"; empty when it went
    // through, else what did not happen.
    QString completeOnboarding(Watched& quillvox, ModelStep modelStep, qsizetype from = -1) const;

    static QString program();

private:
    QTemporaryDir m_dir;
    Backend m_backend;
    QString m_hubEndpoint;
    QString m_email;
    QString m_problem;
};

} // namespace journey
