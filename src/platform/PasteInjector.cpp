#include "platform/PasteInjector.h"

#include <QClipboard>
#include <QGuiApplication>

QString pasteChordName(PasteChord chord)
{
    return chord == PasteChord::CtrlShiftV ? QStringLiteral("Ctrl+Shift+V") : QStringLiteral("Ctrl+V");
}

void setQtClipboardText(const QString& text)
{
    // Clearing first mirrors "clear, then set": no other format of an older owner survives.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
}
