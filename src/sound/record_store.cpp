#include "sound/record_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "analysis/sound_engine.h"

const int RecTimeSeconds[REC_TIME_COUNT] = {30,  60,  120, 180, 240, 300,  360,
                                            420, 480, 540, 600, 900, 1200, 1800};

CRecordStore theRecordStore;

int RecCapacityBlocks(int nRecTimeIndex) {
    int nIndex = std::clamp(nRecTimeIndex, 0, REC_TIME_COUNT - 1);
    return (RecTimeSeconds[nIndex] + 1) * SAMPLE_RATE / BLOCK_SAMPLES;
}

namespace {

constexpr size_t BLOCK_SIZE = BLOCK_SAMPLES;  // samples per slot

}  // namespace

bool CRecordStore::Resize(int nBlocks) {
    std::lock_guard<std::mutex> lock(m_hMutex);
    m_pBlocks.reset();
    m_nCapacity = nBlocks > 0 ? nBlocks : 0;
    m_nCount = m_nStart = m_nWrite = m_nPlayPos = 0;
    if (nBlocks <= 0) {
        m_nCapacity = 0;
        return false;
    }
    // Twice the recording: the second half is Linearize's scratch space. Not
    // zeroed: only slots that were written are ever read.
    m_pBlocks.reset(new (std::nothrow) int16_t[2 * static_cast<size_t>(nBlocks) * BLOCK_SIZE]);
    if (!m_pBlocks) {
        m_nCapacity = 0;
        return false;
    }
    return true;
}

void CRecordStore::Reset() {
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_pBlocks) m_nCount = m_nStart = m_nWrite = m_nPlayPos = 0;
}

void CRecordStore::AppendBlock(const int16_t* pBlock) {
    bool bFull;
    {
        std::lock_guard<std::mutex> lock(m_hMutex);
        bFull = !(m_nCount < m_nCapacity && m_pBlocks);
    }
    if (bFull) {
        if (theEngine.m_bRecRepeating) {
            std::lock_guard<std::mutex> lock(m_hMutex);
            if (m_nCount > 0 && m_pBlocks) {
                m_nCount -= 1;
                m_nStart = (m_nStart + 1) % m_nCapacity;
            }
        } else {
            theEngine.m_bRecording = false;
            if (theEngine.m_pNotifyWnd != nullptr) theEngine.m_pNotifyWnd->RepaintRecButton();
        }
    }
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_nCount < m_nCapacity && m_pBlocks) {
        std::memcpy(&m_pBlocks[static_cast<size_t>(m_nWrite) * BLOCK_SIZE], pBlock,
                    BLOCK_SIZE * sizeof(int16_t));
        m_nCount += 1;
        m_nWrite = (m_nWrite + 1) % m_nCapacity;
    }
}

bool CRecordStore::ReadNextBlock(int16_t* pOut) {
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_nPlayPos < m_nCount && m_pBlocks) {
        size_t nSlot = static_cast<size_t>((m_nPlayPos + m_nStart) % m_nCapacity);
        std::memcpy(pOut, &m_pBlocks[nSlot * BLOCK_SIZE], BLOCK_SIZE * sizeof(int16_t));
        m_nPlayPos += 1;
        return true;
    }
    return false;
}

bool CRecordStore::Linearize() {
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_nCount <= 0 || !m_pBlocks) return false;
    if (m_nStart != 0) {
        // The ring has wrapped (so it is full): put the newest blocks behind the
        // recording in the scratch half, then slide the whole run down to slot 0.
        int16_t* p = m_pBlocks.get();
        std::memcpy(p + static_cast<size_t>(m_nCapacity) * BLOCK_SIZE, p,
                    static_cast<size_t>(m_nWrite) * BLOCK_SIZE * sizeof(int16_t));
        std::memmove(p, p + static_cast<size_t>(m_nStart) * BLOCK_SIZE,
                     static_cast<size_t>(m_nCapacity) * BLOCK_SIZE * sizeof(int16_t));
    }
    m_nStart = 0;
    // Recording resumes only after a Reset; keep the write slot consistent anyway.
    m_nWrite = m_nCount % m_nCapacity;
    return true;
}
