#pragma once

#include <QObject>
#include <QString>
#include <QThread>

namespace ql {

// A thread of its own with an object living on it, to which work is posted
// (QMetaObject::invokeMethod on `context()`); the object goes with the thread when it stops.
class ContextThread {
public:
    explicit ContextThread(const QString& name)
        : context_(new QObject)
    {
        thread_.setObjectName(name);
        context_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
        thread_.start();
    }
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    QObject* context() const { return context_; }

    // Ends the thread's event loop and waits for it.
    void stop()
    {
        thread_.quit();
        thread_.wait();
    }

private:
    QThread thread_;
    QObject* context_;
};

} // namespace ql
