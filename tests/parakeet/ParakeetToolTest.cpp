// quillvox-transcribe with Parakeet: a cache file, a .nemo archive converted once
// into the engine's cache, the catalog's "parakeet" fetched from a model hub on
// 127.0.0.1, and timed tokens in JSON.
#include "ParakeetTestSupport.h"
#include "TestHubServer.h"
#include "asr/engines/FluidTranscriptionEngine.h"
#include "asr/parakeet/ParakeetModel.h"
#include "support/ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Resolves a checked-in fixture by name through the shared test support, as a QString ready for
// the tool's argument list.
QString fixture(const char* name)
{
    return QString::fromStdString(parakeet::testing::fixturePath(name));
}
// Same for files the test build generates, such as small.nemo and the reference text.
QString generated(const char* name)
{
    return QString::fromStdString(parakeet::testing::generatedPath(name));
}
// Trimmed so a trailing newline in the file never decides a comparison; every use compares it with
// trimmed tool output or with JSON text.
QString referenceText()
{
    return QString::fromStdString(
        parakeet::testing::readText(parakeet::testing::generatedPath("reference/text.txt")))
        .trimmed();
}

// A ToolHome whose program is the path in QUILLVOX_TRANSCRIBE; engineFolder names the folder under
// the home's dir where the tests expect the engine's converted and downloaded Parakeet files.
class ParakeetToolHome : public ToolHome {
public:
    ParakeetToolHome()
        : ToolHome(qEnvironmentVariable("QUILLVOX_TRANSCRIBE"))
    {
    }
    QString engineFolder() const
    {
        return dir.filePath(QStringLiteral("cache/Quillvox/parakeet-tdt-0.6b-v3"));
    }
};

class ParakeetTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty variable means the tool was not built, so every test here is skipped rather
        // than failed.
        if (qEnvironmentVariable("QUILLVOX_TRANSCRIBE").isEmpty())
            GTEST_SKIP() << "quillvox-transcribe is not part of this build";
    }
};

