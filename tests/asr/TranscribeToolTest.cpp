// quillvox-transcribe as users and scripts run it: model files and catalog
// identifiers, downloads from a model hub on 127.0.0.1, output formats, several
// files in one call and the documented exit codes.

#include "AsrTestSupport.h"
#include "TestHubServer.h"
#include "support/ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>

namespace {

// Runs the transcription tool as a child process through ToolHome, whose executable comes from an
// environment variable, and judges it by exit code, stderr and stdout. WhisperToolHome adds the
// model store layout inside the temporary home, so tests can install model files and predict the
// paths the tool prints. Download tests start a TestHubServer, register file bytes with it and
// point the home at its endpoint with useHub. The server's byte stall and its recorded Range
// headers let the tests interrupt a download and check where it resumes. Generated model files and
// audio fixtures come from the shared test-support paths.
QString generated(const char* name)
{
    // Converts the support library's std::string path for the Qt process arguments.
    return QString::fromStdString(asrtest::generated(name));
}
QString fixture(const char* name)
{
    return QString::fromStdString(asrtest::fixture(name));
}

// The tool with the program's Whisper model store in a temporary home.
class WhisperToolHome : public ToolHome {
public:
    // The executable path is read in the local 8-bit encoding; an unset variable yields an empty
    // path.
    WhisperToolHome()
        : ToolHome(QString::fromLocal8Bit(qgetenv("QUILLVOX_TRANSCRIBE")))
    {
    }
    // The path lies under the temporary home's dir, and tests compare it with paths the tool
    // prints, so it has to match the tool's own layout.
    QString store() const { return dir.filePath(QStringLiteral("data/Quillvox/Models")); }
    // For example, id "tiny" gives <store>/openai_whisper-tiny/ggml-tiny.bin.
    QString modelFile(const QString& id) const
    {
        return store() + QStringLiteral("/openai_whisper-") + id + QStringLiteral("/ggml-") + id
            + QStringLiteral(".bin");
    }
    // An ASSERT here returns only from install, so the calling test goes on but is marked failed.
    // QFile::copy refuses to overwrite an existing file, so each id can be installed only once per
    // home.
    void install(const QString& id, const QString& source) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(modelFile(id)).absolutePath()));
        ASSERT_TRUE(QFile::copy(source, modelFile(id)));
    }
};

