#pragma once

#include <QString>

namespace TextCut {

// The first `count` characters of `text` as a reader counts them (grapheme
// clusters): a surrogate pair or a letter with its combining marks is one
// character and is never split.
QString leadingCharacters(const QString& text, int count);

} // namespace TextCut
