// An auto-reset event: one Set wakes one wait, and any number of Sets before a
// wait count as one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CAutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bSignalled = true;
        }
        m_cv.notify_one();
    }
    // Clears the signal and an interruption.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = false;
        m_bInterrupted = false;
    }
    // Ends every wait without signalling, until the next Reset: a stop needs
    // no polling waiter to notice it.
    void Interrupt() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bInterrupted = true;
        }
        m_cv.notify_all();
    }
    // True when signalled within the time; the event is then reset. A signal
    // that came before an interruption is still taken.
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, timeout, [this] { return m_bSignalled || m_bInterrupted; });
        if (!m_bSignalled) return false;
        m_bSignalled = false;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSignalled = false;
    bool m_bInterrupted = false;
};
