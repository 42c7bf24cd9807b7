/*
 * Holds the write queue shared by every service driver and the helpers that report progress and
 * failures. queueTask appends one task; a subclass sends bytes from the front task, advances its
 * offset and calls reportProgress, which removes a finished task and posts its callback to the
 * main thread. refusedWrite and callWriteFail keep a per-driver refusal count that decides when a
 * refused chunk ends the job. Every queue method takes the recursive lock_.
 */
#include "qzbleservice.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include "qzlog.h"
#include "qzmainqueue.h"

QZBleService::QZBleService(QObject *parent) : QObject(parent) {}

QZBleService::~QZBleService() = default;

void QZBleService::write(const QByteArray &, QZProgressBlock) {}

void QZBleService::writeDataImmutably(const QByteArray &) {}

QString QZBleService::description() const
{
    return QString::asprintf("<%s: %p>", metaObject()->className(), static_cast<const void *>(this));
}

QByteArray QZBleService::data() const
{
    QMutexLocker locker(&lock_);
    if (tasks_.empty())
        return QByteArray();
    const QZTask &task = *tasks_.front();
    // A copy of the front task's unsent bytes; the task itself is unchanged.
    return QByteArray(task.front(), task.remaining());
}

QZProgressBlock QZBleService::progressBlock() const
{
    QMutexLocker locker(&lock_);
    return tasks_.empty() ? QZProgressBlock() : tasks_.front()->progressBlock;
}

quint64 QZBleService::writeDataLength() const
{
    QMutexLocker locker(&lock_);
    return tasks_.empty() ? 0 : tasks_.front()->total;
}

void QZBleService::addTask(std::shared_ptr<QZTask> task)
{
    if (!task)
        return;
    QMutexLocker locker(&lock_);
    tasks_.push_back(std::move(task));
}

void QZBleService::removeAllTask()
{
    QMutexLocker locker(&lock_);
    tasks_.clear();
}

void QZBleService::removeAllTaskNotLaunch()
{
    QMutexLocker locker(&lock_);
    std::erase_if(tasks_, [](const std::shared_ptr<QZTask> &task) {
        // Keeps only tasks that have sent at least one byte; an empty task counts as not launched
        // and is removed too.
        return static_cast<quint64>(task->remaining()) == task->total;
    });
}

void QZBleService::removeFirstTaskIfNeed()
{
    QMutexLocker locker(&lock_);
    if (!tasks_.empty())
        tasks_.pop_front();
}

size_t QZBleService::taskCount() const
{
    QMutexLocker locker(&lock_);
    return tasks_.size();
}

void QZBleService::reportProgress()
{
    QMutexLocker locker(&lock_);
    if (tasks_.empty())
        return;
    const std::shared_ptr<QZTask> task = tasks_.front();
    const quint64 remaining = static_cast<quint64>(task->remaining());
    // Done bytes are total minus remaining, clamped at zero. Example: total 300, remaining 100
    // gives 200 of 300.
    QZProgress progress{task->total, task->total - qMin(remaining, task->total)};
    if (progress.finished())
        tasks_.pop_front();
    if (!task->progressBlock)
        return;
    // Delivered later on the main thread in the order of the reports, also when the
    // driver is gone by then: the callback holds the task, which holds the block.
    QZMainQueue::async([task, progress] { task->progressBlock(progress); });
}

void QZBleService::queueTask(const QByteArray &data, QZProgressBlock progress)
{
    auto task = std::make_shared<QZTask>();
    task->data = data;
    task->total = static_cast<quint64>(data.size());
    task->progressBlock = std::move(progress);
    addTask(std::move(task));
}

void QZBleService::callWriteFail(const QZError &platformError)
{
    // A failed job starts the next refusal count from zero.
    refusals_ = 0;
    QZ_LOG("%s write failed: %s %d", QZ_DESC(*this), qUtf8Printable(platformError.domain), platformError.code);
    if (writeFail_)
        writeFail_(QZError{QString::fromLatin1(QZBleWriteErrorDomain), 0,
                           {{QStringLiteral("error"), QVariant::fromValue(platformError)}}});
}

void QZBleService::refusedWrite(const QZError &error, std::function<void()> resend)
{
    // With kMaxResends 3, the first three refusals resend after 50, 100 and 150 ms; the fourth
    // fails the job.
    if (refusals_ >= kMaxResends) {
        callWriteFail(error);
        return;
    }
    ++refusals_;
    QZ_LOG("%s write refused (%s %d), sending it again (%d of %d)", QZ_DESC(*this), qUtf8Printable(error.domain), error.code,
           refusals_, kMaxResends);
    // Owned by this driver: a driver that is gone resends nothing.
    QTimer::singleShot(kResendPauseMs * refusals_, this, std::move(resend));
}
