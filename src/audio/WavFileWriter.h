#pragma once

#include <QString>
#include <QtGlobal>

struct sf_private_tag;

// Writes interleaved 32-bit float frames into a WAVE file with libsndfile. The
// frames go to a sibling "<path>.part" first; finish() completes the header and
// moves the file onto its path, so that path only ever holds a complete file.
class WavFileWriter {
public:
    WavFileWriter() = default;
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates the file; returns an empty string on success, else why it failed.
    QString create(const QString& path, int sampleRate, int channels);
    bool isOpen() const { return m_file != nullptr; }

    // Appends whole frames; false when the write failed (those frames are lost).
    bool write(const float* interleaved, qsizetype frames);
    qint64 framesWritten() const { return m_framesWritten; }

    // Closes the file and puts it in place; returns an empty string on success.
    QString finish();
    // Closes and deletes the unfinished file.
    void abandon();

    static QString partialPath(const QString& path) { return path + QStringLiteral(".part"); }

private:
    void close();

    sf_private_tag* m_file = nullptr;
    QString m_path;
    qint64 m_framesWritten = 0;
};
