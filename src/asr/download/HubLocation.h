#pragma once

#include <QString>
#include <QUrl>
#include <optional>

class SettingsStore;

namespace download {

// Where model files come from: a Hugging Face style hub and a repository on it.
// File URLs read {endpoint}/{repository}/resolve/main/{file}.
struct HubLocation {
    // Settings keys (user-defaults store).
    static inline const QString endpointKey = QStringLiteral("modelHub.endpoint");
    static inline const QString whisperRepositoryKey = QStringLiteral("modelHub.whisperRepository");
    // Overrides the endpoint setting, for tests and mirrors.
    static inline const char* endpointEnvironment = "QUILLVOX_HF_ENDPOINT";

    static inline const QString defaultEndpoint = QStringLiteral("https://huggingface.co");
    static inline const QString defaultWhisperRepository = QStringLiteral("ggerganov/whisper.cpp");

    QString endpoint = defaultEndpoint;
    QString repository;

    // The Whisper repository and endpoint as configured: the environment
    // override first, then the settings, then the defaults.
    static HubLocation whisperFromSettings(const SettingsStore& settings);

    // The file's URL, or none with `error` set when the endpoint, the repository or
    // the file name is not acceptable: the endpoint must be https (plain http only
    // to this machine), the repository "owner/name" and the file a plain name.
    std::optional<QUrl> fileUrl(const QString& fileName, QString* error = nullptr) const;
};

// A name that is safe as one path component and one URL path segment: letters,
// digits, '.', '_' and '-', not starting with '.'.
bool isPlainName(const QString& name);

} // namespace download
