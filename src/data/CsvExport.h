#pragma once
// The board's CSV export: a month of the store, one or more lines a day, in
// code page 932 with CR LF line ends, for spreadsheets; never read back.
//
//   2002/06/24,Mon,09:00,10:30,,定例会議      first entry of a day
//   ,,13:00,14:00,営業部,打ち合わせ            every further entry of that day
//   2002/06/25,Tue,                           a day without entries
//
// Every dated record counts, whatever its state (notes too), in store order.
// Sender and text go as stored, except that one holding a comma, a double
// quote, CR or LF is quoted as RFC 4180 does, so that it stays one field.
#include "data/MessStore.h"
#include "platform/TimeValue.h"

#include <string>

// The lines of the local date of day (the board passes the day's 00:00).
std::string MakeCsvDay(const CMessStore& store, korvid::TimeValue day);

// The lines of every day of the month, from the 1st to the last.
std::string MakeCsvMonth(const CMessStore& store, int nYear, int nMonth);

struct CsvExportResult {
    bool bOk = false;
    std::string strPath;
    std::string strError; // why not, in English (an errno text), when !bOk

    // The text of the board's message box, UTF-8: "作成完了！", or
    // "ファイルが作成できませんでした。" with the path and the reason.
    std::string Message() const;
};

// Writes the month's lines to path atomically (WriteExportAtomically): the
// file then holds the whole new export or, on any failure, what it held
// before. The folder must exist; an empty path fails. A new file is made
// with the permissions the umask leaves of 0666; a replaced one keeps its own.
CsvExportResult ExportCsvMonth(const std::string& path, const CMessStore& store, int nYear,
                               int nMonth);
