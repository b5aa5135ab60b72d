// The recording: whole capture blocks in memory, a ring in repeating mode.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "analysis/pitch_analysis.h"

constexpr int REC_TIME_COUNT = 14;
extern const int RecTimeSeconds[REC_TIME_COUNT];

// Slots for a record-time index (clamped into 0..13): a little more than the nominal time.
int RecCapacityBlocks(int nRecTimeIndex);

class CRecordStore {
public:
    CRecordStore() = default;
    ~CRecordStore() = default;

    bool Resize(int nBlocks);  // the old recording is discarded; false when memory is short
    void Reset();
    void AppendBlock(const int16_t* pBlock);  // one block of BLOCK_SAMPLES samples
    bool ReadNextBlock(int16_t* pOut);
    bool Linearize();

    std::unique_ptr<int16_t[]> m_pBlocks;  // 2 x capacity blocks: recording, then scratch
    int m_nCapacity = 0;
    int m_nCount = 0;
    int m_nStart = 0;
    int m_nWrite = 0;
    int m_nPlayPos = 0;
    std::mutex m_hMutex;
};

extern CRecordStore theRecordStore;
