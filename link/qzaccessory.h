#pragma once
// What the accessory and every service driver offer their owner: connect, write with
// progress, receive through a resolver, status and close notifications.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "qzerror.h"

enum QZConnectStatus : unsigned {
    QZConnectStatusDisconnected = 0,
    QZConnectStatusConnecting = 1,
    QZConnectStatusConnected = 2,
};

// Progress of one write, in bytes.
struct QZProgress {
    quint64 totalUnitCount = 0;
    quint64 completedUnitCount = 0;
    double fractionCompleted() const { return totalUnitCount ? double(completedUnitCount) / double(totalUnitCount) : 0.0; }
    bool finished() const { return completedUnitCount >= totalUnitCount; }
};
using QZProgressBlock = std::function<void(const QZProgress &)>;

// Receives the bytes a printer sends and cuts them into replies.
class QZDataResolver {
public:
    virtual ~QZDataResolver() = default;
    virtual void readInput(const QByteArray &data) = 0;
    virtual void clear() = 0;
    const std::function<void(const QByteArray &)> &resolvedBlock() const { return resolvedBlock_; }
    void setResolvedBlock(std::function<void(const QByteArray &)> block) { resolvedBlock_ = std::move(block); }

private:
    std::function<void(const QByteArray &)> resolvedBlock_;
};

// Passes every block on unchanged, or drops it when nobody listens.
class QZNotHandlingResolver : public QZDataResolver {
public:
    void readInput(const QByteArray &data) override
    {
        if (resolvedBlock())
            resolvedBlock()(data);
    }
    void clear() override {}
};

class QZAccessory;
using QZClosedBlock = std::function<void(QZAccessory *, const std::optional<QZError> &)>;
using QZStatusListener = std::function<void(unsigned)>;

class QZAccessory {
public:
    virtual ~QZAccessory() = default;
    virtual void connect(std::function<void()> success, std::function<void(const QZError &)> fail) = 0;
    virtual void disconnect() = 0;
    virtual void write(const QByteArray &data, QZProgressBlock progress) = 0;
    virtual void stopWrite() = 0;

    virtual QString name() const { return name_; }
    virtual void setName(const QString &name) { name_ = name; }
    const std::shared_ptr<QZDataResolver> &resolver() const { return resolver_; }
    void setResolver(std::shared_ptr<QZDataResolver> resolver) { resolver_ = std::move(resolver); }
    unsigned connectStatus() const { return connectStatus_; }
    // Every assignment is reported to the listener, also when the value does not change.
    void setConnectStatus(unsigned status)
    {
        connectStatus_ = status;
        if (connectStatusListener_)
            connectStatusListener_(status);
    }
    const QZStatusListener &connectStatusListener() const { return connectStatusListener_; }
    void setConnectStatusListener(QZStatusListener listener) { connectStatusListener_ = std::move(listener); }
    bool connected() const { return connectStatus_ == QZConnectStatusConnected; }
    const QZClosedBlock &closedBlock() const { return closedBlock_; }
    void setClosedBlock(QZClosedBlock block) { closedBlock_ = std::move(block); }

private:
    QString name_;
    std::shared_ptr<QZDataResolver> resolver_ = std::make_shared<QZNotHandlingResolver>();
    unsigned connectStatus_ = QZConnectStatusDisconnected;
    QZStatusListener connectStatusListener_;
    QZClosedBlock closedBlock_;
};
