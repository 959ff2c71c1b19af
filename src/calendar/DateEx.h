#pragma once
// One calendar day of the proleptic Gregorian calendar, counted as a serial
// day number (1 = 1 January of year 1). Texts are CP932 byte strings.
//
// Valid years are 1 to 9999: SetDate refuses a later year and day steps past
// 9999-12-31 (or before 0001-01-01) leave the value cleared, so serials always
// fit 32 bits.
#include <string>
#include <string_view>

class CDateEx {
public:
    static constexpr int kMaxYear = 9999;

    CDateEx();
    CDateEx(int nYear, int nMonth, int nDay);
    // A serial of 0 gives year 1, month 1, day 0, which IsValid rejects; a
    // negative serial leaves the value cleared.
    explicit CDateEx(int lSerial);
    // Reads 4 digits at nYearPos, 2 at nMonthPos and 2 at nDayPos of a text
    // of at least 8 characters ("20020624" with 0, 4, 6); a piece that does
    // not lie wholly inside the text leaves the value cleared.
    CDateEx(std::string_view strText, int nYearPos, int nMonthPos, int nDayPos);
    virtual ~CDateEx() = default;

    CDateEx(const CDateEx&) = default;
    CDateEx& operator=(const CDateEx&) = default;

    void SetDate(int nYear, int nMonth, int nDay);
    void Clear();
    bool IsValid() const;

    int GetYear() const { return m_nYear; }
    int GetMonth() const { return m_nMonth; }
    int GetDay() const { return m_nDay; }
    int GetDayOfWeek() const { return m_nDayOfWeek; } // 0 = Sunday, -1 when cleared
    int GetSerial() const { return m_lSerial; }
    int GetDaysInMonth() const;

    // Day steps leave a cleared value cleared.
    void AddDays(int n);
    void SubDays(int n);
    void NextDay() { AddDays(1); }
    void PrevDay() { AddDays(-1); }

    // Month steps keep the day, lowered to the last day of a shorter month.
    void NextMonth();
    void PrevMonth();
    void NextYear(); // never above kMaxYear
    void PrevYear(); // never below 1
    void FirstOfMonth();
    void LastOfMonth();

    bool IsBetween(const CDateEx& from, const CDateEx& to) const;
    int GetWeekOfMonth() const; // 1-5, the 4th Monday gives 4; 0 when invalid

    static bool IsLeapYear(int nYear);
    static int DaysInMonth(int nYear, int nMonth); // 0 for a month outside 1-12
    static int DateToSerial(int nYear, int nMonth, int nDay);
    static void SerialToDate(int lSerial, int& nYear, int& nMonth, int& nDay);
    static std::string WeekdayName(int nIndex); // "日".."土", "？" otherwise

    virtual std::string GetWeekdayName() const;
    // nType 1-10 picks a text form, any other value gives YYYYMMDD.
    virtual std::string Format(int nType, bool bZeroPad, char chSep) const;
    // Holiday code of korvid::HolidayCode (Holidays.h), substitute and
    // citizens' holidays included; 0 for a working day or a cleared value.
    virtual int GetHoliday() const;
    virtual std::string GetHolidayName() const; // empty for no holiday
    // Moves to the nearest working day: nDirection 1 backward, 2 forward, any
    // other value does nothing. Sundays, holidays and, with bSaturdayOff,
    // Saturdays are skipped. True when the date changed.
    virtual bool ShiftToWorkday(int nDirection, bool bSaturdayOff);

    // Whether the day is off by law: a named, substitute or citizens' holiday.
    bool IsHoliday() const { return GetHoliday() != 0; }

private:
    void Recalc();
    void StepDays(long long n);

    int m_nYear;
    int m_nMonth;
    int m_nDay;
    int m_nDayOfWeek;
    int m_lSerial;
};
