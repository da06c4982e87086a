/*
 * Runs the pill's window. The constructor builds the QML view over the panel, state, animator and
 * popup, makes it a transparent, frameless, non-focusing tool window, and links mode and
 * copied-notice changes. show() places the window under the mouse and, once each, installs the Esc
 * filter, the outside-Esc watch and the screen watches; the workspace watch runs only between
 * show() and hide(). The view reports its drawn shapes through setShapes(), which become the
 * window mask. Cancel and settings requests reach the hooks one event-loop turn later.
 */
#include "ui/overlay/OverlayPanel.h"

#include "core/AppState.h"
#include "core/LogManager.h"
#include "core/Shortcut.h"
#include "platform/KeyPressWatch.h"
#include "platform/WorkspaceWatch.h"
#include "ui/QuickWindowHost.h"
#include "ui/overlay/OverlayGeometry.h"
#include "ui/overlay/PillAnimator.h"
#include "ui/popup/PasteFailedPopupModel.h"
#include "ui/theme/LogoMark.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>
#include <cmath>

namespace {

// A capsule or rounded rectangle as a region: the straight middle plus two
// rounded ends. Regions have no curves, so the ends are ellipse approximations.
QRegion roundedRegion(const QRect& rect, int radius)
{
    // Clamps the radius to half of either side, so radius 40 on a 220×50 pill becomes 25; at 1 or
    // less the plain rectangle is returned.
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (radius <= 1)
        return QRegion(rect);
    const int d = 2 * radius;
    // The two bands cover all but the corners: for 220×50 with radius 25 the first is 170×50 and
    // the second has no height, so the four 50×50 ellipses make the round ends. right() and
    // bottom() are inclusive, hence the +1 when placing the far ellipses.
    QRegion region(rect.adjusted(radius, 0, -radius, 0));
    region += QRegion(rect.adjusted(0, radius, 0, -radius));
    region += QRegion(QRect(rect.left(), rect.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.right() + 1 - d, rect.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.left(), rect.bottom() + 1 - d, d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.right() + 1 - d, rect.bottom() + 1 - d, d, d), QRegion::Ellipse);
    return region;
}

} // namespace

OverlayPanel::OverlayPanel(AppState& state, SettingsStore& settings, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_animator(std::make_unique<PillAnimator>(state))
    , m_popup(std::make_unique<PasteFailedPopupModel>(state, settings))
{
    // m_host is assigned here rather than in the initializer list so the animator and popup it
    // receives already exist; while this call runs it is still null.
    m_host = std::make_unique<QuickWindowHost>(QStringLiteral("overlay/OverlayView.qml"),
        QVariantMap{{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(this))},
            {QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(&state))},
            {QStringLiteral("animator"), QVariant::fromValue(static_cast<QObject*>(m_animator.get()))},
            {QStringLiteral("popup"), QVariant::fromValue(static_cast<QObject*>(m_popup.get()))}});
    QQuickView& view = m_host->window();
    // Translucent where a compositor runs; elsewhere the shape below keeps the
    // corners from showing black.
    QSurfaceFormat format = view.format();
    format.setAlphaBufferSize(8);
    view.setFormat(format);
    view.setColor(Qt::transparent);
    view.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
        | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.resize(OverlayGeometry::panelSize);
    view.setTitle(QStringLiteral("Quillvox"));
    // Together with WindowDoesNotAcceptFocus, this keeps show() from activating the window, so the
    // program that receives the paste stays focused.
    view.setProperty("_q_showWithoutActivating", true);
    // Shapes the view reported while it was being built were stored without a mask because m_host
    // was still null; they are applied here.
    if (!m_shape.isEmpty())
        view.setMask(m_shape);

    connect(&m_state, &AppState::modeChanged, this, &OverlayPanel::modeNameChanged);
    connect(&m_state, &AppState::showCopiedNoticeChanged, this, &OverlayPanel::onShowCopiedNoticeChanged);
    connect(m_popup.get(), &PasteFailedPopupModel::settingsRequested, this, &OverlayPanel::settingsTapped);
    // Syncs m_popupShown and the popup's countdown with a notice that is already up when the panel
    // is built.
    onShowCopiedNoticeChanged();
}

