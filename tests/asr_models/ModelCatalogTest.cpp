/*
 * Checks the model catalog's fixed lists and its routing: which identifiers go to the fluid engine
 * and which to Whisper, and when the fluid engine is asked whether a model is installed. It also
 * checks that every Whisper entry is a usable, unique store identifier with a known download size.
 * A recording fake stands in for the fluid engine so the test can see exactly which models were
 * queried.
 */
#include "asr/models/ModelCatalog.h"

#include "QtPrinting.h"
#include "asr/models/ModelStore.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// Records each isDownloaded query in order and answers with answer. The other overrides do
// nothing.
class RecordingFluidEngine : public FluidEngine {
public:
    mutable QList<ModelType> asked;
    bool answer = true;
    bool isLoaded() const override { return false; }
    QString transcribe(const QString&, const std::optional<QString>&) override { return {}; }
    bool isDownloaded(ModelType model) const override
    {
        asked.append(model);
        return answer;
    }
    void loadModel(ModelType, EngineProgress, EngineCompletion) override { }
};

TEST(ModelCatalogTest, OffersParakeetThenQwen3WithTheirTexts)
{
    const QList<WhisperModelInfo> expected = {
        {"parakeet", "Parakeet", "~2.5 GB", QString::fromUtf8("English \u00B7 fastest \u00B7 recommended")},
        {"qwen3", "Qwen3-ASR", "~1.9 GB",
            QString::fromUtf8("52 languages \u00B7 Korean, Japanese, Chinese, Arabic")},
    };
    EXPECT_EQ(ModelCatalog::fluidModels(), expected);

    const QList<WhisperModelInfo> onboarding = ModelCatalog::onboardingModels();
    ASSERT_EQ(onboarding.size(), 2);
    // Onboarding keeps both models but gives Parakeet its own description, while Qwen3's entry is
    // identical to the one in fluidModels.
    EXPECT_EQ(onboarding[0].desc, QString::fromUtf8("English \u00B7 recommended for English-only"));
    EXPECT_EQ(onboarding[1], expected[1]);
}

TEST(ModelCatalogTest, RoutesOnlyTheTwoExactIdentifiersToTheFluidEngine)
{
    using ModelCatalog::Engine;
    struct Case {
        QString id;
        Engine engine;
        ModelType fluidModel;
    };
    // Only the exact lowercase strings route to the fluid engine. A capital letter, a trailing
    // space, the empty string or any other id routes to Whisper with the identifier passed on
    // unchanged.
    const QList<Case> cases = {
        {"parakeet", Engine::Fluid, ModelType::Parakeet},
        {"qwen3", Engine::Fluid, ModelType::Qwen3},
        {"Parakeet", Engine::Whisper, {}},
        {"qwen3 ", Engine::Whisper, {}},
        {"", Engine::Whisper, {}},
        {"base.en", Engine::Whisper, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const ModelCatalog::Route route = ModelCatalog::route(c.id);
        EXPECT_EQ(route.engine, c.engine);
        if (c.engine == Engine::Fluid)
            EXPECT_EQ(route.fluidModel, c.fluidModel);
        else
            EXPECT_EQ(route.whisperName, c.id);
    }
}

TEST(ModelCatalogTest, FluidInstalledStateAsksTheEngineOnlyWhereItRuns)
{
    RecordingFluidEngine engine;
    // With the last argument false, the answer is false and the engine is never consulted.
    EXPECT_FALSE(ModelCatalog::isFluidModelDownloaded("parakeet", engine, false));
    EXPECT_FALSE(ModelCatalog::isFluidModelDownloaded("qwen3", engine, false));
    EXPECT_TRUE(engine.asked.isEmpty());

    EXPECT_TRUE(ModelCatalog::isFluidModelDownloaded("qwen3", engine, true));
    EXPECT_TRUE(ModelCatalog::isFluidModelDownloaded("parakeet", engine, true));
    EXPECT_TRUE(ModelCatalog::isFluidModelDownloaded("anything", engine, true));
    // An unknown identifier is asked about as Parakeet, and the result is whatever the engine
    // answers.
    EXPECT_EQ(engine.asked, (QList<ModelType>{ModelType::Qwen3, ModelType::Parakeet, ModelType::Parakeet}));
    engine.answer = false;
    EXPECT_FALSE(ModelCatalog::isFluidModelDownloaded("qwen3", engine, true));
}

TEST(ModelCatalogTest, WhisperVariantsAreUsableIdentifiersWithTheirDownloadSizes)
{
    QSet<QString> ids;
    for (const WhisperModelInfo& model : ModelCatalog::whisperModels()) {
        SCOPED_TRACE(model.id.toStdString());
        EXPECT_TRUE(ModelStore::isValidIdentifier(model.id));
        EXPECT_EQ(ModelCatalog::route(model.id).engine, ModelCatalog::Engine::Whisper);
        EXPECT_FALSE(ids.contains(model.id));
        ids.insert(model.id);
    }
    EXPECT_TRUE(ids.contains("base.en"));
    // A Whisper id returns its catalog download size, and a fluid id has none.
    EXPECT_EQ(ModelCatalog::whisperDownloadBytes("base"), 147'951'465);
    EXPECT_EQ(ModelCatalog::whisperDownloadBytes("parakeet"), std::nullopt);
}

} // namespace
