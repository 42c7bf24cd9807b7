#pragma once
// The add-printer dialog: the PPDs CUPS offers for our printers in a combo box; OK
// hands the picked one to the presenter, Cancel closes without a word.
#include <QDialog>

#include <functional>
#include <memory>

#include "print_queues.h"

namespace Ui {
class CreatePrinterViewController;
}

class CreatePrinterViewController : public QDialog {
    Q_OBJECT
public:
    explicit CreatePrinterViewController(PrintQueues *queues, QWidget *parent = nullptr);
    ~CreatePrinterViewController() override;

    std::function<void(const PPDTarget &)> didPickTarget;
    const QList<PPDTarget> &targets() const { return targets_; }

    // Starts listing the PPDs (lpinfo runs in the background; the list fills when it ends).
    void viewDidLoad();
    void valueChanged();
    void doneAction();
    void cancelAction();

    Ui::CreatePrinterViewController *ui() const { return ui_.get(); }

signals:
    void targetsLoaded();

private:
    std::unique_ptr<Ui::CreatePrinterViewController> ui_;
    QPointer<PrintQueues> queues_;
    QList<PPDTarget> targets_;
};
