// korvidctl send against a real listener: what it sends, prints and returns.
#include "data/AddressFile.h"
#include "net/NetAddress.h"
#include "net/SockSrv.h"

#include "SockTestSupport.h"
#include "support/QuietPort.h"
#include "support/UnresolvableHost.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <set>

using namespace socktest;

namespace {

// The -1 default marks a run that timed out or crashed. The tests expect 0, 1 or 2, so such a run
// fails their exit code checks.
struct ToolRun {
    int nExit = -1;
    QString strOut;
    QString strErr;
};

// The listener lives in the test process and korvidctl runs as a child process against it. Runs
// within one test share m_home, so a profile or outbox left by one run is seen by the next, while
// another test starts with an empty folder.
class CmdSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strKorvidctl = qEnvironmentVariable("KORVIDCTL");
        // A skip in SetUp returns at once and gtest then leaves out the test body, so no test runs
        // without a tool path or an open port.
        if (m_strKorvidctl.isEmpty())
            GTEST_SKIP() << "KORVIDCTL is not set (run through ctest)";
        // On 127.0.0.1 only: 127.0.0.3 stands for a PC where Korvid does not run.
        ASSERT_TRUE(m_srv.Listen(0, CNetAddress::Parse("127.0.0.1")));
    }

    // Runs korvidctl with the event loop going, so the listener can accept.
    ToolRun Korvidctl(const QStringList& args)
    {
        QProcess process;
        // A profile and data folder of the test's own (the sender, the outbox).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The config folder set here is the one WriteProfile writes under; the two paths must stay
        // in step or the tool would not see the test's profile.
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        process.setProcessEnvironment(env);
        // The spy is attached before start, so even a very short run cannot finish unnoticed.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(m_strKorvidctl, args);
        ToolRun run;
        // WaitFor turns the event loop, which the listener in this process needs to accept and
        // read. A blocking waitForFinished here would leave the tool talking to a listener that
        // does not answer. A program that cannot be started emits no finished signal, so it ends
        // up here too, after the 30 seconds.
        if (!WaitFor(finished, 1, 30000)) {
            ADD_FAILURE() << "korvidctl did not finish";
            process.kill();
            // Reaps the killed child before the QProcess goes out of scope.
            process.waitForFinished();
            return run;
        }
        // exitCode means something after a normal exit only, so a crash is turned into -1.
        run.nExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.strOut = QString::fromUtf8(process.readAllStandardOutput());
        run.strErr = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString Port() const { return QString::number(m_srv.Port()); }

    void WriteProfile(const QString& text)
    {
        // QFile creates the file but not its folders, so the path has to exist first.
        QDir().mkpath(m_home.filePath("config/Plovantis"));
        QFile file(m_home.filePath("config/Plovantis/Korvid.conf"));
        // A failed ASSERT returns from this helper alone; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it leaves scope, so the text is on disk before the
        // caller starts the tool.
        file.write(text.toUtf8());
    }

    QTemporaryDir m_home;

    QString m_strKorvidctl;
    CSockSrv m_srv;
    // Takes the address of m_srv, so it has to be declared after it; it is also destroyed before
    // it.
    QSignalSpy m_received {&m_srv, &CSockSrv::messageReceived};
    // The bool is just a carrier: its initializer calls StoreAtOnce while the fixture is built.
    // Standing after m_received, it connects second, so the spy records a message before the reply
    // is given.
    bool m_bStoring = (StoreAtOnce(m_srv), true);
};

} // namespace

