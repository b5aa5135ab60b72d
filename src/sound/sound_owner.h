// What this room's players and stores ask of the engine that owns them. The
// engine implements it and hands itself down, so nothing here reaches up.
#pragma once

#include "platform/wave_io.h"

class ISoundOwner {
public:
    virtual ~ISoundOwner() = default;
    // An output could not be opened: the user hears of it.
    virtual void ShowWaveOutError(MMRESULT code) = 0;
    // An output refused its buffer: the device (or the server) has gone.
    virtual void OnDeviceLost() = 0;
    // The recording is full: in repeating mode the oldest block makes room.
    virtual bool IsRecRepeating() const = 0;
    // It is full and not repeating: the recording stops.
    virtual void OnRecordStoreFull() = 0;
};
