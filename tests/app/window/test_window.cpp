// The main window as a user meets it: offscreen, driven by clicks, with virtual
// printers; and the print queue added from it to a private cupsd, printing for real.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include <cups/cups.h>

#include "create_printer_view_controller.h"
#include "localization.h"
#include "main_window.h"
#include "norvik_emulator.h"
#include "private_cupsd.h"
#include "qt_wait.h"
#include "qzbleaccessory.h"
#include "qzcentralmanager.h"
#include "table_cells.h"
#include "ui_create_printer_view_controller.h"
#include "ui_view_controller.h"
#include "view_controller.h"
#include "virtual_platform.h"

namespace {
// Virtual printer specs as comma-separated key=value pairs. Tests append options such as
// connect-delay or mtu to them.
const QString kBar = "name=Bar58,address=DC:0D:30:11:22:33";
const QString kTern = "name=Tern80,address=DC:0D:30:44:55:66";

// Creates ARTEFACT_DIR if needed and saves the widget's rendering there under the given name.
void saveArtefact(QWidget *widget, const QString &name)
{
    QDir().mkpath(ARTEFACT_DIR);
    widget->grab().save(QStringLiteral(ARTEFACT_DIR "/") + name);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        currentLanguage() = Language::zh_Hans; // texts are then the keys
        QSettings().clear();
    }
    // Closes message boxes and add-printer dialogs left open by a test, so alert() in the next
    // test cannot find them.
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) || qobject_cast<CreatePrinterViewController *>(w))
                w->close();
        // The window is released before the manager, because the view controller was given
        // manager_.get() as a raw pointer.
        window_.reset();
        manager_.reset();
        currentLanguage() = Language::none;
    }

    // The window as Kestrel opens it, with these virtual printers.
    void open(const QStringList &printers, double scanSeconds = 10.0, int promptDelayMs = 3600 * 1000, const QString &outputDir = {})
    {
        // outputDir, when set, is where the virtual printers write what they receive. An empty
        // value is passed through as given.
        VirtualCentralOptions options;
        options.outputDir = outputDir;
        QString error;
        std::unique_ptr<VirtualCentral> central = createVirtualCentral(printers, options, &error);
        // A failed assertion here returns from open only, with the creation error attached to the
        // failure.
        ASSERT_TRUE(central) << error.toStdString();
        manager_ = std::make_unique<QZCentralManager>(std::move(central));
        ViewController::Options o;
        // Port 0 lets the system choose a free print port; tests read the chosen one back from
        // boundPort.
        o.printer.port = 0;
        o.printer.scanSeconds = scanSeconds;
        // The default delay of one hour keeps the add-printer prompt from appearing in tests that
        // do not expect it.
        o.promptDelayMs = promptDelayMs;
        vc_ = new ViewController(manager_.get(), o);
        window_ = std::make_unique<MainWindow>(vc_);
        window_->show();
        // Called after the window is shown. It begins the start-up scan and the print port, as in
        // the controller tests.
        vc_->awakeFromNib();
    }

    QTableWidget *table() const { return vc_->tableView(); }
    PrinterController *controller() const { return vc_->controller(); }
    // Returns an empty string for rows whose cell is not a HighlightableTableCellView, such as the
    // current-device row 1.
    QString text(int row) const
    {
        if (auto *cell = qobject_cast<HighlightableTableCellView *>(table()->cellWidget(row, 0)))
            return cell->textField()->text();
        return {};
    }
    // Row 1 always holds the current-device cell, whether or not any printer is known.
    TLKConnectingTableCellView *currentRow() const { return qobject_cast<TLKConnectingTableCellView *>(table()->cellWidget(1, 0)); }
    // Searches from row 3, past the two headers and the current row, and returns -1 when the name
    // is absent. Tests therefore wait for a result above 0.
    int rowOf(const QString &name) const
    {
        for (int row = 3; row < table()->rowCount(); ++row)
            if (text(row) == name)
                return row;
        return -1;
    }
    void click(int row)
    {
        // Clicks the centre of the row's rectangle in viewport coordinates, which is where the
        // table receives mouse events.
        const QRect rect = table()->visualRect(table()->model()->index(row, 0));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, rect.center());
        // The pick is handled after the table's own selection signal.
        QCoreApplication::processEvents();
    }
    // The alert open over the window, if any.
    QMessageBox *alert() const
    {
        // Window-modal boxes are still top-level widgets, so the first visible QMessageBox among
        // them is the alert.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                return box;
        return nullptr;
    }

    // manager_ is declared before window_, so default destruction also removes the window first.
    std::unique_ptr<QZCentralManager> manager_;
    std::unique_ptr<MainWindow> window_;
    ViewController *vc_ = nullptr;
};
} // namespace

