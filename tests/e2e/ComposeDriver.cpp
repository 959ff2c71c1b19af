// Host A's program for the end-to-end test: a real Korvid whose compose
// dialog is driven as a user would: it opens from the tray's 送信 command,
// the text is typed, the destination named on the command line is picked in
// the tree, OK is pressed; the send's outcome is printed and ends the run.
// Usage: compose_driver NAME ADDRESS TEXT, or --write-group-book FILE ADDRESS (the address book is made with the
// one entry NAME -> ADDRESS under a group). ADDRESS "-" keeps the address
// book the profile names, where NAME may be a group. With
// COMPOSE_DRIVER_UNTIL_SENT set the program runs on after the outcome, as
// the tray program does, until its outbox is empty (every kept message
// delivered) or that many seconds have passed; KORVID_OUTBOX_RETRY_MS
// shortens the outbox's waits as for the program.
#include "app/Korvid.h"
#include "app/MainFrm.h"
#include "compose/OutboxQueue.h"
#include "compose/SosinDlg.h"
#include "data/AddressFile.h"
#include "platform/CodePage.h"
#include "ui/Prompts.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Prints every box; a send outcome ends the event loop.
class CPrintingPrompts : public CPrompts {
public:
    QMessageBox::StandardButton Ask(QWidget*, const QString& text, Icon,
                                    QMessageBox::StandardButtons) override
    {
        std::printf("box: %s\n", text.toUtf8().constData());
        return QMessageBox::Ok;
    }
    void Notify(const QString& text, Icon) override
    {
        std::printf("box: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        if (m_strOutcome.isEmpty())
            m_strOutcome = text;
        if (!m_bStay)
            QCoreApplication::exit(0);
    }
    // A failure's box, and a success's passing notice, end it the same way.
    void NotifyWithChoice(const QString& text, Icon icon, const QString&, std::function<void()>) override
    {
        Notify(text, icon);
    }
    void Inform(const QString& text) override { Notify(text, Icon::Information); }
    void NotifyKeyed(const QString&, const QString& text, Icon icon) override { Notify(text, icon); }
    QString m_strOutcome;
    bool m_bStay = false; // the first box does not end the run
};

} // namespace

int main(int argc, char** argv)
{
    // The group test's book: 総務部 { 田中 at B, 第二課 { 鈴木 by name, 高橋 at no address } }.
    if (argc == 4 && std::string(argv[1]) == "--write-group-book") {
        const auto cp932 = [](const char* utf8) { return *korvid::Utf8ToCp932(utf8); };
        return WriteAddressFile(argv[2], {CAteData(cp932("総務部"), "", 0, kAteRootId, "02062409:00:00"),
                                          CAteData(cp932("田中"), argv[3], 0, "02062409:00:00", "02062409:00:01"),
                                          CAteData(cp932("第二課"), "", 0, "02062409:00:00", "02062409:00:02"),
                                          CAteData(cp932("鈴木"), "jimusho-b", 0, "02062409:00:02", "02062409:00:03"),
                                          CAteData(cp932("高橋"), "10.77.0.999", 0, "02062409:00:02",
                                                   "02062409:00:04")})
                 ? 0
                 : 1;
    }
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: compose_driver NAME ADDRESS TEXT\n");
        return 2;
    }
    QApplication::setOrganizationName(QStringLiteral("Plovantis"));
    QApplication::setApplicationName(QStringLiteral("Korvid"));
    QApplication::setQuitOnLastWindowClosed(false);
    CKorvidApp::RegisterFontSubstitutes();
    CPrintingPrompts prompts;
    CPrompts::SetCurrent(&prompts);
    const QString name = QString::fromUtf8(argv[1]);
    const int nStaySeconds = qEnvironmentVariableIntValue("COMPOSE_DRIVER_UNTIL_SENT");
    prompts.m_bStay = nStaySeconds > 0;
    std::vector<std::chrono::milliseconds> waits;
    for (const QString& part : qEnvironmentVariable("KORVID_OUTBOX_RETRY_MS").split(QLatin1Char(','), Qt::SkipEmptyParts))
        waits.emplace_back(part.toInt());

    CKorvidApp korvid(CKorvidApp::Options {
        .nPort = CKorvidApp::kDefaultPort, .sizeScreen = {}, .fnExecDialog = [&](QDialog& dialog) {
            auto* dlg = qobject_cast<CSosinDlg*>(&dialog);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->show();
            static_cast<QPlainTextEdit*>(dlg->Control(CSosinDlg::IDC_MESSAGE))
                ->setPlainText(QString::fromUtf8(argv[3]));
            // A group shows its members' count beside its name: the name alone is the item's own text.
            QList<QTreeWidgetItem*> items;
            for (QTreeWidgetItem* item : dlg->Tree()->findItems(name, Qt::MatchRecursive | Qt::MatchStartsWith))
                if (item->QTreeWidgetItem::data(0, Qt::DisplayRole).toString() == name)
                    items.push_back(item);
            if (items.size() == 1)
                dlg->Tree()->setCurrentItem(items[0]);
            dlg->accept();
            return dlg->result();
        },
        .outboxWaits = waits,
        .strUnsavedFolder = {},
        .strLockPath = {},
        .strReminderPath = {},
        .strKeyMaker = {}});
    if (!korvid.InitInstance())
        return 1;
    if (std::string(argv[2]) != "-"
        && !WriteAddressFile(korvid.AddressFilePath(),
                          {CAteData(*korvid::Utf8ToCp932("取引先"), "", 0, kAteRootId, "02062409:00:00"),
                           CAteData(*korvid::Utf8ToCp932(argv[1]), argv[2], 0, "02062409:00:00",
                                    "02062409:00:01")})) {
        std::fprintf(stderr, "compose_driver: cannot write the address book\n");
        return 1;
    }

    QTimer::singleShot(0, &korvid, [&] { korvid.MainFrame()->Action(CMainFrame::ID_SEND)->trigger(); });
    QTimer::singleShot(std::max(nStaySeconds, 30) * 1000, &korvid, [] { QCoreApplication::exit(1); });
    QTimer outboxEmpty;
    if (prompts.m_bStay) {
        // Done once the send was told and nothing is left in the outbox.
        QObject::connect(&outboxEmpty, &QTimer::timeout, &korvid, [&] {
            if (!prompts.m_strOutcome.isEmpty() && korvid.Outbox() && korvid.Outbox()->Messages().empty())
                QCoreApplication::exit(0);
        });
        outboxEmpty.start(100);
    }
    const int nLoop = app.exec();
    korvid.ExitInstance();
    CPrompts::SetCurrent(nullptr);
    if (prompts.m_bStay)
        return nLoop;
    return nLoop == 0 && prompts.m_strOutcome == QStringLiteral("送信しました") ? 0 : 1;
}
