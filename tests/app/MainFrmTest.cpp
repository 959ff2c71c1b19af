// The hidden main window: tray icon, its tip and menus, and the menu commands.
#include "AppTestSupport.h"
#include "addr/AtesakiDlg.h"
#include "app/AboutDlg.h"
#include "app/MainFrm.h"
#include "app/Profile.h"
#include "app/SettingsDlg.h"
#include "compose/OutboxQueue.h"
#include "notes/FusenEx.h"
#include "notes/NoteTable.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

using apptest::Cp932;

// Fixture for the tests below. Most go through Start, which writes the standard profile and brings
// up the app; a test that needs its own profile or its own options builds the app itself. Either
// way Frame reads m_pApp, so it may be called only once the app has been made.
class MainFrmTest : public apptest::AppTest {
protected:
    // The callback stands in for running a dialog: it gets the dialog that a command opened, and
    // its return value is taken as the dialog's answer. Left empty, dialogs run for real in their
    // own event loop, so a command that opens one does not return until it is closed.
    CKorvidApp& Start(std::function<int(QDialog&)> fnExecDialog = {})
    {
        WriteProfile();
        CKorvidApp& app = MakeApp(QSize(1024, 768), std::move(fnExecDialog));
        // EXPECT rather than ASSERT, because a gtest ASSERT needs a function that returns void.
        EXPECT_TRUE(app.InitInstance());
        return app;
    }
    CMainFrame& Frame() { return *m_pApp->MainFrame(); }

    // Writes an executable shell script into the test's folder and returns its full path. The file
    // is closed first, so the whole body is on disk before anyone can start it.
    QString WriteScript(const char* name, const QString& body)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file.fileName();
    }
};

TEST_F(MainFrmTest, OnlyTheLeftAndRightPressOpenAMenu)
{
    Start();
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        int nMenu; // 0: none
    } cases[] = {{QSystemTrayIcon::Trigger, CMainFrame::IDR_HELPMENU},
                 {QSystemTrayIcon::Context, CMainFrame::IDR_MAINMENU},
                 {QSystemTrayIcon::DoubleClick, 0},
                 {QSystemTrayIcon::MiddleClick, 0},
                 {QSystemTrayIcon::Unknown, 0}};
    // A zero in the table means that MenuFor must answer null for that reason; otherwise it must
    // return the very object that Menu gives for the id.
    for (const auto& c : cases) {
        EXPECT_EQ(Frame().MenuFor(c.reason), c.nMenu ? Frame().Menu(c.nMenu) : nullptr)
            << c.reason;
    }
    // The table alone would also pass if both ids led to the same menu, or if both gave null. This
    // rules out either case.
    EXPECT_NE(Frame().Menu(CMainFrame::IDR_HELPMENU), Frame().Menu(CMainFrame::IDR_MAINMENU));
}

