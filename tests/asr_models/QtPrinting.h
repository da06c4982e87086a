/*
 * Gives GoogleTest printers for QString and QByteArray so failure messages show quoted text, with
 * byte arrays cut to 80 bytes and "...".
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

// Readable Qt strings in GoogleTest failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << (bytes.size() > 80 ? bytes.left(80).toStdString() + "..." : bytes.toStdString()) << '"';
}
