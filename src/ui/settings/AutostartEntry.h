#pragma once

#include <QString>

// "Launch at login": the desktop's autostart entry for this program
// (quillvox.desktop in $XDG_CONFIG_HOME/autostart), written and removed here.
class AutostartEntry {
public:
    static inline const QString fileName = QStringLiteral("quillvox.desktop");

    // `folder` empty: the user's autostart folder. `executable` empty: this program.
    explicit AutostartEntry(QString folder = {}, QString executable = {});

    QString filePath() const;
    // True when our entry is there and not switched off by the desktop (Hidden=true).
    bool isEnabled() const;
    // Writes or removes the entry; false (with the reason in `error`) when it cannot.
    bool setEnabled(bool enabled, QString* error = nullptr);

    // The entry's text for an executable path.
    static QString entryText(const QString& executable);
    // The path as one argument of an Exec line: quoted and escaped where needed.
    static QString execArgument(const QString& path);

private:
    QString m_folder;
    QString m_executable;
};
