#pragma once
// Ctrl+C (SIGINT) and SIGTERM end the tool at once with exit code 130. A download
// in progress keeps its partial file, which the next run resumes; files named
// with removeOnInterrupt (a half-written cache) are removed first.

#include <QString>
#include <QStringList>

namespace interruption {

void install();
// What to say and which files to remove if the tool is interrupted from now on.
void prepare(const QString& message, const QStringList& removeOnInterrupt = {});
void clear();

} // namespace interruption
