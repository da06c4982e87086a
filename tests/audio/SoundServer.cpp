/*
 * Wraps the pactl, paplay and espeak-ng command-line tools for the audio tests, and reads recorded
 * WAVE files with libsndfile. Every server query goes through pactl, which turns any failure into
 * an empty optional, so callers fall back to empty strings and lists instead of failing.
 * addMicrophone and unloadModules are paired: the module indices returned by one are fed back to
 * the other. WavContents::read loads interleaved floats, rmsEnvelope reduces channel 0 to
 * per-window RMS values, and ActiveSpan::of finds the first and last loud windows of that
 * envelope.
 */
#include "SoundServer.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <sndfile.h>

namespace SoundServer {

// An environment variable, when set, replaces the default name.
QString testSink()
{
    return qEnvironmentVariable("QUILLVOX_TEST_SINK", QStringLiteral("quillvox_test_sink"));
}

QString testSource()
{
    return qEnvironmentVariable("QUILLVOX_TEST_SOURCE", QStringLiteral("quillvox_test_mic"));
}

bool isAvailable()
{
    // The variable is checked first, so a run without a configured server never starts pactl;
    // otherwise pactl info must succeed.
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") && pactl({QStringLiteral("info")}).has_value();
}

std::optional<QString> pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A hang past 15 s, a crash or a nonzero exit code all give nullopt. The output is trimmed so
    // that a printed module index comes back as a bare number.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString defaultSource()
{
    return pactl({QStringLiteral("get-default-source")}).value_or(QString());
}

QStringList addMicrophone(const QString& sinkName, const QString& sourceName, const QString& description)
{
    // Each load-module prints the new module index. A failed load leaves an empty string in its
    // place, which unloadModules skips.
    const QString sink
        = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                    QStringLiteral("sink_name=") + sinkName, QStringLiteral("format=float32le"),
                    QStringLiteral("rate=48000"), QStringLiteral("channels=2")})
              .value_or(QString());
    // The remap source's master is the sink's monitor, so whatever is played into sinkName is
    // heard on sourceName. For that reason this module is loaded after the sink.
    const QString source = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                     QStringLiteral("master=") + sinkName + QStringLiteral(".monitor"),
                                     QStringLiteral("source_name=") + sourceName,
                                     QStringLiteral("source_properties=device.description=") + description})
                               .value_or(QString());
    return {sink, source};
}

void unloadModules(const QStringList& indices)
{
    // Reverse order unloads the remap source before the sink whose monitor it reads.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        if (!it->isEmpty())
            pactl({QStringLiteral("unload-module"), *it});
    }
}

QString moduleOfSource(const QString& sourceName)
{
    const QStringList lines
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
              .value_or(QString())
              .split(QLatin1Char('\n'));
    // Short module lines are tab-separated as index, module name, arguments. The source is matched
    // through its source_name argument.
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 3 && fields[1] == QLatin1String("module-remap-source")
            && fields[2].contains(QStringLiteral("source_name=") + sourceName))
            return fields[0];
    }
    return QString();
}

int clientCaptureStreams()
{
    const QStringList lines
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
              .value_or(QString())
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Columns: index, source, client ("-" for a module's own stream), driver, format.
    return int(std::count_if(lines.begin(), lines.end(), [](const QString& line) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // A line with fewer than three fields is not counted.
        return fields.size() >= 3 && fields[2] != QLatin1String("-");
    }));
}

bool speak(const QString& text, const QString& path)
{
    // QProcess::execute returns the exit code, or a negative value when the program cannot start
    // or crashes, so only a clean exit 0 counts.
    return QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text}) == 0;
}

bool play(const QString& path, const QString& sink, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
    // qWaitFor keeps the event loop running while paplay plays, so code under test in this thread
    // can go on capturing from the source.
    const bool finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!finished) {
        // On timeout the process is killed and waited for before returning false, so no paplay
        // outlives the call.
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace SoundServer

WavContents WavContents::read(const QString& path)
{
    WavContents contents;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    // On an open failure the contents stay at their defaults: ok false, rate and channels 0, no
    // samples.
    if (file == nullptr)
        return contents;
    contents.format = info.format;
    contents.sampleRate = info.samplerate;
    contents.channels = info.channels;
    // info.frames counts frames, so the buffer needs frames × channels floats for the interleaved
    // data. ok is true only when every frame was read.
    contents.samples.resize(std::size_t(info.frames * info.channels));
    contents.ok = sf_readf_float(file, contents.samples.data(), info.frames) == info.frames;
    sf_close(file);
    return contents;
}

std::vector<double> WavContents::rmsEnvelope(double windowSeconds) const
{
    std::vector<double> envelope;
    // The window length in frames is at least 1, so a tiny windowSeconds cannot stall the loop.
    // For example, 0.01 s at 48000 Hz is 480 frames. Only whole windows are measured: 1000 frames
    // give two windows, and the last 40 frames are dropped.
    const long window = std::max(1L, long(windowSeconds * sampleRate));
    for (long start = 0; start + window <= frames(); start += window) {
        double sum = 0.0;
        for (long frame = start; frame < start + window; ++frame) {
            // The index frame × channels is the first sample of each interleaved frame, that is,
            // channel 0.
            const double sample = samples[std::size_t(frame * channels)];
            sum += sample * sample;
        }
        envelope.push_back(std::sqrt(sum / double(window)));
    }
    return envelope;
}

ActiveSpan ActiveSpan::of(const std::vector<double>& envelope, double windowSeconds, double threshold)
{
    ActiveSpan span;
    // Example: with 0.1 s windows, threshold 0.1 and envelope {0, 0.2, 0, 0.3}, first becomes 0.1
    // (the start of window 1) and last becomes 0.4 (the end of window 3). The quiet window between
    // them stays inside the span, whose length is 0.3.
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        if (envelope[i] <= threshold)
            continue;
        if (span.first < 0)
            span.first = double(i) * windowSeconds;
        span.last = double(i + 1) * windowSeconds;
    }
    return span;
}
