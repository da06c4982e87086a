#pragma once

#include "QtPrinting.h"
#include "asr/download/DownloadError.h"
#include "asr/download/HubDownloader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>
#include <optional>

// Bytes that look like nothing in particular, the same on every run.
inline QByteArray patternBytes(qsizetype size, quint32 seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder`, hidden ones included, relative to it.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files << QDir(folder).relativeFilePath(walk.next());
    files.sort();
    return files;
}

// Progress values as the downloader reported them, from its thread.
class ProgressLog {
public:
    download::DownloadProgress callback()
    {
        return [this](double value) {
            const QMutexLocker lock(&m_mutex);
            m_values.append(value);
        };
    }
    QList<double> values() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_values;
    }

private:
    mutable QMutex m_mutex;
    QList<double> m_values;
};

inline bool isMonotone(const QList<double>& values)
{
    for (qsizetype i = 1; i < values.size(); ++i)
        if (values[i] < values[i - 1])
            return false;
    return true;
}

// Runs fetchFile on a worker while this thread keeps serving the test hub.
// Returns the error kind, or none on success.
inline std::optional<download::DownloadError::Kind> fetchOnWorker(const download::DownloadRequest& request,
    const download::DownloadProgress& progress, std::stop_token stop = {}, QString* message = nullptr)
{
    QFuture<std::optional<download::DownloadError::Kind>> future
        = QtConcurrent::run([&]() -> std::optional<download::DownloadError::Kind> {
              try {
                  download::fetchFile(request, progress, stop);
                  return std::nullopt;
              } catch (const download::DownloadError& error) {
                  if (message)
                      *message = QString::fromStdString(error.what());
                  return error.kind();
              }
          });
    while (!QTest::qWaitFor([&] { return future.isFinished(); }, 60'000))
        ADD_FAILURE() << "the download is still running after a minute";
    return future.result();
}
