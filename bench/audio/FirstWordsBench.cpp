// How fast a recording starts and how much of a sound that begins at the key press
// reaches the file. Needs a sound server whose default input hears QUILLVOX_TEST_SINK
// (run_first_words.sh starts one).
//
// Lost start: a ramp whose every sample value names its own position is played into
// the sink at the moment startRecording() is called; the first ramp sample in the
// file tells how much of the sound's beginning was lost. The same ramp, silenced
// at the moment stopRecording() is called, tells how much of the end was lost.

#include "audio/AudioRecorder.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sndfile.h>
#include <utility>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kRampFrames = 2 * kRate;
constexpr float kRampTop = 0.5F;

// Silence until armed, then the ramp: frame i holds (i + 1) / kRampFrames * kRampTop.
class RampGenerator {
public:
    bool armed = false;

    QByteArray next(qint64 bytes)
    {
        const qint64 frames = bytes / qint64(sizeof(float) * kChannels);
        std::vector<float> samples(std::size_t(frames * kChannels), 0.0F);
        for (qint64 f = 0; f < frames; ++f) {
            float value = 0.0F;
            if (armed && m_position < kRampFrames)
                value = float(++m_position) / float(kRampFrames) * kRampTop;
            samples[std::size_t(f * kChannels)] = value;
            samples[std::size_t(f * kChannels + 1)] = value;
        }
        return QByteArray(
            reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    }

    qint64 position() const { return m_position; }

private:
    qint64 m_position = 0;
};

// Keeps a sink fed from the generator, topping it up every few milliseconds.
class RampPlayer {
public:
    RampPlayer(const QAudioDevice& device, const QAudioFormat& format)
        : m_sink(device, format)
    {
        m_sink.setBufferSize(format.bytesForDuration(20'000));
        m_output = m_sink.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { topUp(); });
        m_timer.start(2);
    }
    ~RampPlayer() { m_sink.stop(); }

    bool isPlaying() const { return m_output != nullptr && m_sink.error() == QAudio::NoError; }
    // Arms the ramp; returns how much silence (ms) the sink still holds ahead of it.
    double arm()
    {
        topUp();
        m_generator.armed = true;
        const qint64 queued = m_sink.bufferSize() - m_sink.bytesFree();
        return double(queued) / (kRate * kChannels * sizeof(float)) * 1000.0;
    }
    // Ends the ramp: what follows is silence. Returns the last ramp frame handed to
    // the sink and how much (ms) of it the sink has not played yet.
    std::pair<qint64, double> silence()
    {
        topUp();
        m_generator.armed = false;
        const qint64 queued = m_sink.bufferSize() - m_sink.bytesFree();
        return {m_generator.position(), double(queued) / (kRate * kChannels * sizeof(float)) * 1000.0};
    }

private:
    void topUp()
    {
        if (m_output == nullptr)
            return;
        const qint64 free = m_sink.bytesFree();
        if (free > 0)
            m_output->write(m_generator.next(free));
    }

    QAudioSink m_sink;
    QIODevice* m_output = nullptr;
    QTimer m_timer;
    RampGenerator m_generator;
};

struct Stats {
    double min, median, max;
};

Stats statsOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

std::vector<float> readChannelZero(const QString& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> interleaved(std::size_t(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> channel;
    for (sf_count_t f = 0; f < info.frames; ++f)
        channel.push_back(interleaved[std::size_t(f * info.channels)]);
    return channel;
}

void measureStartLatency(AudioRecorder& recorder, int runs)
{
    std::vector<double> running, firstBuffer;
    for (int i = 0; i < runs; ++i) {
        recorder.startRecording();
        const bool arrived
            = QTest::qWaitFor([&] { return recorder.lastStartTiming().untilFirstBufferNs >= 0; }, 5000);
        const AudioRecorder::StartTiming timing = recorder.lastStartTiming();
        QTest::qWait(200);
        recorder.stopRecording();
        if (!arrived) {
            std::printf("run %d: no buffer within 5 s\n", i);
            continue;
        }
        running.push_back(double(timing.untilRunningNs) / 1e6);
        firstBuffer.push_back(double(timing.untilFirstBufferNs) / 1e6);
        QTest::qWait(100);
    }
    if (running.empty())
        return;
    const Stats r = statsOf(running), f = statsOf(firstBuffer);
    std::printf("start latency over %zu recordings (ms)     min  median     max\n", running.size());
    std::printf("  startRecording() returns          %7.1f %7.1f %7.1f\n", r.min, r.median, r.max);
    std::printf("  first captured buffer             %7.1f %7.1f %7.1f\n", f.min, f.median, f.max);
}

// Lost end: the ramp plays while recording and turns to silence at the moment
// stopRecording() is called; the last ramp sample in the file tells how much of
// the sound before the release is missing.
void measureLostEnd(
    AudioRecorder& recorder, const QAudioDevice& sinkDevice, const QAudioFormat& format, int runs)
{
    std::vector<double> lostMs;
    for (int i = 0; i < runs; ++i) {
        RampPlayer player(sinkDevice, format);
        QTest::qWait(300);
        player.arm();
        recorder.startRecording();
        QTest::qWait(800);
        const auto [lastFrame, queuedMs] = player.silence();
        const QString path = recorder.stopRecording();

        const std::vector<float> captured = readChannelZero(path);
        const auto last = std::max_element(captured.begin(), captured.end());
        if (last == captured.end() || *last <= 0.0F) {
            std::printf("run %d: the ramp never reached the file\n", i);
            continue;
        }
        const double lastInFile = double(*last) / kRampTop * kRampFrames;
        // What the sink still held at the release had not sounded yet: not lost.
        lostMs.push_back((double(lastFrame) - lastInFile) / kRate * 1000.0 - queuedMs);
        QTest::qWait(200);
    }
    if (lostMs.empty())
        return;
    const Stats lost = statsOf(lostMs);
    std::printf("lost end over %zu recordings (ms)          min  median     max\n", lostMs.size());
    std::printf("  sound before the release missing  %7.1f %7.1f %7.1f\n", lost.min, lost.median, lost.max);
}

void measureLostStart(AudioRecorder& recorder, const QString& sinkId, int runs)
{
    QAudioDevice sinkDevice;
    for (const QAudioDevice& output : QMediaDevices::audioOutputs()) {
        if (output.id() == sinkId.toUtf8())
            sinkDevice = output;
    }
    if (sinkDevice.isNull()) {
        std::printf("lost start: sink %s not found\n", qPrintable(sinkId));
        return;
    }
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);

    std::vector<double> lostMs, queuedMs, captureStartMs;
    for (int i = 0; i < runs; ++i) {
        RampPlayer player(sinkDevice, format);
        QTest::qWait(500); // the sink plays silence steadily
        if (!player.isPlaying()) {
            std::printf("lost start: the sink did not start\n");
            return;
        }
        queuedMs.push_back(player.arm());
        recorder.startRecording();
        QTest::qWait(1500);
        const QString path = recorder.stopRecording();

        const std::vector<float> captured = readChannelZero(path);
        const auto first = std::find_if(captured.begin(), captured.end(), [](float v) { return v > 0.0F; });
        if (first == captured.end()) {
            std::printf("run %d: the ramp never reached the file (%zu frames)\n", i, captured.size());
            continue;
        }
        // Frames of the ramp before the first one in the file, and quiet frames
        // recorded before the ramp arrived.
        const double missingFrames = std::max(0.0, double(*first) / kRampTop * kRampFrames - 1.0);
        const double quietFrames = double(first - captured.begin());
        lostMs.push_back(missingFrames / kRate * 1000.0);
        captureStartMs.push_back(queuedMs.back() + (missingFrames - quietFrames) / kRate * 1000.0);
        QTest::qWait(200);
    }
    if (lostMs.empty())
        return;
    const Stats lost = statsOf(lostMs), queued = statsOf(queuedMs), start = statsOf(captureStartMs);
    std::printf("lost start over %zu recordings (ms)        min  median     max\n", lostMs.size());
    std::printf("  sound missing from the file       %7.1f %7.1f %7.1f\n", lost.min, lost.median, lost.max);
    std::printf(
        "  sink queue ahead of the sound     %7.1f %7.1f %7.1f\n", queued.min, queued.median, queued.max);
    std::printf(
        "  capture begins after the press    %7.1f %7.1f %7.1f\n", start.min, start.median, start.max);
    std::printf("  (a sound starting at the press loses max(0, that) ms; negative = captured ahead)\n");
    measureLostEnd(recorder, sinkDevice, format, runs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString sink = qEnvironmentVariable("QUILLVOX_TEST_SINK");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || sink.isEmpty()) {
        std::fprintf(
            stderr, "Set PULSE_SERVER and QUILLVOX_TEST_SINK (bench/audio/run_first_words.sh does)\n");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    QTemporaryDir dir;
    AudioRecorder recorder(dir.path());
    measureStartLatency(recorder, runs);
    measureLostStart(recorder, sink, runs);
    return 0;
}
