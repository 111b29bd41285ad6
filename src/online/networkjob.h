#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QEventLoop;

// Blocking network work on a thread of its own: the one way the program keeps
// posts off the user-interface thread. The work starts at once. Every post it
// makes ends at once when the job is cancelled, and destroying the job
// cancels it and waits for its thread, which then ends within a fraction of a
// second. Created, waited for and destroyed on the user-interface thread.
class NetworkJob {
public:
    // onCancel, when given, runs on cancel() too: for work that also waits
    // for something other than a post.
    explicit NetworkJob(std::function<void()> work, std::function<void()> onCancel = {});
    ~NetworkJob();
    NetworkJob(const NetworkJob&) = delete;
    NetworkJob& operator=(const NetworkJob&) = delete;

    // True once the work has returned; what it wrote is then visible.
    bool isDone() const { return m_done.load(std::memory_order_acquire); }

    void cancel();

    // Waits until the work has returned while this thread goes on painting
    // every window but leaves all user input waiting. False when the program
    // left its loops meanwhile: the work is then cancelled and waited for.
    bool waitExcludingUserInput();

private:
    std::function<void()> m_onCancel;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    // Lives on the creating thread; the end of the work reaches a wait
    // through it, and nothing reaches a job already destroyed.
    std::unique_ptr<QObject> m_context;
    QEventLoop* m_wait = nullptr;
    std::thread m_thread;
};
