// Host A's program for the end-to-end test: a real Korvid whose compose
// dialog is driven as a user would: it opens from the tray's 送信 command,
// the text is typed, the destination named on the command line is picked in
// the tree, OK is pressed; the send's outcome is printed and ends the run.
// Usage: compose_driver NAME ADDRESS TEXT (the address book is made with the
// one entry NAME -> ADDRESS under a group).
#include "app/Korvid.h"
#include "app/MainFrm.h"
#include "compose/SosinDlg.h"
#include "data/AddressFile.h"
#include "platform/CodePage.h"
#include "ui/Prompts.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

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
        m_strOutcome = text;
        QCoreApplication::exit(0);
    }
    // A failure's box, and a success's passing notice, end it the same way.
    void NotifyWithChoice(const QString& text, Icon icon, const QString&, std::function<void()>) override
    {
        Notify(text, icon);
    }
    void Inform(const QString& text) override { Notify(text, Icon::Information); }
    QString m_strOutcome;
};

} // namespace

int main(int argc, char** argv)
{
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

    CKorvidApp korvid(CKorvidApp::Options {
        .nPort = CKorvidApp::kDefaultPort, .sizeScreen = {}, .fnExecDialog = [&](QDialog& dialog) {
            auto* dlg = qobject_cast<CSosinDlg*>(&dialog);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->show();
            static_cast<QPlainTextEdit*>(dlg->Control(CSosinDlg::IDC_MESSAGE))
                ->setPlainText(QString::fromUtf8(argv[3]));
            const auto items = dlg->Tree()->findItems(name, Qt::MatchRecursive);
            if (items.size() == 1)
                dlg->Tree()->setCurrentItem(items[0]);
            dlg->accept();
            return dlg->result();
        },
        .outboxWaits = {},
        .strUnsavedFolder = {},
        .strLockPath = {},
        .strReminderPath = {}});
    if (!korvid.InitInstance())
        return 1;
    if (!WriteAddressFile(korvid.AddressFilePath(),
                          {CAteData(*korvid::Utf8ToCp932("取引先"), "", 0, kAteRootId, "02062409:00:00"),
                           CAteData(*korvid::Utf8ToCp932(argv[1]), argv[2], 0, "02062409:00:00",
                                    "02062409:00:01")})) {
        std::fprintf(stderr, "compose_driver: cannot write the address book\n");
        return 1;
    }

    QTimer::singleShot(0, &korvid, [&] { korvid.MainFrame()->Action(CMainFrame::ID_SEND)->trigger(); });
    QTimer::singleShot(30000, &korvid, [] { QCoreApplication::exit(1); });
    const int nLoop = app.exec();
    korvid.ExitInstance();
    CPrompts::SetCurrent(nullptr);
    return nLoop == 0 && prompts.m_strOutcome == QStringLiteral("送信しました") ? 0 : 1;
}
