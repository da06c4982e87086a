// quillvox-transcribe: transcribes audio files on the command line with the
// program's own engines, models and downloader. See --help.

#include "Interruption.h"
#include "ModelSource.h"
#include "ToolErrors.h"
#include "Transcript.h"
#include "asr/core/AudioInput.h"
#include "asr/parakeet/ParakeetModel.h"
#include "asr/whisper/WhisperModel.h"
#include "asr/whisper/WhisperRecognizer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// The help text that parser.helpText() prints for --help; its exit-code list has to agree with the
// values main returns through exitcode and report.
const char* kDescription = R"(Transcribes audio files with Quillvox's speech engines.

MODEL is a model file (a Whisper ggml file, a Parakeet .nemo archive, which is
converted once into the engine's cache, or such a cache) or a model identifier
from the catalog (see --list-models). A missing catalog model is downloaded with
--download into the folders the program uses; Ctrl+C keeps the partial file and
the next run resumes it.

AUDIO is one or more audio files (WAV, FLAC, Ogg, ...); the model is loaded once.

Exit codes:
  0    every file was transcribed
  1    a runtime error: a model or audio file that cannot be used, a failed download
  2    a usage error: unknown option, missing argument, unknown model identifier
  130  interrupted (Ctrl+C))";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    // A steady clock is used so that the load and transcription times printed on stderr are not
    // affected by wall-clock changes.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits Parakeet's tokens into segments at sentence ends; token times come from the
// frame each token was emitted on and the frames its duration advances.
Transcript parakeetTranscript(const parakeet::ParakeetModel& model, std::span<const float> samples)
{
    Transcript out;
    // Integer division: with fewer than two hops of samples the function returns an empty
    // transcript, with no text and no segments, and the model is not run.
    if (samples.size() / std::size_t(model.config().hop) < 2)
        return out;
    // The pipeline runs features, then the encoder, then the TDT decoder; each token it returns
    // carries its frame, its duration in frames and its probability.
    const std::vector<parakeet::TdtToken> tokens = model.decode(model.encode(model.features(samples)));
    // The whole-file text is detokenized from every token at once, separately from the per-segment
    // texts built below.
    out.text = QString::fromStdString(model.detokenize(tokens)).trimmed();
    const double frame = model.secondsPerFrame();
    std::vector<parakeet::TdtToken> pending;
    const auto closeSegment = [&] {
        if (pending.empty())
            return;
        TranscriptSegment segment;
        segment.start = pending.front().frame * frame;
        // A token's end is its frame plus its duration, with a duration of zero counted as one
        // frame so that a segment never ends where its last token starts. For example, a last
        // token at frame 40 with duration 0 and 0.08 s per frame ends at 41 × 0.08 = 3.28 s.
        segment.end = (pending.back().frame + std::max(1, pending.back().duration)) * frame;
        segment.text = QString::fromStdString(model.detokenize(pending)).trimmed();
        for (const parakeet::TdtToken& t : pending) {
            QString piece = QString::fromStdString(model.piece(t.token));
            // The SentencePiece word-boundary marker U+2581 becomes a plain space, so token texts
            // read like the segment text.
            piece.replace(QChar(0x2581), QLatin1Char(' '));
            segment.tokens.push_back({piece, t.token, t.frame * frame,
                (t.frame + std::max(1, t.duration)) * frame, t.probability});
        }
        out.segments.push_back(std::move(segment));
        // Clearing pending is what lets the next token start a fresh segment; without it, tokens
        // would repeat across segments.
        pending.clear();
    };
    for (const parakeet::TdtToken& t : tokens) {
        pending.push_back(t);
        const QString piece = QString::fromStdString(model.piece(t.token));
        // Only the token's own piece is checked, so a segment closes right after any token whose
        // text ends in '.', '?' or '!'.
        if (piece.endsWith(QLatin1Char('.')) || piece.endsWith(QLatin1Char('?'))
            || piece.endsWith(QLatin1Char('!')))
            closeSegment();
    }
    // This flushes trailing tokens that had no closing punctuation; an empty token list yields no
    // segments.
    closeSegment();
    return out;
}

