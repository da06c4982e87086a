#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The small local page shown instead of Apple's or Google's sign-in: an e-mail
// field, "Continue as …" and "Cancel". The authorize parameters ride along as
// hidden fields and are checked again when the form comes back.
namespace ConsentPage {
QByteArray html(const QString& provider, const QString& email, const QMap<QString, QString>& hiddenFields);
}
