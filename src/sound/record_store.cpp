#include "sound/record_store.h"

#include <algorithm>
#include <cstring>
#include <new>


const int RecTimeSeconds[REC_TIME_COUNT] = {30,  60,  120, 180, 240, 300,  360,
                                            420, 480, 540, 600, 900, 1200, 1800};

int RecCapacityBlocks(int nRecTimeIndex) {
    int nIndex = std::clamp(nRecTimeIndex, 0, REC_TIME_COUNT - 1);
    return (RecTimeSeconds[nIndex] + 1) * SAMPLE_RATE / BLOCK_SAMPLES;
}

namespace {

constexpr size_t BLOCK_SIZE = BLOCK_SAMPLES;  // samples per slot

}  // namespace

bool CRecordStore::Resize(int nBlocks) {
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_pSnapshot) {
        // A reader still needs the old recording: it gets the memory, and the
        // store forgets it.
        m_pSnapshot->m_pRetired = std::move(m_pBlocks);
        m_pSnapshot->m_bStoreLostIt = true;
        m_pSnapshot.reset();
    }
    m_pBlocks.reset();
    ++m_nGeneration;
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
    if (!m_pBlocks) return;
    ++m_nGeneration;
    m_nCount = m_nStart = m_nWrite = m_nPlayPos = 0;
    if (m_pSnapshot) m_pSnapshot->m_bStoreLostIt = true;
}

void CRecordStore::AppendBlock(const int16_t* pBlock) {
    bool bFull;
    {
        std::lock_guard<std::mutex> lock(m_hMutex);
        bFull = !(m_nCount < m_nCapacity && m_pBlocks);
    }
    if (bFull) {
        if (m_pOwner != nullptr && m_pOwner->IsRecRepeating()) {
            std::lock_guard<std::mutex> lock(m_hMutex);
            if (m_nCount > 0 && m_pBlocks) {
                m_nCount -= 1;
                m_nStart = (m_nStart + 1) % m_nCapacity;
                ++m_nGeneration;
            }
        } else if (m_pOwner != nullptr) {
            m_pOwner->OnRecordStoreFull();
        }
    }
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_nCount < m_nCapacity && m_pBlocks) {
        KeepSlotLocked(m_nWrite);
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

int CRecordStore::ReadSamples(int64_t nFrom, int16_t* pOut, int nMax) {
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (!m_pBlocks || nFrom < 0 || nMax <= 0) return 0;
    const int64_t nTotal = static_cast<int64_t>(m_nCount) * BLOCK_SAMPLES;
    int nDone = 0;
    while (nDone < nMax && nFrom + nDone < nTotal) {
        const int64_t nPos = nFrom + nDone;
        const int nBlock = static_cast<int>(nPos / BLOCK_SAMPLES);
        const int nOffset = static_cast<int>(nPos % BLOCK_SAMPLES);
        const int n = static_cast<int>(
            std::min<int64_t>({nMax - nDone, BLOCK_SAMPLES - nOffset, nTotal - nPos}));
        const size_t nSlot = static_cast<size_t>((nBlock + m_nStart) % m_nCapacity);
        std::memcpy(pOut + nDone, &m_pBlocks[nSlot * BLOCK_SIZE + nOffset], n * sizeof(int16_t));
        nDone += n;
    }
    return nDone;
}

int64_t CRecordStore::Samples() {
    std::lock_guard<std::mutex> lock(m_hMutex);
    return m_pBlocks ? static_cast<int64_t>(m_nCount) * BLOCK_SAMPLES : 0;
}

uint64_t CRecordStore::Generation() {
    std::lock_guard<std::mutex> lock(m_hMutex);
    return m_nGeneration;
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
        // Every slot moved down by m_nStart (a wrapped ring is full); a reader's
        // blocks moved with them.
        if (m_pSnapshot)
            m_pSnapshot->m_nStart = (m_pSnapshot->m_nStart - m_nStart + m_nCapacity) % m_nCapacity;
    }
    m_nStart = 0;
    // Recording resumes only after a Reset; keep the write slot consistent anyway.
    m_nWrite = m_nCount % m_nCapacity;
    return true;
}

std::shared_ptr<CRecordSnapshot> CRecordStore::TakeSnapshot() {
    std::lock_guard<std::mutex> lock(m_hMutex);
    if (m_nCount <= 0 || !m_pBlocks || m_pSnapshot) return nullptr;
    try {
        std::shared_ptr<CRecordSnapshot> pSnapshot(
            new CRecordSnapshot(this, m_pBlocks.get(), m_nStart, m_nCount, m_nCapacity));
        pSnapshot->m_Kept.resize(static_cast<size_t>(m_nCount));
        m_pSnapshot = pSnapshot;
        return pSnapshot;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CRecordStore::KeepSlotLocked(int nSlot) {
    if (!m_pSnapshot) return;
    CRecordSnapshot& s = *m_pSnapshot;
    const int k = (nSlot - s.m_nStart + s.m_nCapacity) % s.m_nCapacity;
    if (k >= s.m_nCount) return;  // a slot the snapshot does not use
    s.m_bStoreLostIt = true;
    if (k < s.m_nRead || s.m_Kept[static_cast<size_t>(k)]) return;
    // Allocated here, on the interface thread, and only for blocks the reader
    // has not reached: with a save running ahead of the recording, none.
    std::unique_ptr<int16_t[]> pCopy(new (std::nothrow) int16_t[BLOCK_SIZE]);
    if (!pCopy) {
        s.m_bShortOfMemory = true;
        return;
    }
    std::memcpy(pCopy.get(), s.BlockLocked(k), BLOCK_SIZE * sizeof(int16_t));
    s.m_Kept[static_cast<size_t>(k)] = std::move(pCopy);
}

const int16_t* CRecordSnapshot::BlockLocked(int k) const {
    if (const auto& pKept = m_Kept[static_cast<size_t>(k)]) return pKept.get();
    return m_pBase + static_cast<size_t>((m_nStart + k) % m_nCapacity) * BLOCK_SIZE;
}

int CRecordSnapshot::ReadBlocks(int16_t* pOut, int nMax) {
    std::lock_guard<std::mutex> lock(m_pStore->m_hMutex);
    if (m_bShortOfMemory) return -1;
    const int n = std::clamp(m_nCount - m_nRead, 0, std::max(nMax, 0));
    for (int i = 0; i < n; ++i) {
        const int k = m_nRead + i;
        std::memcpy(pOut + static_cast<size_t>(i) * BLOCK_SIZE, BlockLocked(k),
                    BLOCK_SIZE * sizeof(int16_t));
        m_Kept[static_cast<size_t>(k)].reset();
    }
    m_nRead += n;
    return n;
}

void CRecordSnapshot::Release() {
    std::lock_guard<std::mutex> lock(m_pStore->m_hMutex);
    if (m_pStore->m_pSnapshot.get() == this) m_pStore->m_pSnapshot.reset();
    m_Kept.clear();
    m_pRetired.reset();
    m_nRead = m_nCount;
}

bool CRecordSnapshot::StoreLostIt() {
    std::lock_guard<std::mutex> lock(m_pStore->m_hMutex);
    return m_bStoreLostIt;
}
