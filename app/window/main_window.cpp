/*
 * Wraps ViewController in a top-level window and, when asked, adds a system tray icon whose
 * painted dot follows PrinterController's connection status. The constructor makes the view
 * controller the central widget and forwards its exit request. connectStatusChanged drives
 * updateTray, which does nothing until setUsesTray(true) has created the tray. The usesTray_ flag
 * decides closeEvent: with a tray, a close only hides the window and raiseWindow brings it back;
 * without one, the close is accepted and quitRequested is emitted.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "localization.h"
#include "qzbleaccessory.h"
#include "view_controller.h"

namespace {
// The tray icon: a printer glyph whose dot shows the status.
QIcon statusIcon(ConnectStatus status)
{
    // Painted on a 32×32 transparent pixmap: a dark rounded body, two white rectangles reaching
    // above and below it, and the status dot in the top-right corner.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x44, 0x44, 0x44));
    p.drawRoundedRect(QRectF(3, 10, 26, 14), 3, 3);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 4, 16, 8));
    p.drawRect(QRectF(8, 20, 16, 9));
    // Connected and connecting each get their own colour; every other status, disconnected
    // included, gets the third.
    const QColor dot = status == ConnectStatus::connected    ? QColor(0x2e, 0xb8, 0x4b)
                       : status == ConnectStatus::connecting ? QColor(0xf0, 0xa0, 0x20)
                                                             : QColor(0x99, 0x99, 0x99);
    p.setBrush(dot);
    p.drawEllipse(QRectF(20, 1, 11, 11));
    return QIcon(pixmap);
}
} // namespace

MainWindow::MainWindow(ViewController *viewController, QWidget *parent) : QMainWindow(parent), viewController_(viewController)
{
    setCentralWidget(viewController_);
    setWindowTitle(QStringLiteral("Kestrel"));
    resize(360, 520);
    connect(viewController_, &ViewController::exitRequested, this, &MainWindow::quitRequested);
    connect(viewController_->controller(), &PrinterController::connectStatusChanged, this, &MainWindow::updateTray);
    // Only the tray icon follows later status changes; the window icon stays as set here.
    setWindowIcon(statusIcon(ConnectStatus::disconnected));
}

MainWindow::~MainWindow() = default;

void MainWindow::setUsesTray(bool usesTray)
{
    usesTray_ = usesTray;
    // Turning the tray off removes the icon at once, and resetting tray_ makes updateTray return
    // early and lets a later call create the icon again.
    if (!usesTray_) {
        delete tray_;
        tray_ = nullptr;
        return;
    }
    // Repeated calls with true keep the existing icon and menu.
    if (tray_)
        return;
    tray_ = new QSystemTrayIcon(this);
    auto *menu = new QMenu(this);
    menu->addAction(localized(QStringLiteral("显示窗口")), this, &MainWindow::raiseWindow);
    menu->addAction(localized(QStringLiteral("退出")), this, &MainWindow::quitRequested);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            raiseWindow();
    });
    // Icon and tooltip are set before show(), so the tray never appears without them.
    updateTray();
    tray_->show();
}

void MainWindow::updateTray()
{
    if (!tray_)
        return;
    const ConnectStatus status = viewController_->controller()->connectStatus();
    tray_->setIcon(statusIcon(status));
    const auto &current = viewController_->controller()->currentAccessory();
    // For example, with a current accessory named P1 this gives "Kestrel: P1 " followed by the
    // status text; with none, "Kestrel: " is followed directly by the status text.
    tray_->setToolTip(QStringLiteral("Kestrel: ") + (current ? current->name() + QStringLiteral(" ") : QString()) +
                      connectStatusText(status));
}

void MainWindow::raiseWindow()
{
    // A minimized window needs showNormal to be restored, because show alone would leave it
    // minimized; raise and activateWindow then bring it to the front.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // runWindow turns off quit-on-last-window-closed when there is a tray, so hiding here keeps
    // the process running.
    if (usesTray_) {
        // Printing goes on; the tray brings the window back.
        event->ignore();
        hide();
        return;
    }
    event->accept();
    // runWindow connects this signal to QCoreApplication::quit through a queued connection, so the
    // quit happens after this event handler returns.
    emit quitRequested();
}