TEST_F(WindowTest, NothingFoundShowsThreeRowsAndHeadersCannotBePicked)
{
    // No virtual printers at all, so only the fixed rows exist.
    open({});
    // Row 0 is the device header, row 1 the current device and row 2 the list header.
    ASSERT_EQ(table()->rowCount(), 3);
    EXPECT_EQ(text(0), "当前设备");
    EXPECT_EQ(text(2), "蓝牙设备列表");
    EXPECT_EQ(currentRow()->nameTextField->text(), "没有设备纪录");
    EXPECT_EQ(currentRow()->statusTextField->text(), "点击连接");
    EXPECT_EQ(table()->rowHeight(0), 30);
    EXPECT_EQ(table()->rowHeight(1), 100);
    EXPECT_EQ(table()->rowHeight(2), 30);
    auto *header = qobject_cast<HighlightableTableCellView *>(table()->cellWidget(0, 0));
    auto *listHeader = qobject_cast<HighlightableTableCellView *>(table()->cellWidget(2, 0));
    EXPECT_TRUE(header->addBtn->isVisible());
    EXPECT_EQ(header->addBtn->text(), "添加打印机");
    EXPECT_FALSE(listHeader->moreHelpButton->isVisible());
    EXPECT_EQ(vc_->ui()->versionLabel->text(), "V9.8.7");
    EXPECT_EQ(vc_->ui()->scanLabel->text(), "扫描中");
    saveArtefact(window_.get(), "window-empty.png");

    // The spy proves that clicking headers or an empty current row reloads nothing.
    QSignalSpy reloads(controller(), &PrinterController::tableReloaded);
    // Row 1 is clicked last. With nothing remembered it has no printer to connect, and no
    // selection may remain after any of the clicks.
    for (int row : {0, 2, 1}) {
        click(row);
        EXPECT_TRUE(table()->selectedRanges().isEmpty()) << row;
    }
    EXPECT_EQ(controller()->connectStatus(), ConnectStatus::disconnected);
    EXPECT_EQ(reloads.count(), 0);
}

TEST_F(WindowTest, PickingAPrinterConnectsItAndTurnsTheRowGreen)
{
    // connect-delay=300 keeps the first printer connecting long enough for the later picks to be
    // tried.
    open({kBar + ",connect-delay=300", kTern});
    ASSERT_TRUE(fake::runUntil([&] { return rowOf("Bar58") > 0 && rowOf("Tern80") > 0; }));
    // Two found printers plus the three fixed rows make 5.
    EXPECT_EQ(table()->rowCount(), 5);
    // The idle colour is captured now so the later disconnect can be checked against it.
    const QColor idle = currentRow()->bgColor;

    click(rowOf("Bar58"));
    ASSERT_TRUE(fake::runUntil([&] { return controller()->connectStatus() == ConnectStatus::connecting; }));
    EXPECT_EQ(currentRow()->nameTextField->text(), "Bar58");
    EXPECT_EQ(currentRow()->statusTextField->text(), "连接中");
    // While connecting, every pick is ignored and leaves no selection.
    click(rowOf("Tern80"));
    click(1);
    EXPECT_TRUE(table()->selectedRanges().isEmpty());
    // The current printer stays the first pick despite the clicks on other rows.
    EXPECT_EQ(controller()->currentAccessory()->name(), "Bar58");
    EXPECT_EQ(controller()->connectStatus(), ConnectStatus::connecting);

    ASSERT_TRUE(fake::runUntil([&] { return controller()->connectStatus() == ConnectStatus::connected; }));
    EXPECT_EQ(currentRow()->statusTextField->text(), "已连接");
    // Connected turns the current row half-transparent green.
    EXPECT_EQ(currentRow()->bgColor, QColor::fromRgbF(0, 1, 0, 0.5));
    // The picked printer's address is remembered under lastAccessoryMacKey.
    EXPECT_EQ(QSettings().value("lastAccessoryMacKey").toString(), "DC:0D:30:11:22:33");
    saveArtefact(window_.get(), "window-connected.png");

    // The current-printer row disconnects; the green goes.
    click(1);
    ASSERT_TRUE(fake::runUntil([&] { return controller()->connectStatus() == ConnectStatus::disconnected; }));
    EXPECT_EQ(currentRow()->statusTextField->text(), "点击连接");
    EXPECT_EQ(currentRow()->bgColor, idle);
}

