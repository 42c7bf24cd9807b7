/*
 * Builds the window content from the Designer form and mirrors PrinterController into it.
 * tableReloaded rebuilds the whole table; scaningChanged, printProgress and printJobEnded update
 * labels; connectionFailed opens a warning. The table has a fixed layout: row 0 is a header with
 * the add-printer button, row 1 the current-printer cell, row 2 a second header, and from row 3 on
 * there is one row per accessory, so an accessory's index is its row minus 3. Clicks arrive as
 * selection changes, which are cleared at once and acted on in a zero-delay timer. awakeFromNib
 * runs once: it starts the controller, checks for a bridge print queue (prompting after
 * promptDelayMs if none exists) and runs the optional update check.
 */
#include "view_controller.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "create_printer_view_controller.h"
#include "hlog.h"
#include "localization.h"
#include "qzbleaccessory.h"
#include "table_cells.h"
#include "ui_view_controller.h"

namespace {
// Calls its callback on every Leave event of the watched object and never consumes the event. Here
// it clears the hover when the mouse leaves the table viewport, which cellEntered cannot report.
class LeaveWatcher : public QObject {
public:
    LeaveWatcher(QObject *parent, std::function<void()> left) : QObject(parent), left_(std::move(left)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Leave)
            left_();
        return false;
    }

private:
    std::function<void()> left_;
};

QString formatBytes(quint64 bytes)
{
    // The value is clamped because formattedDataSize takes a signed qint64; with precision 1 and
    // traditional 1024-based units, 1536 bytes shows as 1.5 KB.
    return QLocale().formattedDataSize(qint64(std::min<quint64>(bytes, quint64(INT64_MAX))), 1, QLocale::DataSizeTraditionalFormat);
}
} // namespace

ViewController::ViewController(QZCentralManager *bluetoothBrowser, Options options, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ViewController>()), options_(std::move(options)),
      controller_(std::make_unique<PrinterController>(bluetoothBrowser, options_.printer)), queues_(new PrintQueues(this))
{
    ui_->setupUi(this);
    QTableWidget *table = ui_->tableView;
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse tracking makes cellEntered fire without a button pressed, which is what drives the
    // hover highlight.
    table->setMouseTracking(true);
    // Rows show their own state; a selection is only the moment of a click.
    table->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: transparent; }"));
    table->setFocusPolicy(Qt::NoFocus);
    connect(table, &QTableWidget::itemSelectionChanged, this, &ViewController::tableViewSelectionDidChange);
    // Row 1's cell is not a HighlightableTableCellView, so the cast gives null and the hover is
    // cleared there. Header cells do receive mouseEntered but ignore it, because their highlight
    // is disabled.
    connect(table, &QTableWidget::cellEntered, this, [this](int row, int) {
        auto *cell = qobject_cast<HighlightableTableCellView *>(ui_->tableView->cellWidget(row, 0));
        if (cell == hovered_)
            return;
        if (hovered_)
            hovered_->mouseExited();
        hovered_ = cell;
        if (cell)
            cell->mouseEntered();
    });
    // The watcher is parented to this view, so it is deleted along with it.
    table->viewport()->installEventFilter(new LeaveWatcher(this, [this] {
        if (hovered_)
            hovered_->mouseExited();
        hovered_ = nullptr;
    }));

    const QString version = QCoreApplication::applicationVersion();
    ui_->versionLabel->setText(QStringLiteral("V") + version);
    ui_->rescanButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    ui_->rescanButton->setToolTip(localized(QStringLiteral("搜索")));
    ui_->exitButton->setText(localized(QStringLiteral("退出")));
    connect(ui_->rescanButton, &QToolButton::clicked, this, &ViewController::rescan);
    connect(ui_->exitButton, &QPushButton::clicked, this, &ViewController::exitAppClick);
    // Shows the idle text before the controller has reported any scan state.
    setScanLabel(false);

    PrinterController *c = controller_.get();
    connect(c, &PrinterController::tableReloaded, this, &ViewController::reloadData);
    connect(c, &PrinterController::scaningChanged, this, &ViewController::setScanLabel);
    connect(c, &PrinterController::connectionFailed, this, [this](const QString &message, const QString &text) {
        showAlert(QMessageBox::Warning, message, text, {localized(QStringLiteral("确定"))});
    });
    connect(c, &PrinterController::printProgress, this, &ViewController::showProgress);
    connect(c, &PrinterController::printJobEnded, this, &ViewController::showJobEnded);
    // Fills the table once now, so the fixed rows show before the first tableReloaded.
    reloadData();
}

ViewController::~ViewController() = default;

QTableWidget *ViewController::tableView() const
{
    return ui_->tableView;
}