Transcript whisperTranscript(const whisper::WhisperModel& model, const whisper::TranscribeResult& result)
{
    Transcript out;
    out.text = QString::fromStdString(result.text).trimmed();
    out.language = QString::fromStdString(result.language);
    // Tokens are filled in only when the model is a WhisperRecognizer, because the tokenizer is
    // reached through that type; otherwise segments keep their times and text but have an empty
    // token list.
    const auto* recognizer = dynamic_cast<const whisper::WhisperRecognizer*>(&model);
    for (const whisper::Segment& s : result.segments) {
        TranscriptSegment segment{s.start, s.end, QString::fromStdString(s.text).trimmed(), {}};
        if (recognizer)
            for (int token : s.tokens)
                if (token < recognizer->tokenizer().special().endOfText)
                    segment.tokens.push_back(
                        {QString::fromStdString(std::string(recognizer->tokenizer().text(token))), token, {},
                            {}, {}});
        out.segments.push_back(std::move(segment));
    }
    return out;
}

// Holds everything main parsed from the command line; Transcriber keeps a reference to it.
struct Options {
    QString model;
    QStringList audio;
    OutputFormat format = OutputFormat::Text;
    bool download = false;
    bool printTokens = false;
    whisper::TranscribeOptions whisper;
};

class Transcriber {
public:
    Transcriber(const ModelChoice& choice, const Options& options)
        : m_options(options)
    {
        const auto start = Clock::now();
        // Exactly one engine is loaded. Every choice kind other than ParakeetCache goes to
        // WhisperModel::load, and run() relies on exactly one of the two pointers being set.
        if (choice.kind == ModelChoice::Kind::ParakeetCache)
            m_parakeet = parakeet::ParakeetModel::load(choice.path.toStdString());
        else
            m_whisper = whisper::WhisperModel::load(choice.path.toStdString());
        std::fprintf(stderr, "model: %s (loaded in %.2f s)\n", description().c_str(), secondsSince(start));
    }

    Transcript run(const QString& audioPath) const
    {
        const auto start = Clock::now();
        // The audio is decoded and resampled to 16 kHz mono before either engine sees it. An
        // unreadable file throws here, and main reports that file and goes on to the next one.
        const std::vector<float> samples = asr::loadAudio16kMono(audioPath.toStdString());
        Transcript transcript;
        if (m_parakeet) {
            transcript = parakeetTranscript(*m_parakeet, samples);
        } else {
            // Whisper uses the language, threads and fallback settings from Options; Parakeet
            // takes none of them.
            const whisper::TranscribeResult result = m_whisper->transcribe(samples, m_options.whisper);
            transcript = whisperTranscript(*m_whisper, result);
            std::fprintf(stderr, "language: %s, encoder: %.3f s (%d windows), decoder: %.3f s\n",
                result.language.c_str(), result.timings.encoderSeconds, result.timings.windows,
                result.timings.decoderSeconds);
        }
        transcript.file = audioPath;
        if (m_options.printTokens)
            for (const TranscriptSegment& segment : transcript.segments) {
                std::fprintf(stderr, "[%.2f -> %.2f]", segment.start, segment.end);
                for (const TranscriptToken& token : segment.tokens)
                    std::fprintf(stderr, " %d:'%s'", token.id.value_or(-1), token.text.toUtf8().constData());
                std::fputc('\n', stderr);
            }
        std::fprintf(stderr, "%s: %.2f s of audio in %.3f s\n", audioPath.toLocal8Bit().constData(),
            double(samples.size()) / 16000.0, secondsSince(start));
        return transcript;
    }

private:
    std::string description() const
    {
        // Whisper models describe themselves; Parakeet's description is built from its layer count
        // and model dimension.
        if (m_whisper)
            return m_whisper->description();
        const parakeet::ParakeetConfig& c = m_parakeet->config();
        return "parakeet (" + std::to_string(c.layers) + " layers, d " + std::to_string(c.modelDim) + ")";
    }

    // This is a reference, so the Options passed in must outlive the Transcriber. In main, both
    // live in the same scope.
    const Options& m_options;
    std::unique_ptr<parakeet::ParakeetModel> m_parakeet;
    std::unique_ptr<whisper::WhisperModel> m_whisper;
};

