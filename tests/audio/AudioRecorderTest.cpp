/*
 * Tests AudioRecorder against a test sound server: speech is rendered once per suite, played into
 * the test sink, captured through the test microphone, and the WAV files read back are judged by
 * the active span of their RMS envelope. Each test's SetUp skips without a server, then checks
 * that the speech exists, that Qt lists the test microphone and that it is the system default, and
 * builds a recorder over a fresh temporary folder wired to an app state. TearDown destroys the
 * recorder first, unloads any extra modules and, if a test removed the test microphone, rebuilds
 * it as a remap of the test sink's monitor and makes it the default again. The tests cover levels,
 * device choice, monitoring versus recording, file replacement and failure paths. A separate suite
 * checks the private default folder under changed environment variables.
 */
#include "audio/AudioRecorder.h"

#include "SoundServer.h"
#include "StdoutCapture.h"
#include "audio/WavFileWriter.h"
#include "core/AppError.h"
#include "core/LogManager.h"
#include "support/TestAppState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The description that the device list must report for the test microphone, and the one TearDown
// gives it when rebuilding it.
const QString kTestMicDescription = QStringLiteral("Quillvox_Test_Microphone");
// At 0.05 s per window, one second of audio gives 20 envelope values.
constexpr double kWindow = 0.05; // seconds per envelope window
// RMS level above which a window counts as active; holdsSpeech needs more than 0.3 s of such
// activity.
constexpr double kSpeechThreshold = 0.01;

bool qtListsInput(const QString& id)
{
    // QAudioDevice::id() is a QByteArray, so the wanted id is compared as UTF-8 bytes.
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    return std::any_of(
        inputs.begin(), inputs.end(), [&](const QAudioDevice& d) { return d.id() == id.toUtf8(); });
}

int captureStreams()
{
    // Counts the capture streams the server sees from this process; the tests use it to prove the
    // recorder opens one stream and closes it again.
    return SoundServer::clientCaptureStreams();
}

bool noCaptureStreamLeft()
{
    // Polls for up to 10 s because the server may drop a closed stream a little later; false means
    // a stream was still open at the timeout.
    return QTest::qWaitFor([] { return captureStreams() == 0; }, 10000);
}

std::optional<QByteArray> environmentValue(const char* name)
{
    // Keeps "unset" apart from "set to empty" so restoreEnvironment can put the variable back
    // exactly as it was.
    return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}

void restoreEnvironment(const char* name, const std::optional<QByteArray>& value)
{
    // A saved nullopt means the variable did not exist, so it is removed rather than set to empty.
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QList<float> zeros()
{
    // The level window expected after any stop: levelWindowSize zeros.
    return QList<float>(AppState::levelWindowSize, 0.0F);
}

// Follows the level window of a state: the loudest value it ever held, and
// whether it always held exactly one window of values.
struct LevelWatch {
    float loudest = 0.0F;
    bool keptItsLength = true;

    // Connection context is the state itself, so the lambda cannot run once the state is gone; the
    // destructor disconnects so it cannot run once the watch is gone.
    explicit LevelWatch(AppState& state)
    {
        m_connection = QObject::connect(&state, &AppState::audioLevelsChanged, &state, [this, &state] {
            const QList<float> levels = state.audioLevels();
            keptItsLength = keptItsLength && levels.size() == AppState::levelWindowSize;
            // Guards max_element, whose end iterator would be dereferenced on an empty window.
            if (!levels.isEmpty())
                loudest = std::max(loudest, *std::max_element(levels.begin(), levels.end()));
        });
    }
    ~LevelWatch() { QObject::disconnect(m_connection); }
    // Copies are deleted because the lambda captures this: a copy would hold a connection that
    // still writes into the original.
    LevelWatch(const LevelWatch&) = delete;
    LevelWatch& operator=(const LevelWatch&) = delete;

private:
    QMetaObject::Connection m_connection;
};

} // namespace

class AudioRecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One folder for the whole suite, so the speech is synthesised once and shared by every
        // test.
        s_speech = new QTemporaryDir;
        SoundServer::speak(
            QStringLiteral("Hello, this is a dictation test for the microphone."), speechPath());
        SoundServer::speak(QStringLiteral("One two."), shortSpeechPath());
    }
    static void TearDownTestSuite()
    {
        delete s_speech;
        s_speech = nullptr;
    }
    static QString speechPath() { return s_speech->filePath(QStringLiteral("speech.wav")); }
    static QString shortSpeechPath() { return s_speech->filePath(QStringLiteral("short.wav")); }

    void SetUp() override
    {
        // Skips rather than fails when no test sound server is running.
        if (!SoundServer::isAvailable())
            GTEST_SKIP() << "No test sound server; run the tests through scripts/test.sh";
        ASSERT_TRUE(QFile::exists(speechPath())) << "espeak-ng made no speech";
        // Qt's device list can lag behind the server, so the test microphone is awaited for up to
        // 10 s.
        ASSERT_TRUE(QTest::qWaitFor([] { return qtListsInput(SoundServer::testSource()); }, 10000));
        // Recordings with no selected device rely on the test microphone being the system default.
        ASSERT_EQ(SoundServer::defaultSource(), SoundServer::testSource());
        // A fresh folder per test, so no recording file of an earlier test is present.
        recorder = std::make_unique<AudioRecorder>(dir.path());
        recorder->setAppState(app.state.get());
    }

    void TearDown() override
    {
        // The recorder goes first so its capture stream is closed before server modules are
        // changed.
        recorder.reset();
        // Modules a test added for its own microphones, such as the quiet one.
        SoundServer::unloadModules(extraModules);
        // A null module means the test unloaded the test microphone; it is rebuilt with the same
        // name, master and description so the next SetUp finds it.
        if (SoundServer::moduleOfSource(SoundServer::testSource()).isNull()) {
            SoundServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("master=") + SoundServer::testSink() + QStringLiteral(".monitor"),
                QStringLiteral("source_name=") + SoundServer::testSource(),
                QStringLiteral("source_properties=device.description=") + kTestMicDescription});
        }
        // Restored unconditionally, since a test may have moved the default to another source.
        SoundServer::pactl({QStringLiteral("set-default-source"), SoundServer::testSource()});
        EXPECT_TRUE(QTest::qWaitFor([] { return qtListsInput(SoundServer::testSource()); }, 10000))
            << "the test microphone is back for the next test";
    }

    // Records `leadMs` of quiet, the speech played into `sink`, then `tailMs` of quiet.
    WavContents recordWhilePlaying(
        const QString& speech, const QString& sink, int leadMs = 600, int tailMs = 400)
    {
        // Playback only starts after the lead, so the recording opens with quiet; the tail wait
        // follows play's return, so quiet also closes it.
        recorder->startRecording();
        QTest::qWait(leadMs);
        EXPECT_TRUE(SoundServer::play(speech, sink));
        QTest::qWait(tailMs);
        return WavContents::read(recorder->stopRecording());
    }

    static bool holdsSpeech(const WavContents& wav)
    {
        // Speech means an active span longer than 0.3 s, more than six 0.05 s windows above the
        // threshold; silence or a click stays below.
        return ActiveSpan::of(wav.rmsEnvelope(kWindow), kWindow, kSpeechThreshold).length() > 0.3;
    }

    QString recordingPath() const { return dir.filePath(AudioRecorder::recordingFileName); }

    // Inline static, so no definition is needed outside the class.
    static inline QTemporaryDir* s_speech = nullptr;
    TestAppState app;
    QTemporaryDir dir;
    std::unique_ptr<AudioRecorder> recorder;
    QStringList extraModules;
};

