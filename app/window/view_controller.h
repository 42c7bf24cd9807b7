#pragma once
// The main window's content and its controller: shows what PrinterController knows
// (current printer, status, printers found, scan state, job progress), turns clicks
// into its calls, and creates the print queue. No printer logic lives here.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "create_printer_view_controller.h"
#include "print_queues.h"
#include "printer_controller.h"

class QTableWidget;
class QZCentralManager;
class HighlightableTableCellView;

namespace Ui {
class ViewController;
}

class ViewController : public QWidget {
    Q_OBJECT
public:
    struct Options {
        PrinterController::Options printer;
        // Joins the start-up after the print-queue check (the update check goes here).
        std::function<void(ViewController &)> checkForUpdate;
        // From start-up to the prompt to add a print queue.
        int promptDelayMs = 1000;
    };

    ViewController(QZCentralManager *bluetoothBrowser, Options options, QWidget *parent = nullptr);
    ~ViewController() override;

    // Start-up, once: the controller's (print port, scan), then the print-queue check
    // and the update check.
    void awakeFromNib();

    PrinterController *controller() const { return controller_.get(); }
    PrintQueues *queues() const { return queues_; }
    Ui::ViewController *ui() const { return ui_.get(); }
    QTableWidget *tableView() const;
    // The add-printer dialog while it is open.
    CreatePrinterViewController *createPrinterDialog() const { return createPrinter_; }

    void rescan();
    void exitAppClick();

    // Print-queue creation.
    void checkBridgeQueue();
    void promptAddPrinter();
    // Opens the add-printer dialog (the add button and the start-up prompt lead here).
    void performCreatePrinter();
    void addBridgeQueue(const PPDTarget &target);

    // Alerts are window-modal message boxes, opened and never run in a loop of their own.
    // A notice: title "提示", the message, one "确定" button.
    QMessageBox *showNotice(const QString &message, std::function<void()> completion = {});
    // Any alert with its own buttons (localized texts); `completion` gets the index of
    // the button clicked. The update notice uses this.
    QMessageBox *showAlert(QMessageBox::Icon icon, const QString &message, const QString &informativeText,
                           const QStringList &buttons, std::function<void(int)> completion = {});

    // The table.
    static int heightOfRow(int row) { return row == 1 ? 100 : 30; }
    static bool shouldSelectRow(int row) { return row != 0 && row != 2; }
    void reloadData();

signals:
    void exitRequested();

private:
    void tableViewSelectionDidChange();
    void setScanLabel(bool scaning);
    void showProgress(quint64 sent, quint64 received, double bytesPerSecond);
    void showJobEnded(quint64 bytes);
    QString deviceUri();

    std::unique_ptr<Ui::ViewController> ui_;
    Options options_;
    std::unique_ptr<PrinterController> controller_;
    PrintQueues *queues_;
    QPointer<CreatePrinterViewController> createPrinter_;
    QPointer<HighlightableTableCellView> hovered_;
    bool awaked_ = false;
};
