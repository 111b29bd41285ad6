#include "networkjob.h"

#include "postform.h"

#include <QEventLoop>

NetworkJob::NetworkJob(std::function<void()> work, std::function<void()> onCancel)
    : m_onCancel(std::move(onCancel)), m_context(std::make_unique<QObject>())
{
    m_thread = std::thread([this, work = std::move(work)] {
        PostFormControl::setThreadCancelFlag(&m_cancel);
        try {
            work();
        } catch (...) {
            // The work reports its own failures; whatever still escapes must
            // not take the program down with it.
        }
        PostFormControl::setThreadCancelFlag(nullptr);
        m_done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                if (m_wait)
                    m_wait->quit();
            },
            Qt::QueuedConnection);
    });
}

NetworkJob::~NetworkJob()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void NetworkJob::cancel()
{
    m_cancel.store(true, std::memory_order_release);
    if (m_onCancel)
        m_onCancel();
}

bool NetworkJob::waitExcludingUserInput()
{
    if (!isDone()) {
        QEventLoop wait;
        m_wait = &wait;
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        m_wait = nullptr;
    }
    if (isDone())
        return true;
    // Anything else that ends the wait is the program leaving its loops: the
    // work is cut short rather than waited for.
    cancel();
    m_thread.join();
    return false;
}
