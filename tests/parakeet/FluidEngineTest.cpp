// FluidTranscriptionEngine: progress smoothing, the error table, and whole loads
// of a generated Parakeet model from a hub on loopback.
#include "ParakeetTestSupport.h"
#include "TestHubServer.h"
#include "asr/core/AudioInput.h"
#include "asr/core/ComputePrecision.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/engines/ProgressAnimator.h"
#include "asr/parakeet/ParakeetModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using parakeet::testing::generatedPath;

// The table's expectations follow from step times ticks. 0.5 at 0.025 takes 20 ticks and 0.01 at
// 0.005 takes 2, while a move below the current value finishes in a single tick.
TEST(ProgressAnimator, StepsTowardsEachTarget)
{
    struct Case {
        const char* name;
        double start;
        double target;
        double step;
        int ticksToTarget;
    };
    for (const Case& c :
        {Case{"from 0 to 0.5", 0.0, 0.5, 0.025, 20}, Case{"tiny distance", 0.99, 1.0, 0.005, 2},
            Case{"below the current value", 0.8, 0.3, 0.005, 1}}) {
        QList<double> seen;
        ProgressAnimator animator([&seen](double v) { seen << v; });
        // Runs a first animation to the start value so that each case begins there. Clearing seen
        // keeps only the values of the move under test.
        animator.animateTo(c.start);
        while (animator.isAnimating())
            animator.tick();
        seen.clear();

        animator.animateTo(c.target);
        EXPECT_DOUBLE_EQ(animator.step(), c.step) << c.name;
        int ticks = 0;
        // The cap of 100 ticks turns an animation that never stops into a failed count instead of
        // a hang.
        while (animator.isAnimating() && ticks < 100) {
            animator.tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticksToTarget) << c.name;
        EXPECT_DOUBLE_EQ(seen.last(), c.target) << c.name;
        // No value reported on the way may pass the larger of start and target. The 1e-12 allows
        // for rounding in the repeated additions.
        for (double v : seen)
            EXPECT_LE(v, std::max(c.start, c.target) + 1e-12) << c.name;
    }
}

TEST(ProgressAnimator, FixedPointStopsTheAnimationWithoutMovingTheValue)
{
    QList<double> seen;
    ProgressAnimator animator([&seen](double v) { seen << v; });
    animator.animateTo(0.5);
    animator.tick();
    animator.reportFixed(0.95);
    EXPECT_FALSE(animator.isAnimating());
    // One tick from 0 toward 0.5 reports 0.025 (0.5 over 20 ticks). reportFixed then reports 0.95
    // directly and stops the animation, while current() keeps 0.025.
    EXPECT_EQ(seen, (QList<double>{0.025, 0.95}));
    EXPECT_DOUBLE_EQ(animator.current(), 0.025);
}

TEST(ProgressAnimator, TicksEveryThirtyMilliseconds)
{
    QList<double> seen;
    ProgressAnimator animator([&seen](double v) { seen << v; });
    animator.animateTo(0.1);
    // Nothing calls tick() here, so the animation can only finish through the animator's own
    // timer, which runs while qWaitFor processes events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !animator.isAnimating(); }, 5000));
    EXPECT_EQ(seen.size(), 20);
    EXPECT_DOUBLE_EQ(seen.last(), 0.1);
}

TEST(FluidTranscriptionEngine, CleansTranscriptions)
{
    // The cases expect parenthesized and bracketed runs to be removed, whitespace to be collapsed
    // and trimmed, and text made only of a parenthesized run to become empty.
    const QList<QPair<QString, QString>> cases = {{" Hello   (cough)  world ", "Hello world"},
        {"[MUSIC] so  it begins\n\n", "so it begins"}, {"plain", "plain"}, {"(all gone)", ""}};
    for (const auto& [raw, clean] : cases)
        EXPECT_EQ(FluidTranscriptionEngine::cleanTranscription(raw), clean) << raw.toStdString();
}

class FluidEngineLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The generated model is read anew for each test. Tests serve all of it or part of it.
        QFile nemo(QString::fromStdString(generatedPath("small.nemo")));
        ASSERT_TRUE(nemo.open(QIODevice::ReadOnly));
        nemoBytes = nemo.readAll();
    }

    std::unique_ptr<FluidTranscriptionEngine> makeEngine(
        std::function<asr::ComputePrecision()> computePrecision = {})
    {
        FluidTranscriptionEngine::Options options;
        options.computePrecision = std::move(computePrecision);
        options.parakeetFolder = folder.filePath("parakeet");
        // The hub location is a callback, so each engine downloads from this fixture's loopback
        // hub.
        options.hubLocation = [this] {
            return download::HubLocation{hub.endpoint(), FluidTranscriptionEngine::parakeetRepository};
        };
        // Collects every line the engine prints so tests can compare the exact sequence.
        options.printLine = [this](const QString& line) { lines << line; };
        return std::make_unique<FluidTranscriptionEngine>(options);
    }

    void serve(const QByteArray& content)
    {
        // Serving again under the same repository and name replaces the content, which later tests
        // use to swap archives.
        hub.addFile(FluidTranscriptionEngine::parakeetRepository,
            FluidTranscriptionEngine::parakeetArchiveName, {content, {}, {}});
    }

    // Runs a load to its completion; returns its error, if any.
    std::optional<AppError> load(
        FluidTranscriptionEngine& engine, ModelType model, QList<double>* progress = nullptr)
    {
        // Spins the event loop until the completion callback runs. An empty optional means the
        // load succeeded.
        bool finished = false;
        std::optional<AppError> failure;
        engine.loadModel(
            model,
            [progress](double v) {
                if (progress)
                    *progress << v;
            },
            [&](const std::optional<AppError>& error) {
                failure = error;
                finished = true;
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 120000));
        return failure;
    }

    QString cachePath() const
    {
        return folder.filePath("parakeet/") + FluidTranscriptionEngine::parakeetCacheName;
    }

    QTemporaryDir folder;
    TestHubServer hub;
    QByteArray nemoBytes;
    QStringList lines;
};

TEST_F(FluidEngineLoad, TranscribeBeforeAnyLoadFails)
{
    auto engine = makeEngine();
    EXPECT_FALSE(engine->isLoaded());
    try {
        engine->transcribe(QString::fromStdString(parakeet::testing::fixturePath("jfk.wav")), std::nullopt);
        ADD_FAILURE() << "transcribed without a model";
    } catch (const AppError& error) {
        // The description, domain "Quillvox" and code 1 are all checked exactly.
        EXPECT_EQ(error.description(), "No model loaded");
        EXPECT_EQ(error.domain(), "Quillvox");
        EXPECT_EQ(error.code(), 1);
    }
}

TEST_F(FluidEngineLoad, DownloadsConvertsLoadsAndTranscribes)
{
    serve(nemoBytes);
    auto engine = makeEngine();
    EXPECT_FALSE(engine->isDownloaded(ModelType::Parakeet));
    QList<double> progress;
    const auto failure = load(*engine, ModelType::Parakeet, &progress);
    ASSERT_FALSE(failure) << failure->description().toStdString();

    EXPECT_TRUE(engine->isLoaded());
    EXPECT_TRUE(engine->isDownloaded(ModelType::Parakeet));
    EXPECT_FALSE(engine->isDownloaded(ModelType::Qwen3));
    EXPECT_EQ(lines,
        (QStringList{"[FluidEngine] Downloading + loading Parakeet...",
            "[FluidEngine] Loading Parakeet into memory...", "[FluidEngine] Parakeet ready"}));
    // Progress must reach 0.95 and then reach 1.0 after it.
    ASSERT_GE(progress.indexOf(0.95), 0);
    EXPECT_GT(progress.indexOf(1.0, progress.indexOf(0.95)), progress.indexOf(0.95));
    // The archive is gone once converted: the cache is all the engine needs.
    EXPECT_EQ(QDir(folder.filePath("parakeet")).entryList(QDir::Files),
        QStringList{FluidTranscriptionEngine::parakeetCacheName});

    // The engine keeps the encoder in f16; its text is the recognizer's on the same cache
    // (parity of both precisions with the reference is checked on their own).
    const QString wav = QString::fromStdString(parakeet::testing::fixturePath("jfk.wav"));
    // The reference text is the recognizer run directly on the converted cache and cleaned the
    // same way, so both sides read the same weights.
    const QString expected = FluidTranscriptionEngine::cleanTranscription(
        QString::fromStdString(parakeet::ParakeetModel::load(cachePath().toStdString())
                                   ->transcribe(asr::loadAudio16kMono(wav.toStdString()))));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(engine->transcribe(wav, QStringLiteral("de")), expected);

    // A second engine finds the cache and needs no hub.
    hub.addFile(FluidTranscriptionEngine::parakeetRepository, FluidTranscriptionEngine::parakeetArchiveName,
        {QByteArray("gone"), {}, {}});
    auto second = makeEngine();
    ASSERT_FALSE(load(*second, ModelType::Parakeet));
    EXPECT_EQ(second->transcribe(wav, std::nullopt), expected);
}

