#pragma once
// The test sound server started by scripts/services/20-pulseaudio.sh, driven with
// pactl/paplay, plus what the tests need to look into recorded WAVE files.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace SoundServer {

// The sink the tests play into and the test microphone (a remap of its monitor).
QString testSink();
QString testSource();
// False when the test command did not start the server (a plain ctest run).
bool isAvailable();

// Runs pactl with these arguments; returns its standard output (trimmed), or nothing
// when it failed.
std::optional<QString> pactl(const QStringList& arguments);
QString defaultSource();

// Loads a null sink and a remap source of its monitor; returns the two module
// indices (sink first) for unloadModules.
QStringList addMicrophone(const QString& sinkName, const QString& sourceName, const QString& description);
void unloadModules(const QStringList& indices);
// The module index of the remap source named sourceName, or a null string.
QString moduleOfSource(const QString& sourceName);
// Recording streams of clients (remap sources' own streams are not counted).
int clientCaptureStreams();

// Makes a speech WAVE file with espeak-ng; returns false when it failed.
bool speak(const QString& text, const QString& path);
// Plays a file into a sink while the event loop keeps running; true when paplay
// ran to its end within the timeout.
bool play(const QString& path, const QString& sink, int timeoutMs = 30000);

} // namespace SoundServer

// A WAVE file read back with libsndfile.
struct WavContents {
    bool ok = false;
    int format = 0; // libsndfile format word
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved

    static WavContents read(const QString& path);
    double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
    long frames() const { return channels > 0 ? long(samples.size()) / channels : 0; }
    // RMS of channel 0 in consecutive windows of `windowSeconds`.
    std::vector<double> rmsEnvelope(double windowSeconds) const;
};

// Where the sound is in an envelope: the first and last windows above threshold,
// in seconds; first < 0 when none is.
struct ActiveSpan {
    double first = -1.0;
    double last = -1.0;
    double length() const { return first < 0 ? 0.0 : last - first; }
    static ActiveSpan of(const std::vector<double>& envelope, double windowSeconds, double threshold);
};
