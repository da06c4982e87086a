#pragma once
// Where the tool's model comes from: a file given by path (a Whisper ggml file, a
// Parakeet .nemo archive or cache), or an identifier of the program's catalog
// looked up in the program's own folders and, with --download, fetched by the
// program's own downloader.

#include <QString>

struct ModelFolders {
    QString whisperStore; // ModelStore's folder
    QString parakeetFolder; // the Parakeet engine's cache folder

    static ModelFolders program();
};

struct ModelChoice {
    enum class Kind { Whisper, ParakeetCache };
    Kind kind = Kind::Whisper;
    QString path;
};

class ModelSource {
public:
    explicit ModelSource(ModelFolders folders);

    // The model an argument names, ready to load: a .nemo file is converted into the
    // engine's cache first (once; a cache newer than the archive is reused), a missing
    // catalog model is downloaded when `download` is set. Throws UsageError for an
    // unknown identifier, ToolError for a model that is missing or cannot be fetched.
    ModelChoice resolve(const QString& argument, bool download) const;

    // The catalog with installed state and sizes, one model a line.
    QString listing() const;

private:
    ModelChoice resolveParakeet(bool download) const;
    ModelChoice resolveWhisper(const QString& id, bool download) const;
    ModelChoice convertNemo(const QString& nemoPath, const QString& cachePath) const;

    ModelFolders m_folders;
};