TEST_F(CmdSendTest, SendsAsTheProgramDoes)
{
    // Rounded down to the minute, because the sending time travels without seconds. With a clock
    // of 1000, 1000 / 60 * 60 gives 960; unrounded, the received 960 would look earlier than the
    // start of the test.
    korvid::TimeValue before = korvid::Now() / 60 * 60;
    ToolRun run = Korvidctl({"send", "127.0.0.1", U("会議は\n三時から"), "--from", U("山田"),
                         "--date", "2024-03-08", "--start", "9:30", "--end", "14:30",
                         "--port", Port()});
    korvid::TimeValue after = korvid::Now();
    EXPECT_EQ(run.strOut, U("127.0.0.1\t送信しました\n"));
    EXPECT_EQ(run.nExit, 0) << run.strErr.toStdString();
    // The tool can exit before this process has read the message, so its exit alone does not prove
    // that the record is there.
    ASSERT_TRUE(WaitFor(m_received));
    CMessData got = m_received.at(0).at(0).value<CMessData>();
    EXPECT_EQ(got.m_strFrom, Cp932("山田"));
    EXPECT_EQ(got.m_strTo, "127.0.0.1");
    EXPECT_EQ(got.m_strText, Cp932("会議は\r\n三時から")); // line breaks as CR LF
    EXPECT_EQ(got.m_tmStart, Local(2024, 3, 8, 9, 30)) << "9:30 as the board takes it";
    EXPECT_EQ(got.m_tmEnd, Local(2024, 3, 8, 14, 30));
    EXPECT_GE(got.m_tmSend, before);
    EXPECT_LE(got.m_tmSend, after);
}

TEST_F(CmdSendTest, WithoutDateTheTimesAreZeroAndTheSenderIsTheProfiles)
{
    ToolRun run = Korvidctl({"send", "localhost", "hello", "--port", Port()});
    EXPECT_EQ(run.nExit, 0);
    ASSERT_TRUE(WaitFor(m_received));
    CMessData got = m_received.at(0).at(0).value<CMessData>();
    EXPECT_EQ(got.m_strFrom, "") << "no profile, no sender";
    // The record carries the host as typed, not the address it resolves to.
    EXPECT_EQ(got.m_strTo, "localhost");
    EXPECT_EQ(got.m_tmStart, 0);
    EXPECT_EQ(got.m_tmEnd, 0);

    WriteProfile(U("[DataProfile]\nSender=山田\n"));
    EXPECT_EQ(Korvidctl({"send", "localhost", "hello", "--port", Port()}).nExit, 0);
    EXPECT_EQ(Korvidctl({"send", "localhost", "hello", "--port", Port(), "--from", U("鈴木")}).nExit, 0);
    // The spy counts from the start of the test, so 3 includes the first run. The runs follow one
    // another: index 1 is the one with the profile's sender, index 2 the one where --from
    // overrides it.
    ASSERT_TRUE(WaitFor(m_received, 3));
    EXPECT_EQ(m_received.at(1).at(0).value<CMessData>().m_strFrom, Cp932("山田"));
    EXPECT_EQ(m_received.at(2).at(0).value<CMessData>().m_strFrom, Cp932("鈴木"));
}

