// The fair floor of the start-up bench: what Qt itself needs for what korvid
// shows at start-up with 30 notes. A tray icon and 30 frameless 230x80
// windows, each painting three lines of Japanese text, and nothing else: no
// data file, no socket, no settings. bench/startup.sh ends it at its first
// idle moment through the idle probe, as it does korvid.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>
#include <vector>

namespace {

constexpr int kNotes = 30;

class FloorNote : public QWidget {
public:
    explicit FloorNote(int n)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_text(QStringLiteral("TODO:\n打ち合わせの件、資料を共有フォルダに置きました。確認をお願いします。%1\n"
                                "from: 営業部 佐藤 at:24/05/01 09:30")
                     .arg(n))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFont(QFont(QStringLiteral("IPAPGothic"), 10));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(255, 255, 200));
        painter.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         m_text);
    }

private:
    QString m_text;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(255, 255, 200));
    QSystemTrayIcon tray {QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("floor"));
    tray.show();

    // The same grid as korvid's notes on a 1024x768 screen.
    std::vector<std::unique_ptr<FloorNote>> notes;
    for (int i = 0; i < kNotes; ++i) {
        auto note = std::make_unique<FloorNote>(i);
        note->setGeometry(1024 - (i / 9 + 1) * 230, (i % 9) * 80, 230, 80);
        note->show();
        notes.push_back(std::move(note));
    }
    return app.exec();
}