// The same press and release go to the same open menu twice, and only the double click interval
// differs between the two rounds. So the interval decides whether the press is dropped or picks
// the item.
TEST_F(MainFrmTest, SecondPressOfADoubleClickPicksNothingFromTheMenuItOpened)
{
    int nAbout = 0;
    Start([&](QDialog& dialog) {
        nAbout += dynamic_cast<CAboutDlg*>(&dialog) != nullptr;
        return int(QDialog::Rejected);
    });
    QStyleHints* hints = QGuiApplication::styleHints();
    const int nInterval = hints->mouseDoubleClickInterval();
    // The interval belongs to the whole application, so it is put back on every way out, including
    // the early return of a failed ASSERT.
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(nInterval); });
    QMenu* menu = Frame().Menu(CMainFrame::IDR_HELPMENU);
    // The menu opens under the cursor: its first item is where the second
    // press of the double click lands.
    auto pressFirstItem = [menu] {
        const QPoint at = menu->actionGeometry(menu->actions().first()).center();
        // A menu picks its item on the release, so a lone press would prove nothing. On the
        // release the set of held buttons is empty, since the button is already up by then.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(at), QPointF(menu->mapToGlobal(at)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(menu, &event);
        }
    };

    hints->setMouseDoubleClickInterval(60000); // every press counts as the second one
    Frame().OnTrayActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(menu->isVisible());
    pressFirstItem();
    EXPECT_EQ(nAbout, 0);
    // The menu must also survive the dropped press, because the next round clicks into this same
    // popup without opening it again.
    EXPECT_TRUE(menu->isVisible());

    hints->setMouseDoubleClickInterval(0); // a press well after the menu opened
    pressFirstItem();
    EXPECT_EQ(nAbout, 1);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(MainFrmTest, ATrayThatDoesNotSayWhereItsIconIsKeepsWhereItWasPressedFree)
{
    CKorvidApp& app = Start();
    EXPECT_FALSE(Frame().TrayIconRect().isValid()) << "nothing known yet";
    // A StatusNotifierItem host (or no tray) gives no geometry: the press tells.
    QCursor::setPos(1000, 12);
    Frame().OnTrayActivated(QSystemTrayIcon::Trigger);
    const QRect rc = Frame().TrayIconRect();
    EXPECT_TRUE(rc.contains(1000, 12)) << rc.x() << "," << rc.y();
    // So the first note takes the slot below it.
    app.AddNoteRecord(CMessData(korvid::Now(), Cp932("佐藤"), "", Cp932("付箋"), 0, 0, CMessData::StateNote, 0));
    ASSERT_NE(app.Notes(), nullptr);
    ASSERT_EQ(app.Notes()->OpenCount(), 1);
    EXPECT_EQ(app.Notes()->Note(0), nullptr);
    ASSERT_NE(app.Notes()->Note(1), nullptr);
    EXPECT_FALSE(app.Notes()->Note(1)->geometry().intersects(rc));
    for (QMenu* menu : {Frame().Menu(CMainFrame::IDR_HELPMENU), Frame().Menu(CMainFrame::IDR_MAINMENU)})
        menu->close();
}

TEST_F(MainFrmTest, GiveUpsWhileTheirBoxIsOpenAreAllListedInIt)
{
    CKorvidApp& app = Start();
    ASSERT_NE(app.Outbox(), nullptr);
    const auto kept = [](const char* to, const char* text) {
        return CMessData(korvid::Now(), Cp932("山田"), to, Cp932(text), 0, 0, CMessData::StateNone, 0);
    };
    m_prompts.m_shown.clear();
    emit app.Outbox()->gaveUp(kept("10.0.0.5", "会議の件"), CSockClt::Outcome::HostDown);
    emit app.Outbox()->gaveUp(kept("10.0.0.6", "昼食の件"), CSockClt::Outcome::Refused);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u) << "one box";
    const QString text = m_prompts.m_shown[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("10.0.0.5さんへの「会議の件」を送れませんでした。"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("10.0.0.6さんへの「昼食の件」を送れませんでした。"))) << text.toStdString();
    // Closed and seen: the next one stands alone.
    m_prompts.m_openNotices.clear();
    emit app.Outbox()->gaveUp(kept("10.0.0.7", "次の件"), CSockClt::Outcome::NoAnswer);
    ASSERT_EQ(m_prompts.m_shown.size(), 2u);
    EXPECT_FALSE(m_prompts.m_shown[1].text.contains(QStringLiteral("会議の件")));
}