TEST_F(CmdSendTest, FailuresPrintTheProgramsTextAndExitOne)
{
    const quint16 nClosed = testsupport::QuietPort();
    ASSERT_NE(nClosed, 0);
    const QString closed = QString::number(nClosed);

    // Each line names the destination, as the address book does when it has it.
    const std::string book = m_home.filePath("AtenaData.dat").toStdString();
    ASSERT_TRUE(WriteAddressFile(book, {CAteData(korvid::Utf8ToCp932("山田").value(), "127.0.0.1", 0, kAteRootId,
                                                 "02062409:00:01")}));
    // AddressDir is given the path of the address file itself, not of its folder.
    WriteProfile(QStringLiteral("[DataProfile]\nAddressDir=%1\n").arg(QString::fromStdString(book)));
    ToolRun refused = Korvidctl({"send", "127.0.0.1", "hi", "--port", closed});
    EXPECT_EQ(refused.strOut, U("山田\t") + CSockClt::OutcomeText(CSockClt::Outcome::Refused) + "\n");
    EXPECT_EQ(refused.nExit, 1);

    const QString unresolvable = QString::fromStdString(testsupport::UnresolvableHost());
    ToolRun unknown = Korvidctl({"send", unresolvable, "hi", "--port", Port()});
    EXPECT_EQ(unknown.strOut, unresolvable + "\t" + CSockClt::OutcomeText(CSockClt::Outcome::NoHost) + "\n");
    EXPECT_EQ(unknown.nExit, 1);

    // 999 does not fit in an address byte, and the expected outcome is BadAddress, not the NoHost
    // of a name that fails to resolve.
    ToolRun impossible = Korvidctl({"send", "10.77.0.999", "hi", "--port", Port()});
    EXPECT_EQ(impossible.strOut, U("10.77.0.999\t") + CSockClt::OutcomeText(CSockClt::Outcome::BadAddress) + "\n");
    EXPECT_EQ(impossible.nExit, 1);

    // Too long: the connection opens and closes without a message.
    QSignalSpy rejected(&m_srv, &CSockSrv::messageRejected);
    // The three 12-digit times with their tabs add 39 bytes, so 1000 characters of text already
    // make 1039, more than the 1024 the listener accepts.
    ToolRun tooLong = Korvidctl({"send", "127.0.0.1", QString(1000, 'x'), "--port", Port()});
    EXPECT_EQ(tooLong.strOut, U("山田\t送信文字列が長すぎます。\n"));
    EXPECT_EQ(tooLong.nExit, 1);
    EXPECT_TRUE(WaitFor(rejected));
    EXPECT_TRUE(WaitUntil([&] { return m_srv.ConnectionCount() == 0; }));
    EXPECT_EQ(m_received.count(), 0);
}