int report(const std::exception& error)
{
    std::cerr << "quillvox-transcribe: " << error.what() << '\n';
    // Only a UsageError maps to the usage exit code; every other exception counts as a runtime
    // failure.
    return dynamic_cast<const UsageError*>(&error) ? exitcode::usage : exitcode::failure;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The program's own names, so the tool reads the program's settings (the model hub).
    QCoreApplication::setOrganizationName(QStringLiteral("Quillvox"));
    // These names are set before ModelSource is constructed, so that reading settings finds the
    // program's own values.
    QCoreApplication::setApplicationName(QStringLiteral("Quillvox"));
    interruption::install();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption format(QStringLiteral("format"),
        QStringLiteral(
            "Output format: text (default), json (text, language, timed segments and tokens), srt or vtt."),
        QStringLiteral("format"), QStringLiteral("text"));
    const QCommandLineOption download(QStringLiteral("download"),
        QStringLiteral("Download MODEL first when it is a catalog model not yet installed."));
    const QCommandLineOption listModels(QStringLiteral("list-models"),
        QStringLiteral("List the catalog with installed state and sizes, then exit."));
    const QCommandLineOption language(QStringLiteral("language"),
        QStringLiteral("Whisper: language code; detected when omitted."), QStringLiteral("code"));
    const QCommandLineOption threads(QStringLiteral("threads"),
        QStringLiteral("Whisper: worker threads (default: all cores)."), QStringLiteral("n"));
    const QCommandLineOption noFallback(QStringLiteral("no-fallback"),
        QStringLiteral("Whisper: decode greedily only, without temperature fallback."));
    const QCommandLineOption printTokens(
        QStringLiteral("print-tokens"), QStringLiteral("Print each segment's tokens on stderr."));
    parser.addOptions({help, format, download, listModels, language, threads, noFallback, printTokens});
    parser.addPositionalArgument(
        QStringLiteral("MODEL"), QStringLiteral("Model file or catalog identifier."));
    parser.addPositionalArgument(
        QStringLiteral("AUDIO"), QStringLiteral("Audio files."), QStringLiteral("AUDIO..."));

    try {
        // A parse error becomes a UsageError, which the outer catch turns into the usage exit
        // code.
        if (!parser.parse(QCoreApplication::arguments()))
            throw UsageError(parser.errorText().toStdString() + " (see --help)");
        if (parser.isSet(help)) {
            std::cout << parser.helpText().toStdString();
            return exitcode::ok;
        }
        // The source is built before --list-models is checked, because the listing reads the same
        // catalog and folders that resolve uses.
        const ModelSource source(ModelFolders::program());
        if (parser.isSet(listModels)) {
            std::cout << source.listing().toStdString();
            return exitcode::ok;
        }

        Options options;
        const QStringList positional = parser.positionalArguments();
        options.download = parser.isSet(download);
        // A model alone is accepted only with --download, which makes a download-only run. For
        // example, "MODEL" alone fails, "--download MODEL" downloads the model, and "MODEL a.wav"
        // transcribes.
        if (positional.isEmpty() || (positional.size() == 1 && !options.download))
            throw UsageError("expected a model and an audio file (see --help)");
        options.model = positional.front();
        // Every argument after the first is an audio file, in the order given.
        options.audio = positional.mid(1);
        const std::optional<OutputFormat> chosen = parseOutputFormat(parser.value(format));
        if (!chosen)
            throw UsageError("--format takes text, json, srt or vtt");
        options.format = *chosen;
        if (parser.isSet(language))
            options.whisper.language = parser.value(language).toStdString();
        if (parser.isSet(threads)) {
            bool valid = false;
            options.whisper.threads = parser.value(threads).toInt(&valid);
            // Text that is not a number sets valid to false; numbers are accepted only from 1 to
            // 256.
            if (!valid || options.whisper.threads < 1 || options.whisper.threads > 256)
                throw UsageError("--threads needs a number from 1 to 256");
        }
        options.whisper.temperatureFallback = !parser.isSet(noFallback);
        options.printTokens = parser.isSet(printTokens);

        // Resolving happens before any audio is read, so a missing or unusable model stops the run
        // before any transcription starts.
        const ModelChoice choice = source.resolve(options.model, options.download);
        if (options.audio.isEmpty()) {
            // This is reached only in a download-only run. It confirms the resolved path and exits
            // successfully without loading the model.
            std::fprintf(stderr, "model ready: %s\n", choice.path.toLocal8Bit().constData());
            return exitcode::ok;
        }
        // The model is loaded once here and reused for every audio file.
        const Transcriber transcriber(choice, options);
        std::vector<Transcript> transcripts;
        int status = exitcode::ok;
        for (const QString& audio : options.audio) {
            try {
                transcripts.push_back(transcriber.run(audio));
            } catch (const std::exception& error) {
                // A failing file is left out of the output, and status keeps the exit code of the
                // last failure.
                status = report(error); // the other files are still transcribed
            }
        }
        // The output is written only after all files are done, including when some failed; if
        // every file failed, formatTranscripts gets an empty vector.
        std::cout << formatTranscripts(transcripts, options.format).toStdString() << std::flush;
        return status;
    } catch (const std::exception& error) {
        // This catches failures from parsing, resolving and loading the model, which stop the
        // whole run.
        return report(error);
    }
}
