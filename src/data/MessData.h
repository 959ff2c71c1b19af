#pragma once
// One message, sticky note, timed entry or TODO entry.
#include "platform/Archive.h"
#include "platform/RecordString.h"
#include "platform/TimeValue.h"

#include <cstdint>
#include <string>

// Screen rectangle of a note, edges in screen coordinates.
struct NoteRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const NoteRect&) const = default;
};

// What the file keeps of a note besides its record: pinned flag and window.
struct NoteBlock {
    bool bTopmost = true;
    NoteRect rcWindow;
    bool operator==(const NoteBlock&) const = default;
};

class CMessData {
public:
    enum State : std::int32_t { StateNone = 0, StateNote = 1, StateBoard = 2 };

    CMessData() = default;
    CMessData(korvid::TimeValue tmSend, std::string strFrom, std::string strTo,
              std::string strText, korvid::TimeValue tmStart, korvid::TimeValue tmEnd,
              std::int32_t nState, std::int32_t nNo);

    // Records are ordered by start time only.
    bool operator<(const CMessData& other) const { return m_tmStart < other.m_tmStart; }

    // The archive form. Store writes m_note after the fields when the state
    // is 1 (the caller refreshes m_note from a live note first). Load reads
    // the note block into m_note; it returns false on a short or damaged
    // input and then leaves the record in an unspecified state. Times are 4
    // unsigned bytes; Store refuses (returns false, writes nothing) a time
    // that does not fit.
    bool Store(korvid::CArchiveWriter& ar) const;
    bool Load(korvid::CArchiveReader& ar);
    // Whether Store can write the record (every time fits).
    bool Storable() const;

    std::int32_t m_nNo = 0;
    std::int32_t m_nState = StateBoard;
    korvid::TimeValue m_tmSend = 0;
    korvid::RecordString m_strFrom;
    korvid::RecordString m_strTo;
    korvid::RecordString m_strText;
    korvid::TimeValue m_tmStart = 0;
    korvid::TimeValue m_tmEnd = 0;

    // For state 1: the note's pinned flag and rectangle as last known. Kept
    // with the record so a record whose note is gone still writes its own.
    NoteBlock m_note;

    // The record's identity for the run, given by the store when the record
    // enters it (0: not in a store). Never written; an edit keeps it. Windows
    // and lists keep it to find their record again, never a position.
    std::uint32_t m_nId = 0;
};