TEST_F(AudioRecorderTest, RecordsPlayedSpeechIntoAFloatWaveWithMovingLevels)
{
    // The played file itself gives the reference span the recording is compared with.
    const WavContents played = WavContents::read(speechPath());
    ASSERT_TRUE(played.ok);
    const ActiveSpan playedSpan = ActiveSpan::of(played.rmsEnvelope(kWindow), kWindow, kSpeechThreshold);

    LevelWatch levels(*app.state);

    // Capture begins before startRecording so its log lines are caught too.
    StdoutCapture output;
    QElapsedTimer wall;
    recorder->startRecording();
    wall.start();
    QTest::qWait(600);
    ASSERT_TRUE(SoundServer::play(speechPath(), SoundServer::testSink()));
    QTest::qWait(400);
    // Read before stopping, to prove level updates flowed during the recording itself; the
    // expected log line uses the count after stopping.
    const qint64 updatesWhileRecording = recorder->levelUpdateCount();
    const QString path = recorder->stopRecording();
    const double wallSeconds = double(wall.elapsed()) / 1000.0;
    const QStringList lines = output.lines();

    EXPECT_EQ(path, recordingPath());
    const WavContents wav = WavContents::read(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The test microphone's own format (see the service script): nothing converted.
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.channels, 2);
    // The file may differ from the wall time by at most 0.5 s: no large gap or padding.
    EXPECT_NEAR(wav.seconds(), wallSeconds, 0.5);

    const ActiveSpan recordedSpan = ActiveSpan::of(wav.rmsEnvelope(kWindow), kWindow, kSpeechThreshold);
    // With a 600 ms lead, speech must start after 0.4 s.
    EXPECT_GT(recordedSpan.first, 0.4) << "quiet lead before the speech";
    EXPECT_NEAR(recordedSpan.length(), playedSpan.length(), 0.5);
    // The span must end at least 0.2 s before the file ends, leaving the 400 ms tail mostly quiet.
    EXPECT_LT(recordedSpan.last, wav.seconds() - 0.2) << "quiet tail after the speech";

    EXPECT_TRUE(levels.keptItsLength);
    // Speech must push the window above 0.3, far above the speech threshold.
    EXPECT_GT(levels.loudest, 0.3F) << "speech shows in the level window";
    EXPECT_GT(updatesWhileRecording, 10);
    // Stopping must reset the window to zeros.
    EXPECT_EQ(app.state->audioLevels(), zeros());
    EXPECT_TRUE(noCaptureStreamLeft());

    // Exactly these four recorder lines, in this order, and nothing else tagged AudioRecorder.
    const QStringList expected{
        QStringLiteral("[AudioRecorder] Format: 48000.0Hz, 2ch"),
        QStringLiteral("[AudioRecorder] appState ref: valid"),
        QStringLiteral("[AudioRecorder] Recording started"),
        QStringLiteral("[AudioRecorder] Stopped after %1 level updates").arg(recorder->levelUpdateCount()),
    };
    QStringList recorderLines = lines.filter(QStringLiteral("[AudioRecorder]"));
    EXPECT_EQ(recorderLines, expected);
}

TEST_F(AudioRecorderTest, RecordsFromTheSelectedDeviceWithoutChangingTheDefault)
{
    // A second microphone that hears nothing; the test microphone stays the default.
    extraModules = SoundServer::addMicrophone(
        QStringLiteral("quillvox_quiet_sink"), QStringLiteral("quillvox_quiet_mic"), QStringLiteral("Quiet"));
    // An empty entry would mean one of the modules failed to load.
    ASSERT_FALSE(extraModules.contains(QString()));
    ASSERT_TRUE(QTest::qWaitFor([] { return qtListsInput(QStringLiteral("quillvox_quiet_mic")); }, 10000));

    // Selecting by the source's id picks that device for the next recording.
    app.state->setSelectedInputDevice(QStringLiteral("quillvox_quiet_mic"));
    StdoutCapture output;
    const WavContents quiet = recordWhilePlaying(shortSpeechPath(), SoundServer::testSink());
    EXPECT_TRUE(
        output.lines().contains(QStringLiteral("[AudioRecorder] Set input device to quillvox_quiet_mic")));
    ASSERT_TRUE(quiet.ok);
    // Speech goes into the test sink only, so the quiet microphone should hear nothing.
    EXPECT_FALSE(holdsSpeech(quiet)) << "recorded from the selected, quiet microphone";
    EXPECT_EQ(SoundServer::defaultSource(), SoundServer::testSource()) << "the system default is left alone";

    // Naming the test microphone explicitly must bring the speech back.
    app.state->setSelectedInputDevice(SoundServer::testSource());
    EXPECT_TRUE(holdsSpeech(recordWhilePlaying(shortSpeechPath(), SoundServer::testSink())));

    // Both "default" and an empty id mean the system default, and neither logs a device choice.
    for (const QString& id : {QStringLiteral("default"), QString()}) {
        app.state->setSelectedInputDevice(id);
        StdoutCapture defaultOutput;
        EXPECT_TRUE(holdsSpeech(recordWhilePlaying(shortSpeechPath(), SoundServer::testSink())))
            << "\"" << id.toStdString() << "\" records from the system default, the test microphone";
        EXPECT_TRUE(defaultOutput.lines().filter(QStringLiteral("Set input device")).isEmpty());
    }

    // The default follows the system's choice made while the program runs.
    ASSERT_TRUE(
        SoundServer::pactl({QStringLiteral("set-default-source"), QStringLiteral("quillvox_quiet_mic")}));
    app.state->setSelectedInputDevice(QStringLiteral("default"));
    const WavContents newDefault = recordWhilePlaying(shortSpeechPath(), SoundServer::testSink());
    ASSERT_TRUE(newDefault.ok);
    EXPECT_FALSE(holdsSpeech(newDefault)) << "recorded from the new default, the quiet microphone";
}

