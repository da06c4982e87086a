// release-to-paste-bench: the time from letting go of push-to-talk (an XTest key
// release) to the dictated text arriving in a real window, with the real program
// on the test services, for recordings of several lengths. Prints the median and
// the spread over the runs, and how the time divides into finishing the WAV,
// reading and resampling, features, encoder, decoding and paste.
//
// The program's log (millisecond timestamps) gives the three outer intervals:
// release → "Transcribing..." (the WAV is finished), → "Result:" (the
// transcription), → the text seen in the window (the paste). The transcription is
// split in its inner stages by timing them once more in this process on the
// recording the program kept, with the same model file.
//
// Usage: release-to-paste-bench --parakeet-nemo FILE --whisper-base FILE --speech WAV
//          [--runs 10] [--seconds 2,5,15]
#include "JourneyHarness.h"
#include "SoundServer.h"
#include "StandinProcess.h"
#include "asr/core/AudioInput.h"
#include "asr/engines/TranscriptionEngine.h"
#include "asr/parakeet/ParakeetModel.h"
#include "asr/whisper/GgmlFile.h"
#include "asr/whisper/WhisperRecognizer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

using namespace journey;
using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

struct Options {
    QString parakeetNemo;
    QString whisperBase;
    QString speech;
    int runs = 10;
    QList<int> seconds{2, 5, 15};
};

// The stages of one dictation, in seconds.
struct Stages {
    double total = 0; // release → text in the window
    double wav = 0; // release → WAV finished
    double transcription = 0;
    double paste = 0;
    // Shares of the transcription, from the in-process pass.
    double reading = 0, features = 0, encoder = 0, decoding = 0;
};

// Wall-clock time of a program log line "[hh:mm:ss.mmm] [App] ..." of today.
std::optional<QDateTime> lineTime(const QByteArray& output, qsizetype from, const QByteArray& text)
{
    const qsizetype at = output.indexOf(text, from);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = output.lastIndexOf('\n', at) + 1;
    static const QRegularExpression stamp(QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)\\]"));
    const auto match = stamp.match(QString::fromUtf8(output.mid(start, 16)));
    if (!match.hasMatch())
        return std::nullopt;
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
        match.captured(4).toInt());
    return QDateTime(QDate::currentDate(), time);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// The inner stages of one transcription of `wav`, measured here.
struct InnerStages {
    double reading = 0, features = 0, encoder = 0, decoding = 0;
    double sum() const { return reading + features + encoder + decoding; }
};

InnerStages parakeetStages(const parakeet::ParakeetModel& model, const QString& wav)
{
    InnerStages s;
    auto start = SteadyClock::now();
    const std::vector<float> samples = asr::loadAudio16kMono(QFile::encodeName(wav).toStdString());
    s.reading = secondsSince(start);
    start = SteadyClock::now();
    const asr::Matrix features = model.features(samples);
    s.features = secondsSince(start);
    start = SteadyClock::now();
    const asr::Matrix encoded = model.encode(features);
    s.encoder = secondsSince(start);
    start = SteadyClock::now();
    (void)model.detokenize(model.decode(encoded));
    s.decoding = secondsSince(start);
    return s;
}

InnerStages whisperStages(const whisper::WhisperRecognizer& model, const QString& wav)
{
    InnerStages s;
    const auto start = SteadyClock::now();
    const std::vector<float> samples = asr::loadAudio16kMono(QFile::encodeName(wav).toStdString());
    s.reading = secondsSince(start);
    // The program's own decoding settings ("auto" language).
    const whisper::TranscribeResult result
        = model.transcribe(samples, TranscriptionEngine::decodingOptions(std::nullopt, 0));
    s.features = result.timings.melSeconds;
    s.encoder = result.timings.encoderSeconds;
    s.decoding = result.timings.decoderSeconds;
    return s;
}

class Bench {
public:
    explicit Bench(Options options)
        : m_options(std::move(options))
    {
    }

