// Saves that never finished: a save writes the WAV beside its target under a
// hidden temporary name and leaves a note (which temporary file, which target)
// in the user's data folder until it ends. A process killed meanwhile leaves
// both; the next start finds them here to offer the recording back.
//
// Threads: the notes are written and removed by the save's worker thread; the
// finding, keeping and deleting run on the interface thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// $XDG_DATA_HOME/Velkorin/Selvane/unfinished-saves ($HOME/.local/share when unset).
std::string UnfinishedSaveDir();

struct CUnfinishedSave {
    std::string strNote;       // the note's own file
    std::string strPart;       // the temporary file the save was writing
    std::string strTarget;     // the name the recording was being saved as
    std::string strKeepAs;     // where Keep puts it: the target, or a free name beside it
    std::time_t tWritten = 0;  // when the temporary file was last written
    bool bReadable = false;    // a WAV header of ours with at least one sample after it
    uint32_t cbData = 0;       // the whole samples present
    std::string strWhy;        // why it is not readable
};

// The note of a save that is starting; "" when none can be written (the save
// goes on without one). Removed with RemoveSaveNote when the save ends.
std::string WriteSaveNote(const std::string& strDir, const std::string& strPart,
                          const std::string& strTarget);
void RemoveSaveNote(const std::string& strNote);

// The saves of copies no longer running, oldest first. Notes whose temporary
// file is gone are removed on the way.
std::vector<CUnfinishedSave> FindUnfinishedSaves(const std::string& strDir = UnfinishedSaveDir());
// Makes the temporary file a complete WAV of the samples it holds and gives
// it the name strKeepAs (never over an existing file); the note goes.
bool KeepUnfinishedSave(const CUnfinishedSave& save, std::string& strKeptAs, std::string& strError);
// Removes the temporary file and its note.
void DeleteUnfinishedSave(const CUnfinishedSave& save);

// After a save to strTarget has finished: temporary files of earlier saves to
// the same name by copies no longer running, and their notes, are removed.
void RemoveStaleParts(const std::string& strTarget, const std::string& strNoteDir);
