// The day cells of the board: their paint, read pixel by pixel from a
// grabbed picture, and the colours of weekdays and holidays.
#include "BoardTestSupport.h"

#include <QImage>
#include <QPainter>

namespace {

using namespace boardtest;

class BtnDateTest : public BoardTest {
protected:
    static QImage Picture(CBtnDate* cell) { return cell->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Pixels of a rectangle close to a colour (text is drawn smoothed).
    static int CountNear(const QImage& img, const QRect& rc, const QColor& color)
    {
        int n = 0;
        for (int y = rc.top(); y <= rc.bottom(); ++y)
            for (int x = rc.left(); x <= rc.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                        + std::abs(c.blue() - color.blue()) < 60)
                    ++n;
            }
        return n;
    }
};

TEST_F(BtnDateTest, FillsFramesAndTheCount)
{
    Add(Local(2002, 9, 10, 9, 0), "a");
    Add(Local(2002, 9, 10, 10, 0), "b");
    Add(Local(2002, 9, 12, 9, 0), "c");
    Add(Local(2002, 9, 12, 10, 0), "d");
    CSchDlg& board = OpenBoard(); // the 10th selected
    const QColor white(255, 255, 255), black(0, 0, 0), red(255, 0, 0);
    const QColor face = board.palette().color(QPalette::Window);

    struct Expect {
        int nDay;
        QColor fill, outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight;
    };
    const Expect cells[] = {
        {11, CBtnDate::kEmptyFill, white, black, white, black}, // raised
        {12, CBtnDate::kEntryFill, white, black, white, black},
        {10, white, black, black, red, red}, // selected, although it has entries
    };
    for (const Expect& e : cells) {
        SCOPED_TRACE(e.nDay);
        const QImage img = Picture(DayCell(e.nDay));
        const int w = img.width(), h = img.height();
        ASSERT_GT(w, 40);
        ASSERT_GT(h, 40);
        EXPECT_EQ(img.pixelColor(4, 4), e.fill);
        EXPECT_EQ(img.pixelColor(w - 6, 5), e.fill);
        EXPECT_EQ(img.pixelColor(w - 5, h - 5), e.fill);
        EXPECT_EQ(img.pixelColor(0, 0), e.outerTopLeft);
        EXPECT_EQ(img.pixelColor(w - 2, 0), e.outerTopLeft);
        EXPECT_EQ(img.pixelColor(0, h - 2), e.outerTopLeft);
        EXPECT_EQ(img.pixelColor(w - 1, 0), e.outerBottomRight);
        EXPECT_EQ(img.pixelColor(0, h - 1), e.outerBottomRight);
        EXPECT_EQ(img.pixelColor(w - 1, h - 1), e.outerBottomRight);
        EXPECT_EQ(img.pixelColor(1, 1), e.innerTopLeft);
        EXPECT_EQ(img.pixelColor(w - 3, 1), e.innerTopLeft);
        EXPECT_EQ(img.pixelColor(w - 2, h - 2), e.innerBottomRight);
        EXPECT_EQ(img.pixelColor(1, h - 2), e.innerBottomRight);
        // Between the frames and the fill the dialog shows.
        EXPECT_EQ(img.pixelColor(2, 2), face);
        EXPECT_EQ(img.pixelColor(w - 3, h - 3), face);
    }

    // "2 件" in the dialog's font, centred in the lower part; nothing there
    // on a day without entries.
    CBtnDate* withEntries = DayCell(12);
    const QRect countRect = withEntries->CountRect();
    const QImage img = Picture(withEntries);
    QImage expected(img.size(), QImage::Format_RGB32);
    expected.fill(CBtnDate::kEntryFill);
    {
        QPainter p(&expected);
        p.setFont(withEntries->font());
        p.setPen(black);
        p.drawText(countRect, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("2 件"));
    }
    // Where the expected text has ink, the cell must show the same.
    QRect ink;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (expected.pixelColor(x, y) != CBtnDate::kEntryFill)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(countRect.contains(ink));
    EXPECT_EQ(img.copy(ink), expected.copy(ink));
    EXPECT_EQ(CountNear(Picture(DayCell(11)), DayCell(11)->CountRect().adjusted(3, 3, -3, -3), black), 0);

    // The selected day's texts move right and down with its inner frame.
    EXPECT_EQ(DayCell(10)->DayRect().topLeft(), DayCell(11)->DayRect().topLeft() + QPoint(2, 2));
    EXPECT_EQ(DayCell(10)->CountRect().topLeft(), DayCell(11)->CountRect().topLeft() + QPoint(2, 2));
}

TEST_F(BtnDateTest, DayNumbersTakeTheColoursOfWeekdaysAndHolidays)
{
    const QColor red(255, 0, 0), black(0, 0, 0);
    const struct {
        int y, m, d;
        QColor color;
    } days[] = {
        {2002, 9, 11, black},              // Wednesday
        {2002, 9, 14, CBtnDate::kSaturday},
        {2002, 9, 22, red},                // Sunday
        {2001, 9, 15, red},                // a Saturday that is a holiday
        {2002, 9, 15, red},                // a Sunday that is a holiday
        {2002, 9, 16, red},                // the Monday after it
        {2002, 11, 4, red},                // the Monday after the Sunday 3 November
        {2002, 11, 5, black},
        {2003, 1, 13, red},                // a Monday holiday
    };
    for (const auto& d : days)
        EXPECT_EQ(CBtnDate::DayColor(Local(d.y, d.m, d.d)), d.color) << d.y << "-" << d.m << "-" << d.d;

    // And as painted.
    CSchDlg& board = OpenBoard();
    const struct {
        int y, m, d;
        QColor shown, notShown;
    } painted[] = {
        {2001, 9, 15, red, CBtnDate::kSaturday},
        {2002, 11, 4, red, black},
        {2002, 9, 14, CBtnDate::kSaturday, red},
        {2002, 9, 11, black, red},
    };
    for (const auto& p : painted) {
        SCOPED_TRACE(testing::Message() << p.y << "-" << p.m << "-" << p.d);
        board.SelectDate(Local(p.y, p.m, 1));
        CBtnDate* cell = DayCell(p.d);
        const QImage img = Picture(cell);
        EXPECT_GT(CountNear(img, cell->DayRect(), p.shown), 5);
        EXPECT_EQ(CountNear(img, cell->DayRect(), p.notShown), 0);
    }
}

} // namespace
