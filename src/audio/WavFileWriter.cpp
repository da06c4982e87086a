#include "audio/WavFileWriter.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

WavFileWriter::~WavFileWriter()
{
    abandon();
}

QString WavFileWriter::create(const QString& path, int sampleRate, int channels)
{
    abandon();
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (!sf_format_check(&info))
        return QStringLiteral("%1 Hz with %2 channels cannot be stored as a WAVE file")
            .arg(sampleRate)
            .arg(channels);
    // The temporary directory is often shared with other users: the file is made
    // afresh (never through a link someone else left there) and readable by its
    // owner only, since it holds what the user said.
    const QByteArray partial = QFile::encodeName(partialPath(path));
    ::unlink(partial.constData());
    const int fd = ::open(partial.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (m_file == nullptr) {
        QString reason = QString::fromLocal8Bit(sf_strerror(nullptr));
        ::unlink(partial.constData());
        return reason;
    }
    m_path = path;
    m_framesWritten = 0;
    return {};
}

bool WavFileWriter::write(const float* interleaved, qsizetype frames)
{
    if (m_file == nullptr)
        return false;
    const sf_count_t written = sf_writef_float(m_file, interleaved, frames);
    m_framesWritten += written;
    return written == frames;
}

QString WavFileWriter::finish()
{
    if (m_file == nullptr)
        return QStringLiteral("no file is open");
    close();
    const QByteArray partial = QFile::encodeName(partialPath(m_path));
    const QByteArray final = QFile::encodeName(m_path);
    // rename(2) replaces the target in one step: readers see the old file or the new one.
    if (std::rename(partial.constData(), final.constData()) != 0) {
        QString reason = QString::fromLocal8Bit(std::strerror(errno));
        std::remove(partial.constData());
        return reason;
    }
    return {};
}

void WavFileWriter::abandon()
{
    if (m_file == nullptr)
        return;
    close();
    QFile::remove(partialPath(m_path));
}

void WavFileWriter::close()
{
    sf_close(m_file);
    m_file = nullptr;
}
