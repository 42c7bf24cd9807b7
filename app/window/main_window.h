#pragma once
// The top-level window around ViewController. Where the desktop has a tray, closing
// the window hides it and Kestrel keeps printing; the tray icon shows the connection
// status and offers to show the window or quit. The exit button always quits.
#include <QMainWindow>
#include <QPointer>

class QSystemTrayIcon;
class ViewController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Takes `viewController` as its content.
    explicit MainWindow(ViewController *viewController, QWidget *parent = nullptr);
    ~MainWindow() override;

    ViewController *viewController() const { return viewController_; }

    // With a tray: the icon appears, and closing the window only hides it.
    void setUsesTray(bool usesTray);
    bool usesTray() const { return usesTray_; }
    QSystemTrayIcon *trayIcon() const { return tray_; }

    // Shows the window in front (a second start of Kestrel asks for this).
    void raiseWindow();

signals:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void updateTray();

    ViewController *viewController_;
    bool usesTray_ = false;
    QSystemTrayIcon *tray_ = nullptr;
};
