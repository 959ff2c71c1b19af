#pragma once
// Japanese public holidays: the codes CDateEx::GetHoliday returns and their
// names (CP932).
//
// Codes 1-15 and their dates hold as they are for every year up to 2002, but
// for 4 May (below). From 2003 the dates follow the holiday law as amended:
// 海の日 and 敬老の日 on third Mondays, 昭和の日 and みどりの日 moved in 2007,
// 山の日 from 2016, the emperor's birthday moved in 2019/2020, the Olympic
// dates of 2020 and 2021, and the one-off days of 2019.
//
// Substitute holidays (16) and citizens' holidays (7, between two named
// holidays) are worked out from the named ones:
//   - up to 2006 a substitute is the Monday after a Sunday holiday; from 2007
//     it is the first day after a Sunday holiday that is no named holiday;
//   - a citizens' holiday is a day, no holiday itself, between two named
//     holidays: 4 May up to 2002, any such day from 2003; before 2007 never a
//     Sunday, and a Monday 4 May is the substitute for Sunday 3 May. From 2007
//     4 May is みどりの日 itself.
#include <string>

namespace korvid {

enum HolidayCode : int {
    kNoHoliday = 0,
    kGanjitsu = 1,            // 元旦
    kSeijinNoHi = 2,          // 成人の日
    kKenkokuKinenbi = 3,      // 建国記念日
    kShunbunNoHi = 4,         // 春分の日
    kMidoriNoHi = 5,          // みどりの日
    kKenpouKinenbi = 6,       // 憲法記念日
    kKokuminNoKyujitsu = 7,   // 国民の休日
    kKodomoNoHi = 8,          // こどもの日
    kKeirouNoHi = 9,          // 敬老の日
    kShuubunNoHi = 10,        // 秋分の日
    kTaiikuNoHi = 11,         // 体育の日
    kBunkaNoHi = 12,          // 文化の日
    kKinrouKanshaNoHi = 13,   // 勤労感謝の日
    kTennouTanjoubi = 14,     // 天皇誕生日
    kUmiNoHi = 15,            // 海の日
    kFurikaeKyujitsu = 16,    // 振替休日
    kShouwaNoHi = 17,         // 昭和の日
    kYamaNoHi = 18,           // 山の日
    kSupootsuNoHi = 19,       // スポーツの日
    kSokuiNoHi = 20,          // 天皇の即位の日
    kSokuireiSeidenNoGi = 21, // 即位礼正殿の儀の行われる日
    kLastHolidayCode = kSokuireiSeidenNoGi,
};

// The code of a day, substitute and citizens' holidays included; 0 for no
// holiday and for an impossible date.
int HolidayCodeOf(int nYear, int nMonth, int nDay);

// Only the holidays of fixed or counted dates, without substitute and
// citizens' holidays.
int NamedHolidayCodeOf(int nYear, int nMonth, int nDay);

// The CP932 name of a code; empty for 0 and unknown codes.
std::string HolidayName(int nCode);

} // namespace korvid
