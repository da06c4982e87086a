#pragma once

#include <QString>

// Folders only this user can enter, for files other local users must neither
// read nor plant: the recording, the single-instance socket.
namespace PrivateDirectory {

// Creates `path` (mode 0700) when it is missing, then makes sure it is a real
// folder (no link) owned by this user and closed to everyone else. Returns an
// empty string when it is, else why not; a folder that fails is never changed.
QString ensure(const QString& path);

// $XDG_RUNTIME_DIR when it is such a folder, else "<temporary folder>/quillvox-<uid>",
// made and checked by ensure(). Empty when neither can be had; `problem` then says why.
QString runtime(QString* problem = nullptr);

} // namespace PrivateDirectory
