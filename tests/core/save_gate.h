// Holds the save worker before a given piece of the file until the test opens
// the gate (or the save is told to stop), so the test can act in between.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/sound_engine.h"

class CSaveGate {
public:
    explicit CSaveGate(int nHoldAt) : m_nHoldAt(nHoldAt) {
        SetSaveChunkHook([this](int nWritten, const std::atomic<bool>& bStop) {
            if (nWritten != m_nHoldAt) return;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_bReached = true;
            m_cv.notify_all();
            while (!m_bOpen && !bStop) m_cv.wait_for(lock, std::chrono::milliseconds(1));
        });
    }
    // Called on the thread that started the save: a test that gave up halfway
    // must not leave the worker waiting on a gate that is gone.
    ~CSaveGate() {
        Open();
        theEngine.CancelSave();
        SetSaveChunkHook(nullptr);
    }
    bool WaitReached() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bReached; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cv.notify_all();
    }

private:
    const int m_nHoldAt;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReached = false;
    bool m_bOpen = false;
};
