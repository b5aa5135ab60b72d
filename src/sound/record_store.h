// The recording: whole capture blocks in memory, a ring in repeating mode.
//
// Threads: the interface thread records, plays and resizes; a save's worker
// only reads, through a CRecordSnapshot, and a take's worker through
// ReadSamples, Samples and Generation. m_hMutex guards all of it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/pitch_analysis.h"
#include "sound/sound_owner.h"

constexpr int REC_TIME_COUNT = 14;
extern const int RecTimeSeconds[REC_TIME_COUNT];

// Slots for a record-time index (clamped into 0..13): a little more than the nominal time.
int RecCapacityBlocks(int nRecTimeIndex);

class CRecordStore;

// The recording as it was when the snapshot was taken, read oldest first by
// another thread (the save) while the store goes on recording. Nothing is
// copied up front: a block that the store is about to overwrite before the
// reader has taken it is copied aside first, and memory that Resize releases
// is handed over instead. All of it is guarded by the store's mutex.
class CRecordSnapshot {
public:
    int Blocks() const { return m_nCount; }
    // Copies the next blocks, up to nMax, to pOut and returns how many; 0 at
    // the end, -1 when a block could not be kept for lack of memory (the rest
    // of the snapshot is then unusable).
    int ReadBlocks(int16_t* pOut, int nMax);
    // The reader is done: the store stops keeping blocks for it.
    void Release();
    // Whether the store has since lost (part of) this recording: REC, a new
    // size, or blocks recorded over it.
    bool StoreLostIt();

private:
    friend class CRecordStore;
    CRecordSnapshot(CRecordStore* pStore, const int16_t* pBase, int nStart, int nCount,
                    int nCapacity)
        : m_pStore(pStore),
          m_pBase(pBase),
          m_nStart(nStart),
          m_nCount(nCount),
          m_nCapacity(nCapacity) {}
    const int16_t* BlockLocked(int k) const;

    CRecordStore* m_pStore;
    const int16_t* m_pBase;  // slot 0 of the memory the recording lives in
    int m_nStart;            // slot of block 0
    const int m_nCount;
    const int m_nCapacity;
    int m_nRead = 0;                                 // blocks handed out so far
    std::vector<std::unique_ptr<int16_t[]>> m_Kept;  // per block: its copy, if kept
    std::unique_ptr<int16_t[]> m_pRetired;           // the memory, once Resize let it go
    bool m_bShortOfMemory = false;
    bool m_bStoreLostIt = false;
};

class CRecordStore {
public:
    CRecordStore() = default;
    ~CRecordStore() = default;

    bool Resize(int nBlocks);  // the old recording is discarded; false when memory is short
    void Reset();
    void AppendBlock(const int16_t* pBlock);  // one block of BLOCK_SAMPLES samples
    bool ReadNextBlock(int16_t* pOut);
    // Samples of the recording from sample nFrom on (oldest first), up to nMax;
    // returns how many were copied (0 past the end).
    int ReadSamples(int64_t nFrom, int16_t* pOut, int nMax);
    int64_t Samples();  // of the recording as it is now
    // Counts every change that moves or drops recorded samples (REC, a new size,
    // the ring dropping its oldest block): a take of the recording is still the
    // recording while this stays the same.
    uint64_t Generation();
    bool Linearize();
    // The recording as it is now, for one reader at a time; null when nothing
    // is recorded or a snapshot is still being read.
    std::shared_ptr<CRecordSnapshot> TakeSnapshot();

    std::unique_ptr<int16_t[]> m_pBlocks;  // 2 x capacity blocks: recording, then scratch
    int m_nCapacity = 0;
    int m_nCount = 0;
    int m_nStart = 0;
    int m_nWrite = 0;
    int m_nPlayPos = 0;
    uint64_t m_nGeneration = 0;
    std::mutex m_hMutex;
    std::shared_ptr<CRecordSnapshot> m_pSnapshot;  // being read, if any
    ISoundOwner* m_pOwner = nullptr;               // the engine, set when it is made

private:
    friend class CRecordSnapshot;
    // With the mutex held, before slot nSlot is written over.
    void KeepSlotLocked(int nSlot);
};