TEST_F(WindowTest, FollowsTheChosenLanguage)
{
    // The language is chosen before open, so the window builds its texts in English.
    currentLanguage() = Language::en;
    // A remembered address makes the start-up scan connect to that printer by itself.
    QSettings().setValue("lastAccessoryMacKey", "DC:0D:30:11:22:33");
    open({kBar, kTern});
    ASSERT_TRUE(fake::runUntil([&] { return controller()->connectStatus() == ConnectStatus::connected && rowOf("Bar58") > 0; }));
    EXPECT_EQ(text(0), "Current Device");
    EXPECT_EQ(text(2), "Bluetooth Devices");
    EXPECT_EQ(currentRow()->statusTextField->text(), "Connected");
    EXPECT_EQ(vc_->ui()->exitButton->text(), "Quit");
    EXPECT_EQ(qobject_cast<HighlightableTableCellView *>(table()->cellWidget(0, 0))->addBtn->text(), "Add Printer");
    saveArtefact(window_.get(), "window-connected-en.png");
}

TEST_F(WindowTest, RescanAfterTheScanEnded)
{
    // A 0.3 s scan ends soon, so the rescan button can be tested after it.
    open({kBar}, 0.3);
    ASSERT_TRUE(fake::runUntil([&] { return rowOf("Bar58") > 0; }));
    // The scan label switches from the scanning text to the search text once the scan has ended.
    ASSERT_TRUE(fake::runUntil([&] { return vc_->ui()->scanLabel->text() == "搜索"; }));
    QTest::mouseClick(vc_->ui()->rescanButton, Qt::LeftButton);
    EXPECT_EQ(vc_->ui()->scanLabel->text(), "扫描中");
    // The rescan empties the list right away; the printer is found again only by the new scan.
    EXPECT_EQ(table()->rowCount(), 3); // emptied, then found again
    EXPECT_TRUE(fake::runUntil([&] { return rowOf("Bar58") > 0; }));
}

TEST_F(WindowTest, APrinterThatNeverAnswersBringsTheFailureAlert)
{
    // no-connect makes the virtual printer never answer a connection.
    open({kBar + ",no-connect"});
    ASSERT_TRUE(fake::runUntil([&] { return rowOf("Bar58") > 0; }));
    // Shortens the connect timeout to 0.3 s, well inside the 10 s wait below.
    controller()->accessories().front()->setConnectTimeout(0.3);
    click(rowOf("Bar58"));
    ASSERT_TRUE(fake::runUntil([&] { return alert() != nullptr; }, 10000));
    QMessageBox *box = alert();
    EXPECT_EQ(box->text(), "连接失败");
    EXPECT_TRUE(box->informativeText().startsWith("1.检查打印机和蓝牙是否已打开")) << box->informativeText().toStdString();
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), window_.get());
    EXPECT_EQ(currentRow()->statusTextField->text(), "点击连接");
    saveArtefact(box, "window-alert.png");
    // The first button dismisses the alert.
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    EXPECT_TRUE(fake::runUntil([&] { return alert() == nullptr; }));
}

