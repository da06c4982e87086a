#pragma once
// One audio file's transcription in the engine-neutral shape the output formats
// print: text, language, timed segments and their tokens.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct TranscriptToken {
    QString text;
    std::optional<int> id;
    std::optional<double> start, end; // seconds, where the engine times tokens
    std::optional<double> probability;
};

struct TranscriptSegment {
    double start = 0.0, end = 0.0;
    QString text;
    std::vector<TranscriptToken> tokens;
};

struct Transcript {
    QString file;
    QString text;
    QString language;
    std::vector<TranscriptSegment> segments;
};

enum class OutputFormat { Text, Json, Srt, Vtt };

std::optional<OutputFormat> parseOutputFormat(const QString& name);

// The transcripts of one call, in the chosen format: text one line per file, json
// an object (an array of them for several files), srt and vtt one document per file.
QString formatTranscripts(const std::vector<Transcript>& transcripts, OutputFormat format);
