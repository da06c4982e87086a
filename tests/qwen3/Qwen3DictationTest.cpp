// A whole dictation with the model "qwen3": the controller records (a fake recorder
// hands over a real WAV file), the real FluidTranscriptionEngine with a generated
// Qwen3-ASR release transcribes it, and the text is delivered. Also the
// transcription tool with the release folder and with the identifier.
#include "Qwen3TestSupport.h"
#include "asr/core/AudioInput.h"
#include "asr/qwen3/Qwen3Recognizer.h"
#include "support/FluidDictation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The generated release copied into `folder`, as a finished download leaves it.
void installRelease(const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : qwen3::kReleaseFiles)
        ASSERT_TRUE(
            QFile::copy(QString::fromStdString(qwen3::testing::generatedPath(std::string("small/") + name)),
                folder + QLatin1Char('/') + QLatin1String(name)))
            << name;
}

QString expectedText(const std::optional<std::string>& language)
{
    const auto recognizer = qwen3::Qwen3Recognizer::load(qwen3::testing::generatedPath("small"));
    return FluidTranscriptionEngine::cleanTranscription(QString::fromStdString(
        recognizer->transcribe(asr::loadAudio16kMono(qwen3::testing::fixturePath("jfk.wav")), language)));
}

TEST(Qwen3Dictation, RunsThroughTheQwen3Engine)
{
    QTemporaryDir dir;
    const QString qwen3Folder = dir.filePath("qwen3");
    installRelease(qwen3Folder);

    FluidTranscriptionEngine::Options options;
    options.qwen3Folder = qwen3Folder;
    options.parakeetFolder = qwen3Folder + QStringLiteral("-parakeet");
    QStringList pasted;
    fluid_dictation::dictate(dir.filePath("settings.ini"), options, ModelType::Qwen3, QStringLiteral("qwen3"),
        QString::fromStdString(qwen3::testing::fixturePath("jfk.wav")), 120000, pasted);
    if (HasFatalFailure())
        return;

    const QString expected = expectedText(std::nullopt);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_FALSE(pasted.isEmpty());
    EXPECT_EQ(pasted.last(), expected);
}

TEST(Qwen3TranscribeTool, TranscribesWithTheFolderOrTheIdentifier)
{
    const QString tool = qEnvironmentVariable("QUILLVOX_TRANSCRIBE");
    if (tool.isEmpty())
        GTEST_SKIP() << "quillvox-transcribe is not part of this build";
    const QString wav = QString::fromStdString(qwen3::testing::fixturePath("jfk.wav"));
    const QString expected = expectedText("de");

    QTemporaryDir dir;
    installRelease(dir.filePath("cache/Quillvox/qwen3-asr-0.6b"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    for (const QString& model :
        {QString::fromStdString(qwen3::testing::generatedPath("small")), QStringLiteral("qwen3")}) {
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(tool, {model, wav, "--language", "de"});
        ASSERT_TRUE(run.waitForFinished(120000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        EXPECT_EQ(
            FluidTranscriptionEngine::cleanTranscription(QString::fromUtf8(run.readAllStandardOutput())),
            expected)
            << model.toStdString();
    }

    // Without an installed release the tool says where it looked.
    QProcess missing;
    env.insert("XDG_CACHE_HOME", dir.filePath("empty-cache"));
    missing.setProcessEnvironment(env);
    missing.start(tool, {"qwen3", wav});
    ASSERT_TRUE(missing.waitForFinished(60000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().contains("empty-cache/Quillvox/qwen3-asr-0.6b"));
}

} // namespace