OverlayPanel::~OverlayPanel()
{
    // The filter and the key watch are undone only if show() set them up; both watches come from
    // outside and are only stopped here, never deleted.
    if (m_escFilterInstalled)
        qApp->removeEventFilter(this);
    if (m_escWatchStarted && m_keyPressWatch)
        m_keyPressWatch->stop();
    if (m_workspaceWatch)
        m_workspaceWatch->stop();
}

QQuickWindow& OverlayPanel::window()
{
    return m_host->window();
}

QString OverlayPanel::modeName() const
{
    return AppState::modeName(m_state.mode());
}

// The tooltips' key texts are fixed; they do not follow the configured shortcuts.
QString OverlayPanel::dictateKeyText() const
{
    return ShortcutText::linuxText(QStringLiteral("⌥ + Space"));
}

QString OverlayPanel::settingsKeyText() const
{
    return ShortcutText::linuxText(QStringLiteral("⌥ + ,"));
}

QString OverlayPanel::logoPath() const
{
    return LogoMark::svgPathData();
}

void OverlayPanel::setHooks(std::function<void()> onSettings, std::function<void()> onCancel)
{
    m_onSettings = std::move(onSettings);
    m_onCancel = std::move(onCancel);
}

void OverlayPanel::show()
{
    // Placed before it is shown, so it first appears on the mouse's screen; an already visible
    // window is only moved and raised.
    recenter();
    QQuickView& view = m_host->window();
    if (!view.isVisible())
        view.show();
    view.raise();
    // The filter is application-wide, so it sees key presses for every window of the program; it
    // is installed once and kept across hide() until destruction.
    if (!m_escFilterInstalled) {
        qApp->installEventFilter(this);
        m_escFilterInstalled = true;
    }
    // Both return at once after their first call, so repeated shows add no connections.
    watchEscElsewhere();
    watchScreens();
    if (m_workspaceWatch) {
        // The workspace watch restarts on each show and stops in hide(); QPointer drops callbacks
        // that arrive after the panel is destroyed.
        QPointer<OverlayPanel> self(this);
        m_workspaceWatch->start([self] {
            if (self)
                self->recenter();
        });
    }
}

void OverlayPanel::hide()
{
    // Only the workspace watch stops here; the Esc filter, the key watch and the screen
    // connections stay for the next show().
    if (m_workspaceWatch)
        m_workspaceWatch->stop();
    m_host->window().hide();
}

bool OverlayPanel::isVisible() const
{
    return m_host->window().isVisible();
}

void OverlayPanel::recenter()
{
    // With no screen under the cursor and no primary screen there is nowhere to go, and the window
    // stays where it is.
    QScreen* screen = OverlayGeometry::screenUnder(QCursor::pos());
    if (!screen)
        return;
    QQuickView& view = m_host->window();
    // setScreen is needed only between separate virtual desktops; between siblings the global
    // position set below already moves the window.
    if (view.screen() != screen && !screen->virtualSiblings().contains(view.screen()))
        view.setScreen(screen);
    view.setPosition(OverlayGeometry::bottomCentreOrigin(screen->availableGeometry(), view.size()));
}

void OverlayPanel::watchScreens()
{
    // Guarded so the connections are made once, however often show() runs.
    if (m_watchingScreens)
        return;
    m_watchingScreens = true;
    // Both signals matter: a desktop panel or dock that changes alters the available area without
    // the screen's geometry changing.
    auto follow = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &OverlayPanel::recenter);
        connect(screen, &QScreen::availableGeometryChanged, this, &OverlayPanel::recenter);
    };
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    // A new screen gets the same two connections, and the window is placed again in case the mouse
    // is now over it.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* screen) {
        follow(screen);
        recenter();
    });
    // Queued: the removed screen's windows move to another screen first.
    connect(qApp, &QGuiApplication::screenRemoved, this, &OverlayPanel::recenter, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &OverlayPanel::recenter);
}

