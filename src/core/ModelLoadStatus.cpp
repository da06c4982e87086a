/*
 * Tracks one model load. started resets progress and clears any earlier problem, progressed counts
 * only while busy, and succeeded, failedWith and clear end the busy state. Every transition emits
 * changed, except progress steps that leave the whole percent the same. message shows the progress
 * text while busy and the stored problem otherwise, so a failure stays visible until the next
 * start or clear.
 */
#include "core/ModelLoadStatus.h"

#include <algorithm>
#include <cmath>

QString ModelLoadStatus::message() const
{
    if (m_busy)
        return QStringLiteral("Getting %1 ready: %2%")
            .arg(m_modelName)
            .arg(static_cast<int>(std::floor(m_progress * 100)));
    return m_problem;
}

void ModelLoadStatus::started(const QString& modelName)
{
    m_modelName = modelName;
    m_busy = true;
    m_progress = 0;
    m_problem.clear();
    Q_EMIT changed();
}

void ModelLoadStatus::progressed(double fraction)
{
    if (!m_busy)
        return;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // The text shows whole percents: say nothing until one changes.
    const bool visible = std::floor(clamped * 100) != std::floor(m_progress * 100);
    m_progress = clamped;
    if (visible)
        Q_EMIT changed();
}

void ModelLoadStatus::succeeded()
{
    m_busy = false;
    m_problem.clear();
    Q_EMIT changed();
}

void ModelLoadStatus::failedWith(const AppError& error)
{
    m_busy = false;
    // Uses the name from the last started(); without one, the text begins with an empty name.
    m_problem = problemText(m_modelName, error);
    Q_EMIT changed();
}

void ModelLoadStatus::clear()
{
    m_busy = false;
    m_problem.clear();
    Q_EMIT changed();
}

QString ModelLoadStatus::problemText(const QString& modelName, const AppError& error)
{
    const QString retry
        = QStringLiteral("start Quillvox again, or pick the model again in Settings → Models.");
    if (error.domain() == AppError::downloadDomain) {
        switch (error.code()) {
        case AppError::DownloadNetwork:
            return QStringLiteral("%1 could not be downloaded: the model server cannot be reached. Check "
                                  "your internet connection, then %2 The download resumes where it stopped.")
                .arg(modelName, retry);
        case AppError::DownloadStorage:
            return QStringLiteral("%1 could not be saved: %2 Free some disk space or make the folder "
                                  "writable, then %3")
                .arg(modelName, error.description(), retry);
        case AppError::DownloadServer:
        case AppError::DownloadIntegrity:
            return QStringLiteral("%1 could not be downloaded: %2 Try again later: %3")
                .arg(modelName, error.description(), retry);
        case AppError::DownloadCancelled:
            return QStringLiteral("The download of %1 was stopped. To get it, %2").arg(modelName, retry);
        default:
            break;
        }
    }
    // Reached for other domains and for download codes not handled above; a description mentioning
    // "No space left" gets the disk-full advice instead of the raw text.
    if (error.description().contains(QLatin1String("No space left"), Qt::CaseInsensitive))
        return QStringLiteral("%1 could not be prepared: the disk is full. Free some disk space, then %2")
            .arg(modelName, retry);
    return QStringLiteral("%1 could not be loaded: %2 To try again, %3")
        .arg(modelName, error.description(), retry);
}
