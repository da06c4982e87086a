/*
 * Shows a long step's progress on stderr. update() clamps the fraction, then either redraws one
 * bar line on a terminal or prints a line for each new tenth. detail() estimates bytes done, the
 * total, the rate and the time left from the size of `bytesFile` and the fraction. The destructor
 * ends a drawn bar line with a newline.
 */
#include "ProgressLine.h"

#include "asr/models/ModelStore.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

QString duration(double seconds)
{
    // Rounded to whole seconds: 125 s gives "2:05" and 3725 s gives "1:02:05".
    const qint64 s = qint64(std::llround(seconds));
    return s >= 3600 ? QStringLiteral("%1:%2:%3")
                           .arg(s / 3600)
                           .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ProgressLine::ProgressLine(QString label, QString bytesFile)
    : m_label(std::move(label))
    , m_bytesFile(std::move(bytesFile))
    , m_terminal(::isatty(STDERR_FILENO) == 1)
{
    m_clock.start();
}

ProgressLine::~ProgressLine()
{
    if (m_drawn)
        std::fputc('\n', stderr);
}

QString ProgressLine::detail(double fraction)
{
    if (m_bytesFile.isEmpty() || fraction <= 0.0)
        return {};
    const qint64 done = QFileInfo(m_bytesFile).size();
    if (done <= 0)
        return {};
    // The first size seen is the baseline, so bytes left by an earlier attempt do not inflate the
    // rate.
    if (!m_firstBytes)
        m_firstBytes = done;
    // The total is estimated from the fraction: 50 MB done at 0.25 gives 200 MB.
    const double total = double(done) / fraction;
    QString text = QStringLiteral("%1 of %2")
                       .arg(ModelStore::formatBytes(done), ModelStore::formatBytes(qint64(total)));
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    const double rate = seconds > 0.0 ? double(done - *m_firstBytes) / seconds : 0.0;
    // Rate and time left appear only on a terminal and once the file has grown since the baseline.
    if (m_terminal && rate > 0.0)
        text += QStringLiteral(", %1/s, %2 left")
                    .arg(ModelStore::formatBytes(qint64(rate)), duration((total - double(done)) / rate));
    return text;
}

void ProgressLine::update(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = int(fraction * 100.0);
    if (m_terminal) {
        constexpr int kWidth = 24;
        const int filled = int(fraction * kWidth);
        const QString bar = QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.'));
        const QString extra = detail(fraction);
        const QString line = QStringLiteral("\r%1 [%2] %3%%4")
                                 .arg(m_label, bar)
                                 .arg(percent, 3)
                                 .arg(extra.isEmpty() ? QString() : QStringLiteral("  ") + extra);
        // "\r" returns to the start of the line, and padding to 100 columns blanks out a longer
        // earlier line.
        std::fprintf(stderr, "%-100s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        m_drawn = true;
        return;
    }
    // One line for every tenth passed, even when a step passes several: logs read evenly.
    const int tenth = int(fraction * 10.0);
    if (tenth <= m_lastTenth)
        return;
    const QString extra = detail(fraction);
    for (int shown = m_lastTenth + 1; shown <= tenth; ++shown)
        std::fprintf(stderr, "%s: %d%%%s\n", m_label.toLocal8Bit().constData(), shown * 10,
            shown == tenth && !extra.isEmpty() ? QStringLiteral(" (%1)").arg(extra).toLocal8Bit().constData()
                                               : "");
    m_lastTenth = tenth;
    std::fflush(stderr);
}