    int run()
    {
        StandinProcess standin;
        if (!standin.problem().isEmpty())
            return fail(QStringLiteral("backend stand-in: ") + standin.problem());
        m_home = std::make_unique<ProgramHome>(Backend{standin.url().toString(), standin.publishableKey()},
            QStringLiteral("http://127.0.0.1:9"), QStringLiteral("bench@example.com"));
        if (!m_home->problem().isEmpty())
            return fail(m_home->problem());
        if (!prepareModels())
            return 1;
        if (!makeSpeech())
            return 1;

        // First run: onboarding with Parakeet, which is already on disk.
        std::unique_ptr<Watched> quillvox = m_home->launch();
        if (!quillvox)
            return fail(QStringLiteral("the program did not start"));
        const QString onboarding = m_home->completeOnboarding(*quillvox, ProgramHome::ModelStep::UseExisting);
        if (!onboarding.isEmpty())
            return fail(onboarding);
        if (!QTest::qWaitFor([&] { return quillvox->count("[FluidEngine] Parakeet ready") >= 2; }, 600000))
            return fail(QStringLiteral("Parakeet did not load"));
        TargetWindow target(m_home->environment());
        if (!target.open())
            return fail(QStringLiteral("the target window did not open"));

        const auto parakeet = parakeet::ParakeetModel::load(m_parakeetCache.toStdString());
        measure("Parakeet TDT 0.6B (random weights, real size)", *quillvox, target,
            [&](const QString& wav) { return parakeetStages(*parakeet, wav); });

        // Then Whisper base: the session is restored at the restart.
        quillvox->stop();
        m_home->setSetting(QStringLiteral("selectedModel"), QStringLiteral("base"));
        quillvox = m_home->launch();
        if (!quillvox || !quillvox->waitFor("[Engine] Model 'base' loaded", 0, 600000))
            return fail(QStringLiteral("the program did not restart with Whisper base"));
        const whisper::WhisperRecognizer whisperModel{whisper::GgmlFile(m_options.whisperBase.toStdString())};
        measure("Whisper base (random weights, real size)", *quillvox, target,
            [&](const QString& wav) { return whisperStages(whisperModel, wav); });
        return 0;
    }

private:
    static int fail(const QString& why)
    {
        std::fprintf(stderr, "release-to-paste-bench: %s\n", qPrintable(why));
        return 1;
    }

    bool prepareModels()
    {
        // Parakeet converted once into the program's cache; Whisper base into its model store.
        const QString parakeetFolder = m_home->path(QStringLiteral("cache/Quillvox/parakeet-tdt-0.6b-v3"));
        QDir().mkpath(parakeetFolder);
        m_parakeetCache = parakeetFolder + QStringLiteral("/parakeet-tdt-0.6b-v3.qvpk");
        std::printf("converting the Parakeet model...\n");
        std::fflush(stdout);
        parakeet::convertNemoToCache(m_options.parakeetNemo.toStdString(), m_parakeetCache.toStdString());
        const QString whisperFolder
            = m_home->path(QStringLiteral("data/Quillvox/Models/openai_whisper-base"));
        QDir().mkpath(whisperFolder);
        if (!QFile::copy(m_options.whisperBase, whisperFolder + QStringLiteral("/ggml-base.bin"))) {
            fail(QStringLiteral("cannot copy the Whisper model"));
            return false;
        }
        return true;
    }

    // Speech of each length, cut from the fixture (repeated when it is shorter).
    bool makeSpeech()
    {
        for (int seconds : m_options.seconds) {
            const QString out = m_home->path(QStringLiteral("speech-%1s.wav").arg(seconds));
            if (!journey::run(QStringLiteral("sox"),
                    {m_options.speech, m_options.speech, m_options.speech, out, QStringLiteral("trim"),
                        QStringLiteral("0"), QString::number(seconds)})) {
                fail(QStringLiteral("sox could not make %1 s of speech").arg(seconds));
                return false;
            }
        }
        return true;
    }