TEST_F(MainFrmTest, WithoutATrayTheUserIsToldOnceHowToGetOne)
{
    WriteProfile();
    // The offscreen platform has no tray, as a stock GNOME session has none.
    CKorvidApp::Options options;
    options.nPort = 0;
    options.sizeScreen = QSize(1024, 768);
    options.nTrayWaitMs = 20;
    options.strLockPath = LockPath();
    options.strReminderPath = ReminderPath();
    m_pApp = std::make_unique<CKorvidApp>(options);
    ASSERT_TRUE(m_pApp->InitInstance());
    EXPECT_TRUE(m_prompts.m_shown.empty()); // a panel at login gets its time
    ASSERT_TRUE(apptest::WaitUntil([&] { return !m_prompts.m_shown.empty(); }));
    apptest::WaitUntil([] { return false; }, 100);
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    const CTestPrompts::Shown& shown = m_prompts.m_shown[0];
    EXPECT_TRUE(shown.text.startsWith(QStringLiteral("システムトレイ（通知領域）が見つかりません。")));
    EXPECT_TRUE(shown.text.contains(QStringLiteral("付箋として受信します")));
    // The command on a line of its own: no box breaks it at its hyphens.
    EXPECT_TRUE(shown.text.split(QLatin1Char('\n'))
                    .contains(QStringLiteral("    sudo apt install gnome-shell-extension-appindicator")));
    EXPECT_FALSE(shown.bModal); // the notes keep coming meanwhile
    // The main menu is the icon's own, for the tray or a StatusNotifierItem host.
    EXPECT_EQ(Frame().TrayIcon()->contextMenu(), Frame().Menu(CMainFrame::IDR_MAINMENU));
}

TEST_F(MainFrmTest, MenusHoldTheirItemsInOrder)
{
    Start();
    // The ids are written as plain numbers, so a changed constant in the frame shows up here
    // instead of moving along with the test.
    const struct {
        int nMenu;
        std::vector<std::tuple<int, const char*, bool>> items; // id, text, enabled
    } menus[] = {
        {CMainFrame::IDR_HELPMENU,
         {{57664, "バージョン情報...", true}, {57666, "ヘルプ...", true}}},
        {CMainFrame::IDR_MAINMENU,
         {{32776, "スケジュール", true},
          {32777, "送　　　　信", true},
          {32790, "未送信メッセージ (0)", false}, // nothing kept yet
          {32778, "設　　　　定", true},
          {32785, "宛先の編集", true},
          {32779, "終　　　　了", true}}},
    };
    for (const auto& menu : menus) {
        const QList<QAction*> actions = Frame().Menu(menu.nMenu)->actions();
        // Has to be an ASSERT: the loop indexes the actions by the table's length, and a shorter
        // menu would be read past its end.
        ASSERT_EQ(actions.size(), qsizetype(menu.items.size()));
        for (std::size_t i = 0; i < menu.items.size(); ++i) {
            const auto& [nId, pszText, bEnabled] = menu.items[i];
            EXPECT_EQ(actions[i]->data().toInt(), nId);
            EXPECT_EQ(actions[i]->text(), QString::fromUtf8(pszText));
            EXPECT_EQ(actions[i]->isEnabled(), bEnabled) << pszText;
        }
    }
}

// The limit is 63 bytes in CP932, not characters. The prefix is 17 double-byte characters, 34
// bytes, which leaves 63 - 34 = 29 bytes for the sender.
TEST_F(MainFrmTest, TipShowsTheSenderCutWithoutSplittingACharacter)
{
    const std::string prefix = Cp932("右クリックでメニュー表示　送信者：");
    ASSERT_EQ(prefix.size(), 34u);
    // The two mixed rows sit on the edge. 28 single bytes plus one kanji need 30, so the kanji
    // goes entirely and 28 remain. 27 plus two kanji need 31, so the first kanji fits exactly at
    // 29 and the second is dropped.
    const struct {
        std::string sender;
        std::string shown;
    } cases[] = {
        {std::string(29, 'a'), std::string(29, 'a')},
        {std::string(40, 'b'), std::string(29, 'b')},
        {std::string(28, 'c') + Cp932("山"), std::string(28, 'c')}, // 山 would need bytes 29-30
        {std::string(27, 'd') + Cp932("山川"), std::string(27, 'd') + Cp932("山")},
        {Cp932("山田"), Cp932("山田")},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString tip = CMainFrame::TrayTip(c.sender);
        EXPECT_EQ(tip.toStdString(), korvid::Cp932ToUtf8(prefix + c.shown)) << c.sender;
        // Converted back to CP932 before measuring, because the UTF-8 form of the same text is
        // longer and says nothing about the limit.
        EXPECT_LE(korvid::Utf8ToCp932(tip.toStdString()).value().size(), 63u);
    }

    // The cases above call the static function without an app; from here on the real icon is
    // checked with the sender from the profile.
    CKorvidApp& app = Start();
    EXPECT_EQ(Frame().TrayIcon()->toolTip(), QStringLiteral("右クリックでメニュー表示　送信者：山田"));
    EXPECT_TRUE(Frame().TrayIcon()->isVisible());
    EXPECT_FALSE(Frame().TrayIcon()->icon().isNull());
    (void)app;
}

