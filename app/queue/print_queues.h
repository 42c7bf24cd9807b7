#pragma once
// Creating the CUPS queue that prints through Kestrel: the PPDs CUPS offers for our
// printers, the queue name derived from one, the printer names CUPS knows, and lpadmin.
// lpinfo and lpadmin run as child processes with argument lists; nothing blocks.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

// One installed PPD offered to the user.
struct PPDTarget {
    // The PPD as CUPS names it in `lpinfo -m` ("norvik/tern80.ppd"), which `lpadmin -m`
    // takes; CUPS resolves it in its own PPD folders.
    QString path;
    // The make-and-model text after it ("Norvik Tern80, 0.1.0"); shown in the dialog.
    QString name;

    QString description() const { return QStringLiteral("name => ") + name + QStringLiteral(" path => ") + path; }
    bool operator==(const PPDTarget &) const = default;
};

// Where our PPDs sit among CUPS's PPD folders: the first component of their names.
inline constexpr const char *kPPDFolder = "norvik/";

// Lines of `lpinfo -m` naming a PPD of `folder`, split at ".ppd.gz " or ".ppd ", in
// output order; every other line is skipped.
QList<PPDTarget> parsePPDTargets(const QString &output, const QString &folder = QString::fromLatin1(kPPDFolder));

// The queue name for a make-and-model text: the part before the first comma,
// "(Bluetooth)" appended, spaces to "_". Characters CUPS refuses in a queue name
// (controls, "/", "\\", "?", "'", "\"", "#", "@", DEL) also become "_", and the model
// part is shortened so the name stays within CUPS's 127 bytes.
QString bridgeQueueName(const QString &makeAndModel);
// Whether CUPS takes `name` as a queue name as it stands.
bool isValidQueueName(const QString &name);
// Start-up check: a bridge queue is any queue whose name contains "(Bluetooth)".
bool hasBridgeQueue(const QStringList &printerNames);
// CUPS compares queue names without regard to ASCII case: lpadmin on a name that
// matches an existing queue so would change that queue.
bool queueExists(const QStringList &printerNames, const QString &queueName);
// "socket://127.0.0.1:9101" for the address and port the print port listens on; an
// any-address listener is reached on the loopback address.
QString bridgeDeviceUri(const QHostAddress &listenAddress, quint16 port);

class PrintQueues : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        QString reason; // why not, as lpadmin or the launch said it
    };

    explicit PrintQueues(QObject *parent = nullptr);
    ~PrintQueues() override;

    // Names of the queues of the CUPS server in use (CUPS_SERVER, client.conf or the
    // local one), from libcups; empty when the server cannot be reached.
    static QStringList printerNames();

    // Runs `lpinfo -m` and hands our PPDs to `done` (empty when lpinfo fails; the log
    // says why). `done` is not called once this object is gone.
    void loadPPDTargets(std::function<void(QList<PPDTarget>)> done);
    // Runs `lpadmin -p <queue> -E -v <uri> -m <target.path>`; `done` gets ok only for exit
    // status 0, otherwise lpadmin's message.
    void addQueue(const QString &queueName, const PPDTarget &target, const QString &deviceUri, std::function<void(Result)> done);

    // Programs to run; by default found on PATH, then in /usr/sbin and /usr/bin (a
    // desktop user's PATH often lacks /usr/sbin, where lpadmin and lpinfo live).
    void setPrograms(const QString &lpinfo, const QString &lpadmin);

private:
    using Finished = std::function<void(int exitCode, bool crashed, const QByteArray &out, const QString &launchError)>;
    void run(const QString &program, const QStringList &arguments, Finished finished);

    QString lpinfo_;
    QString lpadmin_;
};
