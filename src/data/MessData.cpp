/*
 * Turns one record into its archive bytes and back. Store and Load must keep the same field order
 * and the same test for the note block, since the bytes carry no field tags and a mismatch would
 * shift everything read after it. m_nNo and m_nId are not part of those bytes, so Load leaves both
 * as they were.
 */
#include "data/MessData.h"

#include <utility>

using korvid::CArchiveReader;
using korvid::CArchiveWriter;
using korvid::FitsStoredTime;
using korvid::TimeValue;

// m_nId stays 0 and m_note keeps its defaults: pinned, with an all-zero rectangle.
CMessData::CMessData(TimeValue tmSend, std::string strFrom, std::string strTo, std::string strText,
                     TimeValue tmStart, TimeValue tmEnd, std::int32_t nState, std::int32_t nNo)
    : m_nNo(nNo), m_nState(nState), m_tmSend(tmSend), m_strFrom(std::move(strFrom)),
      m_strTo(std::move(strTo)), m_strText(std::move(strText)), m_tmStart(tmStart), m_tmEnd(tmEnd)
{
}

bool CMessData::Storable() const
{
    // Four unsigned bytes hold 1970..2106; anything else would wrap into a
    // different date, so it is refused before a byte is written.
    return FitsStoredTime(m_tmSend) && FitsStoredTime(m_tmStart) && FitsStoredTime(m_tmEnd);
}

bool CMessData::Store(CArchiveWriter& ar) const
{
    if (!Storable())
        return false;
    // Measured first, then written in one piece: a fold writes every record.
    const std::string_view from = m_strFrom, to = m_strTo, text = m_strText;
    const bool bNote = m_nState == StateNote;
    // This size must equal what the Put calls below fill: 16 bytes for three times and the state,
    // 20 more for a note, plus the strings.
    char* p = ar.Extend(4 * 4 + CArchiveWriter::StringSize(from.size()) + CArchiveWriter::StringSize(to.size())
                        + CArchiveWriter::StringSize(text.size()) + (bNote ? 5 * 4 : 0));
    p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_tmSend));
    p = CArchiveWriter::PutString(p, from);
    p = CArchiveWriter::PutString(p, to);
    p = CArchiveWriter::PutString(p, text);
    p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_tmStart));
    p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_tmEnd));
    p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_nState));
    if (bNote) {
        // The file's order is top, bottom, left, right.
        p = CArchiveWriter::PutU32(p, m_note.bTopmost ? 1 : 0);
        // A negative edge survives the cast: -8 is stored as 4294967288 and ReadI32 gives -8 back.
        p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_note.rcWindow.top));
        p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_note.rcWindow.bottom));
        p = CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_note.rcWindow.left));
        CArchiveWriter::PutU32(p, static_cast<std::uint32_t>(m_note.rcWindow.right));
    }
    return true;
}

bool CMessData::Load(CArchiveReader& ar)
{
    std::uint32_t tmSend = 0, tmStart = 0, tmEnd = 0;
    if (!ar.ReadU32(tmSend) || !ar.ReadString(m_strFrom) || !ar.ReadString(m_strTo)
        || !ar.ReadString(m_strText) || !ar.ReadU32(tmStart) || !ar.ReadU32(tmEnd)
        || !ar.ReadI32(m_nState))
        return false;
    // Widened from unsigned, so a time above 2147483647 does not turn negative.
    m_tmSend = tmSend;
    m_tmStart = tmStart;
    m_tmEnd = tmEnd;
    if (m_nState == StateNote) {
        std::int32_t nTopmost = 0;
        NoteRect rc;
        // Read into locals, so a block cut short leaves m_note untouched.
        if (!ar.ReadI32(nTopmost) || !ar.ReadI32(rc.top) || !ar.ReadI32(rc.bottom)
            || !ar.ReadI32(rc.left) || !ar.ReadI32(rc.right))
            return false;
        // Any nonzero value counts as pinned; a 2 read here is stored again as 1.
        m_note.bTopmost = nTopmost != 0;
        m_note.rcWindow = rc;
    }
    return true;
}