void ViewController::awakeFromNib()
{
    // Guarded so that a second call starts nothing twice.
    if (awaked_)
        return;
    awaked_ = true;
    controller_->awakeFromNib();
    // The queue check follows the controller start-up, and the update check comes last.
    checkBridgeQueue();
    if (options_.checkForUpdate)
        options_.checkForUpdate(*this);
}

void ViewController::rescan()
{
    controller_->rescan();
}

void ViewController::exitAppClick()
{
    emit exitRequested();
}

void ViewController::setScanLabel(bool scaning)
{
    ui_->scanLabel->setText(localized(scaning ? QStringLiteral("扫描中") : QStringLiteral("搜索")));
}

void ViewController::reloadData()
{
    QTableWidget *table = ui_->tableView;
    // Blocking the table's signals stops the clear-and-refill from sending selection changes to
    // tableViewSelectionDidChange.
    const QSignalBlocker blocker(table);
    // The old cell widgets are replaced below, so hover tracking starts over on the new cells.
    hovered_ = nullptr;
    const auto &accessories = controller_->accessories();
    // Three fixed rows plus one per accessory: with 2 accessories there are 5 rows, and rows 3 and
    // 4 show accessories 0 and 1. The clamp keeps the sum within int.
    const int rows = int(std::min<size_t>(accessories.size(), size_t(INT_MAX - 3))) + 3;
    table->clearContents();
    table->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        auto *item = new QTableWidgetItem;
        item->setFlags(shouldSelectRow(row) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
        table->setItem(row, 0, item);
        table->setRowHeight(row, heightOfRow(row));
        if (row == 0 || row == 2) {
            auto *cell = new HighlightableTableCellView(HighlightableTableCellView::Kind::header);
            QFont font = cell->textField()->font();
            font.setPixelSize(13);
            font.setBold(true);
            cell->textField()->setFont(font);
            cell->hightlightEnable = false;
            cell->textField()->setText(localized(row == 0 ? QStringLiteral("当前设备") : QStringLiteral("蓝牙设备列表")));
            // Both header rows get the add button and its click connection, but the button is
            // shown only in row 0.
            cell->moreHelpButton->setVisible(row == 0);
            connect(cell->addBtn, &QPushButton::clicked, this, &ViewController::performCreatePrinter);
            table->setCellWidget(row, 0, cell);
        } else if (row == 1) {
            auto *cell = new TLKConnectingTableCellView;
            const std::shared_ptr<QZBleAccessory> &current = controller_->currentAccessory();
            cell->nameTextField->setText(current ? current->name() : localized(QStringLiteral("没有设备纪录")));
            cell->statusTextField->setText(connectStatusText(controller_->connectStatus()));
            // A connected printer gets a half-transparent green in place of the palette-derived
            // default.
            if (controller_->connectStatus() == ConnectStatus::connected)
                cell->bgColor = QColor::fromRgbF(0, 1, 0, 0.5);
            cell->update();
            table->setCellWidget(row, 0, cell);
        } else {
            auto *cell = new HighlightableTableCellView(HighlightableTableCellView::Kind::normal);
            QFont font = cell->textField()->font();
            font.setPixelSize(13);
            font.setBold(false);
            cell->textField()->setFont(font);
            cell->textField()->setText(accessories[size_t(row - 3)]->name());
            cell->hightlightEnable = true;
            table->setCellWidget(row, 0, cell);
        }
    }
}

void ViewController::tableViewSelectionDidChange()
{
    QTableWidget *table = ui_->tableView;
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    // Takes the top row of the first selected range, or -1 when the selection is empty, as it is
    // after clearSelection.
    const int row = ranges.isEmpty() ? -1 : ranges.first().topRow();
    {
        // Cleared at once, so the same row can be picked again.
        const QSignalBlocker blocker(table);
        // The blocker keeps this clearSelection from calling this handler again.
        table->clearSelection();
    }
    table->viewport()->update();
    // Clicks are ignored while connecting, both here and again when the timer fires, since the
    // status can change in between.
    if (row < 0 || controller_->connectStatus() == ConnectStatus::connecting)
        return;
    // The table is rebuilt by what follows; not from inside its own selection signal.
    QPointer<ViewController> self(this);
    // Passing the view as context and checking the QPointer both keep the deferred call from
    // running on a destroyed view.
    QTimer::singleShot(0, this, [self, row] {
        if (!self)
            return;
        if (self->controller_->connectStatus() == ConnectStatus::connecting)
            return;
        // Row 1 toggles the current accessory and rows from 3 on select accessory row − 3; rows 0
        // and 2 are never selectable.
        if (row == 1)
            self->controller_->toggleCurrentAccessory();
        else if (row >= 3)
            self->controller_->selectAccessory(row - 3);
    });
}

