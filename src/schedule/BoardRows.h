#pragma once
// What a board list shows of its entries, copied when the list is filled:
// two times and the text and sender (CP932) of each row, the texts of all
// rows in one buffer, so that filling a list of thousands of entries costs
// a copy of their bytes and no allocation per row.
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
    };

    // Room for nRows rows of nBytes text bytes in all, to grow no further.
    void Reserve(std::size_t nRows, std::size_t nBytes)
    {
        m_rows.reserve(nRows);
        m_bytes.reserve(nBytes);
    }
    std::size_t Bytes() const { return m_bytes.size(); }
    void Clear()
    {
        m_rows.clear();
        m_bytes.clear();
    }
    void Add(korvid::TimeValue tm1, korvid::TimeValue tm2, std::string_view text, std::string_view from)
    {
        m_rows.push_back(Make(tm1, tm2, text, from));
    }
    // A row as stored now (its old bytes stay unused until the next fill).
    void Set(std::size_t i, korvid::TimeValue tm1, korvid::TimeValue tm2, std::string_view text,
             std::string_view from)
    {
        m_rows[i] = Make(tm1, tm2, text, from);
    }

    std::size_t size() const { return m_rows.size(); }
    const Row& operator[](std::size_t i) const { return m_rows[i]; }
    std::string_view Text(std::size_t i) const { return {m_bytes.data() + m_rows[i].nText, m_rows[i].nTextLen}; }
    std::string_view From(std::size_t i) const { return {m_bytes.data() + m_rows[i].nFrom, m_rows[i].nFromLen}; }

private:
    Row Make(korvid::TimeValue tm1, korvid::TimeValue tm2, std::string_view text, std::string_view from)
    {
        Row row {tm1, tm2, static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(text.size()), 0, 0};
        m_bytes.append(text);
        row.nFrom = static_cast<std::uint32_t>(m_bytes.size());
        row.nFromLen = static_cast<std::uint32_t>(from.size());
        m_bytes.append(from);
        return row;
    }

    std::vector<Row> m_rows;
    std::string m_bytes;
};
