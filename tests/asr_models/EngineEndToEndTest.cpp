// TranscriptionEngine with the real recognizer, loaders and audio path.
#include "DownloadTestSupport.h"
#include "TestHubServer.h"
#include "asr/engines/TranscriptionEngine.h"
#include "asr/models/ModelStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An empty value makes SetUp fail with a clear message.
QString randomModelPath()
{
    return qEnvironmentVariable("QUILLVOX_RANDOM_WHISPER_MODEL");
}

// When the variable is unset, the path contains the variable's name, so the failure shows what to
// set.
QString fixture(const QString& name)
{
    const QString folder
        = qEnvironmentVariable("QUILLVOX_FIXTURES", QStringLiteral("QUILLVOX_FIXTURES-is-not-set"));
    return folder + QLatin1Char('/') + name;
}

class EngineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = readAll(randomModelPath());
        ASSERT_FALSE(model.isEmpty()) << "no generated model at " << randomModelPath().toStdString();
        TranscriptionEngine::Options options;
        options.storeFolder = store.path();
        // Points downloads at the local test hub. The endpoint is read each time the engine asks.
        options.hubLocation = [this] {
            return download::HubLocation{server.endpoint(), "ggerganov/whisper.cpp"};
        };
        // Discards the engine's console output.
        options.printLine = [](const QString&) {};
        engine = std::make_unique<TranscriptionEngine>(options);
    }

    // Starts an engine operation and runs the event loop for up to two minutes until its
    // completion callback fires. It returns the reported error, or none.
    std::optional<AppError> wait(const std::function<void(EngineCompletion)>& start)
    {
        bool called = false;
        std::optional<AppError> error;
        start([&](const std::optional<AppError>& result) {
            called = true;
            error = result;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return called; }, 120'000));
        return error;
    }

    // The engine is declared last, so it is destroyed before the server and the store folder it
    // uses.
    QTemporaryDir store;
    TestHubServer server;
    QByteArray model;
    std::unique_ptr<TranscriptionEngine> engine;
};

TEST_F(EngineEndToEndTest, DownloadsLoadsAndTranscribesJfkWithAGeneratedModel)
{
    // The generated model is served under the repository name given by hubLocation.
    server.addFile("ggerganov/whisper.cpp", "ggml-tiny.bin", {model, {}, {}});
    const std::optional<AppError> error
        = wait([&](EngineCompletion done) { engine->downloadAndLoad("tiny", {}, std::move(done)); });
    ASSERT_FALSE(error.has_value()) << error->description().toStdString();
    ASSERT_TRUE(engine->isLoaded());

    // Random weights say nothing sensible; the text only has to come back cleaned.
    const QString text = engine->transcribe(fixture("jfk.wav"), std::nullopt);
    // Random weights give arbitrary words, so only the cleanup is checked: no outer whitespace and
    // no double spaces.
    EXPECT_EQ(text, text.trimmed());
    EXPECT_FALSE(text.contains(QStringLiteral("  ")));
}

TEST_F(EngineEndToEndTest, DamagedModelsAndNonAudioFailClearlyAndKeepTheWorkingModel)
{
    // The good model is copied straight into the store, so loading needs no download.
    const QString good = ModelStore::modelFilePath(store.path(), "tiny");
    QDir().mkpath(QFileInfo(good).absolutePath());
    ASSERT_TRUE(QFile::copy(randomModelPath(), good));
    ASSERT_FALSE(
        wait([&](EngineCompletion done) { engine->loadModel("tiny", std::move(done)); }).has_value());

    const QString truncated = ModelStore::modelFilePath(store.path(), "truncated");
    QDir().mkpath(QFileInfo(truncated).absolutePath());
    QFile file(truncated);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Half the bytes, so the loader meets the end of the file part way through.
    file.write(model.left(model.size() / 2));
    file.close();
    const std::optional<AppError> error
        = wait([&](EngineCompletion done) { engine->loadModel("truncated", std::move(done)); });
    ASSERT_TRUE(error.has_value());
    // A damaged file must be reported with the word "damaged" in the description.
    EXPECT_TRUE(error->description().contains(QStringLiteral("damaged")))
        << error->description().toStdString();

    const QString notAudio = store.filePath("notes.wav");
    QFile text(notAudio);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are not samples");
    text.close();
    // Text bytes under a .wav name must fail as AudioConversion, with a description.
    try {
        engine->transcribe(notAudio, std::nullopt);
        ADD_FAILURE() << "no error for a file that is not audio";
    } catch (const AppError& failure) {
        EXPECT_EQ(failure.code(), AppError::AudioConversion);
        EXPECT_FALSE(failure.description().isEmpty());
    }
    // After the failed load and the failed audio, the first model still transcribes.
    EXPECT_NO_THROW(engine->transcribe(fixture("jfk.wav"), QStringLiteral("en")));
}

} // namespace
