// quillvox-transcribe as users and scripts run it.

#include "AsrTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun transcribe(const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromLocal8Bit(qgetenv("QUILLVOX_TRANSCRIBE")), arguments);
    EXPECT_TRUE(process.waitForFinished(240000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError())};
}

QString generated(const char* name)
{
    return QString::fromStdString(asrtest::generated(name));
}
QString fixture(const char* name)
{
    return QString::fromStdString(asrtest::fixture(name));
}

} // namespace

TEST(TranscribeTool, TranscribesAWavFileWithAModelFile)
{
    const ToolRun run = transcribe({generated("ml-f16.bin"), fixture("jfk.wav"),
        QStringLiteral("--no-fallback"), QStringLiteral("--language"), QStringLiteral("en"),
        QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--print-tokens")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.trimmed().isEmpty());
    EXPECT_TRUE(run.err.contains(QStringLiteral("language: en")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("encoder: "))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("[0.00 -> "))) << run.err.toStdString(); // --print-tokens
}

TEST(TranscribeTool, FindsAnInstalledModelByIdentifier)
{
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/Quillvox/Models/openai_whisper-tiny");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(generated("ml-q8_0.bin"), folder + QStringLiteral("/ggml-tiny.bin")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    const ToolRun run
        = transcribe({QStringLiteral("tiny"), fixture("jfk.wav"), QStringLiteral("--no-fallback"),
                         QStringLiteral("--language"), QStringLiteral("en")},
            environment);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("q8_0"))) << run.err.toStdString();

    const ToolRun missing = transcribe({QStringLiteral("base"), fixture("jfk.wav")}, environment);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(folder.chopped(4) + QStringLiteral("base/ggml-base.bin")))
        << missing.err.toStdString();
}

TEST(TranscribeTool, BadInputGivesAClearErrorAndExitCodeOne)
{
    QTemporaryDir dir;
    const QString notAModel = dir.path() + QStringLiteral("/notes.bin");
    QFile file(notAModel);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are notes, not a model");
    file.close();
    const QString model = generated("ml-q4_0.bin");
    const QString wav = fixture("jfk.wav");
    struct Case {
        QStringList arguments;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{notAModel, wav}, "not a whisper.cpp ggml model file"},
        {{model, notAModel}, "cannot read audio file"},
        {{model, wav, QStringLiteral("--threads"), QStringLiteral("0")}, "--threads needs a number"},
        {{model, wav, QStringLiteral("--language"), QStringLiteral("xx")}, "unknown language code 'xx'"},
        {{model}, "expected a model and an audio file"},
    };
    for (const Case& c : cases) {
        const ToolRun run = transcribe(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.expected;
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("quillvox-transcribe: ")));
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.expected))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}