    std::optional<Stages> dictate(Watched& quillvox, TargetWindow& target, const QString& wav)
    {
        if (!focusWindow(TargetWindow::title).isEmpty())
            return std::nullopt;
        const qsizetype from = quillvox.mark();
        const qsizetype targetMark = target.mark();
        if (!xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")})
            || !quillvox.waitFor("Start recording", from))
            return std::nullopt;
        SoundServer::play(wav, SoundServer::testSink());
        QTest::qWait(300); // the last of the sound reaches the recording
        xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")});
        const QDateTime released = QDateTime::currentDateTime();
        QElapsedTimer clock;
        clock.start();
        // Random weights may hear nothing in a clip: then nothing is pasted.
        if (!quillvox.waitFor("Result: ", from, 600000)
            || quillvox.output().indexOf("Result: \"\"", from) >= 0)
            return std::nullopt;
        if (!target.waitForChange(targetMark, 60000))
            return std::nullopt;
        Stages stages;
        stages.total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const QDateTime arrived = released.addMSecs(qint64(stages.total * 1000));
        const auto transcribing = lineTime(quillvox.output(), from, "Transcribing...");
        const auto result = lineTime(quillvox.output(), from, "Result: ");
        if (!transcribing || !result)
            return std::nullopt;
        auto seconds = [](qint64 ms) { return static_cast<double>(std::max<qint64>(0, ms)) / 1000.0; };
        stages.wav = seconds(released.msecsTo(*transcribing));
        stages.transcription = seconds(transcribing->msecsTo(*result));
        stages.paste = seconds(result->msecsTo(arrived));
        return stages;
    }

    void measure(const char* title, Watched& quillvox, TargetWindow& target,
        const std::function<InnerStages(const QString&)>& inner)
    {
        std::printf("== %s ==\n", title);
        for (int seconds : m_options.seconds) {
            const QString wav = m_home->path(QStringLiteral("speech-%1s.wav").arg(seconds));
            std::vector<double> totals;
            Stages sum;
            for (int i = 0; i < m_options.runs; ++i) {
                const std::optional<Stages> stages = dictate(quillvox, target, wav);
                if (!stages) {
                    std::printf(
                        "  %2d s: run %d pasted nothing (the model heard nothing, or a step failed)\n",
                        seconds, i + 1);
                    continue;
                }
                totals.push_back(stages->total);
                sum.total += stages->total;
                sum.wav += stages->wav;
                sum.transcription += stages->transcription;
                sum.paste += stages->paste;
            }
            if (totals.empty())
                continue;
            const InnerStages split = inner(m_home->recordingPath());
            const double n = double(totals.size());
            const double transcription = sum.transcription / n;
            auto share = [&](double part) { return 100.0 * part / (sum.total / n); };
            auto inside
                = [&](double stage) { return split.sum() > 0 ? transcription * stage / split.sum() : 0.0; };
            std::printf("  %2d s of speech: median %.0f ms, min %.0f, max %.0f over %zu runs\n", seconds,
                1000 * median(totals), 1000 * *std::min_element(totals.begin(), totals.end()),
                1000 * *std::max_element(totals.begin(), totals.end()), totals.size());
            std::printf("     shares: finishing the WAV %.0f%%, reading/resampling %.0f%%, features %.0f%%, "
                        "encoder %.0f%%, decoding %.0f%%, paste %.0f%%\n",
                share(sum.wav / n), share(inside(split.reading)), share(inside(split.features)),
                share(inside(split.encoder)), share(inside(split.decoding)), share(sum.paste / n));
            std::fflush(stdout);
        }
    }

    Options m_options;
    std::unique_ptr<ProgramHome> m_home;
    QString m_parakeetCache;
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // every line as it is measured, also into a file
    QGuiApplication app(argc, argv);
    Options options;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == QLatin1String("--parakeet-nemo"))
            options.parakeetNemo = value;
        else if (name == QLatin1String("--whisper-base"))
            options.whisperBase = value;
        else if (name == QLatin1String("--speech"))
            options.speech = value;
        else if (name == QLatin1String("--runs"))
            options.runs = std::max(1, value.toInt());
        else if (name == QLatin1String("--seconds")) {
            options.seconds.clear();
            for (const QString& part : value.split(QLatin1Char(',')))
                options.seconds << part.toInt();
        }
    }
    if (options.parakeetNemo.isEmpty() || options.whisperBase.isEmpty() || options.speech.isEmpty()) {
        std::fprintf(stderr,
            "usage: release-to-paste-bench --parakeet-nemo FILE --whisper-base FILE --speech WAV [--runs N] "
            "[--seconds 2,5,15]\n");
        return 2;
    }
    return Bench(std::move(options)).run();
}