TEST_F(ParakeetTool, CacheFileGivesTheReferenceTextWithTimedTokens)
{
    const ParakeetToolHome home;
    const QString cache = home.dir.filePath("model.qvpk");
    // The archive is converted ahead of time at float precision, so this run reads a ready cache
    // file and the tool's own conversion step is not involved.
    parakeet::convertNemoToCache(
        generated("small.nemo").toStdString(), cache.toStdString(), {}, parakeet::WeightPrecision::Float);
    const ToolRun text = home.run({cache, fixture("jfk.wav")});
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_EQ(text.out.trimmed(), referenceText());

    const ToolRun json
        = home.run({cache, fixture("jfk.wav"), QStringLiteral("--format"), QStringLiteral("json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(result[QStringLiteral("text")].toString(), referenceText());
    const QJsonArray segments = result[QStringLiteral("segments")].toArray();
    ASSERT_FALSE(segments.isEmpty()) << json.out.toStdString();
    // Token times follow the TDT frames (80 ms each): in order, inside the 11 s of audio.
    double previousStart = -1.0;
    QString joined;
    for (const auto& segment : segments)
        for (const auto& value : segment.toObject()[QStringLiteral("tokens")].toArray()) {
            const QJsonObject token = value.toObject();
            // The -1.0 fallback makes a missing or non-numeric field fail the range checks below
            // instead of passing as zero.
            const double start = token[QStringLiteral("start")].toDouble(-1.0);
            const double end = token[QStringLiteral("end")].toDouble(-1.0);
            EXPECT_GE(start, previousStart);
            EXPECT_GT(end, start);
            EXPECT_LE(end, 11.1);
            // Each start must be a whole number of frames: 0.24 s gives 3.0 and passes, while 0.25
            // s gives 3.125 and fails.
            EXPECT_NEAR(start / 0.08, std::round(start / 0.08), 1e-6);
            // The chosen token's softmax share: at least an even share of the 64 tokens and blank.
            const double probability = token[QStringLiteral("probability")].toDouble(-1.0);
            EXPECT_GE(probability, 1.0 / 65);
            EXPECT_LE(probability, 1.0);
            previousStart = start;
            joined += token[QStringLiteral("text")].toString();
        }
    // Token texts are joined with nothing in between, so the spaces of the reference must come
    // from the tokens themselves.
    EXPECT_EQ(joined.trimmed(), referenceText());
}

TEST_F(ParakeetTool, NemoArchivesAreConvertedOnceIntoTheEnginesCache)
{
    const ParakeetToolHome home;
    // The expected cache is the archive's base name with the .qvpk suffix, inside the engine
    // folder rather than beside the archive.
    const QString cache = home.engineFolder() + QStringLiteral("/small.qvpk");
    const ToolRun first = home.run({generated("small.nemo"), fixture("jfk.wav")});
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains(QStringLiteral("converting small.nemo into %1: 100%").arg(cache)))
        << first.err.toStdString();
    EXPECT_TRUE(QFileInfo(cache).isFile());
    EXPECT_FALSE(first.out.trimmed().isEmpty());

    // A second run with the same archive must reuse that cache: no conversion message and exactly
    // the same text.
    const ToolRun again = home.run({generated("small.nemo"), fixture("jfk.wav")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(again.err.contains(QStringLiteral("converting"))) << again.err.toStdString();
    EXPECT_EQ(again.out, first.out);

    // The archive real PyTorch wrote, gzip-compressed archives of older releases, and a damaged one.
    EXPECT_EQ(home.run({fixture("parakeet-torch-small.nemo"), fixture("jfk.wav")}).exitCode, 0);
    EXPECT_EQ(home.run({generated("small-gzip.nemo"), fixture("jfk.wav")}).exitCode, 0);
    // The damaged archive is the first half of small.nemo, written under the home dir.
    const QString damaged = home.dir.filePath("damaged.nemo");
    QFile source(generated("small.nemo"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QFile cut(damaged);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(source.read(source.size() / 2));
    cut.close();
    const ToolRun refused = home.run({damaged, fixture("jfk.wav")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("model file is damaged"))) << refused.err.toStdString();
    // After the refusal no file named damaged*, hidden ones included, may be left in the engine
    // folder, so a failed conversion leaves neither a cache nor a partial file behind.
    EXPECT_EQ(QDir(home.engineFolder()).entryList({QStringLiteral("damaged*")}, QDir::Files | QDir::Hidden),
        QStringList());
}

TEST_F(ParakeetTool, DownloadsParakeetFromTheHubByIdentifier)
{
    // The hub serves small.nemo under the repository and archive name the engine asks for, with
    // the two other fields left empty.
    TestHubServer hub;
    QFile archive(generated("small.nemo"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    hub.addFile(FluidTranscriptionEngine::parakeetRepository, FluidTranscriptionEngine::parakeetArchiveName,
        {archive.readAll(), {}, {}});
    ParakeetToolHome home;
    home.useHub(hub.endpoint());

    // Naming the catalog identifier without --download, with nothing cached, must fail with exit
    // code 1 and a message naming both the flag and the folder the model would go to.
    const ToolRun missing = home.run({QStringLiteral("parakeet"), fixture("jfk.wav")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("--download parakeet"))) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains(home.engineFolder())) << missing.err.toStdString();

    // With --download the archive comes from the local hub, its progress reaches 100% on stderr
    // and the transcription then runs.
    const ToolRun run
        = home.run({QStringLiteral("--download"), QStringLiteral("parakeet"), fixture("jfk.wav")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("downloading parakeet-tdt-0.6b-v3.nemo: 100%")))
        << run.err.toStdString();
    EXPECT_FALSE(run.out.trimmed().isEmpty());
    EXPECT_TRUE(QFileInfo(home.engineFolder() + '/' + FluidTranscriptionEngine::parakeetCacheName).isFile());
    // As in the program, the archive goes once the cache holds everything.
    EXPECT_FALSE(
        QFileInfo::exists(home.engineFolder() + '/' + FluidTranscriptionEngine::parakeetArchiveName));
}

} // namespace
