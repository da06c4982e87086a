#pragma once
// The progress of a long step on stderr: on a terminal one line redrawn in place
// (bar, percentage, and for downloads size, rate and time left); otherwise a plain
// line at every 10 %, which logs and pipes can take.

#include <QElapsedTimer>
#include <QString>
#include <optional>

class ProgressLine {
public:
    // `bytesFile`, when given, is the file whose size tells how many bytes have arrived.
    explicit ProgressLine(QString label, QString bytesFile = {});
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(double fraction);

private:
    QString detail(double fraction);

    QString m_label;
    QString m_bytesFile;
    bool m_terminal;
    int m_lastTenth = -1;
    bool m_drawn = false;
    QElapsedTimer m_clock;
    std::optional<qint64> m_firstBytes; // what an earlier attempt left, not counted in the rate
};
