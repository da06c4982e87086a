/*
 * Drives the transcription engine with injected loaders: model files are small marker files read
 * by loadFakeModel, audio comes from loadFakeAudio according to the file name, downloads go to a
 * local test hub, and log lines are collected. The tests cover loading, downloading with progress,
 * cancelling or destroying the engine mid-download, keeping the previous model after failures,
 * error mapping, the compute-precision setting, serialized model calls and the text cleaning
 * applied to results. Completions record the thread they ran on and are awaited with
 * QTest::qWaitFor, which keeps this thread's events flowing while the engine works.
 */
#include "asr/engines/TranscriptionEngine.h"

#include "DownloadTestSupport.h"
#include "TestHubServer.h"
#include "asr/core/ComputePrecision.h"
#include "asr/core/Errors.h"
#include "asr/engines/PrecisionSetting.h"
#include "asr/models/ModelStore.h"
#include "asr/whisper/WhisperModel.h"
#include "core/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A recognizer that answers with fixed segments naming the file it came from.
class FakeModel : public whisper::WhisperModel {
public:
    explicit FakeModel(std::string name)
        : m_name(std::move(name))
    {
    }

    // Counts how many calls are inside at once and keeps the highest; the 20 ms sleep widens the
    // window in which a second call could overlap. The last options and sample count are stored
    // under the mutex. The two segments carry bracket and parenthesis tags, so the tests can see
    // the engine's cleaning turn them into "small says hello world.".
    whisper::TranscribeResult transcribe(
        std::span<const float> samples, const whisper::TranscribeOptions& options) const override
    {
        const int inside = ++m_inside;
        m_maxInside = std::max(m_maxInside.load(), inside);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            const std::lock_guard lock(m_mutex);
            m_lastOptions = options;
            m_sampleCount = samples.size();
        }
        --m_inside;
        whisper::TranscribeResult result;
        result.segments = {{0, 1, " " + m_name + " [MUSIC] says", {}}, {1, 2, " hello (laughs) world.", {}}};
        return result;
    }
    std::string description() const override { return m_name; }
    bool isMultilingual() const override { return true; }

    whisper::TranscribeOptions lastOptions() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lastOptions;
    }
    int maxConcurrentCalls() const { return m_maxInside; }

private:
    std::string m_name;
    mutable std::mutex m_mutex;
    mutable whisper::TranscribeOptions m_lastOptions;
    mutable size_t m_sampleCount = 0;
    mutable std::atomic<int> m_inside{0};
    mutable std::atomic<int> m_maxInside{0};
};

// Model files of these tests hold "fake-model:<name>"; anything else is damaged.
const QByteArray modelMagic = "fake-model:";

// Accepts only files that start with the marker, and names the model by the text after it up to
// the first NUL byte. So a downloaded "fake-model:base\0<pattern>" gives a model named base; any
// other file throws a model error.
std::unique_ptr<whisper::WhisperModel> loadFakeModel(const std::string& path)
{
    const QByteArray bytes = readAll(QFile::decodeName(path.c_str()));
    if (!bytes.startsWith(modelMagic))
        throw asr::ModelError("model file is damaged: bad magic");
    return std::make_unique<FakeModel>(bytes.mid(modelMagic.size()).split('\0').first().toStdString());
}

