#pragma once

#include "core/interfaces/SpeechEngine.h"

#include <QList>
#include <QString>

// The Whisper model store: one sub-folder openai_whisper-<id> per model, holding
// ggml-<id>.bin. Unfinished downloads live in the hidden folder `.downloads`, so
// they are never listed or loaded as models. Touches only the file system; safe
// on any thread.
namespace ModelStore {

inline const QString variantPrefix = QStringLiteral("openai_whisper-");

// $XDG_DATA_HOME/Quillvox/Models.
QString modelsBaseURL();

// Every direct sub-folder of `storeFolder` (hidden ones skipped), sorted by name,
// named by its folder name with every "openai_whisper-" removed, with its disk
// usage. An unreadable folder gives an empty list.
QList<InstalledModel> installedModels(const QString& storeFolder = modelsBaseURL());

// Allocated bytes on disk of the regular files under `folder`, all depths, hidden
// files included, symbolic links not followed; 0 when it cannot be walked.
qint64 folderSize(const QString& folder);

// Decimal units: "%.1f GB" above 1000 MB, else "%.0f MB".
QString formatBytes(qint64 bytes);

// The recognizer's full name of a Whisper identifier: openai_whisper-<id>.
QString variantName(const QString& id);
// ggml-<id>.bin, the file name in the model repository and in the store.
QString modelFileName(const QString& id);
// <store>/openai_whisper-<id>
QString modelFolder(const QString& storeFolder, const QString& id);
// <store>/openai_whisper-<id>/ggml-<id>.bin
QString modelFilePath(const QString& storeFolder, const QString& id);
// <store>/.downloads/ggml-<id>.bin.part
QString partialDownloadPath(const QString& storeFolder, const QString& id);

// An identifier that is safe to turn into folder, file and URL names: letters,
// digits, '.', '_' and '-', not starting with '.', no "..".
bool isValidIdentifier(const QString& id);

} // namespace ModelStore
