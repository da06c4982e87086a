// A whole dictation with the model "parakeet": the controller records (a fake
// recorder hands over a real WAV file), the real FluidTranscriptionEngine with a
// generated model transcribes it, and the text is delivered.
#include "ParakeetTestSupport.h"
#include "app/DictationController.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/parakeet/ParakeetModel.h"
#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "support/FakeCollaborators.h"
#include "support/FakeParts.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class SpeechRecorder : public FakeRecorder {
public:
    QString stopRecording() override
    {
        FakeRecorder::stopRecording();
        return QString::fromStdString(parakeet::testing::fixturePath("jfk.wav"));
    }
};

TEST(ParakeetDictation, RunsThroughTheParakeetEngine)
{
    QTemporaryDir dir;
    const QString parakeetFolder = dir.filePath("parakeet");
    ASSERT_TRUE(QDir().mkpath(parakeetFolder));
    // f32 weights, so the text is exactly the reference's.
    parakeet::convertNemoToCache(parakeet::testing::generatedPath("small.nemo"),
        (parakeetFolder + '/' + FluidTranscriptionEngine::parakeetCacheName).toStdString(), {},
        parakeet::WeightPrecision::Float);

    SettingsStore settings(dir.filePath("settings.ini"));
    FakePermissions permissions;
    AppStateParts parts;
    parts.recorder = std::make_unique<SpeechRecorder>();
    auto whisper = std::make_unique<FakeWhisperEngine>();
    whisper->text = QStringLiteral("from whisper");
    parts.engine = std::move(whisper);
    parts.makeFluidEngine = [parakeetFolder] {
        FluidTranscriptionEngine::Options options;
        options.parakeetFolder = parakeetFolder;
        options.hubLocation = [] { return download::HubLocation{"http://127.0.0.1:9", "none/none"}; };
        return std::make_unique<FluidTranscriptionEngine>(options);
    };
    parts.permissions = &permissions;
    AppState state(settings, std::move(parts));
    state.setIsModelLoaded(true);
    state.setSelectedModel(QStringLiteral("parakeet"));

    bool loaded = false;
    state.fluidEngine().loadModel(ModelType::Parakeet, {}, [&](const std::optional<AppError>& error) {
        EXPECT_FALSE(error) << error->description().toStdString();
        loaded = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000));
    ASSERT_TRUE(state.fluidEngine().isLoaded());

    FakeCollaborators fakes;
    const FakeTextDelivery& paste = fakes.paste;
    DictationController controller(state, settings, fakes.wiring());

    QSignalSpy finished(&controller, &DictationController::dictationFinished);
    controller.toggleRecording();
    controller.toggleRecording();
    ASSERT_TRUE(finished.wait(60000));

    const QString expected = FluidTranscriptionEngine::cleanTranscription(QString::fromStdString(
        parakeet::testing::readText(parakeet::testing::generatedPath("reference/text.txt"))));
    ASSERT_FALSE(paste.pasted.isEmpty());
    EXPECT_EQ(paste.pasted.last(), expected);
}

} // namespace
