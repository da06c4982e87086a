/*
 * Renders transcripts as plain text, JSON or SRT/WebVTT subtitles. parseOutputFormat maps an
 * option name to a format and returns nullopt for anything else. formatTranscripts then joins the
 * output of every transcript in that format.
 */
#include "Transcript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// hh:mm:ss followed by `separator` and milliseconds.
QString timestamp(double seconds, QChar separator)
{
    // Negative times are clamped to 0, then rounded to milliseconds. 3725.4567 s gives 3725457 ms,
    // which SRT writes as 01:02:05,457.
    const qint64 total = qint64(std::llround(std::max(0.0, seconds) * 1000.0));
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(total / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(total / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(total % 1000, 3, 10, QLatin1Char('0'));
}

QJsonObject tokenJson(const TranscriptToken& token)
{
    QJsonObject out{{QStringLiteral("text"), token.text}};
    // Token fields that are not set are left out of the object rather than written as null.
    if (token.id)
        out.insert(QStringLiteral("id"), *token.id);
    if (token.start)
        out.insert(QStringLiteral("start"), *token.start);
    if (token.end)
        out.insert(QStringLiteral("end"), *token.end);
    if (token.probability)
        out.insert(QStringLiteral("probability"), *token.probability);
    return out;
}

QJsonObject transcriptJson(const Transcript& t)
{
    QJsonArray segments;
    for (const TranscriptSegment& s : t.segments) {
        QJsonArray tokens;
        for (const TranscriptToken& token : s.tokens)
            tokens.append(tokenJson(token));
        segments.append(QJsonObject{{QStringLiteral("start"), s.start}, {QStringLiteral("end"), s.end},
            {QStringLiteral("text"), s.text}, {QStringLiteral("tokens"), tokens}});
    }
    return {{QStringLiteral("file"), t.file}, {QStringLiteral("text"), t.text},
        {QStringLiteral("language"), t.language}, {QStringLiteral("segments"), segments}};
}

QString subtitles(const Transcript& t, bool vtt)
{
    QString out = vtt ? QStringLiteral("WEBVTT\n\n") : QString();
    int number = 0;
    for (const TranscriptSegment& s : t.segments) {
        const QString text = s.text.trimmed();
        // Segments that are blank after trimming produce no cue. SRT numbering counts only the
        // cues written, so it stays consecutive.
        if (text.isEmpty())
            continue;
        if (!vtt)
            out += QString::number(++number) + QLatin1Char('\n');
        const QChar separator = vtt ? QLatin1Char('.') : QLatin1Char(',');
        out += timestamp(s.start, separator) + QStringLiteral(" --> ") + timestamp(s.end, separator)
            + QLatin1Char('\n') + text + QStringLiteral("\n\n");
    }
    return out;
}

} // namespace

std::optional<OutputFormat> parseOutputFormat(const QString& name)
{
    if (name == QLatin1String("text"))
        return OutputFormat::Text;
    if (name == QLatin1String("json"))
        return OutputFormat::Json;
    if (name == QLatin1String("srt"))
        return OutputFormat::Srt;
    if (name == QLatin1String("vtt"))
        return OutputFormat::Vtt;
    return std::nullopt;
}

QString formatTranscripts(const std::vector<Transcript>& transcripts, OutputFormat format)
{
    QString out;
    switch (format) {
    case OutputFormat::Text:
        for (const Transcript& t : transcripts)
            out += t.text.trimmed() + QLatin1Char('\n');
        return out;
    case OutputFormat::Json: {
        // One transcript is written as a bare object; zero or several become an array, empty for
        // zero.
        if (transcripts.size() == 1)
            return QString::fromUtf8(QJsonDocument(transcriptJson(transcripts.front())).toJson());
        QJsonArray all;
        for (const Transcript& t : transcripts)
            all.append(transcriptJson(t));
        return QString::fromUtf8(QJsonDocument(all).toJson());
    }
    case OutputFormat::Srt:
    case OutputFormat::Vtt:
        for (const Transcript& t : transcripts)
            out += subtitles(t, format == OutputFormat::Vtt);
        return out;
    }
    // Reached only for a value outside the enum's four cases, and returns an empty string.
    return out;
}