TEST_F(WindowTest, AJobShowsItsProgressAndItsEnd)
{
    QSettings().setValue("lastAccessoryMacKey", "DC:0D:30:11:22:33");
    // pps and mtu set the virtual link's pace and packet size, so a 64 KiB job takes long enough
    // to show progress.
    open({kBar + ",pps=2000,mtu=180"});
    ASSERT_TRUE(fake::runUntil([&] { return controller()->connectStatus() == ConnectStatus::connected; }));
    EXPECT_FALSE(vc_->ui()->progressLabel->isVisible());
    QTcpSocket client;
    // The print port is the one the controller actually bound, since the options asked for port 0.
    client.connectToHost(QHostAddress::LocalHost, controller()->service()->boundPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    const QByteArray job(64 * 1024, '\0');
    client.write(job);
    ASSERT_TRUE(fake::runUntil([&] { return vc_->ui()->progressBar->isVisible(); }));
    EXPECT_TRUE(vc_->ui()->progressLabel->text().startsWith("已发送 ")) << vc_->ui()->progressLabel->text().toStdString();
    saveArtefact(window_.get(), "window-progress.png");
    // A value of 1000 is taken as the full bar once every byte has gone.
    ASSERT_TRUE(fake::runUntil([&] { return vc_->ui()->progressBar->value() == 1000; }, 30000));
    // Closing the client ends the job. After that the label shows the end text and the bar hides.
    client.disconnectFromHost();
    ASSERT_TRUE(fake::runUntil([&] { return vc_->ui()->progressLabel->text().startsWith("打印任务结束: "); }, 30000));
    EXPECT_FALSE(vc_->ui()->progressBar->isVisible());
}

TEST_F(WindowTest, ClosingHidesWithATrayAndQuitsWithout)
{
    open({});
    QSignalSpy quit(window_.get(), &MainWindow::quitRequested);
    // With a tray, closing only hides the window and emits no quit request. raiseWindow brings it
    // back.
    window_->setUsesTray(true);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(quit.count(), 0);
    window_->raiseWindow();
    EXPECT_TRUE(window_->isVisible());
    // The exit button always quits.
    QTest::mouseClick(vc_->ui()->exitButton, Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);

    // Turning the tray off removes its icon, and closing then requests quit.
    window_->setUsesTray(false);
    EXPECT_EQ(window_->trayIcon(), nullptr);
    window_->close();
    EXPECT_EQ(quit.count(), 2);
}

// The program itself: a second start in window mode ends at once and leaves the first
// running; window mode registers the login item.
TEST(WindowProgram, OneInstancePerUserAndALoginItem)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath("run"));
    // XDG_RUNTIME_DIR must be owner-only (0700), so the run directory is created with exactly
    // those permissions.
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("CUPS_SERVER", "127.0.0.1:1"); // no CUPS to ask
    // The virtual Bluetooth backend with port 0 keeps the program off real radios and fixed ports.
    const QStringList args = {"--bluetooth", "virtual", "--port", "0"};
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(KESTREL, args);
    ASSERT_TRUE(first.waitForStarted());
    // The socket file in the runtime directory appears once the first instance holds the per-user
    // instance. Its stderr is shown if it never does.
    ASSERT_TRUE(fake::runUntil([&] { return QFile::exists(home.filePath("run/com.norvik.Kestrel.sock")); }, 30000))
        << first.readAllStandardError().toStdString();
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(KESTREL, args);
    // The second start must end by itself, with code 0, while the first keeps running.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    QFile entry(home.filePath(".config/autostart/kestrel.desktop"));
    ASSERT_TRUE(fake::runUntil([&] { return entry.exists(); }, 30000));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The autostart entry's Exec line names the executable in double quotes.
    EXPECT_TRUE(entry.readAll().contains(QByteArray("Exec=\"") + KESTREL + "\""));
    first.kill();
    first.waitForFinished();
}

// Queue creation from the window against a private cupsd with our PPDs and filter.
class QueueFromWindow : public WindowTest {
protected:
    // One cupsd serves the whole suite. It runs in a temporary directory with this project's PPDs
    // and filter on a free port.
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        cupsd_ = new kestrel_test::PrivateCupsd;
        ASSERT_TRUE(cupsd_->start(dir_->path().toStdString(), kestrel_test::free_port(), PPD_DIR, FILTER_LZO, CUPS_SERVERBIN,
                                  CUPSD_EXECUTABLE, LPSTAT_EXECUTABLE));
        // The variable points every later CUPS call, both libcups and the command-line tools, at
        // the private daemon.
        qputenv("CUPS_SERVER", QByteArray::fromStdString(cupsd_->server()));
        cupsSetServer(nullptr); // libcups keeps the server it read first; read CUPS_SERVER again
    }
    // The variable is unset and libcups's server cache reset before the daemon and its directory
    // are deleted.
    static void TearDownTestSuite()
    {
        qunsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
        delete cupsd_;
        delete dir_;
    }
    // lpstat -v prints one "name: device-uri" line per queue, which the tests search.
    static std::string queues() { return cupsd_->run({LPSTAT_EXECUTABLE, "-v"}).out; }
    // Waits up to 60 s for a visible box and checks its title. It then dismisses the box with the
    // first button and returns the informative text. If no box appears it returns an empty string,
    // and the failed expectation has already been recorded.
    QString noticeText()
    {
        EXPECT_TRUE(fake::runUntil([&] { return alert() != nullptr; }, 60000));
        QMessageBox *box = alert();
        if (!box)
            return {};
        const QString text = box->informativeText();
        EXPECT_EQ(box->text(), "提示");
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
        EXPECT_TRUE(fake::runUntil([&] { return alert() == nullptr; }));
        return text;
    }

    static QTemporaryDir *dir_;
    static kestrel_test::PrivateCupsd *cupsd_;
};
// Static members are set up in SetUpTestSuite and removed in TearDownTestSuite.
QTemporaryDir *QueueFromWindow::dir_ = nullptr;
kestrel_test::PrivateCupsd *QueueFromWindow::cupsd_ = nullptr;

