#pragma once

#include <QString>

// The debug log file `quillvox-debug.log` in the temporary directory, shown by the
// debug console. The first request for its path in a run empties it (atomically;
// a failure is ignored); later requests only return the path.
namespace DebugLogFile {
QString path();
}