// Exit comes in two steps. The command hides the icon and emits quitRequested, and the data file
// appears only when ExitInstance runs. The handler samples both at the moment of the signal.
TEST_F(MainFrmTest, ExitRemovesTheIconBeforeTheDataIsWritten)
{
    CKorvidApp& app = Start();
    app.AddNoteRecord(CMessData(korvid::Now(), {}, {}, "x", 0, 0, CMessData::StateNote, 0));
    // Both flags start as true, the failing value, so a signal that never came could not pass for
    // a good result.
    bool bIconVisibleAtQuit = true;
    bool bFileAtQuit = true;
    int nQuits = 0;
    QObject::connect(&app, &CKorvidApp::quitRequested, [&] {
        ++nQuits;
        bIconVisibleAtQuit = Frame().TrayIcon()->isVisible();
        bFileAtQuit = DataFileExists();
    });
    Frame().Action(CMainFrame::ID_EXIT)->trigger();
    EXPECT_EQ(nQuits, 1);
    EXPECT_FALSE(bIconVisibleAtQuit);
    EXPECT_FALSE(bFileAtQuit);
    app.ExitInstance();
    EXPECT_TRUE(DataFileExists());
}

TEST_F(MainFrmTest, SettingsCommandPresetsTheDialogAndTakesItsValuesOnOk)
{
    // Captured by reference, so one callback can answer Cancel the first time and OK the second.
    int nAnswer = QDialog::Accepted;
    CKorvidApp& app = Start([&](QDialog& dialog) {
        // The cast to a reference throws if a different dialog was opened, so the command cannot
        // pass with the wrong one.
        auto& dlg = dynamic_cast<CSettingsDlg&>(dialog);
        // These expectations run on both openings. On the second they also show that the values
        // typed before Cancel were not kept, since the dialog must again start from the old sender
        // and the 25, 25 and 100.
        EXPECT_EQ(dlg.m_settings.m_strSender, Cp932("山田"));
        EXPECT_EQ(dlg.m_settings.m_strDataPath, DataPath());
        EXPECT_EQ(dlg.m_settings.m_nPreHoji, 25);
        EXPECT_EQ(dlg.m_settings.m_nLastHoji, 25);
        EXPECT_EQ(dlg.m_settings.m_nFontSize, 100);
        dlg.m_settings.m_strSender = Cp932("鈴木");
        dlg.m_settings.m_strCsvPath = "/tmp/out.csv";
        dlg.m_settings.m_nPreHoji = 3;
        dlg.m_settings.m_nLastHoji = 4;
        dlg.m_settings.m_strFontName = "IPAPGothic";
        dlg.m_settings.m_nFontSize = 120;
        return nAnswer;
    });
    const QString tipBefore = Frame().TrayIcon()->toolTip();

    nAnswer = QDialog::Rejected;
    Frame().Action(CMainFrame::ID_SETTINGS)->trigger();
    EXPECT_EQ(app.Settings().m_strSender, Cp932("山田"));
    // The key is absent from the profile until settings are accepted, so its absence shows that
    // Cancel wrote nothing.
    EXPECT_FALSE(ProfileText().contains("CsvDir"));

    nAnswer = QDialog::Accepted;
    Frame().Action(CMainFrame::ID_SETTINGS)->trigger();
    EXPECT_EQ(app.Settings().m_strSender, Cp932("鈴木"));
    EXPECT_EQ(app.Settings().m_strCsvPath, "/tmp/out.csv");
    EXPECT_EQ(app.Settings().m_nPreHoji, 3);
    EXPECT_EQ(app.Settings().m_nLastHoji, 4);
    EXPECT_EQ(app.Settings().m_strFontName, "IPAPGothic");
    EXPECT_EQ(app.Settings().m_nFontSize, 120);
    for (const char* line : {"Sender=鈴木", "CsvDir=/tmp/out.csv", "PreHoji=3", "LastHoji=4",
                             "FontName=IPAPGothic", "FontSize=120", "AddressDir="})
        EXPECT_TRUE(ProfileText().contains(QString::fromUtf8(line))) << line;
    // The tip keeps the sender of the start.
    EXPECT_EQ(Frame().TrayIcon()->toolTip(), tipBefore);
}