// A file that cannot be opened yields empty bytes, which never equal a non-empty model.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(TranscribeTool, TranscribesAWavFileWithAModelFile)
{
    const WhisperToolHome home;
    // Passing a model file path instead of an identifier bypasses the store. A single thread and a
    // fixed language keep the run deterministic.
    const ToolRun run = home.run({generated("ml-f16.bin"), fixture("jfk.wav"),
        QStringLiteral("--no-fallback"), QStringLiteral("--language"), QStringLiteral("en"),
        QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--print-tokens")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.trimmed().isEmpty());
    // The diagnostics go to stderr; stdout carries only the transcript.
    EXPECT_TRUE(run.err.contains(QStringLiteral("language: en")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("encoder: "))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("[0.00 -> "))) << run.err.toStdString(); // --print-tokens
}

TEST(TranscribeTool, FindsAnInstalledModelByIdentifier)
{
    const WhisperToolHome home;
    // The q8_0 file is installed under the "tiny" id, so finding q8_0 in stderr shows the
    // installed file was the one loaded.
    home.install(QStringLiteral("tiny"), generated("ml-q8_0.bin"));
    const ToolRun run = home.run({QStringLiteral("tiny"), fixture("jfk.wav"), QStringLiteral("--no-fallback"),
        QStringLiteral("--language"), QStringLiteral("en")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("q8_0"))) << run.err.toStdString();

    // Without --download a missing model says where it belongs and how to get it.
    const ToolRun missing = home.run({QStringLiteral("base"), fixture("jfk.wav")});
    // A model that is not installed is a runtime error (exit 1), not a usage error.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(home.modelFile(QStringLiteral("base")))) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains(QStringLiteral("--download base"))) << missing.err.toStdString();
}

TEST(TranscribeTool, ExitCodesTellUsageErrorsFromRuntimeErrors)
{
    const WhisperToolHome home;
    // A text file that is neither a model nor audio. It is used in both argument positions to hit
    // both read failures.
    const QString notAModel = home.dir.filePath(QStringLiteral("notes.bin"));
    QFile file(notAModel);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are notes, not a model");
    file.close();
    const QString model = generated("ml-q4_0.bin");
    const QString wav = fixture("jfk.wav");
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* expected;
    };
    // Exit 1 marks failures found while running: unreadable or missing files, an unknown language,
    // and a catalog entry not supported here. Exit 2 marks bad command lines: bad option values,
    // an unknown option, a missing argument, or an unknown model name. "../x" is looked up as a
    // path and fails with 1, not as an unknown name with 2.
    const std::vector<Case> cases = {
        {{notAModel, wav}, 1, "not a whisper.cpp ggml model file"},
        {{model, notAModel}, 1, "cannot read audio file"},
        {{model, wav, QStringLiteral("--language"), QStringLiteral("xx")}, 1, "unknown language code 'xx'"},
        {{home.dir.filePath(QStringLiteral("gone.bin")), wav}, 1, "no model file at"},
        {{QStringLiteral("qwen3"), wav}, 1, "not available in this version"},
        {{model, wav, QStringLiteral("--threads"), QStringLiteral("0")}, 2, "--threads needs a number"},
        {{model, wav, QStringLiteral("--format"), QStringLiteral("xml")}, 2,
            "--format takes text, json, srt or vtt"},
        {{model, wav, QStringLiteral("--colour")}, 2, "Unknown option 'colour'"},
        {{model}, 2, "expected a model and an audio file"},
        {{QStringLiteral("whisper-huge-v9"), wav}, 2, "unknown model 'whisper-huge-v9'"},
        {{QStringLiteral("../x"), wav}, 1, "no model file at"},
    };
    for (const Case& c : cases) {
        const ToolRun run = home.run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.expected;
        // Every error message is prefixed with the tool's name.
        EXPECT_TRUE(run.err.contains(QStringLiteral("quillvox-transcribe: ")));
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.expected))) << run.err.toStdString();
        // Nothing goes to stdout on failure, so scripts reading it get no partial output.
        EXPECT_TRUE(run.out.isEmpty()) << c.expected;
    }
    // The help text must list each exit code that the cases above produce, plus 130.
    const ToolRun help = home.run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* line :
        {"0    every file", "1    a runtime error", "2    a usage error", "130  interrupted"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(line))) << line;
}