TEST_F(AudioRecorderTest, UnknownDeviceIdRecordsFromTheDefaultAndSaysSo)
{
    // A plain name and two numeric-looking ids; each must fall back to the default the same way.
    for (const QString& id :
        {QStringLiteral("no-such-microphone"), QStringLiteral("42"), QStringLiteral("+7")}) {
        SCOPED_TRACE(id.toStdString());
        app.state->setSelectedInputDevice(id);
        StdoutCapture output;
        // Shorter lead and tail of 300 ms each keep the loop quick.
        const WavContents wav = recordWhilePlaying(shortSpeechPath(), SoundServer::testSink(), 300, 300);
        EXPECT_TRUE(holdsSpeech(wav)) << "recorded from the default, the test microphone";
        EXPECT_TRUE(output.lines().filter(QStringLiteral("Set input device")).isEmpty());
        QCoreApplication::processEvents(); // the log applies its entries on the GUI thread
        // An Audio-tagged entry must name the unknown id and mention the system default.
        const QList<LogEntry>& entries = LogManager::shared().entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const LogEntry& entry) {
            return entry.tag == QLatin1String("Audio") && entry.message.contains(id)
                && entry.message.contains(QStringLiteral("system default"));
        }));
    }
}

TEST_F(AudioRecorderTest, DeviceListStartsWithDefaultAndHoldsTheTestMicrophone)
{
    // Listed with the test microphone present; the last test shows the list when no input remains.
    const QList<InputDevice> devices = recorder->listInputDevices();
    ASSERT_FALSE(devices.isEmpty());
    // The pseudo device for the system default always comes first.
    EXPECT_EQ(devices.first(), (InputDevice{QStringLiteral("default"), QStringLiteral("System Default")}));
    EXPECT_TRUE(devices.contains(InputDevice{SoundServer::testSource(), kTestMicDescription}));
    // Monitor sources of sinks must not be offered as microphones.
    for (const InputDevice& device : devices)
        EXPECT_FALSE(device.id.endsWith(QStringLiteral(".monitor"))) << device.id.toStdString();
    EXPECT_EQ(AudioRecorder::microphoneStatus(), PermissionProbe::Authorized);
}

