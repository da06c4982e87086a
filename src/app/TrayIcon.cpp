/*
 * Provides the tray icon: a logo for idle and a microphone with a plus badge for recording, each
 * drawn at several sizes in the palette's text colour. A recording flag and the last model status
 * decide the tooltip, so a status update during recording leaves the recording tooltip alone. The
 * constructor sets the idle icon and the click handling, but the icon only appears once install
 * builds the menu and shows it.
 */
#include "app/TrayIcon.h"

#include "ui/theme/LogoMark.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

// Trays ask for different sizes; the mark is drawn for each rather than scaled.
constexpr int iconSizes[] = {16, 18, 22, 24, 32, 48, 64};

// A microphone on a 24-unit grid with a plus badge at its lower right.
QImage drawRecordingSymbol(int pixels, const QColor& color)
{
    // A transparent premultiplied canvas, so only the drawn strokes are visible on the panel.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto the pixel size. At 16 px the factor is 0.667, so the 1.8-unit pen
    // comes out about 1.2 px wide.
    painter.scale(pixels / 24.0, pixels / 24.0);
    const QPen line(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The capsule body is filled with no outline; the stand, stem, base and badge that follow are
    // stroked with the round-capped pen.
    painter.drawRoundedRect(QRectF(6.5, 2, 7, 12), 3.5, 3.5);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    QPainterPath stand;
    stand.moveTo(3.5, 10);
    stand.cubicTo(3.5, 15, 6.5, 17.5, 10, 17.5);
    stand.cubicTo(13.5, 17.5, 16.5, 15, 16.5, 10);
    painter.drawPath(stand);
    painter.drawLine(QPointF(10, 17.5), QPointF(10, 21.5));
    painter.drawLine(QPointF(6.5, 21.5), QPointF(13.5, 21.5));
    // The plus badge is centred at (19, 18), with arms four units long each way.
    painter.drawLine(QPointF(19, 14), QPointF(19, 22));
    painter.drawLine(QPointF(15, 18), QPointF(23, 18));
    return image;
}

template <typename Draw> QIcon iconFrom(Draw draw, const QColor& color)
{
    // One pixmap per listed size, seven in all, so QIcon picks the closest drawn size instead of
    // scaling one image.
    QIcon icon;
    for (int size : iconSizes)
        icon.addPixmap(QPixmap::fromImage(draw(size, color)));
    return icon;
}

} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
{
    m_tray.setToolTip(QStringLiteral("Quillvox"));
    m_tray.setIcon(makeMenuBarIcon(inkColor()));
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Right click (Context) opens the menu by itself; only a left click acts.
        if (reason == QSystemTrayIcon::Trigger && m_onLeftClick)
            m_onLeftClick();
    });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::install(
    std::function<void()> onLeftClick, std::function<void()> onCheckForUpdates, std::function<void()> onQuit)
{
    m_onLeftClick = std::move(onLeftClick);
    // Clearing first means a second install replaces the two items instead of adding more.
    m_menu->clear();
    m_menu->addAction(QStringLiteral("Check for Updates..."), this, std::move(onCheckForUpdates));
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Quillvox"), this, std::move(onQuit));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_tray.setContextMenu(m_menu.get());
    m_tray.show();
}

void TrayIcon::showRecordingIcon()
{
    // The flag stops showModelStatus from replacing the recording tooltip.
    m_recordingShown = true;
    m_tray.setIcon(makeRecordingIcon(inkColor()));
    m_tray.setToolTip(QStringLiteral("Quillvox — Recording"));
}

void TrayIcon::restoreMenuBarIcon()
{
    m_recordingShown = false;
    m_tray.setIcon(makeMenuBarIcon(inkColor()));
    m_tray.setToolTip(idleToolTip());
}

void TrayIcon::showModelStatus(const QString& message, bool problem)
{
    // A problem is announced only when its message differs from the last status. The same problem
    // reported twice gives one notification, and no notification appears while the icon is not
    // visible.
    const bool newProblem = problem && message != m_modelStatus;
    m_modelStatus = message;
    if (!m_recordingShown)
        m_tray.setToolTip(idleToolTip());
    if (newProblem && m_tray.isVisible())
        m_tray.showMessage(QStringLiteral("Quillvox"), message, QSystemTrayIcon::Warning);
}

QString TrayIcon::idleToolTip() const
{
    return m_modelStatus.isEmpty() ? QStringLiteral("Quillvox")
                                   : QStringLiteral("Quillvox — ") + m_modelStatus;
}

QIcon TrayIcon::makeMenuBarIcon(const QColor& color)
{
    return iconFrom(LogoMark::render, color);
}

QIcon TrayIcon::makeRecordingIcon(const QColor& color)
{
    return iconFrom(drawRecordingSymbol, color);
}

// Linux trays do not tint template images: draw in the desktop's text colour so
// the mark reads on light and dark panels alike.
QColor TrayIcon::inkColor() const
{
    // The colour is read each time an icon is built, so a palette change shows on the next idle or
    // recording switch.
    return QApplication::palette().color(QPalette::WindowText);
}