TEST_F(QueueFromWindow, PromptDialogAddAgainRefusedAndPrint)
{
    QTemporaryDir paper;
    QSettings().setValue("lastAccessoryMacKey", "DC:0D:30:11:22:33");
    // A prompt delay of 0 fires the prompt at once. The printer writes what it receives into the
    // paper directory.
    open({kBar + ",mtu=180,credits=8"}, 10.0, 0, paper.path());

    // No bridge queue: the prompt, then the dialog.
    ASSERT_TRUE(fake::runUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->informativeText(), "您还没有添加过打印机，请添加打印机");
    // Dismissing the prompt opens the add-printer dialog.
    QTest::mouseClick(alert()->buttons().front(), Qt::LeftButton);
    ASSERT_TRUE(fake::runUntil([&] { return vc_->createPrinterDialog() != nullptr; }));
    CreatePrinterViewController *dialog = vc_->createPrinterDialog();
    QComboBox *combo = dialog->ui()->comboBox;
    EXPECT_EQ(dialog->ui()->titleLabel->text(), "添加打印机");
    EXPECT_EQ(combo->placeholderText(), "请选择软件");
    // The combo box is filled later from the daemon's models, so the test waits for entries.
    ASSERT_TRUE(fake::runUntil([&] { return combo->count() > 0; }, 60000));
    // Every PPD of the private cupsd; a machine with the package installed lists its copies too.
    const qsizetype models = QDir(PPD_DIR).entryList({"*.ppd"}).size();
    EXPECT_TRUE(combo->count() == models || combo->count() == 2 * models) << combo->count();
    // Done stays disabled until a model is chosen.
    EXPECT_FALSE(dialog->ui()->doneBtn->isEnabled());
    const int tern80 = combo->findText("Norvik Tern80", Qt::MatchStartsWith);
    ASSERT_GE(tern80, 0);
    combo->setCurrentIndex(tern80);
    EXPECT_TRUE(dialog->ui()->doneBtn->isEnabled());
    saveArtefact(dialog, "window-add-printer.png");
    // The target is copied before Done is clicked, so it can be offered again afterwards.
    const PPDTarget target = dialog->targets()[tern80];
    QTest::mouseClick(dialog->ui()->doneBtn, Qt::LeftButton);

    EXPECT_EQ(noticeText(), "打印机\"Norvik_Tern80(Bluetooth)\"已添加");
    // The bridge queue's device is a raw socket to the controller's print port on localhost.
    const std::string uri = "socket://127.0.0.1:" + std::to_string(controller()->service()->boundPort());
    EXPECT_NE(queues().find("Norvik_Tern80(Bluetooth): " + uri), std::string::npos) << queues();

    // The same PPD again: nothing is run.
    vc_->addBridgeQueue(target);
    EXPECT_EQ(noticeText(), "打印机已添加，无需重复添加");

    // lpadmin refuses a PPD CUPS does not have, and the window says why.
    vc_->addBridgeQueue({"norvik/ghost.ppd", "Ghost"});
    const QString refused = noticeText();
    // The reason must be longer than the prefix alone, so lpadmin's message is shown and not just
    // the prefix.
    EXPECT_TRUE(refused.startsWith("打印机添加失败: ") && refused.size() > 10) << refused.toStdString();
    EXPECT_EQ(queues().find("Ghost"), std::string::npos);

    // The demo receipt through that queue reaches the printer connected in the window.
    ASSERT_TRUE(fake::runUntil([&] { return controller()->connectStatus() == ConnectStatus::connected; }, 30000));
    // Ghostscript turns the receipt PostScript into a PDF inside the paper directory.
    const std::string pdf = (std::filesystem::path(paper.path().toStdString()) / "receipt.pdf").string();
    kestrel_test::Process gs;
    gs.argv = {GS_EXECUTABLE, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf, DATA_DIR "/receipt.ps"};
    gs.work_dir = paper.path().toStdString();
    ASSERT_EQ(gs.run().exit_code, 0);
    ASSERT_EQ(cupsd_->run({LP_EXECUTABLE, "-d", "Norvik_Tern80(Bluetooth)", "-o", "CutMode=2", pdf}).exit_code, 0);
    // printJobEnded carries the count of bytes the job sent.
    QSignalSpy ended(controller(), &PrinterController::printJobEnded);
    ASSERT_TRUE(fake::runUntil([&] { return ended.count() > 0; }, 120000))
        << kestrel_test::read_all(dir_->filePath("log/error_log").toStdString()).substr(0, 4000);
    // The connection ends before the printer has taken the last packets.
    const quint64 bytes = ended.front().front().toULongLong();
    const QString file = paper.filePath("Bar58/received.bin");
    // The file grows until it holds exactly the bytes reported, or 60 s pass.
    ASSERT_TRUE(fake::runUntil([&] { return quint64(QFileInfo(file).size()) == bytes; }, 60000)) << bytes;
    const std::string received = kestrel_test::read_all(file.toStdString());
    // The emulator decodes the received bytes and must find exactly one page.
    norvik::emu::Result decoded = norvik::emu::decode(reinterpret_cast<const uint8_t *>(received.data()), received.size());
    EXPECT_TRUE(decoded.status.ok()) << decoded.status.message;
    EXPECT_EQ(decoded.pages.size(), 1u);
}