TEST_F(AudioRecorderTest, MonitoringShowsLevelsWithoutAFileAndStopsToZeros)
{
    LevelWatch levels(*app.state);
    // Monitoring opens capture without a file and feeds only the level window.
    recorder->startMonitoring();
    EXPECT_TRUE(recorder->isMonitoring());
    ASSERT_TRUE(SoundServer::play(shortSpeechPath(), SoundServer::testSink()));
    // play has returned by now, so the speech has already passed through the monitor.
    EXPECT_GT(levels.loudest, 0.3F);
    EXPECT_TRUE(levels.keptItsLength);
    // levelUpdateCount counts recording updates only, so monitoring leaves it at 0.
    EXPECT_EQ(recorder->levelUpdateCount(), 0) << "the test counts no recording updates";
    recorder->stopMonitoring();
    EXPECT_FALSE(recorder->isMonitoring());
    EXPECT_EQ(app.state->audioLevels(), zeros());
    // Monitoring must never create the recording file.
    EXPECT_FALSE(QFile::exists(recordingPath()));
    EXPECT_TRUE(noCaptureStreamLeft());

    // Stopping a test that does not run leaves the window alone.
    const QList<float> custom{0.5F, 0.25F};
    // With monitoring stopped, a second stop must not overwrite the window with zeros.
    app.state->setAudioLevels(custom);
    recorder->stopMonitoring();
    EXPECT_EQ(app.state->audioLevels(), custom);
}

TEST_F(AudioRecorderTest, RecordingAndTheMicrophoneTestNeverRunTogether)
{
    recorder->startMonitoring();
    recorder->startMonitoring(); // a second start changes nothing
    // Two starts still give a single capture stream.
    EXPECT_TRUE(QTest::qWaitFor([] { return captureStreams() == 1; }, 10000));

    // A dictation takes the microphone from the test.
    recorder->startRecording();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(recorder->isMonitoring());
    QTest::qWait(300);
    EXPECT_EQ(captureStreams(), 1);

    // The test neither starts nor ends anything while a recording runs.
    recorder->startMonitoring();
    recorder->stopMonitoring();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(recorder->isMonitoring());
    QTest::qWait(300);
    EXPECT_EQ(captureStreams(), 1);

    const WavContents wav = WavContents::read(recorder->stopRecording());
    EXPECT_TRUE(wav.ok);
    // About 600 ms passed since the start, so over 0.4 s shows the recording was not cut by the
    // monitoring calls.
    EXPECT_GT(wav.seconds(), 0.4) << "the recording ran on through the monitoring calls";
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(noCaptureStreamLeft());
}

TEST_F(AudioRecorderTest, DestroyingTheRecorderMidRecordingFinishesTheFile)
{
    recorder->startRecording();
    QTest::qWait(400);
    // Destruction without stopRecording must still close the stream and finish the file.
    recorder.reset();
    EXPECT_TRUE(noCaptureStreamLeft());
    const WavContents wav = WavContents::read(recordingPath());
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.seconds(), 0.2);
    // No partial file may remain beside the finished one.
    EXPECT_FALSE(QFile::exists(WavFileWriter::partialPath(recordingPath())));
}

TEST_F(AudioRecorderTest, EachRecordingReplacesTheFileOfTheLast)
{
    const WavContents first = recordWhilePlaying(speechPath(), SoundServer::testSink());
    ASSERT_TRUE(holdsSpeech(first));

    recorder->startRecording();
    QTest::qWait(500);
    const WavContents second = WavContents::read(recorder->stopRecording());
    ASSERT_TRUE(second.ok);
    // Shorter by over a second than the first, so the file was replaced, not appended to.
    EXPECT_LT(second.seconds(), first.seconds() - 1.0);
    EXPECT_FALSE(holdsSpeech(second)) << "nothing of the first recording is left";
    EXPECT_FALSE(QFile::exists(WavFileWriter::partialPath(recordingPath())));

    // Stopping when nothing records still names the file and leaves it as it is.
    EXPECT_EQ(recorder->stopRecording(), recordingPath());
    EXPECT_EQ(WavContents::read(recordingPath()).frames(), second.frames());
}

TEST_F(AudioRecorderTest, WithoutAppStateItStillRecords)
{
    // Without an app state the recorder logs the missing reference and records anyway.
    recorder->setAppState(nullptr);
    StdoutCapture output;
    recorder->startRecording();
    QTest::qWait(400);
    const WavContents wav = WavContents::read(recorder->stopRecording());
    EXPECT_TRUE(output.lines().contains(QStringLiteral("[AudioRecorder] appState ref: NIL!")));
    EXPECT_TRUE(wav.ok);
    EXPECT_GT(wav.frames(), 0);
}