TEST_F(CmdSendTest, UsageErrorsExitTwoAndSendNothing)
{
    // Among the rules covered: text and names must fit code page 932, a date needs both times and
    // must exist, and a port lies in 1 to 65535. The date needs two-digit months and days, though
    // a start of 9:30 is accepted.
    const QList<QStringList> cases = {
        {"send"},
        {"send", "127.0.0.1"},
        {"send", "127.0.0.1", "a", "b"},
        {"send", "127.0.0.1", U("絵文字😀は送れない")},
        {"send", "127.0.0.1", "hi", "--from", U("😀")},
        {"send", "127.0.0.1", "hi", "--date", "2024-03-08"},
        {"send", "127.0.0.1", "hi", "--date", "2024-02-30", "--start", "10:00", "--end", "11:00"},
        {"send", "127.0.0.1", "hi", "--date", "2024-3-8", "--start", "10:00", "--end", "11:00"},
        {"send", "127.0.0.1", "hi", "--date", "2024-03-08", "--start", "25:00", "--end", "11:00"},
        {"send", "127.0.0.1", "hi", "--port", "0"},
        {"send", "127.0.0.1", "hi", "--port", "70000"},
        {"send", "127.0.0.1", "hi", "--port"},
        {"send", "127.0.0.1", "hi", "--colour", "red"},
        {"send", "--to", U("山田")},
        {"send", "--to", U("山田"), "127.0.0.1", "hi"},
        {"send", "--to", U("😀"), "hi"},
        {"send", "127.0.0.1", "hi", "--addr", "/tmp/AtenaData.dat"},
        {"send", "hi", "--to"},
    };
    for (QStringList args : cases) {
        // Cases that bring their own --port are about that option and keep it as it is.
        if (!args.contains("--port"))
            args << "--port" << Port(); // a mistake must not send even where it could
        ToolRun run = Korvidctl(args);
        EXPECT_EQ(run.nExit, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(run.strOut.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(run.strErr.startsWith("korvidctl send: ")) << run.strErr.toStdString();
        // The reason comes first and the usage line closes the output, so just the two ends are
        // compared.
        EXPECT_TRUE(run.strErr.endsWith("\n使い方: korvidctl send {HOST | --to NAME [--addr FILE]} TEXT "
                                        "[--from NAME] [--date YYYY-MM-DD --start HH:MM --end HH:MM] "
                                        "[--port N] [--keep]\n"))
            << run.strErr.toStdString();
    }
    EXPECT_EQ(m_srv.ConnectionCount(), 0);
    EXPECT_EQ(m_received.count(), 0);
}

TEST_F(CmdSendTest, ToNameSendsToTheOneDestinationOfThatNameOrToNobody)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("AtenaData.dat").toStdString();
    const auto cp932 = [](const char* utf8) { return korvid::Utf8ToCp932(utf8).value(); };
    ASSERT_TRUE(WriteAddressFile(
        path, {CAteData(cp932("本社"), "", 0, kAteRootId, "02062409:00:00"),
               CAteData(cp932("山田"), "127.0.0.1", 0, "02062409:00:00", "02062409:00:01"),
               CAteData(cp932("鈴木"), "127.0.0.1", 0, "02062409:00:00", "02062409:00:02"),
               CAteData(cp932("鈴木"), "10.0.0.9", 0, "02062409:00:00", "02062409:00:03")}));
    const QString file = QString::fromStdString(path);

    ToolRun sent = Korvidctl({"send", "--to", U("山田"), U("会議"), "--addr", file, "--port", Port()});
    EXPECT_EQ(sent.strOut, U("山田\t送信しました\n"));
    EXPECT_EQ(sent.nExit, 0);
    ASSERT_TRUE(WaitFor(m_received));
    // Taking the record out empties the spy, so the zero count at the end speaks for the refusals
    // alone.
    const auto rec = m_received.takeFirst().at(0).value<CMessData>();
    EXPECT_EQ(rec.m_strTo, "127.0.0.1");
    EXPECT_EQ(rec.m_strText, cp932("会議"));

    const struct {
        QStringList args;
        const char* error;
    } refused[] = {
        {{"--to", U("田中"), "hi", "--addr", file}, "「田中」という宛先はありません"},
        {{"--to", U("鈴木"), "hi", "--addr", file}, "「鈴木」という宛先が 2 件あります"},
        {{"--to", U("山田"), "hi", "--addr", dir.filePath("none.dat")}, "がありません"},
    };
    for (const auto& c : refused) {
        ToolRun run = Korvidctl(QStringList {"send"} + c.args + QStringList {"--port", Port()});
        // The command line is well formed here, so the exit code is 1 and not the 2 of a usage
        // error. Unlike a failed connection, nothing goes to standard output.
        EXPECT_EQ(run.nExit, 1) << c.error;
        EXPECT_TRUE(run.strOut.isEmpty()) << c.error;
        EXPECT_TRUE(run.strErr.startsWith("korvidctl send: ")) << run.strErr.toStdString();
        EXPECT_TRUE(run.strErr.contains(U(c.error))) << run.strErr.toStdString();
    }
    // Each refusal ends before any connection is made.
    QCoreApplication::processEvents();
    // A connection still waiting in the kernel is not counted until the event loop has turned,
    // hence the processEvents before this check.
    EXPECT_EQ(m_srv.ConnectionCount(), 0);
    EXPECT_EQ(m_received.count(), 0);
}

TEST_F(CmdSendTest, ToAGroupSendsToEveryMemberAndKeepsWhatFoundNobody)
{
    const auto cp932 = [](const char* utf8) { return korvid::Utf8ToCp932(utf8).value(); };
    const std::string path = m_home.filePath("AtenaData.dat").toStdString();
    const std::string down = "127.0.0.3";
    // The last two fields are the parent's id and the entry's own. 本社 holds 山田 and the subgroup
    // 支店, which holds 佐藤 and 田中, so sending to 本社 means three destinations. 山田 and 佐藤 reach the
    // same listener under different host texts, which tells their records apart.
    ASSERT_TRUE(WriteAddressFile(
        path, {CAteData(cp932("本社"), "", 0, kAteRootId, "02062409:00:00"),
               CAteData(cp932("山田"), "127.0.0.1", 0, "02062409:00:00", "02062409:00:01"),
               CAteData(cp932("支店"), "", 0, "02062409:00:00", "02062409:00:02"),
               CAteData(cp932("佐藤"), "localhost", 0, "02062409:00:02", "02062409:00:03"),
               CAteData(cp932("田中"), down, 0, "02062409:00:02", "02062409:00:04"),
               CAteData(cp932("空"), "", 0, kAteRootId, "02062409:00:05")}));
    const QString file = QString::fromStdString(path);

    ToolRun group = Korvidctl({"send", "--to", U("本社"), "hi", "--addr", file, "--port", Port(), "--keep"});
    EXPECT_EQ(group.nExit, 1) << "one member did not get it";
    QStringList lines = group.strOut.split('\n', Qt::SkipEmptyParts);
    // Three result lines and the closing line about the kept message.
    ASSERT_EQ(lines.size(), 4) << group.strOut.toStdString();
    EXPECT_EQ(lines.takeLast(), U("1 件を未送信メッセージに残しました。Korvid が送り直します"));
    // The order of the results is not fixed, so they are sorted; by character code 佐 comes before
    // 山 and 山 before 田.
    lines.sort();
    EXPECT_EQ(lines, (QStringList {U("佐藤\t送信しました"), U("山田\t送信しました"),
                                   U("田中\t") + CSockClt::OutcomeText(CSockClt::Outcome::Refused)}));
    ASSERT_TRUE(WaitFor(m_received, 2));
    std::set<std::string> to;
    for (const auto& signal : m_received)
        to.insert(signal.at(0).value<CMessData>().m_strTo.str());
    EXPECT_EQ(to, (std::set<std::string> {"127.0.0.1", "localhost"}));

    ToolRun empty = Korvidctl({"send", "--to", U("空"), "hi", "--addr", file, "--port", Port()});
    EXPECT_EQ(empty.nExit, 1);
    EXPECT_TRUE(empty.strErr.contains(U("グループ「空」には宛先がありません"))) << empty.strErr.toStdString();

    // The outbox holds the one for 田中; one more for a host that is up
    // again by the time it is flushed.
    const quint16 nClosed = testsupport::QuietPort();
    ASSERT_NE(nClosed, 0);
    const QString closed = QString::number(nClosed);
    // Keeping the message does not make the run a success: the exit code is still 1.
    EXPECT_EQ(Korvidctl({"send", "127.0.0.1", U("後で"), "--port", closed, "--keep"}).nExit, 1);
    ToolRun listed = Korvidctl({"outbox"});
    EXPECT_EQ(listed.nExit, 0);
    EXPECT_EQ(listed.strOut.count('\n'), 2) << listed.strOut.toStdString();
    EXPECT_TRUE(listed.strOut.contains(QString::fromStdString(down) + "\thi\n"));
    EXPECT_TRUE(listed.strOut.contains(U("\t127.0.0.1\t後で\n")));

    ToolRun flushed = Korvidctl({"outbox", "flush", "--port", Port()});
    EXPECT_EQ(flushed.nExit, 1) << "田中's is still not through";
    EXPECT_TRUE(flushed.strOut.contains(U("送信しました\t"))) << flushed.strOut.toStdString();
    // Two messages from the group and one from the flush, which is therefore at index 2.
    ASSERT_TRUE(WaitFor(m_received, 3));
    EXPECT_EQ(m_received.at(2).at(0).value<CMessData>().m_strText, cp932("後で"));
    ToolRun left = Korvidctl({"outbox", "list"});
    // The delivered message has left the outbox and the refused one stays for a later flush.
    EXPECT_EQ(left.strOut.count('\n'), 1);
    EXPECT_TRUE(left.strOut.contains(QString::fromStdString(down)));
}