TEST_F(FluidEngineLoad, OverlappingLoadsDownloadOnce)
{
    serve(nemoBytes);
    auto engine = makeEngine();
    int finished = 0;
    std::vector<std::optional<AppError>> failures;
    // Both loads start before either finishes. Both callbacks must succeed, and the hub records
    // one range header.
    for (int i = 0; i < 2; ++i)
        engine->loadModel(ModelType::Parakeet, {}, [&](const std::optional<AppError>& error) {
            failures.push_back(error);
            ++finished;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, 120000));
    for (const auto& failure : failures)
        EXPECT_FALSE(failure) << failure->description().toStdString();
    EXPECT_EQ(hub.rangeHeaders().size(), 1);
    EXPECT_TRUE(engine->isLoaded());
}

TEST_F(FluidEngineLoad, FailedLoadsLeaveTheEngineAsItWas)
{
    // Half an archive must fail as damaged and leave the engine neither loaded nor downloaded,
    // with no file left behind.
    serve(nemoBytes.left(nemoBytes.size() / 2));
    auto engine = makeEngine();
    const auto damaged = load(*engine, ModelType::Parakeet);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->description().contains("model file is damaged"))
        << damaged->description().toStdString();
    EXPECT_FALSE(engine->isLoaded());
    EXPECT_FALSE(engine->isDownloaded(ModelType::Parakeet));

    // The unusable archive is not kept: the next load downloads it again.
    EXPECT_EQ(QDir(folder.filePath("parakeet")).entryList(QDir::Files), QStringList());
    serve(nemoBytes);
    ASSERT_FALSE(load(*engine, ModelType::Parakeet));
    const QString wav = QString::fromStdString(parakeet::testing::fixturePath("jfk.wav"));
    const QString before = engine->transcribe(wav, std::nullopt);

    // The hub has no Qwen3-ASR release: that load fails and Parakeet stays in use.
    lines.clear();
    // The failed Qwen3 load prints only its starting line and reports the missing config.json. The
    // loaded Parakeet keeps giving the same text.
    const auto qwen = load(*engine, ModelType::Qwen3);
    ASSERT_TRUE(qwen);
    EXPECT_TRUE(qwen->description().contains("config.json")) << qwen->description().toStdString();
    EXPECT_EQ(lines, QStringList{"[FluidEngine] Downloading + loading Qwen3-ASR..."});
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_EQ(engine->transcribe(wav, std::nullopt), before);
}

// The setting is read when a load starts and applied to the kernels, whatever the load's outcome.
TEST_F(FluidEngineLoad, ALoadAppliesTheComputePrecisionSetting)
{
    asr::ComputePrecision setting = asr::ComputePrecision::Fast;
    auto engine = makeEngine([&setting] { return setting; });
    for (asr::ComputePrecision wanted : {asr::ComputePrecision::Fast, asr::ComputePrecision::Exact}) {
        setting = wanted;
        // Each Qwen3 load is expected to fail, because the hub has no release for it. The global
        // precision must still take the wanted value.
        ASSERT_TRUE(load(*engine, ModelType::Qwen3));
        EXPECT_EQ(asr::computePrecision(), wanted);
    }
    // Resets the process-wide setting so later tests do not inherit Exact.
    asr::setComputePrecision(asr::ComputePrecision::Automatic);
}

} // namespace
