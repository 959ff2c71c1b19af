/*
 * Builds the settings dialog from a table of controls and moves values between its widgets and its
 * public members. The caller presets the members, the first show copies them into the fields, and
 * OK copies them back through UpdateData(true) and closes the dialog when that gives true. The
 * path buttons take the fields, change one member and fill the fields again, so the members carry
 * the state from step to step. The checks run in a set order and stop at the first failure.
 * Members taken before that point keep the new values, so the caller should read them after an
 * accepted dialog, not after Cancel.
 */
#include "app/SettingsDlg.h"

#include "app/Profile.h"
#include "data/Reminders.h"
#include "ui/DialogTemplate.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <cstdlib>

namespace {

using C = ControlTemplate;

// Labels on one left edge, fields on another.
constexpr ControlTemplate kTemplate[] = {
    {C::Static, 0, "発信者", 13, 13, 62, 15},
    {C::Edit, CSettingsDlg::IDC_SENDER, nullptr, 77, 13, 50, 15},
    {C::Static, 0, "予定の通知", 131, 13, 38, 15},
    {C::Custom, CSettingsDlg::IDC_REMIND, nullptr, 171, 13, 45, 15},
    {C::Static, 0, "データ格納場所", 13, 38, 62, 15},
    {C::Edit, CSettingsDlg::IDC_DATAPATH, nullptr, 77, 38, 81, 15},
    {C::Button, CSettingsDlg::IDC_DATAREF, "...", 160, 38, 15, 15},
    {C::Static, 0, "保持する期間", 13, 58, 62, 14},
    {C::Static, 0, "現在月から前", 77, 58, 42, 14},
    {C::Edit, CSettingsDlg::IDC_PREHOJI, nullptr, 121, 58, 19, 14},
    {C::Static, 0, "ヶ月　後", 142, 58, 25, 14},
    {C::Edit, CSettingsDlg::IDC_LASTHOJI, nullptr, 170, 58, 19, 14},
    {C::Static, 0, "ヶ月", 191, 58, 17, 14},
    {C::Static, 0, "宛先格納場所", 13, 81, 62, 15},
    {C::Edit, CSettingsDlg::IDC_ADDRESSPATH, nullptr, 77, 81, 81, 15},
    {C::Button, CSettingsDlg::IDC_ADDRESSREF, "...", 160, 81, 15, 15},
    {C::Static, 0, "CSV格納場所", 13, 102, 62, 15},
    {C::Edit, CSettingsDlg::IDC_CSVPATH, nullptr, 77, 102, 81, 15},
    {C::Button, CSettingsDlg::IDC_CSVREF, "...", 160, 102, 15, 15},
    {C::Static, 0, "付箋フォントのサンプル", 13, 131, 62, 21},
    {C::Edit, CSettingsDlg::IDC_SAMPLE, nullptr, 77, 131, 81, 32, C::ReadOnly | C::Centered},
    {C::Button, CSettingsDlg::IDC_FONTREF, "...", 160, 132, 15, 17},
    {C::Static, 0, "受信するアドレス", 13, 173, 62, 15},
    {C::Edit, CSettingsDlg::IDC_LISTENADDRESS, nullptr, 77, 173, 134, 15},
    {C::Static, 0, "受信を許可する相手", 13, 192, 62, 15},
    {C::Edit, CSettingsDlg::IDC_ACCEPTFROM, nullptr, 77, 192, 134, 15},
    {C::Static, 0, "この PC の ID", 13, 216, 62, 15},
    {C::Edit, CSettingsDlg::IDC_OWNID, nullptr, 13, 233, 176, 15, C::ReadOnly | C::Centered},
    {C::Button, CSettingsDlg::IDC_COPYID, "コピー", 191, 233, 27, 15},
    {C::Static, 0, "信頼する名簿", 13, 255, 62, 15},
    {C::Edit, CSettingsDlg::IDC_ROSTERPATH, nullptr, 77, 255, 122, 15},
    {C::Button, CSettingsDlg::IDC_ROSTERREF, "...", 201, 255, 15, 15},
    {C::Static, 0, "暗号化なしの受信", 13, 274, 62, 15},
    {C::Custom, CSettingsDlg::IDC_REQUIRETRUSTED, nullptr, 77, 274, 141, 15},
    {C::DefButton, CDialogTemplate::kIdOk, "OK", 38, 300, 50, 14},
    {C::DefButton, CDialogTemplate::kIdCancel, "キャンセル", 112, 300, 50, 14},
};

} // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent)
{
    // Two rows of the table are C::Custom, and this callback makes a combo box for them:
    // IDC_REQUIRETRUSTED is picked out by its ID, anything else gets the reminder leads. Another
    // Custom row needs a branch of its own here, or it comes up as a second list of leads.
    m_controls = CDialogTemplate::Build(this, "環境設定", QSize(225, 336), kTemplate,
                                        [](const ControlTemplate& control, QDialog* dialog) -> QWidget* {
                                            auto* box = new QComboBox(dialog);
                                            if (control.nId == IDC_REQUIRETRUSTED) {
                                                using R = CProfile::RequireTrusted;
                                                // The enum value goes in as item data, and
                                                // UpdateData finds and reads the choice by that
                                                // data, not by its row. The items can be put in
                                                // another order or reworded without changing what
                                                // m_trust receives.
                                                box->addItem(QStringLiteral("受け取る（鍵のない PC からも）"), int(R::No));
                                                box->addItem(QStringLiteral("受信を許可する相手からだけ受け取る"), int(R::AcceptList));
                                                box->addItem(QStringLiteral("受け取らない（鍵で確かめた相手だけ）"), int(R::Yes));
                                                return box;
                                            }
                                            // The minutes are the item data and the text is for
                                            // display: a lead of 10 shows as "10 分前" and is read
                                            // back as 10.
                                            for (int nMinutes : reminders::kOfferedLeads)
                                                box->addItem(nMinutes == reminders::kNone
                                                                 ? QStringLiteral("なし")
                                                                 : QStringLiteral("%1 分前").arg(nMinutes),
                                                             nMinutes);
                                            return box;
                                        });
    // Names for a screen reader where no label stands right before the field,
    // and for the "..." buttons.
    RemindBox()->setAccessibleName(QStringLiteral("予定の通知"));
    // The drop-down list is a widget of its own and does not take over the name of the box.
    RemindBox()->view()->setAccessibleName(QStringLiteral("予定の通知"));
    Edit(IDC_PREHOJI)->setAccessibleName(QStringLiteral("保持する期間　現在月から前（ヶ月）"));
    Edit(IDC_LASTHOJI)->setAccessibleName(QStringLiteral("保持する期間　現在月から後（ヶ月）"));
    const struct {
        int nId;
        const char* pszName;
    } kRefs[] = {{IDC_DATAREF, "データ格納場所を選ぶ"}, {IDC_ADDRESSREF, "宛先格納場所を選ぶ"},
                 {IDC_CSVREF, "CSV格納場所を選ぶ"}, {IDC_FONTREF, "付箋フォントを選ぶ"},
                 {IDC_ROSTERREF, "信頼する名簿を選ぶ"}, {IDC_COPYID, "この PC の ID をコピー"},
                 {IDC_REQUIRETRUSTED, "暗号化なしの受信"}};
    // These are buttons and a combo box, so they are reached through Control; Edit would cast them
    // to a line edit.
    for (const auto& ref : kRefs)
        Control(ref.nId)->setAccessibleName(QString::fromUtf8(ref.pszName));
    // The copy button stands between it and its label.
    Edit(IDC_OWNID)->setAccessibleName(QStringLiteral("この PC の ID"));
    Edit(IDC_OWNID)->setToolTip(QStringLiteral("管理者が名簿に載せる、この PC の鍵の ID（korvidctl id と同じ）"));
    Edit(IDC_ROSTERPATH)->setPlaceholderText(QStringLiteral("なし"));
    Edit(IDC_ROSTERPATH)->setToolTip(QStringLiteral("事務所の PC の ID と名前の一覧。載っている ID はその名前で信頼します"));
    Control(IDC_REQUIRETRUSTED)->setToolTip(
        QStringLiteral("暗号化も鍵もない古い方式のメッセージを受け取るかどうか。受け取らないものは送信側に届かなかったと伝わります。"
                       "「受信を許可する相手からだけ」のとき、その一覧は暗号化なしのメッセージだけに効きます"));
    RemindBox()->setToolTip(QStringLiteral("日付と開始時刻のある予定を、開始の何分前に付箋で知らせるか"));
    Edit(IDC_LISTENADDRESS)->setPlaceholderText(QStringLiteral("すべてのアドレス"));
    Edit(IDC_ACCEPTFROM)->setPlaceholderText(QStringLiteral("すべての相手"));
    Edit(IDC_ACCEPTFROM)->setToolTip(QStringLiteral("例：192.168.1.0/24, 10.0.0.5, fd00::/8"));
    // Number fields and addresses take plain characters, never input method text.
    for (int nId : {IDC_PREHOJI, IDC_LASTHOJI, IDC_LISTENADDRESS, IDC_ACCEPTFROM}) {
        Edit(nId)->setAttribute(Qt::WA_InputMethodEnabled, false);
        Edit(nId)->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    // The cast is not checked at run time, so nId must be a button of the table. With this as the
    // context object, the connection ends with the dialog.
    auto onClick = [this](int nId, auto handler) {
        connect(static_cast<QPushButton*>(Control(nId)), &QPushButton::clicked, this, handler);
    };
    // The member is passed by reference: ChoosePath writes the chosen path straight into it.
    onClick(IDC_DATAREF, [this] {
        ChoosePath(m_settings.m_strDataPath, "dat", "MessData.dat", CProfile::DefaultDataPath());
    });
    onClick(IDC_ADDRESSREF, [this] {
        ChoosePath(m_settings.m_strAddressPath, "dat", "AtenaData.dat", CProfile::DefaultAddressPath());
    });
    onClick(IDC_CSVREF, [this] {
        ChoosePath(m_settings.m_strCsvPath, "csv", "KorvidData.csv", CProfile::DefaultCsvPath());
    });
    onClick(IDC_FONTREF, [this] { OnFontRef(); });
    // Copies the member and not the field's text, since the field holds an explaining sentence
    // when there is no ID.
    onClick(IDC_COPYID, [this] { QGuiApplication::clipboard()->setText(m_strOwnId); });
    onClick(IDC_ROSTERREF, [this] {
        // The typed values go into the members first, because UpdateData(false) below fills the
        // fields from the members again. The result is not looked at, so the chooser opens after a
        // failed check too.
        UpdateData(true);
        // Read after UpdateData, so that a roster path just typed is where the chooser starts.
        // With none, it starts at roster.txt in the home folder.
        const QString current = m_trust.strRosterPath.isEmpty()
                                  ? QDir::home().filePath(QStringLiteral("roster.txt"))
                                  : m_trust.strRosterPath;
        const QString chosen = CPrompts::Current().ChooseFile(this, QStringLiteral("txt"), current);
        if (chosen.isEmpty())
            return;
        m_trust.strRosterPath = chosen;
        UpdateData(false);
    });
}

// For the table's Edit rows only: the cast is not checked, and an ID that is not in the table
// gives null.
QLineEdit* CSettingsDlg::Edit(int nId) const
{
    return static_cast<QLineEdit*>(Control(nId));
}

QComboBox* CSettingsDlg::RemindBox() const
{
    return static_cast<QComboBox*>(Control(IDC_REMIND));
}

// A show event comes again when the dialog is hidden and shown once more. The flag keeps the
// filling to the first one, so typed text is not overwritten. The members must be set before that
// first show; a later change to them needs UpdateData(false) to be seen.
void CSettingsDlg::showEvent(QShowEvent* event)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CSettingsDlg::OnInitDialog()
{
    // This cannot be done in the constructor: the caller sets the members after it has run.
    UpdateData(false);
    ApplyFont();
    Edit(IDC_SAMPLE)->setText(QString::fromUtf8(kSampleText));
    Edit(IDC_SENDER)->setFocus();
}

// Makes m_font anew from the stored name and size, so nothing of an earlier font stays in it. The
// size is stored in tenths of a point: 105 gives 10.5 pt. With 0 or less Qt's default size stays,
// since setPointSizeF needs a value above 0.
void CSettingsDlg::ApplyFont()
{
    m_font = QFont(FromCp932(m_settings.m_strFontName));
    if (m_settings.m_nFontSize > 0)
        m_font.setPointSizeF(m_settings.m_nFontSize / 10.0);
    Edit(IDC_SAMPLE)->setFont(m_font);
}

// Tells the user what is wrong, then moves the focus to the field with its text selected, so that
// typing replaces it. nId must be an edit field.
void CSettingsDlg::FailOn(int nId, const QString& text)
{
    ShowMessage(this, text, CPrompts::Icon::Warning);
    Edit(nId)->setFocus();
    Edit(nId)->selectAll();
}

// Reads one month count. Text that ScanInt refuses leaves nValue alone, while a number out of
// range is stored and still gives false: typing 40 puts 40 in the member, shows the range message
// and keeps the dialog open.
bool CSettingsDlg::TakeMonths(int nId, int& nValue)
{
    int nTyped = 0;
    if (!ScanInt(Edit(nId)->text(), nTyped)) {
        FailOn(nId, QStringLiteral("整数を入力してください。"));
        return false;
    }
    nValue = nTyped; // taken even when out of range, as the old dialogs did
    if (nTyped < 1 || nTyped > 29) {
        FailOn(nId, QStringLiteral("1 から 29 までの整数を入力してください。"));
        return false;
    }
    return true;
}

// With false, fills the fields and gives true. With true, takes the sender, then the values that
// have no check, then months after, months before and the receive fields. A failure leaves the
// rest untaken: a bad count of months after leaves m_nPreHoji and m_receive as they were, though
// the sender and the paths are new by then.
bool CSettingsDlg::UpdateData(bool bSaveAndValidate)
{
    if (!bSaveAndValidate) {
        Edit(IDC_SENDER)->setText(FromCp932(m_settings.m_strSender));
        Edit(IDC_DATAPATH)->setText(QString::fromStdString(m_settings.m_strDataPath));
        Edit(IDC_ADDRESSPATH)->setText(QString::fromStdString(m_settings.m_strAddressPath));
        Edit(IDC_CSVPATH)->setText(QString::fromStdString(m_settings.m_strCsvPath));
        Edit(IDC_LASTHOJI)->setText(QString::number(m_settings.m_nLastHoji));
        Edit(IDC_PREHOJI)->setText(QString::number(m_settings.m_nPreHoji));
        // A lead the list does not offer (1 minute, from the profile) is
        // shown, and kept unless another is chosen.
        if (RemindBox()->findData(m_settings.m_nRemindMinutes) < 0)
            RemindBox()->addItem(QStringLiteral("%1 分前").arg(m_settings.m_nRemindMinutes),
                                 m_settings.m_nRemindMinutes);
        // The lookup finds a row now, as a missing value has just been added. An index of -1 would
        // leave the box blank, and taking the fields would then read 0 minutes.
        RemindBox()->setCurrentIndex(RemindBox()->findData(m_settings.m_nRemindMinutes));
        Edit(IDC_LISTENADDRESS)->setText(m_receive.strListenAddress);
        Edit(IDC_ACCEPTFROM)->setText(m_receive.strAcceptFrom);
        Edit(IDC_OWNID)->setText(m_strOwnId.isEmpty() ? QStringLiteral("（この PC の鍵はまだありません）") : m_strOwnId);
        // setText leaves the cursor at the end, which would scroll a long ID so that its beginning
        // is out of sight.
        Edit(IDC_OWNID)->setCursorPosition(0);
        Control(IDC_COPYID)->setEnabled(!m_strOwnId.isEmpty());
        Edit(IDC_ROSTERPATH)->setText(m_trust.strRosterPath);
        auto* require = static_cast<QComboBox*>(Control(IDC_REQUIRETRUSTED));
        // Looked up by item data, so the row number need not equal the enum value.
        require->setCurrentIndex(require->findData(int(m_trust.eRequire)));
        return true;
    }

    // The sender name travels and is stored as CP932: a character without a
    // CP932 form is refused here rather than turned into '?' later.
    const QString typedSender = Edit(IDC_SENDER)->text();
    // Checked before any member is written, so a refused sender name leaves all of them as they
    // were.
    auto sender = ToCp932(typedSender);
    if (!sender) {
        FailOn(IDC_SENDER, QStringLiteral("発信者に使えない文字「%1」が含まれています。"
                                          "この文字を消すか、別の文字に置き換えてください。")
                               .arg(FirstNonCp932(typedSender)));
        return false;
    }
    // From here to the month checks nothing can fail. The paths are taken as typed, without
    // looking whether they exist.
    m_settings.m_strSender = *sender;
    m_settings.m_strDataPath = Edit(IDC_DATAPATH)->text().toStdString();
    m_settings.m_strAddressPath = Edit(IDC_ADDRESSPATH)->text().toStdString();
    m_settings.m_strCsvPath = Edit(IDC_CSVPATH)->text().toStdString();
    m_settings.m_nRemindMinutes = RemindBox()->currentData().toInt();
    m_trust.strRosterPath = Edit(IDC_ROSTERPATH)->text().trimmed();
    // The item data was made from this same enum, so the cast gives back the value of the chosen
    // row.
    m_trust.eRequire = CProfile::RequireTrusted(
        static_cast<QComboBox*>(Control(IDC_REQUIRETRUSTED))->currentData().toInt());
    // Months after are checked before months before.
    return TakeMonths(IDC_LASTHOJI, m_settings.m_nLastHoji) && TakeMonths(IDC_PREHOJI, m_settings.m_nPreHoji)
        && TakeReceive();
}

// Checks the two receive fields and stores them together: m_receive changes only when both pass. A
// good listen address with a bad list of senders leaves the old pair in place.
bool CSettingsDlg::TakeReceive()
{
    // Each field is read alone, so that the one that fails gets the focus.
    const CProfile::ReceiveSettings typed {Edit(IDC_LISTENADDRESS)->text().trimmed(),
                                           Edit(IDC_ACCEPTFROM)->text().trimmed()};
    QString strWhy;
    if (!CProfile::ParseReceive({typed.strListenAddress, {}}, &strWhy)) {
        FailOn(IDC_LISTENADDRESS, strWhy);
        return false;
    }
    if (!CProfile::ParseReceive({{}, typed.strAcceptFrom}, &strWhy)) {
        FailOn(IDC_ACCEPTFROM, strWhy);
        return false;
    }
    m_receive = typed;
    return true;
}

// When a check fails the dialog stays open with the failing field focused; the base call is what
// closes it.
void CSettingsDlg::accept()
{
    if (!UpdateData(true))
        return;
    QDialog::accept();
}

// strPath refers to one of the path members, so the UpdateData call below rewrites it from its
// field before it is read here. The chooser is offered pszInitialName as the file name, even when
// the present file is called something else.
void CSettingsDlg::ChoosePath(std::string& strPath, const char* pszSuffix,
                              const char* pszInitialName, const std::string& strDefaultPath)
{
    UpdateData(true); // a failed check is told, and the chooser opens all the same
    // Start in the folder of the present file, else in the default one; a
    // folder not made yet (the default one before the first save) gives way
    // to the nearest one that exists, or the chooser would fall back to the
    // working folder.
    const QString current = QString::fromStdString(strPath.empty() ? strDefaultPath : strPath);
    QString folder = QFileInfo(current).absolutePath();
    // Goes up one folder a round: for /home/a/x/y where only /home/a exists, two rounds reach
    // /home/a. The root is its own parent, and the second condition ends the loop there.
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).path() != folder)
        folder = QFileInfo(folder).path();
    const QString initial = QDir(folder).filePath(QLatin1String(pszInitialName));
    const QString chosen =
        CPrompts::Current().ChooseFile(this, QLatin1String(pszSuffix), initial);
    // An empty result means that nothing was chosen; the member keeps the path taken from its
    // field.
    if (chosen.isEmpty())
        return;
    strPath = chosen.toStdString();
    UpdateData(false);
}

