/*
 * Builds the consent form page: each authorize field becomes an escaped hidden input, and the
 * provider's display name and the escaped e-mail are filled into a fixed template.
 */
#include "backend/standin/ConsentPage.h"

namespace ConsentPage {

QByteArray html(const QString& provider, const QString& email, const QMap<QString, QString>& hiddenFields)
{
    QString hidden;
    // QMap iterates in key order, so the hidden inputs always appear sorted by field name.
    for (auto it = hiddenFields.cbegin(); it != hiddenFields.cend(); ++it)
        hidden += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">\n")
                      .arg(it.key().toHtmlEscaped(), it.value().toHtmlEscaped());
    // apple maps to its capitalised name and every other value to the other provider's;
    // readAuthorizeRequest has already limited the values.
    const QString providerName
        = provider == QLatin1String("apple") ? QStringLiteral("Apple") : QStringLiteral("Google");
    const QString page = QStringLiteral(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quillvox local sign-in</title>
<style>body{font-family:sans-serif;max-width:28em;margin:4em auto;color:#222}
input[type=email]{width:100%;padding:.5em;margin:.5em 0 1em}button{padding:.5em 1.2em;margin-right:.5em}</style>
</head><body>
<h1>Sign in to Quillvox</h1>
<p>This is the local development backend. It stands in for %1 sign-in: no password is asked,
the account below is created on this machine.</p>
<form method="post" action="/auth/v1/authorize/consent">
%2<label>E-mail <input type="email" name="email" value="%3" required></label>
<button type="submit" name="action" value="continue">Continue as %3</button>
<button type="submit" name="action" value="cancel" formnovalidate>Cancel</button>
</form></body></html>
)");
    // The multi-argument arg fills every %3 and does all three in one pass, so a %N inside the
    // hidden fields or the e-mail is not expanded again.
    return page.arg(providerName, hidden, email.toHtmlEscaped()).toUtf8();
}

} // namespace ConsentPage