// Never reads the file: a path ending in noise.txt throws an audio error, empty.wav gives no
// samples, and any other path gives 16,000 samples.
std::vector<float> loadFakeAudio(const std::string& path)
{
    if (path.ends_with("noise.txt"))
        throw asr::AudioError("not an audio file");
    if (path.ends_with("empty.wav"))
        return {};
    return std::vector<float>(16'000, 0.1f);
}

// Records what a completion callback saw: whether it ran, whether it ran on the application's main
// thread, and the error if any.
struct Completion {
    bool called = false;
    bool onGuiThread = false;
    std::optional<AppError> error;
};

class TranscriptionEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.isValid());
        engine = std::make_unique<TranscriptionEngine>(testOptions(store.path()));
    }

    // Fake model and audio, the test hub, lines collected in `lines`, 3 threads.
    TranscriptionEngine::Options testOptions(const QString& storeFolder)
    {
        TranscriptionEngine::Options options;
        options.storeFolder = storeFolder;
        options.loadModel = loadFakeModel;
        options.loadAudio = loadFakeAudio;
        // The hub location is read through a lambda so each call sees this fixture's server port.
        options.hubLocation = [this] {
            return download::HubLocation{server.endpoint(), "ggerganov/whisper.cpp"};
        };
        // The engine may print from a worker thread, so lines are appended under linesMutex.
        options.printLine = [this](const QString& line) {
            const QMutexLocker lock(&linesMutex);
            lines << line;
        };
        options.threads = 3;
        return options;
    }

    void installModel(const QString& id, const QByteArray& content)
    {
        const QString path = ModelStore::modelFilePath(store.path(), id);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The callback holds a reference, so the Completion must outlive it; the tests keep it alive
    // until called is seen.
    static EngineCompletion recordInto(Completion& completion)
    {
        return [&completion](const std::optional<AppError>& error) {
            completion.called = true;
            completion.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            completion.error = error;
        };
    }

    // Waits up to 10 s. A timeout is recorded as a failure, and the unfinished Completion is still
    // returned.
    Completion load(const QString& id)
    {
        Completion completion;
        engine->loadModel(id, recordInto(completion));
        EXPECT_TRUE(QTest::qWaitFor([&] { return completion.called; }, 10'000));
        return completion;
    }

    QStringList takeLines()
    {
        const QMutexLocker lock(&linesMutex);
        // std::exchange hands back the lines and leaves the list empty for the next check.
        return std::exchange(lines, {});
    }

    // Members are destroyed in reverse order, so the engine goes before the server and the store
    // folder it may still be using.
    QTemporaryDir store;
    TestHubServer server;
    QMutex linesMutex;
    QStringList lines;
    std::unique_ptr<TranscriptionEngine> engine;
};

TEST_F(TranscriptionEngineTest, TranscribingBeforeAnyLoadFailsWithModelNotLoaded)
{
    EXPECT_FALSE(engine->isLoaded());
    try {
        engine->transcribe("/tmp/a.wav", std::nullopt);
        FAIL() << "no error";
    } catch (const AppError& error) {
        // Transcribing without a loaded model throws an application error with this text, this
        // domain and code 1.
        EXPECT_EQ(error.description(), "Model not loaded yet");
        EXPECT_EQ(error.domain(), "Quillvox");
        EXPECT_EQ(error.code(), 1);
    }
}

TEST_F(TranscriptionEngineTest, LoadsAnInstalledModelAndTranscribesCleanedText)
{
    installModel("small", modelMagic + "small");
    const Completion completion = load("small");
    EXPECT_FALSE(completion.error.has_value());
    EXPECT_TRUE(completion.onGuiThread);
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_EQ(takeLines(), QStringList{"[Engine] Model 'small' loaded"});

    // The fake's tagged segments come back joined and cleaned.
    EXPECT_EQ(engine->transcribe("/tmp/a.wav", std::nullopt), "small says hello world.");
}

// The setting is read when a load starts, and a load (failed or not) applies it to the kernels.
TEST_F(TranscriptionEngineTest, ALoadAppliesTheComputePrecisionSetting)
{
    installModel("small", modelMagic + "small");
    asr::ComputePrecision setting = asr::ComputePrecision::Fast;
    TranscriptionEngine::Options options = testOptions(store.path());
    // The engine reads the setting through this lambda, so changing setting between loads changes
    // what each load applies.
    options.computePrecision = [&setting] { return setting; };
    engine = std::make_unique<TranscriptionEngine>(options);
    for (asr::ComputePrecision wanted :
        {asr::ComputePrecision::Fast, asr::ComputePrecision::Exact, asr::ComputePrecision::Automatic}) {
        setting = wanted;
        ASSERT_FALSE(load("small").error.has_value());
        EXPECT_EQ(asr::computePrecision(), wanted);
    }
    setting = asr::ComputePrecision::Exact;
    // A load that fails because the model is not installed still applies Exact.
    ASSERT_TRUE(load("missing").error.has_value());
    EXPECT_EQ(asr::computePrecision(), asr::ComputePrecision::Exact);
    // The precision is process-wide, so it is put back to Automatic for later tests.
    asr::setComputePrecision(asr::ComputePrecision::Automatic);
}

TEST(PrecisionSettingTest, ReadsTheStoredNameAndTakesAutomaticForAnythingElse)
{
    QTemporaryDir folder;
    SettingsStore settings(folder.filePath("settings.ini"));
    EXPECT_EQ(computePrecisionSetting(settings), asr::ComputePrecision::Automatic) << "nothing stored";
    // Only the exact lowercase names are recognized. A capitalized name, an unknown name or an
    // empty string gives Automatic, and so does an integer below.
    const std::pair<QString, asr::ComputePrecision> cases[]
        = {{"fast", asr::ComputePrecision::Fast}, {"exact", asr::ComputePrecision::Exact},
            {"automatic", asr::ComputePrecision::Automatic}, {"Fast", asr::ComputePrecision::Automatic},
            {"int8", asr::ComputePrecision::Automatic}, {"", asr::ComputePrecision::Automatic}};
    for (const auto& [stored, expected] : cases) {
        settings.setString(SettingsStore::Keys::computePrecision, stored);
        EXPECT_EQ(computePrecisionSetting(settings), expected) << stored.toStdString();
    }
    settings.setInteger(SettingsStore::Keys::computePrecision, 2);
    EXPECT_EQ(computePrecisionSetting(settings), asr::ComputePrecision::Automatic) << "a number";
}

TEST_F(TranscriptionEngineTest, AFailedLoadKeepsThePreviousModel)
{
    installModel("small", modelMagic + "small");
    ASSERT_FALSE(load("small").error.has_value());
    installModel("broken", "garbage");
    takeLines();

    struct Case {
        QString id;
        QString errorContains;
    };
    // A damaged file, a model that is not installed and a name that leaves the store each fail
    // with their own reason. Through all of them the small model keeps answering and nothing is
    // logged.
    for (const Case& c : QList<Case>{{"broken", "model file is damaged: bad magic"},
             {"base", "not downloaded"}, {"../../etc", "not a valid model name"}}) {
        SCOPED_TRACE(c.id.toStdString());
        const Completion completion = load(c.id);
        ASSERT_TRUE(completion.error.has_value());
        EXPECT_TRUE(completion.error->description().contains(c.errorContains))
            << completion.error->description().toStdString();
        EXPECT_EQ(completion.error->domain(), "Quillvox");
        EXPECT_TRUE(completion.onGuiThread);
        EXPECT_EQ(engine->transcribe("/tmp/a.wav", std::nullopt), "small says hello world.");
    }
    EXPECT_TRUE(takeLines().isEmpty());
}

TEST_F(TranscriptionEngineTest, AStoreFolderThatCannotBeCreatedFailsBothOperationsWithTheReason)
{
    // A plain file where a folder is needed makes creating the store below it fail with the
    // system's "Not a directory" reason.
    QFile blocker(store.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store would lie below a plain file.
    engine = std::make_unique<TranscriptionEngine>(testOptions(store.filePath("file/Models")));

    Completion loaded = load("small");
    Completion downloaded;
    // Both the plain load and the download must report the folder failure through their completion
    // and log nothing.
    engine->downloadAndLoad("small", {}, recordInto(downloaded));
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloaded.called; }, 10'000));
    for (const Completion* completion : {&loaded, &downloaded}) {
        ASSERT_TRUE(completion->error.has_value());
        EXPECT_TRUE(completion->error->description().contains("Could not create the model folder"));
        EXPECT_TRUE(completion->error->description().contains("Not a directory"))
            << completion->error->description().toStdString();
    }
    EXPECT_TRUE(takeLines().isEmpty());
}

TEST_F(TranscriptionEngineTest, DownloadsVerifiesAndLoadsWithProgressOnTheGuiThread)
{
    // The marker, the name and a NUL let loadFakeModel name the model base. The 300,000 pattern
    // bytes make a transfer long enough for the progress checks.
    const QByteArray content = modelMagic + "base" + '\0' + patternBytes(300'000);
    server.addFile("ggerganov/whisper.cpp", "ggml-base.bin", {content, {}, {}});
    QList<double> progress;
    bool progressOnGuiThread = true;
    Completion completion;
    engine->downloadAndLoad(
        "base",
        [&](double value) {
            progress << value;
            progressOnGuiThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        recordInto(completion));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completion.called; }, 20'000));

    EXPECT_FALSE(completion.error.has_value()) << completion.error->description().toStdString();
    EXPECT_TRUE(completion.onGuiThread);
    EXPECT_TRUE(progressOnGuiThread);
    ASSERT_GE(progress.size(), 2);
    EXPECT_TRUE(isMonotone(progress));
    EXPECT_EQ(progress.last(), 1.0);
    const QString folder = ModelStore::modelFolder(store.path(), "base");
    // Three log lines in order: start, downloaded, loaded.
    EXPECT_EQ(takeLines(),
        (QStringList{"[Engine] Downloading model 'base' to " + store.path(),
            "[Engine] Downloaded to " + folder + ", loading...", "[Engine] Model 'base' loaded and ready"}));
    EXPECT_EQ(readAll(ModelStore::modelFilePath(store.path(), "base")), content);
    EXPECT_EQ(engine->transcribe("/tmp/a.wav", std::nullopt), "base says hello world.");
    ASSERT_EQ(engine->installedModels().size(), 1);
    // The downloaded model shows up as the only installed model, named without the folder prefix.
    EXPECT_EQ(engine->installedModels().first().name, "base");
}

TEST_F(TranscriptionEngineTest, AFailedDownloadKeepsThePreviousModelAndLeavesNoModelBehind)
{
    installModel("small", modelMagic + "small");
    ASSERT_FALSE(load("small").error.has_value());
    takeLines();
    const QByteArray content = modelMagic + "base" + '\0' + patternBytes(100'000);
    const QByteArray wrongHash(64, 'a');
    // 64 'a' characters form a well-formed hex digest that does not match this content, so the
    // download fails verification.
    server.addFile("ggerganov/whisper.cpp", "ggml-base.bin", {content, wrongHash, {}});

    Completion completion;
    engine->downloadAndLoad("base", {}, recordInto(completion));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completion.called; }, 20'000));

    ASSERT_TRUE(completion.error.has_value());
    EXPECT_TRUE(completion.error->description().contains("checksum"))
        << completion.error->description().toStdString();
    // The cause survives for the user's advice (network, disk, server, ...).
    EXPECT_EQ(completion.error->domain(), AppError::downloadDomain);
    EXPECT_EQ(completion.error->code(), AppError::DownloadIntegrity);
    EXPECT_EQ(takeLines(), QStringList{"[Engine] Downloading model 'base' to " + store.path()});
    // Only the earlier model's file remains: no part and no base folder.
    EXPECT_EQ(filesBelow(store.path()), QStringList{"openai_whisper-small/ggml-small.bin"});
    EXPECT_EQ(engine->transcribe("/tmp/a.wav", std::nullopt), "small says hello world.");
}

TEST_F(TranscriptionEngineTest, CancellingOrDestroyingTheEngineStopsARunningDownload)
{
    server.addFile("ggerganov/whisper.cpp", "ggml-base.bin", {modelMagic + patternBytes(200'000), {}, {}});
    // The server sends 50,000 bytes and then goes silent, so the download hangs until it is
    // cancelled or the engine is destroyed.
    server.stallAfterBytes = 50'000;
    const QString part = ModelStore::partialDownloadPath(store.path(), "base");

    Completion cancelled;
    engine->downloadAndLoad("base", {}, recordInto(cancelled));
    // Waiting until the part holds the 50,000 bytes makes sure the transfer is under way before it
    // is cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() == 50'000; }, 10'000));
    engine->cancelDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.called; }, 5'000));
    ASSERT_TRUE(cancelled.error.has_value());
    EXPECT_TRUE(cancelled.error->description().contains("cancelled"))
        << cancelled.error->description().toStdString();
    EXPECT_EQ(cancelled.error->code(), AppError::DownloadCancelled);
    // No model was loaded before, and the cancelled download loads none.
    EXPECT_FALSE(engine->isLoaded());

    bool completed = false;
    engine->downloadAndLoad("base", {}, [&](const std::optional<AppError>&) { completed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() == 50'000; }, 10'000));
    QElapsedTimer destroying;
    destroying.start();
    // Destroying the engine must stop the stalled transfer within 5 s rather than wait on the
    // silent server.
    engine.reset();
    EXPECT_LT(destroying.elapsed(), 5'000);
    // Any events the engine queued before it was destroyed are handled here. The completion must
    // still not run, and the part must be gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(completed); // nothing is delivered to a caller of a destroyed engine
    EXPECT_EQ(filesBelow(store.path()), QStringList{});
}

TEST_F(TranscriptionEngineTest, PassesTheDecodingSettingsAndMapsAudioErrors)
{
    installModel("small", modelMagic + "small");
    ASSERT_FALSE(load("small").error.has_value());

    // decodingOptions carries the language and thread count through and turns temperature fallback
    // on; with no language, the language stays unset.
    const whisper::TranscribeOptions options = TranscriptionEngine::decodingOptions(QStringLiteral("de"), 3);
    EXPECT_EQ(options.language, std::optional<std::string>("de"));
    EXPECT_EQ(options.threads, 3);
    EXPECT_TRUE(options.temperatureFallback);
    EXPECT_EQ(TranscriptionEngine::decodingOptions(std::nullopt, 0).language, std::nullopt);

    // Audio with no samples gives an empty text, not an error.
    EXPECT_EQ(engine->transcribe("/tmp/empty.wav", std::nullopt), "");
    try {
        engine->transcribe("/tmp/noise.txt", std::nullopt);
        FAIL() << "no error";
    } catch (const AppError& error) {
        // An audio error becomes an application error with code AudioConversion and the loader's
        // message as its description.
        EXPECT_EQ(error.code(), AppError::AudioConversion);
        EXPECT_EQ(error.description(), "not an audio file");
    }
}

TEST_F(TranscriptionEngineTest, ConcurrentTranscriptionsNeverRunTheModelTwiceAtOnce)
{
    TranscriptionEngine::Options options = testOptions(store.path());
    // A shared pointer lets each copy of the loader lambda hand back the model it created, so the
    // test can inspect that model after loading.
    auto model = std::make_shared<FakeModel*>(nullptr);
    options.loadModel = [model](const std::string& path) {
        auto loaded = loadFakeModel(path);
        *model = static_cast<FakeModel*>(loaded.get());
        return loaded;
    };
    // The two threads set in the options must reach the model as the threads value of its decoding
    // options.
    options.threads = 2;
    TranscriptionEngine concurrent(options);
    installModel("small", modelMagic + "small");
    Completion completion;
    concurrent.loadModel("small", recordInto(completion));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completion.called; }, 10'000));

    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    // Four callers run at once. Each must get the full text, and the fake must never see more than
    // one call inside transcribe.
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            if (concurrent.transcribe("/tmp/a.wav", QStringLiteral("en")) == "small says hello world.")
                ++answered;
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(answered, 4);
    ASSERT_NE(*model, nullptr);
    EXPECT_EQ((*model)->maxConcurrentCalls(), 1);
    EXPECT_EQ((*model)->lastOptions().language, std::optional<std::string>("en"));
    EXPECT_EQ((*model)->lastOptions().threads, 2);
}

TEST(CleanTranscriptionTest, RemovesTagsAndFoldsWhiteSpace)
{
    // Bracketed and parenthesized text is removed along with its brackets, and runs of white space
    // become one space, keeping one at each end. An unclosed '[' stays, and "[BLANK_AUDIO]" leaves
    // nothing. In "a [x (y] z) b" the '[' closes at the first ']', so "[x (y]" is removed and the
    // stray ')' is left.
    const QList<std::pair<QString, QString>> cases = {
        {"  Hello [MUSIC] world (laughs)  ", " Hello world "},
        {"[unclosed bracket text", "[unclosed bracket text"},
        {"a (b) (c) d", "a d"},
        {"[BLANK_AUDIO]", ""},
        {"one\n\n two\t\tthree", "one two three"},
        {"a [x (y] z) b", "a z) b"},
        {"keep single spaces", "keep single spaces"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(TranscriptionEngine::cleanTranscription(input), expected) << input.toStdString();
}

} // namespace
