// Qwen3-ASR through FluidTranscriptionEngine: the release downloaded from a hub on
// loopback, loaded, and recordings transcribed with and without a language.
#include "Qwen3TestSupport.h"
#include "TestHubServer.h"
#include "asr/core/AudioInput.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/qwen3/Qwen3Recognizer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixture: a loopback hub that serves the generated small release under the engine's Qwen3
// repository, a temporary folder holding both model folders, and the lines the engine prints.
class Qwen3EngineLoad : public ::testing::Test {
protected:
    // Serves every release file. A non-empty `weights` replaces only model.safetensors, so a test
    // can serve damaged weights while the other files stay intact.
    void serveRelease(const QByteArray& weights = {})
    {
        for (const char* name : qwen3::kReleaseFiles) {
            QFile file(QString::fromStdString(qwen3::testing::generatedPath(std::string("small/") + name)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
            const QByteArray content
                = QLatin1String(name) == QLatin1String("model.safetensors") && !weights.isEmpty()
                ? weights
                : file.readAll();
            hub.addFile(
                FluidTranscriptionEngine::qwen3Repository, QString::fromLatin1(name), {content, {}, {}});
        }
    }

    std::unique_ptr<FluidTranscriptionEngine> makeEngine()
    {
        FluidTranscriptionEngine::Options options;
        options.parakeetFolder = folder.filePath("parakeet");
        options.qwen3Folder = folder.filePath("qwen3");
        options.hubLocation = [this] {
            return download::HubLocation{hub.endpoint(), FluidTranscriptionEngine::parakeetRepository};
        };
        options.printLine = [this](const QString& line) { lines << line; };
        return std::make_unique<FluidTranscriptionEngine>(options);
    }

    // Runs loadModel and waits up to 120 s for its completion callback. It returns that callback's
    // error, or nullopt on success, and records progress values when a list is given.
    std::optional<AppError> load(FluidTranscriptionEngine& engine, QList<double>* progress = nullptr)
    {
        bool finished = false;
        std::optional<AppError> failure;
        engine.loadModel(
            ModelType::Qwen3,
            [progress](double v) {
                if (progress)
                    *progress << v;
            },
            [&](const std::optional<AppError>& error) {
                failure = error;
                finished = true;
            });
        // If the wait times out, the failed EXPECT is recorded and nullopt is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));
        return failure;
    }

    QTemporaryDir folder;
    TestHubServer hub;
    QStringList lines;
};

TEST_F(Qwen3EngineLoad, DownloadsLoadsAndTranscribes)
{
    serveRelease();
    auto engine = makeEngine();
    EXPECT_FALSE(engine->isDownloaded(ModelType::Qwen3));
    QList<double> progress;
    const auto failure = load(*engine, &progress);
    ASSERT_FALSE(failure) << failure->description().toStdString();
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_TRUE(engine->isDownloaded(ModelType::Qwen3));
    EXPECT_FALSE(engine->isDownloaded(ModelType::Parakeet));
    EXPECT_EQ(lines,
        (QStringList{"[FluidEngine] Downloading + loading Qwen3-ASR...",
            "[FluidEngine] Loading Qwen3-ASR into memory...", "[FluidEngine] Qwen3-ASR ready"}));
    // Progress must reach 0.9 and later 1.0; the second indexOf searches only after the 0.9 entry.
    ASSERT_GE(progress.indexOf(0.9), 0);
    EXPECT_GT(progress.indexOf(1.0, progress.indexOf(0.9)), progress.indexOf(0.9));
    for (const char* name : qwen3::kReleaseFiles)
        EXPECT_TRUE(QFile::exists(folder.filePath("qwen3/") + name)) << name;

    // The engine's text is the recognizer's, cleaned; the language code reaches the prompt.
    const std::string wav = qwen3::testing::fixturePath("jfk.wav");
    // The recognizer is loaded straight from the downloaded folder, so the expected text comes
    // from the same files the engine uses.
    const auto recognizer = qwen3::Qwen3Recognizer::load(folder.filePath("qwen3").toStdString());
    const std::vector<float> samples = asr::loadAudio16kMono(wav);
    // One run with no language and one with "de"; the engine's result must equal the cleaned
    // recognizer output in both.
    for (const std::optional<QString>& language : {std::optional<QString>(), std::optional<QString>("de")}) {
        const std::optional<std::string> code
            = language ? std::optional(language->toStdString()) : std::nullopt;
        const QString expected = FluidTranscriptionEngine::cleanTranscription(
            QString::fromStdString(recognizer->transcribe(samples, code)));
        EXPECT_EQ(engine->transcribe(QString::fromStdString(wav), language), expected);
    }
}

TEST_F(Qwen3EngineLoad, DamagedWeightsFailAndAreFetchedAgain)
{
    QFile weights(QString::fromStdString(qwen3::testing::generatedPath("small/model.safetensors")));
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    const QByteArray whole = weights.readAll();
    // The weights are served missing their last 4096 bytes.
    serveRelease(whole.left(whole.size() - 4096));
    auto engine = makeEngine();
    const auto damaged = load(*engine);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->description().contains("model file is damaged"))
        << damaged->description().toStdString();
    EXPECT_FALSE(engine->isLoaded());
    // The damaged download is not counted as downloaded, so the next load fetches it again.
    EXPECT_FALSE(engine->isDownloaded(ModelType::Qwen3));
    // Without a loaded model, transcribe throws an AppError instead of returning text.
    try {
        engine->transcribe(QString::fromStdString(qwen3::testing::fixturePath("jfk.wav")), std::nullopt);
        ADD_FAILURE() << "transcribed without a model";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "No model loaded");
    }

    // The intact release is served again, and the second load must succeed on the same engine.
    serveRelease();
    ASSERT_FALSE(load(*engine));
    EXPECT_TRUE(engine->isLoaded());
}

} // namespace
