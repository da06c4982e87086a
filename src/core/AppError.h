#pragma once

#include <QString>
#include <stdexcept>

// An error with a user-readable description, a domain and a code. The program's
// own errors use the domain "Quillvox": code 1 = model not loaded, code 2 = audio
// conversion. Operations that can fail throw it.
class AppError : public std::runtime_error {
public:
    static inline const QString quillvoxDomain = QStringLiteral("Quillvox");
    enum Code { NotLoaded = 1, AudioConversion = 2 };
    // Model downloads that did not produce a file, by cause.
    static inline const QString downloadDomain = QStringLiteral("Download");
    enum DownloadCode {
        DownloadNetwork = 1,
        DownloadServer,
        DownloadIntegrity,
        DownloadStorage,
        DownloadCancelled
    };

    explicit AppError(const QString& description, const QString& domain = quillvoxDomain, int code = 0);

    const QString& description() const { return m_description; }
    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }

    // The full printed form used in log lines, e.g.
    // Error Domain=Quillvox Code=1 "Model not loaded yet"
    QString printed() const;

    static AppError modelNotLoaded();
    static AppError audioConversion(const QString& description);

private:
    QString m_description;
    QString m_domain;
    int m_code;
};
