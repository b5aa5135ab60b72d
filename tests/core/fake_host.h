// Stand-ins for the windows the engine talks to. CFakeHost plays the control
// panel: device notices and PostToUiThread work wait in its queue until the
// test pumps it (the test thread acts as the interface thread), and the
// notices then reach theEngine.OnWimData / OnWomDone as the panel routes them.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_host.h"
#include "engine/sound_engine.h"
#include "sound/record_store.h"

class CFakeHost : public IEngineHost {
public:
    struct MessageBoxCall {
        std::string strText;
        bool bWarningIcon;
    };

    // --- IEngineHost ---
    void ShowMessageBox(const std::string& strText, bool bWarningIcon) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_MessageBoxes.push_back({strText, bWarningIcon});
    }
    void RepaintRecButton() override { ++m_nRecRepaints; }
    bool AskSavePath(std::string& strPath) override {
        ++m_nSaveAsks;
        if (!m_bSaveAnswer) return false;
        strPath = m_strSavePath;
        return true;
    }
    void PostToUiThread(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Queue.push_back(std::move(fn));
    }
    void OnSaveStarted() override { ++m_nSaveStarts; }
    void OnSaveFinished() override { ++m_nSaveEnds; }
    void PostInputData(WaveIn*, WAVEHDR*) override {
        PostToUiThread([this] {
            ++m_nWimNotices;
            theEngine.OnWimData();
        });
    }
    void PostOutputDone(WaveOut*, WAVEHDR*) override {
        PostToUiThread([this] {
            ++m_nWomNotices;
            theEngine.OnWomDone();
        });
    }

    // --- for the test ---
    // Runs the queued work in order on the calling thread, including work that
    // the work itself queues. Returns how many items ran.
    // Runs only the first queued function, if any: what it makes the other
    // threads post stays queued.
    int PumpOne() {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_Queue.empty()) return 0;
            fn = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        fn();
        return 1;
    }
    int Pump() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_Queue.empty()) return n;
                fn = std::move(m_Queue.front());
                m_Queue.pop_front();
            }
            fn();
            ++n;
        }
    }
    // Pumps until pred() holds or the time is up; true when it held.
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Pump();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    size_t Pending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_Queue.size();
    }
    void DropPending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Queue.clear();
    }
    std::vector<MessageBoxCall> MessageBoxes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_MessageBoxes;
    }

    std::atomic<int> m_nRecRepaints{0};
    std::atomic<int> m_nWimNotices{0};
    std::atomic<int> m_nWomNotices{0};
    std::atomic<int> m_nSaveAsks{0};
    std::atomic<int> m_nSaveStarts{0};
    std::atomic<int> m_nSaveEnds{0};
    bool m_bSaveAnswer = false;  // what the save dialog answers
    std::string m_strSavePath;   // the path it gives when it answers yes

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_Queue;
    std::vector<MessageBoxCall> m_MessageBoxes;
};

// A spectrum view that counts its notices (they arrive on the pumping thread).
class CFakeSpectrumView : public ISpectrumView {
public:
    void OnSpectrumReady() override { ++m_nSpectrumNotices; }
    std::atomic<int> m_nSpectrumNotices{0};
};

// The engine as the panel brings it up: recording into a one-minute ring, the
// capture open, its notices to host.
inline void StartEngine(CFakeHost& host) {
    theEngine.m_bRecording = true;
    theEngine.m_bRecRepeating = true;
    theEngine.m_nRecTimeIndex = 1;
    theEngine.m_pGraphView = nullptr;
    theEngine.Init(&host);
    theEngine.StartCapture();
}

// And down again: the analysis thread before the devices, their last notices handled.
inline void StopEngine(CFakeHost& host) {
    theEngine.m_pGraphView = nullptr;
    theEngine.StopAnalysis();
    theEngine.CloseAudio();
    host.Pump();
    theEngine.m_pNotifyWnd = nullptr;
}

// Block n of the recording (0 = the oldest kept).
inline std::vector<int16_t> RecordedBlock(int n) {
    std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
    const int nSlot = (theRecordStore.m_nStart + n) % theRecordStore.m_nCapacity;
    const int16_t* p = &theRecordStore.m_pBlocks[static_cast<size_t>(nSlot) * BLOCK_SAMPLES];
    return std::vector<int16_t>(p, p + BLOCK_SAMPLES);
}