TEST_F(AudioRecorderTest, NoMicrophoneFailsClearlyAndLeavesNoRecording)
{
    // A first recording leaves a file, so the later check shows a failed start removes it.
    recorder->startRecording();
    QTest::qWait(300);
    recorder->stopRecording();
    ASSERT_TRUE(QFile::exists(recordingPath()));

    // Unloads the only input, leaving the server without any microphone.
    SoundServer::unloadModules({SoundServer::moduleOfSource(SoundServer::testSource())});
    ASSERT_TRUE(QTest::qWaitFor([] { return QMediaDevices::audioInputs().isEmpty(); }, 10000));
    // With no input at all, the list still holds the default entry alone.
    EXPECT_EQ(recorder->listInputDevices(),
        (QList<InputDevice>{{QStringLiteral("default"), QStringLiteral("System Default")}}));
    EXPECT_EQ(AudioRecorder::microphoneStatus(), PermissionProbe::Denied);

    // startRecording must throw an AppError whose description mentions the missing microphone.
    try {
        recorder->startRecording();
        ADD_FAILURE() << "started without a microphone";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("No microphone")))
            << error.printed().toStdString();
    }
    EXPECT_FALSE(recorder->isRecording());
    // The failed start must remove the earlier file, so no old recording passes for this one.
    EXPECT_FALSE(QFile::exists(recordingPath())) << "the earlier recording must not pass for this one";
    // With nothing started, stop returns an empty path.
    EXPECT_EQ(recorder->stopRecording(), QString()) << "no path for a recording that never started";
    EXPECT_FALSE(QFile::exists(recordingPath()));
}

TEST_F(AudioRecorderTest, MicrophoneVanishingMidRecordingKeepsWhatWasCaptured)
{
    // The spy counts interruptions raised when capture is lost during a recording.
    QSignalSpy interrupted(recorder.get(), &AudioRecorder::recordingInterrupted);
    recorder->startRecording();
    // Playback runs in a separate process without waiting, so the microphone can be removed
    // mid-speech.
    QProcess player;
    player.start(
        QStringLiteral("paplay"), {QStringLiteral("--device=") + SoundServer::testSink(), speechPath()});
    // About 1.5 s of speech is captured before the source is unloaded.
    QTest::qWait(1500);
    SoundServer::unloadModules({SoundServer::moduleOfSource(SoundServer::testSource())});

    // Waits up to 15 s for exactly one interruption.
    ASSERT_TRUE(QTest::qWaitFor([&] { return interrupted.count() == 1; }, 15000));
    EXPECT_FALSE(recorder->isRecording());
    // An interruption reports an error through the app state and zeroes the level window.
    EXPECT_FALSE(app.state->error().isEmpty());
    EXPECT_EQ(app.state->audioLevels(), zeros());
    EXPECT_TRUE(noCaptureStreamLeft());

    // stopRecording after the interruption still returns a finished, readable file.
    const WavContents wav = WavContents::read(recorder->stopRecording());
    ASSERT_TRUE(wav.ok) << "a complete file with what was captured";
    EXPECT_GT(wav.seconds(), 1.0);
    EXPECT_TRUE(holdsSpeech(wav));
    // Lets paplay end before the QProcess is destroyed.
    player.waitForFinished(20000);
}

// Something else at the file's place (here a folder) makes the rename fail: the
// recording is lost, and no path is handed on for whatever sits there.
TEST_F(AudioRecorderTest, ARecordingThatCannotBePutInPlaceNamesNoFile)
{
    // A folder with the recording's name blocks the file from being put in place.
    ASSERT_TRUE(QDir(dir.path()).mkdir(AudioRecorder::recordingFileName));
    recorder->startRecording();
    QTest::qWait(300);
    EXPECT_EQ(recorder->stopRecording(), QString());
    // A second stop must also return empty, not a path to the folder.
    EXPECT_EQ(recorder->stopRecording(), QString());
    EXPECT_FALSE(QFile::exists(WavFileWriter::partialPath(recordingPath())));
    EXPECT_TRUE(QFileInfo(recordingPath()).isDir()) << "what was there is left alone";
}