TEST(TranscribeTool, ListsTheCatalogWithInstalledStateAndSizes)
{
    const WhisperToolHome home;
    home.install(QStringLiteral("tiny"), generated("ml-q8_0.bin"));
    // An id outside the catalog, installed to check that the listing still shows it.
    home.install(QStringLiteral("my-finetune"), generated("ml-q4_0.bin"));
    const ToolRun run = home.run({QStringLiteral("--list-models")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Finds the first output line that starts with the id followed by a space. The id is
    // regex-escaped so it matches literally; with no match the result is an empty string, and the
    // checks on it fail rather than crash.
    const auto line = [&run](const QString& id) {
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^%1 .*$").arg(QRegularExpression::escape(id)),
                QRegularExpression::MultilineOption)
                  .match(run.out);
        return match.captured(0);
    };
    EXPECT_TRUE(line(QStringLiteral("tiny")).contains(QStringLiteral("78 MB"))) << run.out.toStdString();
    EXPECT_TRUE(line(QStringLiteral("tiny")).contains(QStringLiteral("installed, ")))
        << run.out.toStdString();
    EXPECT_TRUE(line(QStringLiteral("tiny")).contains(home.modelFile(QStringLiteral("tiny"))));
    EXPECT_TRUE(line(QStringLiteral("base")).endsWith(QStringLiteral("not installed")))
        << run.out.toStdString();
    // Entries that are not installed still show their catalog size.
    EXPECT_TRUE(line(QStringLiteral("parakeet")).contains(QStringLiteral("~2.5 GB")));
    EXPECT_TRUE(line(QStringLiteral("parakeet")).endsWith(QStringLiteral("not installed")));
    EXPECT_TRUE(line(QStringLiteral("my-finetune")).contains(QStringLiteral("not in the catalog")))
        << run.out.toStdString();
}

TEST(TranscribeTool, DownloadsAMissingModelWithTheProgramsDownloader)
{
    TestHubServer hub;
    const QByteArray model = fileBytes(generated("ml-q8_0.bin"));
    ASSERT_FALSE(model.isEmpty());
    // The file is registered under the repository and name that the tool requests for the "tiny"
    // id.
    hub.addFile(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-tiny.bin"), {model, {}, {}});
    WhisperToolHome home;
    home.useHub(hub.endpoint());
    const ToolRun run = home.run({QStringLiteral("--download"), QStringLiteral("tiny"), fixture("jfk.wav"),
        QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--no-fallback")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The installed file must equal the served bytes exactly.
    EXPECT_EQ(fileBytes(home.modelFile(QStringLiteral("tiny"))), model);
    EXPECT_FALSE(run.out.trimmed().isEmpty());
    // stderr is a pipe here: a plain line per 10 %.
    for (int percent : {10, 50, 100})
        EXPECT_TRUE(run.err.contains(QStringLiteral("downloading ggml-tiny.bin: %1%").arg(percent)))
            << run.err.toStdString();
    // With no terminal, no carriage-return redraws may appear.
    EXPECT_FALSE(run.err.contains(QLatin1Char('\r')));
}

TEST(TranscribeTool, DownloadOnATerminalRedrawsOneProgressBar)
{
    TestHubServer hub;
    const QByteArray model = fileBytes(generated("ml-q8_0.bin"));
    hub.addFile(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-tiny.bin"), {model, {}, {}});
    // script(1) gives the tool a terminal for its output.
    ToolHome terminal(QStringLiteral("/usr/bin/script"));
    terminal.useHub(hub.endpoint());
    // -q quiets script, -e returns the child's exit code, -f flushes output and -c runs the
    // command; /dev/null discards the typescript file.
    const ToolRun run = terminal.run({QStringLiteral("-qefc"),
        qEnvironmentVariable("QUILLVOX_TRANSCRIBE") + QStringLiteral(" --download tiny"),
        QStringLiteral("/dev/null")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    // A leading carriage return shows the bar being redrawn in place.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\rdownloading ggml-tiny.bin [#"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("100%"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(
        QRegularExpression(QStringLiteral("\\d+ MB of \\d+ MB, [\\d.]+ [MG]B/s, \\d+:\\d\\d left"))))
        << run.out.toStdString();
    // The pipe-style percentage lines must not appear on a terminal.
    EXPECT_FALSE(run.out.contains(QStringLiteral("downloading ggml-tiny.bin: 10%")));
}

TEST(TranscribeTool, InterruptedDownloadKeepsItsPartialFileAndResumes)
{
    TestHubServer hub;
    const QByteArray model = fileBytes(generated("ml-q8_0.bin"));
    // The model must be larger than the stall point so the first download stops partway through
    // the file.
    ASSERT_GT(model.size(), 400'000);
    hub.addFile(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-tiny.bin"), {model, {}, {}});
    // Set to 300 000 bytes so the first download cannot finish, and reset further down.
    hub.stallAfterBytes = 300'000;
    WhisperToolHome home;
    home.useHub(hub.endpoint());
    const QString part = home.store() + QStringLiteral("/.downloads/ggml-tiny.bin.part");
    const ToolRun interrupted
        = home.run({QStringLiteral("--download"), QStringLiteral("tiny")}, [&](QProcess& p) {
              if (QFileInfo(part).size() < 200'000)
                  return true;
              ::kill(pid_t(p.processId()), SIGINT);
              return false;
          });
    // 130 is the interrupted code listed in the help text.
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err.toStdString();
    EXPECT_TRUE(interrupted.err.contains(QStringLiteral("run the same command again to resume")));
    const qint64 kept = QFileInfo(part).size();
    EXPECT_GE(kept, 200'000);
    EXPECT_FALSE(QFileInfo::exists(home.modelFile(QStringLiteral("tiny"))));
    // The partial file is kept, while no lock file may remain to block the resume.
    EXPECT_FALSE(QFileInfo::exists(part + QStringLiteral(".lock")));

    hub.stallAfterBytes.reset();
    const ToolRun resumed = home.run({QStringLiteral("--download"), QStringLiteral("tiny")});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    EXPECT_EQ(fileBytes(home.modelFile(QStringLiteral("tiny"))), model);
    ASSERT_FALSE(hub.rangeHeaders().isEmpty());
    // The resumed request must start exactly at the kept size, for example "bytes=250000-" if 250
    // 000 bytes were kept.
    EXPECT_EQ(hub.rangeHeaders().last(), QByteArray("bytes=") + QByteArray::number(kept) + "-");
}

TEST(TranscribeTool, WritesEachOutputFormatForSeveralFilesInOneCall)
{
    const WhisperToolHome home;
    const QStringList common = {generated("ml-f16.bin"), fixture("jfk.wav"), fixture("jfk.wav"),
        QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--no-fallback")};

    const ToolRun json = home.run(common + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    // The same audio given twice must load the model only once.
    EXPECT_EQ(json.err.count(QStringLiteral("model: ")), 1); // loaded once
    // JSON output is one array with one object per input file, in argument order.
    const QJsonArray files = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(files.size(), 2) << json.out.toStdString();
    const QJsonObject first = files[0].toObject();
    EXPECT_EQ(first[QStringLiteral("file")].toString(), fixture("jfk.wav"));
    EXPECT_EQ(first[QStringLiteral("language")].toString(), QStringLiteral("en"));
    EXPECT_FALSE(first[QStringLiteral("text")].toString().isEmpty());
    const QJsonArray segments = first[QStringLiteral("segments")].toArray();
    ASSERT_FALSE(segments.isEmpty());
    const QJsonObject segment = segments[0].toObject();
    EXPECT_LT(segment[QStringLiteral("start")].toDouble(), segment[QStringLiteral("end")].toDouble());
    EXPECT_FALSE(segment[QStringLiteral("tokens")].toArray().isEmpty());
    EXPECT_EQ(files[1].toObject()[QStringLiteral("text")], first[QStringLiteral("text")]);

    // With no --format, each file's text is written on its own line.
    const ToolRun text = home.run(common);
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out,
        first[QStringLiteral("text")].toString() + QLatin1Char('\n')
            + first[QStringLiteral("text")].toString() + QLatin1Char('\n'));

    // The SRT output must start with cue 1, a comma-millisecond time range, and then text.
    const QRegularExpression srtCue(
        QStringLiteral("^1\\n\\d\\d:\\d\\d:\\d\\d,\\d{3} --> \\d\\d:\\d\\d:\\d\\d,\\d{3}\\n\\S"));
    const ToolRun srt = home.run(common + QStringList{QStringLiteral("--format"), QStringLiteral("srt")});
    EXPECT_TRUE(srtCue.match(srt.out).hasMatch()) << srt.out.toStdString();
    const ToolRun vtt = home.run(common + QStringList{QStringLiteral("--format"), QStringLiteral("vtt")});
    EXPECT_TRUE(vtt.out.startsWith(QStringLiteral("WEBVTT\n\n00:00:")));
    // Each file writes its own WEBVTT header, so two files give two.
    EXPECT_EQ(vtt.out.count(QStringLiteral("WEBVTT")), 2);
    EXPECT_TRUE(vtt.out.contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d\\.\\d{3} --> "))));

    // A file that cannot be read does not cost the others their transcript.
    const ToolRun partly = home.run(
        {generated("ml-f16.bin"), home.dir.filePath(QStringLiteral("missing.wav")), fixture("jfk.wav"),
            QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("--no-fallback")});
    // One unreadable file makes the exit code 1, but the readable file is still transcribed and
    // its line is the only output.
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_TRUE(partly.err.contains(QStringLiteral("missing.wav")));
    EXPECT_EQ(partly.out, first[QStringLiteral("text")].toString() + QLatin1Char('\n'));
}
