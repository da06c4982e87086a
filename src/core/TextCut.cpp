/*
 * Cuts text by grapheme clusters, so a cut never lands inside a surrogate pair or combining
 * sequence.
 */
#include "core/TextCut.h"

#include <QTextBoundaryFinder>

namespace TextCut {

QString leadingCharacters(const QString& text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = boundaries.toNextBoundary();
        // Past the last cluster the finder returns -1, so a count beyond the text's length returns
        // it whole.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace TextCut