// Builds the app without Start, which would write the standard profile; this one needs an
// AddressDir entry. Despite its name, that entry holds the path of the file itself.
TEST_F(MainFrmTest, EditDestinationsOpensTheAddressBookOnTheAddressFile)
{
    const QString addressPath = m_dir.filePath("AtenaData.dat");
    WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\nAddressDir=%2\n"
                                    "[VersionProfile]\nVerNo=1.20\n")
                         .arg(QString::fromStdString(DataPath()), addressPath));
    std::string path;
    CKorvidApp& app = MakeApp(QSize(1024, 768), [&](QDialog& dialog) {
        auto& dlg = dynamic_cast<CAtesakiDlg&>(dialog);
        path = dlg.AddressPath();
        dlg.m_setAtesaki.insert(CAteData("abc", "", 0, kAteRootId, "02062509:30:15"));
        dlg.accept(); // OK writes the file itself
        // Passes on the result that accept left in the dialog instead of a fixed Accepted, so the
        // command sees how the dialog really ended.
        return dlg.result();
    });
    ASSERT_TRUE(app.InitInstance());
    Frame().Action(CMainFrame::ID_EDIT_ATESAKI)->trigger();
    EXPECT_EQ(path, addressPath.toStdString());
    std::string bytes;
    ASSERT_EQ(korvid::ReadWholeFile(path, bytes), korvid::ReadResult::Ok);
    EXPECT_EQ(bytes.size(), 4u + 25u); // the count and the one group
    EXPECT_TRUE(m_prompts.m_shown.empty());
}

TEST_F(MainFrmTest, SettingsThatCannotBeWrittenAreToldAndStillUsed)
{
    CKorvidApp& app = Start([&](QDialog& dialog) {
        dynamic_cast<CSettingsDlg&>(dialog).m_settings.m_strSender = Cp932("鈴木");
        return int(QDialog::Accepted);
    });
    // The profile's own path is taken by a folder.
    ASSERT_TRUE(QFile::remove(ProfilePath()));
    // A folder at this path makes opening it for writing fail whatever rights the user has, which
    // changed permissions would not do for root. It is put there only after Start, because the app
    // needs a readable profile to begin with.
    ASSERT_TRUE(QDir().mkpath(ProfilePath()));
    Frame().Action(CMainFrame::ID_SETTINGS)->trigger();
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_TRUE(m_prompts.m_shown[0].text.startsWith(QStringLiteral("設定を保存できません。")));
    EXPECT_TRUE(m_prompts.m_shown[0].text.contains(ProfilePath()));
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_EQ(app.Settings().m_strSender, Cp932("鈴木"));
}

// A press and release on the widget as the window system delivers them, so
// that a modal dialog that blocks the widget's window drops them.
void ClickThroughItsWindow(QWidget& widget)
{
    // The widget's own coordinates are passed as those of the window, so the widget must be a
    // top-level window. It must also have been shown, since windowHandle is null before the native
    // window exists.
    const QPointF local = widget.rect().center();
    const QPointF global = widget.mapToGlobal(local);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, local, local, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget.windowHandle(), &event);
    }
}