void OverlayPanel::watchEscElsewhere()
{
    if (m_escWatchStarted || !m_keyPressWatch)
        return;
    // Set before start(), so a watch that cannot start is tried, and its reason logged, only once.
    m_escWatchStarted = true;
    QPointer<OverlayPanel> self(this);
    // QPointer guards the callback in case the watch outlives the panel.
    const bool watching = m_keyPressWatch->start(Qt::Key_Escape, [self] {
        // With one of our windows focused the Esc went there, and the event filter
        // has cancelled already.
        if (self && !QGuiApplication::focusWindow())
            self->escPressedElsewhere();
    });
    if (!watching)
        appLog(QStringLiteral("App"),
            QStringLiteral(" Esc in other windows does not cancel: ") + m_keyPressWatch->unavailableReason());
}

// Deferred to a later event-loop turn so the hook runs after the view's handler has returned, and
// skipped if the panel is gone by then.
void OverlayPanel::settingsTapped()
{
    QPointer<OverlayPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_onSettings)
            self->m_onSettings();
    });
}

void OverlayPanel::escPressedElsewhere()
{
    postCancel();
}

// Esc from the event filter and Esc from the outside watch both end here, so cancel is always
// deferred the same way.
void OverlayPanel::postCancel()
{
    QPointer<OverlayPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_onCancel)
            self->m_onCancel();
    });
}

bool OverlayPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Esc typed in any of our own windows cancels and goes no further; a popup
    // menu (the tray menu) keeps its Esc so it can close.
    if (event->type() == QEvent::KeyPress && watched->isWindowType()
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && static_cast<QWindow*>(watched)->type() != Qt::Popup) {
        postCancel();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The countdown starts when the popup appears; another failure while it is up
// leaves it running.
void OverlayPanel::onShowCopiedNoticeChanged()
{
    const bool show = m_state.showCopiedNotice();
    // m_popupShown is the last value acted on; equal values return here, which is what leaves a
    // running countdown alone.
    if (show == m_popupShown)
        return;
    m_popupShown = show;
    if (show)
        m_popup->restart();
    else
        m_popup->stop();
}

void OverlayPanel::setShapes(const QVariantList& shapes)
{
    QRegion region;
    for (const QVariant& entry : shapes) {
        const QVariantMap shape = entry.toMap();
        // Position is floored and size is ceiled so the mask covers fractional items: x 10.6 with
        // width 20.2 gives 10 and 21, reaching 31, past the item's edge at 30.8.
        const QRect rect(static_cast<int>(std::floor(shape.value(QStringLiteral("x")).toDouble())),
            static_cast<int>(std::floor(shape.value(QStringLiteral("y")).toDouble())),
            static_cast<int>(std::ceil(shape.value(QStringLiteral("width")).toDouble())),
            static_cast<int>(std::ceil(shape.value(QStringLiteral("height")).toDouble())));
        // Shapes with zero or negative size are dropped, and the radius is rounded to whole
        // pixels.
        if (rect.width() > 0 && rect.height() > 0)
            region += roundedRegion(rect, qRound(shape.value(QStringLiteral("radius")).toDouble()));
    }
    // An empty mask would mean "no mask" (the whole window): keep a single pixel
    // out of the way instead.
    if (region.isEmpty())
        region = QRegion(0, 0, 1, 1);
    // An unchanged region sets no mask and emits nothing, so repeated reports of the same layout
    // cost little.
    if (region == m_shape)
        return;
    m_shape = region;
    // The view reports its first shapes while it is still being built.
    if (m_host)
        m_host->window().setMask(region);
    Q_EMIT shapeChanged();
}
