#pragma once

#include "core/AppError.h"

#include <QObject>
#include <QString>

// How the load of the selected model at start is going, for the pill and the tray:
// a first run downloads and converts a model of gigabytes, and must not look dead
// meanwhile. `message` is empty when there is nothing to say.
class ModelLoadStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // 0…1 while busy.
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    // "Getting Parakeet ready: 42%" while busy; after a failure, why and how to fix it.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    using QObject::QObject;

    bool busy() const { return m_busy; }
    double progress() const { return m_progress; }
    QString message() const;
    bool failed() const { return !m_problem.isEmpty(); }

    // `modelName` is the name shown to the user ("Parakeet", "base.en").
    void started(const QString& modelName);
    void progressed(double fraction);
    void succeeded();
    void failedWith(const AppError& error);
    // Nothing to say any more (another model was loaded, or the user signed out).
    void clear();

    // Why the model cannot be had and what the user can do, in one or two sentences.
    static QString problemText(const QString& modelName, const AppError& error);

Q_SIGNALS:
    void changed();

private:
    QString m_modelName;
    bool m_busy = false;
    double m_progress = 0;
    QString m_problem;
};