QList<CSettingsDlg*> OpenSettingsDialogs()
{
    // topLevelWidgets lists hidden windows too, hence the visibility test. A minimised dialog
    // still counts as visible to Qt and is therefore included.
    QList<CSettingsDlg*> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CSettingsDlg*>(widget); dlg && dlg->isVisible())
            open << dlg;
    return open;
}

// The command at the end blocks in the dialog's event loop, and the zero timer fires inside that
// loop. There it clicks the other window, queues the clean-up and gives the command again. Should
// that second command open a dialog of its own and block, the queued timer still runs within it,
// counts two and closes both.
TEST_F(MainFrmTest, OpenSettingsLeaveTheNotesAndTheTrayMenusUsable)
{
    Start(); // the dialogs run for real
    QPushButton other(QStringLiteral("付箋")); // another window of the program, as a note is
    other.setGeometry(10, 10, 100, 40);
    other.show();
    int nClicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++nClicks; });

    int nOpenAtOnce = 0;
    // The timers go with the button, so none outlives the test.
    QTimer::singleShot(0, &other, [&] {
        ASSERT_EQ(OpenSettingsDialogs().size(), 1);
        ClickThroughItsWindow(other);
        // Counted and closed after the command below has run, however it went.
        QTimer::singleShot(0, &other, [&] {
            nOpenAtOnce = static_cast<int>(OpenSettingsDialogs().size());
            for (CSettingsDlg* dlg : OpenSettingsDialogs())
                dlg->reject();
        });
        // The same command from the tray again brings the open dialog forward.
        Frame().Action(CMainFrame::ID_SETTINGS)->trigger();
    });
    Frame().Action(CMainFrame::ID_SETTINGS)->trigger();

    // A dialog modal to the whole application would have swallowed the click and left this at 0.
    EXPECT_EQ(nClicks, 1);
    EXPECT_EQ(nOpenAtOnce, 1);
    EXPECT_TRUE(OpenSettingsDialogs().empty());
}

TEST_F(MainFrmTest, MinimisedSettingsComeBackAndAskingAgainRestoresThem)
{
    Start(); // the dialogs run for real
    bool bBackByItself = false;
    bool bRestoredWhenAsked = false;
    int nOpenAtOnce = 0;
    // Runs inside the event loop of the dialog that the command below opens; the reject at its end
    // is what lets that command return.
    QTimer::singleShot(0, [&] {
        const QList<CSettingsDlg*> open = OpenSettingsDialogs();
        ASSERT_EQ(open.size(), 1);
        CSettingsDlg* dlg = open[0];
        // Minimised by the window manager, whose button we did not ask for.
        dlg->showMinimized();
        bBackByItself = apptest::WaitUntil([dlg] { return !dlg->isMinimized() && dlg->isVisible(); });
        // Minimised again, and asked for again before it came back.
        dlg->showMinimized();
        Frame().Action(CMainFrame::ID_SETTINGS)->trigger();
        // Read straight after the command with no events run in between, so the restoring has to
        // be the command's own work and not the dialog coming back by itself as it did before.
        bRestoredWhenAsked = !dlg->isMinimized() && dlg->isVisible();
        nOpenAtOnce = static_cast<int>(OpenSettingsDialogs().size());
        dlg->reject();
    });
    Frame().Action(CMainFrame::ID_SETTINGS)->trigger();

    EXPECT_TRUE(bBackByItself);
    EXPECT_TRUE(bRestoredWhenAsked);
    EXPECT_EQ(nOpenAtOnce, 1);
}

// QDesktopServices calls its handler by name through the meta-object, so the class needs Q_OBJECT
// and an invokable method. Being defined in a source file, it also needs the moc include at the
// end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> m_urls;
    Q_INVOKABLE void Open(const QUrl& url) { m_urls << url; }
};

