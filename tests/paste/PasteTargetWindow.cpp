// A window for the paste tests, run as its own process so the pasted text really
// crosses the clipboard: `paste_target_window <WM_CLASS class> field|terminal`.
// "field" is a text field that prints "TEXT <text>" on every change; "terminal"
// reads keys like a terminal emulator: Ctrl+Shift+V prints "PASTE <clipboard text>",
// any other V combination prints "KEY <combination>". Prints "READY <window id>" once shown.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

void report(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class TerminalLikeKeyReader : public QWidget {
public:
    TerminalLikeKeyReader() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_V)
            return;
        const Qt::KeyboardModifiers modifiers = event->modifiers()
            & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
            report(QStringLiteral("PASTE ") + QGuiApplication::clipboard()->text());
        else
            report(QStringLiteral("KEY ") + QKeySequence(modifiers | Qt::Key_V).toString());
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: paste_target_window <class> field|terminal\n");
        return 2;
    }
    // Qt takes the WM_CLASS class from the application name when the first window is made.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));

    QWidget window;
    window.setWindowTitle(
        QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])));
    auto* layout = new QVBoxLayout(&window);
    QWidget* input = nullptr;
    if (qstrcmp(argv[2], "terminal") == 0) {
        input = new TerminalLikeKeyReader;
    } else {
        auto* field = new QLineEdit;
        QObject::connect(field, &QLineEdit::textChanged,
            [](const QString& text) { report(QStringLiteral("TEXT ") + text); });
        input = field;
    }
    layout->addWidget(input);
    window.resize(320, 120);
    window.show();
    input->setFocus();
    report(QStringLiteral("READY %1").arg(window.winId()));
    return QApplication::exec();
}