// Unlike the path buttons, this one neither takes nor refills the fields: it changes the two font
// members and the sample, and text being typed elsewhere stays as it is.
void CSettingsDlg::OnFontRef()
{
    // The chooser starts at the face and style the sample really shows: a
    // name with no installed face of its own ("ＭＳ Ｐゴシック") would not be
    // found in its list, and OK would then give a face the user never
    // picked; without the style name it may mark the first style (Oblique).
    const QFontInfo shown(m_font);
    QFont current = m_font;
    current.setFamily(shown.family());
    current.setStyleName(shown.styleName());
    const std::optional<QFont> chosen = CPrompts::Current().ChooseFont(this, current);
    if (!chosen)
        return;
    // The name is stored as CP932 and ApplyFont decodes it from that, so a family without a CP932
    // form is refused before either font member changes.
    auto face = ToCp932(chosen->family());
    if (!face) {
        ShowMessage(this, QStringLiteral("このフォントは使えません。"), CPrompts::Icon::Warning);
        return;
    }
    m_settings.m_strFontName = *face;
    // Only face and size are kept; style, weight and effects are not.
    if (chosen->pointSizeF() > 0)
        m_settings.m_nFontSize = static_cast<int>(std::lround(chosen->pointSizeF() * 10));
    // Built from the stored members and not from the chosen font, so the sample shows what was
    // really kept: 10.5 pt is stored as 105 and comes back as 10.5, while a bold choice is not
    // shown bold. A font sized in pixels reports no point size, and the earlier size stays.
    ApplyFont();
}
