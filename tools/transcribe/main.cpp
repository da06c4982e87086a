// quillvox-transcribe: a Whisper model file (or an installed model's identifier),
// a Parakeet cache file (or `parakeet` for the engine's own cache), or a Qwen3-ASR
// release folder (or `qwen3` for the engine's own), and an audio file in; the text
// on stdout, timings on stderr.

#include "AudioInput.h"
#include "Errors.h"
#include "ParakeetModel.h"
#include "WhisperModel.h"
#include "WhisperRecognizer.h"
#include "asr/qwen3/Qwen3Recognizer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A path to an existing file or folder is used as it is; anything else names an installed model.
QString resolveModel(const QString& argument)
{
    if (QFileInfo::exists(argument) || argument.contains(QLatin1Char('/')))
        return argument;
    if (argument == QLatin1String("qwen3"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/Quillvox/qwen3-asr-0.6b");
    if (argument == QLatin1String("parakeet"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/Quillvox/parakeet-tdt-0.6b-v3/parakeet-tdt-0.6b-v3.qvpk");
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quillvox/Models");
    return store + QStringLiteral("/openai_whisper-") + argument + QStringLiteral("/ggml-") + argument
        + QStringLiteral(".bin");
}

bool isParakeetCache(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray(parakeet::ModelCache::kMagic, 8);
}

// Parakeet ignores the Whisper options; it prints the text and its own timings.
void transcribeParakeet(const QString& path, const std::vector<float>& samples)
{
    const auto start = std::chrono::steady_clock::now();
    const auto model = parakeet::ParakeetModel::load(path.toStdString());
    const double loadSeconds = secondsSince(start);
    const auto runStart = std::chrono::steady_clock::now();
    std::cout << model->transcribe(samples) << std::endl;
    std::fprintf(stderr,
        "model: parakeet (%d layers, d %d)\naudio: %.2f s\nload: %.3f s, transcription: %.3f s\n",
        model->config().layers, model->config().modelDim, double(samples.size()) / 16000.0, loadSeconds,
        secondsSince(runStart));
}

void transcribeQwen3(
    const QString& folder, const std::vector<float>& samples, const std::optional<std::string>& language)
{
    const auto start = std::chrono::steady_clock::now();
    const auto recognizer = qwen3::Qwen3Recognizer::load(folder.toStdString());
    const double loadSeconds = secondsSince(start);
    const auto runStart = std::chrono::steady_clock::now();
    std::cout << recognizer->transcribe(samples, language) << std::endl;
    std::fprintf(stderr,
        "model: qwen3-asr (encoder %d layers, decoder %d layers)\naudio: %.2f s\nload: %.3f s, "
        "transcription: %.3f s\n",
        recognizer->config().audio.layers, recognizer->config().text.layers, double(samples.size()) / 16000.0,
        loadSeconds, secondsSince(runStart));
}

int fail(const QString& message)
{
    std::cerr << "quillvox-transcribe: " << message.toStdString() << '\n';
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillvox-transcribe"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transcribes an audio file with a Whisper model."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("model"),
        QStringLiteral("ggml model file, or an installed model's identifier (e.g. base.en), or a Parakeet "
                       "cache file, or parakeet, or a Qwen3-ASR folder, or qwen3"));
    parser.addPositionalArgument(
        QStringLiteral("audio"), QStringLiteral("audio file (WAV or any format libsndfile reads)"));
    const QCommandLineOption language(QStringLiteral("language"),
        QStringLiteral("Language code; detected when omitted."), QStringLiteral("code"));
    const QCommandLineOption threads(QStringLiteral("threads"),
        QStringLiteral("Worker threads (default: all cores)."), QStringLiteral("n"));
    const QCommandLineOption noFallback(
        QStringLiteral("no-fallback"), QStringLiteral("Decode greedily only, without temperature fallback."));
    const QCommandLineOption printTokens(
        QStringLiteral("print-tokens"), QStringLiteral("Print each segment's tokens on stderr."));
    parser.addOptions({language, threads, noFallback, printTokens});
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        return fail(QStringLiteral("expected a model and an audio file (see --help)"));
    whisper::TranscribeOptions options;
    if (parser.isSet(language))
        options.language = parser.value(language).toStdString();
    if (parser.isSet(threads)) {
        bool valid = false;
        options.threads = parser.value(threads).toInt(&valid);
        if (!valid || options.threads < 1 || options.threads > 256)
            return fail(QStringLiteral("--threads needs a number from 1 to 256"));
    }
    options.temperatureFallback = !parser.isSet(noFallback);

    try {
        const auto start = std::chrono::steady_clock::now();
        const QString modelPath = resolveModel(arguments[0]);
        if (QFileInfo(modelPath).isDir()) {
            transcribeQwen3(modelPath, asr::loadAudio16kMono(arguments[1].toStdString()), options.language);
            return 0;
        }
        if (arguments[0] == QLatin1String("qwen3"))
            return fail(QStringLiteral("no Qwen3-ASR model folder at %1").arg(modelPath));
        if (!QFileInfo(modelPath).isFile())
            return fail(QStringLiteral("no model file at %1").arg(modelPath));
        if (isParakeetCache(modelPath)) {
            transcribeParakeet(modelPath, asr::loadAudio16kMono(arguments[1].toStdString()));
            return 0;
        }
        const auto model = whisper::WhisperModel::load(modelPath.toStdString());
        const double loadSeconds = secondsSince(start);
        const auto audioStart = std::chrono::steady_clock::now();
        const std::vector<float> samples = asr::loadAudio16kMono(arguments[1].toStdString());
        const double audioSeconds = secondsSince(audioStart);
        const whisper::TranscribeResult result = model->transcribe(samples, options);

        if (parser.isSet(printTokens)) {
            const auto* recognizer = dynamic_cast<const whisper::WhisperRecognizer*>(model.get());
            for (const whisper::Segment& segment : result.segments) {
                std::fprintf(stderr, "[%.2f -> %.2f]", segment.start, segment.end);
                for (int token : segment.tokens)
                    std::fprintf(stderr, " %d:'%s'", token,
                        recognizer ? recognizer->tokenizer().describe(token).c_str() : "");
                std::fputc('\n', stderr);
            }
        }
        std::cout << result.text << std::endl;
        std::fprintf(stderr,
            "model: %s\nlanguage: %s\naudio: %.2f s\nload: %.3f s, read audio: %.3f s, mel: %.3f s, encoder: "
            "%.3f s "
            "(%d windows), decoder: %.3f s, total: %.3f s\n",
            model->description().c_str(), result.language.c_str(), double(samples.size()) / 16000.0,
            loadSeconds, audioSeconds, result.timings.melSeconds, result.timings.encoderSeconds,
            result.timings.windows, result.timings.decoderSeconds, secondsSince(start));
    } catch (const std::exception& error) {
        return fail(QString::fromStdString(error.what()));
    }
    return 0;
}