void ViewController::showProgress(quint64 sent, quint64 received, double bytesPerSecond)
{
    // A negative rate is clamped to 0 before the cast to unsigned.
    ui_->progressLabel->setText(stringWithFormat(localized(QStringLiteral("已发送 %@ / %@，%@/秒")),
                                                 {formatBytes(sent), formatBytes(received), formatBytes(quint64(std::max(0.0, bytesPerSecond)))}));
    // Progress is scaled to 0..1000: 250 of 1000 bytes gives 250. sent is capped at received, and
    // received 0 gives 0 instead of dividing by zero.
    ui_->progressBar->setValue(received == 0 ? 0 : int(std::min<quint64>(sent, received) * 1000 / received));
    ui_->progressLabel->setVisible(true);
    ui_->progressBar->setVisible(true);
}

void ViewController::showJobEnded(quint64 bytes)
{
    ui_->progressLabel->setText(stringWithFormat(localized(QStringLiteral("打印任务结束: %@")), {formatBytes(bytes)}));
    ui_->progressLabel->setVisible(true);
    // When the job ends the final byte count stays in the label and the bar is hidden.
    ui_->progressBar->setVisible(false);
}

QMessageBox *ViewController::showAlert(QMessageBox::Icon icon, const QString &message, const QString &informativeText,
                                       const QStringList &buttons, std::function<void(int)> completion)
{
    auto *box = new QMessageBox(icon, message, message, QMessageBox::NoButton, window());
    box->setInformativeText(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton *> added;
    for (const QString &title : buttons)
        added.append(box->addButton(title, added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    connect(box, &QMessageBox::finished, box, [box, added, completion] {
        if (completion)
            completion(int(added.indexOf(box->clickedButton())));
    });
    // open() returns at once and shows the box modal to the parent window, so the caller continues
    // and reacts only through completion.
    box->open();
    return box;
}

QMessageBox *ViewController::showNotice(const QString &message, std::function<void()> completion)
{
    return showAlert(QMessageBox::Information, localized(QStringLiteral("提示")), message, {localized(QStringLiteral("确定"))},
                     [completion](int) {
                         if (completion)
                             completion();
                     });
}

void ViewController::checkBridgeQueue()
{
    // When a bridge queue already exists there is no prompt.
    if (hasBridgeQueue(PrintQueues::printerNames()))
        return;
    // The prompt is delayed by promptDelayMs after start-up, and the view as context drops the
    // call if the view is destroyed first.
    QTimer::singleShot(options_.promptDelayMs, this, &ViewController::promptAddPrinter);
}

void ViewController::promptAddPrinter()
{
    QPointer<ViewController> self(this);
    showNotice(localized(QStringLiteral("您还没有添加过打印机，请添加打印机")), [self] {
        if (self)
            self->performCreatePrinter();
    });
}

void ViewController::performCreatePrinter()
{
    HLog::shared().log(QStringLiteral("create.printer"));
    // Only one dialog is open at a time: createPrinter_ is a QPointer that turns null when the
    // dialog, deleted on close, goes away, so a second request only raises the open dialog.
    if (createPrinter_) {
        createPrinter_->raise();
        return;
    }
    auto *dialog = new CreatePrinterViewController(queues_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ViewController> self(this);
    // The dialog reports the chosen target through didPickTarget, and the target goes to
    // addBridgeQueue only while the view still exists.
    dialog->didPickTarget = [self](const PPDTarget &target) {
        if (self)
            self->addBridgeQueue(target);
    };
    createPrinter_ = dialog;
    dialog->open();
}

QString ViewController::deviceUri()
{
    // The port the service bound is preferred; a bound port of 0 falls back to the configured
    // port.
    const quint16 bound = controller_->service()->boundPort();
    return bridgeDeviceUri(options_.printer.listenAddress, bound != 0 ? bound : options_.printer.port);
}

void ViewController::addBridgeQueue(const PPDTarget &target)
{
    const QStringList names = PrintQueues::printerNames();
    HLog::shared().log(names.join(QStringLiteral(", ")));
    const QString queueName = bridgeQueueName(target.name);
    // A queue that already exists under the derived name is not added again; the user gets a
    // notice instead.
    if (queueExists(names, queueName)) {
        showNotice(localized(QStringLiteral("打印机已添加，无需重复添加")));
        return;
    }
    HLog::shared().log(QStringLiteral("打印机未添加"));
    QPointer<ViewController> self(this);
    // The result arrives later through the callback, so the view is checked before it shows a
    // notice.
    queues_->addQueue(queueName, target, deviceUri(), [self, queueName](const PrintQueues::Result &result) {
        if (!self)
            return;
        if (result.ok)
            self->showNotice(stringWithFormat(localized(QStringLiteral("打印机\"%@\"已添加")), {queueName}));
        else
            self->showNotice(stringWithFormat(localized(QStringLiteral("打印机添加失败: %@")), {result.reason}));
    });
}
