#include "qzmainqueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <atomic>
#include <deque>
#include <iterator>
#include <utility>

namespace {

struct Item {
    std::function<void()> work;
    QPointer<QObject> context;
    bool bound = false;
};

class MainQueue;
std::atomic<MainQueue *> current{nullptr}; // the application's queue, null while there is none

class MainQueue : public QObject {
public:
    explicit MainQueue(QObject *application) : QObject(application) {}
    ~MainQueue() override
    {
        MainQueue *self = this;
        current.compare_exchange_strong(self, nullptr);
    }

    void add(std::function<void()> work, QObject *context)
    {
        bool wake = false;
        {
            QMutexLocker locker(&lock_);
            items_.push_back(Item{std::move(work), context, context != nullptr});
            wake = !posted_;
            posted_ = true;
        }
        if (wake)
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Runs what was queued before this event; what is queued meanwhile waits for the
        // next event, so other events are not starved. In a nested event loop inside an
        // item, the outer run's remaining items go first, so the order holds.
        {
            QMutexLocker locker(&lock_);
            posted_ = false;
            if (running_.empty())
                running_.swap(items_);
            else {
                std::move(items_.begin(), items_.end(), std::back_inserter(running_));
                items_.clear();
            }
        }
        const QPointer<MainQueue> self(this);
        while (!running_.empty()) {
            Item item = std::move(running_.front());
            running_.pop_front();
            if (!item.bound || item.context)
                item.work();
            if (!self)
                return true; // the application went away inside the work
        }
        return true;
    }

private:
    QMutex lock_; // items_ and posted_: queued from any thread, taken on the main one
    std::deque<Item> items_;
    bool posted_ = false;
    std::deque<Item> running_; // main thread only: taken from items_, not yet run
};

MainQueue *mainQueue()
{
    if (MainQueue *queue = current.load(std::memory_order_acquire))
        return queue;
    // One per application object, owned by it; created on first use from any thread
    // and moved to the application's thread.
    static QMutex lock;
    QMutexLocker locker(&lock);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    if (MainQueue *queue = current.load(std::memory_order_acquire))
        return queue;
    auto *created = new MainQueue(nullptr);
    created->moveToThread(app->thread());
    created->setParent(app);
    current.store(created, std::memory_order_release);
    return created;
}

} // namespace

namespace QZMainQueue {

void async(std::function<void()> work, QObject *context)
{
    if (!work)
        return;
    if (MainQueue *queue = mainQueue())
        queue->add(std::move(work), context);
}

} // namespace QZMainQueue