TEST_F(AudioRecorderTest, UnwritableFolderFailsClearlyWithNothingRunning)
{
    // A plain file is used as the recorder's folder, so no file can be made inside it.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AudioRecorder blocked(dir.filePath(QStringLiteral("not-a-folder")));
    blocked.setAppState(app.state.get());

    try {
        blocked.startRecording();
        ADD_FAILURE() << "started without a place for the file";
    } catch (const AppError& error) {
        // The error must name the file that could not be created.
        EXPECT_TRUE(error.description().contains(blocked.tempFilePath())) << error.printed().toStdString();
    }
    EXPECT_FALSE(blocked.isRecording());
    EXPECT_FALSE(QFile::exists(blocked.tempFilePath()));
    // A failed start leaves neither a file nor an open capture stream.
    EXPECT_TRUE(noCaptureStreamLeft());
}

// Without a folder given, recordings go to a folder only this user can enter:
// the runtime directory, else one of ours in the temporary directory, never the
// shared temporary directory itself. A folder of that name that is open to
// others (or, for root, belongs to someone else) is refused rather than used.
TEST(AudioRecorderFolderTest, TheDefaultFolderIsPrivateToTheUser)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString runtime = scratch.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString temp = scratch.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    // The per-user folder expected in TMPDIR: quillvox- followed by the real uid.
    const QString ours = QDir(temp).filePath(QStringLiteral("quillvox-%1").arg(::getuid()));

    struct Case {
        const char* name;
        QString runtimeDir; // empty: XDG_RUNTIME_DIR unset
        mode_t preparedMode; // 0: the folder in the temporary directory does not exist yet
        bool preparedForSomeoneElse;
        bool usable;
    };
    // Only the first two cases expect a usable path; the others expect refusal.
    const QList<Case> cases = {
        {"runtime directory", runtime, 0, false, true},
        {"no runtime directory", {}, 0, false, true},
        {"folder left open to others", {}, 0777, false, false},
        {"folder of another user", {}, 0700, true, false},
    };
    // Both variables are saved first so the process environment is put back after the loop.
    const std::optional<QByteArray> savedRuntime = environmentValue("XDG_RUNTIME_DIR");
    const std::optional<QByteArray> savedTemp = environmentValue("TMPDIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.preparedForSomeoneElse && ::geteuid() != 0)
            continue; // only root can give a folder away
        // Each case starts without the per-user folder, or with one prepared fresh below.
        QDir(ours).removeRecursively();
        if (c.preparedMode != 0) {
            ASSERT_EQ(::mkdir(QFile::encodeName(ours).constData(), c.preparedMode), 0);
            // mkdir's mode is reduced by the umask, so chmod sets the exact mode, such as 0777.
            ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), c.preparedMode), 0);
            if (c.preparedForSomeoneElse) {
                // Hands the folder to a different uid and gid, so it belongs to someone else.
                ASSERT_EQ(::chown(QFile::encodeName(ours).constData(), 65534, 65534), 0);
            }
        }
        if (c.runtimeDir.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtimeDir));
        // TMPDIR points at the scratch folder in every case, keeping the real temporary directory
        // out.
        qputenv("TMPDIR", QFile::encodeName(temp));

        // A recorder built without a folder picks its own default.
        const QString path = AudioRecorder().tempFilePath();
        if (!c.usable) {
            // A refused folder yields an empty path, never one inside it.
            EXPECT_EQ(path, QString());
            continue;
        }
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(QFileInfo(path).fileName(), AudioRecorder::recordingFileName);
        const QString folder = QFileInfo(path).absolutePath();
        // The file must not sit in the shared temporary directory itself.
        EXPECT_NE(QDir::cleanPath(folder), QDir::cleanPath(temp));
        struct stat info { };
        // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR check.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::getuid());
        // No permission bits for group or others: only the owner may enter.
        EXPECT_EQ(info.st_mode & 0077, 0U) << folder.toStdString();
    }
    restoreEnvironment("XDG_RUNTIME_DIR", savedRuntime);
    restoreEnvironment("TMPDIR", savedTemp);
}
