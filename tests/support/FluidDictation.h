#pragma once
// One whole dictation through the real FluidTranscriptionEngine: a fake recorder hands
// over a real WAV file, the controller runs, and the delivered texts are returned.
// Shared by the Parakeet and Qwen3-ASR dictation tests.
#include "app/DictationController.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "core/AppState.h"
#include "core/SettingsStore.h"
#include "support/FakeCollaborators.h"
#include "support/FakeParts.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace fluid_dictation {

class FileRecorder : public FakeRecorder {
public:
    explicit FileRecorder(QString path)
        : m_recording(std::move(path))
    {
    }
    QString stopRecording() override
    {
        FakeRecorder::stopRecording();
        return m_recording;
    }

private:
    QString m_recording;
};

// Loads `type` with `options` (hub unreachable), selects `modelId`, dictates the
// recording once and puts the delivered texts in `pasted`.
inline void dictate(const QString& settingsPath, FluidTranscriptionEngine::Options options, ModelType type,
    const QString& modelId, const QString& recording, int timeoutMs, QStringList& pasted)
{
    SettingsStore settings(settingsPath);
    FakePermissions permissions;
    AppStateParts parts;
    parts.recorder = std::make_unique<FileRecorder>(recording);
    auto whisper = std::make_unique<FakeWhisperEngine>();
    whisper->text = QStringLiteral("from whisper");
    parts.engine = std::move(whisper);
    options.hubLocation = [] { return download::HubLocation{"http://127.0.0.1:9", "none/none"}; };
    parts.makeFluidEngine = [options] { return std::make_unique<FluidTranscriptionEngine>(options); };
    parts.permissions = &permissions;
    AppState state(settings, std::move(parts));
    state.setIsModelLoaded(true);
    state.setSelectedModel(modelId);

    bool loaded = false;
    state.fluidEngine().loadModel(type, {}, [&](const std::optional<AppError>& error) {
        EXPECT_FALSE(error) << error->description().toStdString();
        loaded = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000));
    ASSERT_TRUE(state.fluidEngine().isLoaded());

    FakeCollaborators fakes;
    DictationController controller(state, settings, fakes.wiring());
    QSignalSpy finished(&controller, &DictationController::dictationFinished);
    controller.toggleRecording();
    controller.toggleRecording();
    ASSERT_TRUE(finished.wait(timeoutMs));
    pasted = fakes.paste.pasted;
}

} // namespace fluid_dictation