TEST_F(QueueFromWindow, NoPromptOnceABridgeQueueExistsAndCancelAddsNothing)
{
    // Any queue whose name holds "(Bluetooth)" counts, whoever made it.
    const std::string before = queues();
    // -E enables the new queue, which points at port 9 with a PPD from the private daemon.
    ASSERT_EQ(cupsd_->run({LPADMIN_EXECUTABLE, "-p", "Other(Bluetooth)", "-E", "-v", "socket://127.0.0.1:9", "-m", "norvik/tern58.ppd"})
                  .exit_code,
              0);
    // A prompt delay of 0 would show the prompt at the first turn of the event loop if it were
    // due.
    open({}, 10.0, 0);
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; }); // after the prompt would have fired
    ASSERT_TRUE(fake::runUntil([&] { return later; }));
    // One more pass handles anything the timer's turn itself posted.
    QCoreApplication::processEvents();
    EXPECT_EQ(alert(), nullptr);

    // The add button opens the dialog; cancelling adds nothing and says nothing.
    auto *header = qobject_cast<HighlightableTableCellView *>(table()->cellWidget(0, 0));
    QTest::mouseClick(header->addBtn, Qt::LeftButton);
    ASSERT_NE(vc_->createPrinterDialog(), nullptr);
    CreatePrinterViewController *dialog = vc_->createPrinterDialog();
    bool picked = false;
    // didPickTarget is replaced by a recorder, so a cancel that picked anyway would be caught.
    dialog->didPickTarget = [&](const PPDTarget &) { picked = true; };
    ASSERT_TRUE(fake::runUntil([&] { return dialog->ui()->comboBox->count() > 0; }, 60000));
    dialog->ui()->comboBox->setCurrentIndex(0);
    QTest::mouseClick(dialog->ui()->cancelBtn, Qt::LeftButton);
    EXPECT_TRUE(fake::runUntil([&] { return vc_->createPrinterDialog() == nullptr; }));
    EXPECT_FALSE(picked);
    EXPECT_EQ(alert(), nullptr);
    // Removes the queue made above, so the queue list matches the snapshot again.
    EXPECT_EQ(cupsd_->run({LPADMIN_EXECUTABLE, "-x", "Other(Bluetooth)"}).exit_code, 0);
    EXPECT_EQ(queues(), before);
}