TEST_F(MainFrmTest, HelpOpensTheTableOfContentsAndAboutShowsTheVersionBox)
{
    QString aboutTitle;
    Start([&](QDialog& dialog) {
        EXPECT_NE(dynamic_cast<CAboutDlg*>(&dialog), nullptr);
        aboutTitle = dialog.windowTitle();
        return int(QDialog::Accepted);
    });
    m_pApp->SetHelpOpener({}); // the desktop's own way
    UrlCatcher catcher;
    // Takes over file URLs only, so the help page is recorded here and no browser starts.
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    Frame().Action(CMainFrame::ID_HELP_INDEX)->trigger();
    m_pApp->WinHelp();
    // Done ahead of the ASSERTs below, whose early return would skip it.
    QDesktopServices::unsetUrlHandler("file");

    ASSERT_EQ(catcher.m_urls.size(), 2);
    // The menu command and WinHelp must lead to the same page.
    EXPECT_EQ(catcher.m_urls[0], catcher.m_urls[1]);
    QFile page(catcher.m_urls[0].toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains("id=\"contents\""));
    EXPECT_TRUE(html.contains("目次"));
    EXPECT_TRUE(m_prompts.m_shown.empty());

    Frame().Action(CMainFrame::ID_APP_ABOUT)->trigger();
    EXPECT_EQ(aboutTitle, QStringLiteral("Korvidのﾊﾞｰｼﾞｮﾝ情報"));
}

// Counts the help openers whose end the program has dealt with: it lets go
// of each one (deleteLater) once it has looked at how it ended.
class OpenerEnds : public QObject {
public:
    // A filter on the application object sees the events of every object in the main thread, so
    // the openers need not be known to the test.
    OpenerEnds() { QCoreApplication::instance()->installEventFilter(this); }
    int m_nHandled = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Filters run before the object handles its own deletion, so it is still a whole QProcess
        // here and the cast can recognise it.
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QProcess*>(watched))
            ++m_nHandled;
        // The event must go on to its target; returning true would swallow it and the process
        // object would never be deleted.
        return false;
    }
};

TEST_F(MainFrmTest, HelpThatNoBrowserTakesTellsWhereThePageIs)
{
    Start();
    // Has to exist before the first help command, or that opener's end could be missed and the
    // count would never reach two.
    OpenerEnds ends;
    // Stand-ins for xdg-open: one that takes the page, one that finds no
    // browser (xdg-open then ends with status 3).
    const QString log = m_dir.filePath("opened.txt");
    const QString taken = WriteScript("taken.sh", "echo \"$1\" > '" + log + "'");
    const QString refused = WriteScript("refused.sh", "exit 3");

    m_pApp->SetHelpOpener(taken);
    Frame().Action(CMainFrame::ID_HELP_INDEX)->trigger();
    // Waits for the first script to have really started before the opener is switched. The shell
    // creates the log before echo fills it, so the file's existence does not yet mean that its
    // text is complete; it is read only after both openers have ended.
    ASSERT_TRUE(apptest::WaitUntil([&] { return QFile::exists(log); }));
    m_pApp->SetHelpOpener(refused);
    Frame().Action(CMainFrame::ID_HELP_INDEX)->trigger();
    ASSERT_TRUE(apptest::WaitUntil([&] { return !m_prompts.m_shown.empty(); }));
    // A late word from the first opener would have come by now.
    ASSERT_TRUE(apptest::WaitUntil([&] { return ends.m_nHandled == 2; }));

    QFile opened(log);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // Trimmed because echo ends the line with a newline, which would otherwise end up in the
    // message compared below.
    const QString page = QString::fromUtf8(opened.readAll()).trimmed();
    EXPECT_TRUE(page.endsWith("/Plovantis/Korvid/help/index.html")) << page.toStdString();
    // Exactly one prompt for two openers: the one that took the page must have stayed silent.
    ASSERT_EQ(m_prompts.m_shown.size(), 1u);
    EXPECT_EQ(m_prompts.m_shown[0].text,
              QStringLiteral("ヘルプを表示できません。ブラウザーで次のファイルを開いてください。\n")
                  + page);
    EXPECT_EQ(m_prompts.m_shown[0].icon, CPrompts::Icon::Error);
    EXPECT_FALSE(m_prompts.m_shown[0].bModal);
}

} // namespace

#include "MainFrmTest.moc"
