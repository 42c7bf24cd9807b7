/*
 * The add-printer dialog. It lists PPD targets loaded asynchronously from PrintQueues and hands
 * the picked one to didPickTarget. The constructor localizes the texts, wires the combo box and
 * buttons, and then calls viewDidLoad to start loading. targets_ and the combo box entries line up
 * by index, which doneAction relies on to pick the target.
 */
#include "create_printer_view_controller.h"

#include "hlog.h"
#include "localization.h"
#include "ui_create_printer_view_controller.h"

CreatePrinterViewController::CreatePrinterViewController(PrintQueues *queues, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CreatePrinterViewController>()), queues_(queues)
{
    ui_->setupUi(this);
    setWindowTitle(localized(QStringLiteral("添加打印机")));
    ui_->titleLabel->setText(localized(QStringLiteral("添加打印机")));
    ui_->cancelBtn->setText(localized(QStringLiteral("取消")));
    ui_->doneBtn->setText(localized(QStringLiteral("确定")));
    connect(ui_->comboBox, &QComboBox::currentIndexChanged, this, &CreatePrinterViewController::valueChanged);
    connect(ui_->doneBtn, &QPushButton::clicked, this, &CreatePrinterViewController::doneAction);
    connect(ui_->cancelBtn, &QPushButton::clicked, this, &CreatePrinterViewController::cancelAction);
    viewDidLoad();
}

CreatePrinterViewController::~CreatePrinterViewController() = default;

void CreatePrinterViewController::viewDidLoad()
{
    ui_->comboBox->setPlaceholderText(localized(QStringLiteral("请选择软件")));
    // With index -1 the placeholder shows and nothing counts as picked.
    ui_->comboBox->setCurrentIndex(-1);
    if (!queues_)
        return;
    QPointer<CreatePrinterViewController> self(this);
    // The load completes later; the QPointer guards against the dialog being closed and deleted
    // first.
    queues_->loadPPDTargets([self](QList<PPDTarget> targets) {
        if (!self)
            return;
        self->targets_ = std::move(targets);
        QStringList names;
        for (const PPDTarget &target : self->targets_)
            names.append(target.name);
        self->ui_->comboBox->addItems(names);
        // Adding items to an empty combo box selects the first one, so the index is reset; the
        // change also runs valueChanged, which disables OK.
        self->ui_->comboBox->setCurrentIndex(-1);
        emit self->targetsLoaded();
    });
}

void CreatePrinterViewController::valueChanged()
{
    ui_->doneBtn->setEnabled(ui_->comboBox->currentIndex() >= 0);
}

void CreatePrinterViewController::doneAction()
{
    const int index = ui_->comboBox->currentIndex();
    HLog::shared().log(QString::number(index));
    // This guards against no choice or an index past the loaded targets.
    if (index < 0 || index >= targets_.size())
        return;
    // The target is copied before the callback runs, so the callback may change targets_ safely.
    const PPDTarget target = targets_[index];
    HLog::shared().log(target.description());
    if (didPickTarget)
        didPickTarget(target);
    // accept runs after the callback, so the presenter has the target before the dialog closes.
    accept();
}

void CreatePrinterViewController::cancelAction()
{
    reject();
}
