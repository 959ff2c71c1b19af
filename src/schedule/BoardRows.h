#pragma once
// What a board list shows of its entries: two times and the text and sender
// (CP932) of each row. The texts are copied into one buffer for all rows, so
// that a list costs no allocation per row; or a row reads them from its
// record until CopyRecords, which must run before any of those records is
// changed or removed: the TODO list's thousands of rows are copied only when
// the book is about to change one while the board is open.
#include "data/MessData.h"
#include "platform/TimeValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CBoardRows {
public:
    struct Row {
        korvid::TimeValue tm1 = 0; // start, or the time of sending
        korvid::TimeValue tm2 = 0; // end
        std::uint32_t nText = 0, nTextLen = 0;
        std::uint32_t nFrom = 0, nFromLen = 0;
        const CMessData* pRec = nullptr; // where text and sender are read, when set
        std::uint32_t nId = 0;           // the record's identity
    };

    // Room for nRows rows of nBytes text bytes in all, to grow no further.
    void Reserve(std::size_t nRows, std::size_t nBytes)
    {
        m_rows.reserve(nRows);
        m_bytes.reserve(nBytes);
    }
    void Clear()
    {
        m_rows.clear();
        m_bytes.clear();
    }
    void Add(korvid::TimeValue tm1, korvid::TimeValue tm2, const CMessData& rec)
    {
        m_rows.push_back(Make(tm1, tm2, rec.m_strText, rec.m_strFrom, rec.m_nId));
    }
    // A row whose text and sender are read from rec until CopyRecords.
    void AddRecord(korvid::TimeValue tm1, korvid::TimeValue tm2, const CMessData& rec)
    {
        Row row {tm1, tm2, 0, 0, 0, 0, &rec, rec.m_nId};
        m_rows.push_back(row);
    }
    // Copies the text and sender of every row that reads them from a record.
    void CopyRecords()
    {
        for (Row& row : m_rows)
            if (row.pRec)
                row = Make(row.tm1, row.tm2, row.pRec->m_strText, row.pRec->m_strFrom, row.nId);
    }
    // A row as stored now (its old bytes stay unused until the next fill).
    void Set(std::size_t i, korvid::TimeValue tm1, korvid::TimeValue tm2, const CMessData& rec)
    {
        m_rows[i] = Make(tm1, tm2, rec.m_strText, rec.m_strFrom, rec.m_nId);
    }

    std::size_t size() const { return m_rows.size(); }
    const Row& operator[](std::size_t i) const { return m_rows[i]; }
    std::string_view Text(std::size_t i) const
    {
        const Row& row = m_rows[i];
        return row.pRec ? std::string_view(row.pRec->m_strText)
                        : std::string_view(m_bytes.data() + row.nText, row.nTextLen);
    }
    std::string_view From(std::size_t i) const
    {
        const Row& row = m_rows[i];
        return row.pRec ? std::string_view(row.pRec->m_strFrom)
                        : std::string_view(m_bytes.data() + row.nFrom, row.nFromLen);
    }

private:
    Row Make(korvid::TimeValue tm1, korvid::TimeValue tm2, std::string_view text, std::string_view from,
             std::uint32_t nId)
    {
        Row row {tm1, tm2, static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(text.size()), 0, 0,
                 nullptr, nId};
        m_bytes.append(text);
        row.nFrom = static_cast<std::uint32_t>(m_bytes.size());
        row.nFromLen = static_cast<std::uint32_t>(from.size());
        m_bytes.append(from);
        return row;
    }

    std::vector<Row> m_rows;
    std::string m_bytes;
};
