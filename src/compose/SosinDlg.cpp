#include "compose/SosinDlg.h"

#include "addr/AddressTree.h"
#include "data/AddressFile.h"
#include "data/RecordBook.h"
#include "compose/OutboxQueue.h"
#include "net/SendBatch.h"
#include "net/SockClt.h"
#include "net/WireFormat.h"
#include "net/presence/PresenceModel.h"
#include "platform/CodePage.h"
#include "notes/NoteTable.h"
#include "ui/DialogTemplate.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QCheckBox>
#include <QPushButton>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTreeWidget>

namespace {

using C = ControlTemplate;

constexpr ControlTemplate kTemplate[] = {
    {C::Static, 0, "宛　　先", 14, 8, 42, 8},
    {C::Tree, CSosinDlg::IDC_TREE, nullptr, 20, 19, 117, 147},
    {C::GroupBox, 0, "メッセージ", 138, 12, 148, 110},
    {C::MultiEdit, CSosinDlg::IDC_MESSAGE, nullptr, 147, 23, 134, 30},
    {C::Static, CSosinDlg::IDC_BYTESLEFT, nullptr, 147, 55, 134, 8},
    {C::Static, 0, "スケジュールの日付：", 147, 65, 62, 14},
    {C::Edit, CSosinDlg::IDC_DATE, nullptr, 212, 64, 72, 12, C::ReadOnly},
    {C::Edit, CSosinDlg::IDC_FROMHOUR, nullptr, 167, 79, 16, 17},
    {C::Static, 0, "時", 185, 79, 13, 17},
    {C::Edit, CSosinDlg::IDC_FROMMINUTE, nullptr, 200, 79, 16, 17},
    {C::Static, 0, "分から", 218, 79, 24, 17},
    {C::Edit, CSosinDlg::IDC_TOHOUR, nullptr, 167, 99, 16, 17},
    {C::Static, 0, "時", 185, 99, 13, 17},
    {C::Edit, CSosinDlg::IDC_TOMINUTE, nullptr, 200, 99, 16, 17},
    {C::Static, 0, "分まで", 218, 99, 26, 17},
    {C::CheckBox, CSosinDlg::IDC_SEND, "メッセージを送信", 157, 127, 64, 10},
    {C::CheckBox, CSosinDlg::IDC_FUSEN, "付箋にする", 157, 141, 44, 10},
    {C::CheckBox, CSosinDlg::IDC_SCHEDULE, "スケジュールボードに登録", 157, 155, 94, 9},
    {C::DefButton, CDialogTemplate::kIdOk, "OK", 77, 173, 42, 14},
    {C::Button, CDialogTemplate::kIdCancel, "キャンセル", 154, 173, 42, 14},
};

// UpdateData(false) pairs these by position with its array of values, so the order has to stay
// from-hour, from-minute, to-hour, to-minute.
constexpr int kNumberFields[] = {CSosinDlg::IDC_FROMHOUR, CSosinDlg::IDC_FROMMINUTE,
                                 CSosinDlg::IDC_TOHOUR, CSosinDlg::IDC_TOMINUTE};

// What Tab walks through: the text first, as it has the focus when the
// dialog opens; the read-only date is only shown.
constexpr int kTabOrder[] = {CSosinDlg::IDC_MESSAGE,  CSosinDlg::IDC_TREE,     CSosinDlg::IDC_FROMHOUR,
                             CSosinDlg::IDC_FROMMINUTE, CSosinDlg::IDC_TOHOUR,  CSosinDlg::IDC_TOMINUTE,
                             CSosinDlg::IDC_SEND,     CSosinDlg::IDC_FUSEN,    CSosinDlg::IDC_SCHEDULE,
                             CDialogTemplate::kIdOk,  CDialogTemplate::kIdCancel};

// The bytes a character takes in CP932; one it cannot hold counts as a
// double-byte one, what it will most likely be replaced by.
std::size_t Cp932Bytes(const QString& text)
{
    // A text that converts as a whole needs no counting by character; the loop below runs only
    // when something in it does not fit CP932.
    if (const auto bytes = ToCp932(text))
        return bytes->size();
    std::size_t nBytes = 0;
    // Walks code points, not QChars, so that a surrogate pair counts once. An "a", a kana and an
    // emoji come to 1 + 2 + 2 = 5 bytes.
    for (const char32_t code : text.toUcs4()) {
        const auto bytes = ToCp932(QString::fromUcs4(&code, 1));
        nBytes += bytes ? bytes->size() : 2;
    }
    return nBytes;
}

CPrompts::Icon PromptIcon(CSockClt::Outcome outcome)
{
    switch (outcome) {
    case CSockClt::Outcome::Sent: return CPrompts::Icon::Information;
    case CSockClt::Outcome::NoSocket:
    case CSockClt::Outcome::TooLong: return CPrompts::Icon::None;
    default: return CPrompts::Icon::Error;
    }
}

QString NameOf(const CSendBatch::Result& result)
{
    const QString name = FromCp932(result.destination.strName);
    return name.isEmpty() ? FromCp932(result.destination.strAddress) : name;
}

// The start of the text, as a failure box names the message.
QString Excerpt(const CMessData& rec)
{
    constexpr int kChars = 12;
    QString text = FromCp932(rec.m_strText);
    const qsizetype nLineEnd = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    const bool bCut = nLineEnd >= 0 || text.size() > kChars;
    text = text.left(std::min<qsizetype>(nLineEnd >= 0 ? nLineEnd : text.size(), kChars));
    return bCut ? text + QStringLiteral("…") : text;
}

// Names joined by "、", a line each when there are many, broken only
// between names: a box wraps Japanese anywhere, in the middle of a name.
QString JoinNames(const QStringList& names)
{
    constexpr int kLine = 24; // characters, about what a box shows on a line
    QString text, line;
    for (const QString& name : names) {
        if (!line.isEmpty() && line.size() + 1 + name.size() > kLine) {
            text += line + QStringLiteral("、\n");
            line.clear();
        } else if (!line.isEmpty()) {
            line += QStringLiteral("、");
        }
        line += name;
    }
    return text + line;
}

// Opens a compose dialog with the text of a message that could not go, for
// another destination or a mended one; carried out as any compose is.
void Rewrite(const CSosinDlg::Services& services, const CMessData& rec)
{
    auto* pDlg = new CSosinDlg(services);
    pDlg->setAttribute(Qt::WA_DeleteOnClose);
    pDlg->m_strMessage = rec.m_strText;
    pDlg->m_bSchedule = false; // the first try made the board entry, if any
    QObject::connect(pDlg, &QDialog::accepted, pDlg, [pDlg] { pDlg->Execute(); });
    pDlg->show();
}

const QString kRewrite = QStringLiteral("書き直す");

// The outcome comes from a socket event, after the dialog has gone: boxes
// that return at once, so that outcomes never stack modal loops, and a
// success that passes by itself. A failure says who and what, and its
// default button keeps the text: in the outbox when it may go later, in a
// new compose dialog when it never will as addressed.
void ReportOne(const CSendBatch::Result& result, const CSosinDlg::Services& services)
{
    const QString text = result.Text();
    if (result.outcome == CSockClt::Outcome::Sent) {
        CPrompts::Current().Inform(text);
        return;
    }
    const QString what = MessageSubject(NameOf(result), result.rec) + QStringLiteral("を送れませんでした。\n") + text;
    const CMessData rec = result.rec;
    if (services.pOutbox && CSockClt::WorthRetrying(result.outcome)) {
        const QPointer<COutboxQueue> outbox(services.pOutbox);
        const CSockClt::Outcome outcome = result.outcome;
        CPrompts::Current().NotifyWithChoice(
            what + QStringLiteral("\n後で再送を押すと、未送信メッセージに残して、相手のパソコンが応答するまで送り直します。"),
            PromptIcon(result.outcome), QStringLiteral("後で再送"), [outbox, rec, outcome] {
                std::string error;
                if (outbox && !outbox->Keep({rec}, &error, outcome))
                    CPrompts::Current().Notify(
                        QStringLiteral("未送信メッセージに残せませんでした。\n%1").arg(QString::fromStdString(error)),
                        CPrompts::Icon::Error);
            });
    } else {
        CPrompts::Current().NotifyWithChoice(
            what + QStringLiteral("\n書き直すを押すと、この文のままメッセージ作成を開きます。"), PromptIcon(result.outcome),
            kRewrite, [services, rec] { Rewrite(services, rec); });
    }
}

// One box for a whole group: who got it, who did not and what became of it.
// away: the members shown 不在, kept at once without a try.
void ReportGroup(const QString& strGroup, const CMessData& rec, const std::vector<CSendBatch::Result>& results,
                 const QStringList& away, const CSosinDlg::Services& services)
{
    COutboxQueue* pOutbox = services.pOutbox;
    QStringList sent, kept, failed;
    std::vector<CMessData> toKeep;
    std::vector<CSockClt::Outcome> keptAfter;
    for (const CSendBatch::Result& result : results) {
        if (result.outcome == CSockClt::Outcome::Sent) {
            sent << NameOf(result);
        } else if (pOutbox && CSockClt::WorthRetrying(result.outcome)) {
            // A key that is not the colleague's is told with both IDs.
            kept << (result.outcome == CSockClt::Outcome::KeyChanged
                         ? QStringLiteral("%1（%2）").arg(NameOf(result), result.Text())
                         : NameOf(result));
            toKeep.push_back(result.rec);
            keptAfter.push_back(result.outcome);
        } else {
            failed << QStringLiteral("%1（%2）").arg(NameOf(result), result.Text());
        }
    }
    std::string error;
    if (!toKeep.empty() && !pOutbox->KeepEach(toKeep, keptAfter, &error)) {
        for (QString& name : kept)
            failed << name + QStringLiteral("（未送信メッセージに残せませんでした）");
        kept.clear();
    }
    const int nAll = static_cast<int>(results.size() + away.size());
    if (nAll == 0) {
        CPrompts::Current().Notify(QStringLiteral("グループ「%1」には宛先がありません。").arg(strGroup),
                                   CPrompts::Icon::Warning);
        return;
    }
    if (kept.isEmpty() && failed.isEmpty() && away.isEmpty()) {
        CPrompts::Current().Inform(QStringLiteral("グループ「%1」の %2 件すべてに送信しました。").arg(strGroup).arg(nAll));
        return;
    }
    QString text = QStringLiteral("グループ「%1」への「%2」は %3 件のうち %4 件に送信しました。")
                       .arg(strGroup, Excerpt(rec))
                       .arg(nAll)
                       .arg(sent.size());
    if (!sent.isEmpty())
        text += QStringLiteral("\n\n届いた宛先：\n") + JoinNames(sent);
    if (!away.isEmpty())
        text += QStringLiteral("\n\n不在の宛先（未送信メッセージに入れ、戻ったら送ります）：\n") + JoinNames(away);
    if (!kept.isEmpty())
        text += QStringLiteral("\n\n応答しなかった宛先（未送信メッセージに残し、後で再送します）：\n") + JoinNames(kept);
    if (failed.isEmpty()) {
        CPrompts::Current().Notify(text, CPrompts::Icon::Warning);
        return;
    }
    // Those it can never reach as addressed: the text is offered again.
    text += QStringLiteral("\n\n送れなかった宛先：\n") + failed.join(QLatin1Char('\n'))
          + QStringLiteral("\n\n書き直すを押すと、この文のままメッセージ作成を開きます。");
    const CSosinDlg::Services copy = services;
    CPrompts::Current().NotifyWithChoice(text, CPrompts::Icon::Warning, kRewrite, [copy, rec] { Rewrite(copy, rec); });
}

QString DestinationName(const CSendBatch::Destination& destination)
{
    const QString name = FromCp932(destination.strName);
    return name.isEmpty() ? FromCp932(destination.strAddress) : name;
}

// Sends rec to destinations, or keeps it at once for those in away (shown
// 不在), and reports as a group (strGroup) or one destination does. The
// services are taken as they are when each outcome comes: the dialog may be
// gone by then, and so may the outbox, at the program's end.
bool Deliver(const CMessData& rec, std::vector<CSendBatch::Destination> destinations,
             const std::vector<CSendBatch::Destination>& away, const std::optional<QString>& strGroup,
             const CSosinDlg::Services& base)
{
    const QPointer<COutboxQueue> outbox(base.pOutbox);
    const auto services = [base, outbox] {
        CSosinDlg::Services now = base;
        now.pOutbox = outbox.data();
        return now;
    };
    QStringList awayNames;
    if (!away.empty()) {
        std::vector<CMessData> toKeep;
        for (const CSendBatch::Destination& destination : away) {
            CMessData one = rec;
            one.m_strTo = destination.strAddress;
            toKeep.push_back(one);
        }
        std::string error;
        if (outbox && outbox->KeepUntried(toKeep, &error)) {
            for (const CSendBatch::Destination& destination : away)
                awayNames << DestinationName(destination);
        } else {
            // Not kept: tried as any other, so nothing is lost.
            qWarning("korvid: the outbox did not take a message for an absent colleague: %s", error.c_str());
            destinations.insert(destinations.end(), away.begin(), away.end());
        }
    }
    if (strGroup && destinations.empty()) {
        ReportGroup(*strGroup, rec, {}, awayNames, services());
        return true;
    }
    if (!strGroup && destinations.empty()) {
        CPrompts::Current().Inform(MessageSubject(awayNames.value(0), rec)
                                   + QStringLiteral("は未送信メッセージに入れました。相手が戻ったら送ります。"));
        return true;
    }
    // The sends report once and delete themselves; one still under way when
    // the program ends goes with the application object.
    auto* pBatch = new CSendBatch(rec, std::move(destinations), base.nPort, QCoreApplication::instance(), base.pTrust);
    if (strGroup) {
        QObject::connect(pBatch, &CSendBatch::finished, pBatch, [pBatch, group = *strGroup, rec, awayNames, services] {
            ReportGroup(group, rec, pBatch->Results(), awayNames, services());
        });
    } else {
        QObject::connect(pBatch, &CSendBatch::oneFinished, pBatch,
                         [services](const CSendBatch::Result& result) { ReportOne(result, services()); });
    }
    return pBatch->Start();
}

// Shared by CheckBeforeClosing and Execute, so that the same lack gives the same words in the
// dialog and after it.
const QString kNoMessage = QStringLiteral("メッセージの入力がありません。");
const QString kNoAddressee = QStringLiteral("宛名が選択されていません。");
const QColor kOverColour(0xC0, 0x00, 0x00); // the count past the limit

} // namespace

QString MessageSubject(const QString& strName, const CMessData& rec)
{
    return QStringLiteral("%1さんへの「%2」").arg(strName, Excerpt(rec));
}

QString NameInBook(const std::string& strAddressPath, const std::string& strAddress)
{
    CAteSet book;
    ReadAddressFile(strAddressPath, book);
    for (const CAteData& entry : book)
        if (!entry.IsGroup() && entry.m_strAddress == strAddress)
            return FromCp932(entry.m_strName);
    return {};
}

int WireTextBytesLeft(const QString& text, std::size_t nSenderBytes, std::size_t nAddressBytes)
{
    // As sent: a line break is CR LF; a tab becomes a space, one byte all the same.
    QString wire = text;
    wire.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Every size is cast to int before it is subtracted, so a text that is too long gives a
    // negative count instead of wrapping round. An "a", a kana and a line break take 1 + 2 + 2 = 5
    // bytes from what the sender and the address leave.
    return static_cast<int>(kMaxWireMessage - kWireOverhead) - static_cast<int>(nSenderBytes)
         - static_cast<int>(nAddressBytes) - static_cast<int>(Cp932Bytes(wire));
}

CSosinDlg::CSosinDlg(Services services, QWidget* parent)
    : QDialog(parent)
    , m_services(std::move(services))
{
    // The tree is wide enough for a name two groups down.
    m_controls = CDialogTemplate::Build(this, "メッセージ作成", QSize(299, 197), kTemplate);
    // Japanese input in the message, digits only in the four number fields.
    MessageEdit()->setAttribute(Qt::WA_InputMethodEnabled, true);
    for (int nId : kNumberFields) {
        Edit(nId)->setAttribute(Qt::WA_InputMethodEnabled, false);
        Edit(nId)->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    // Names for a screen reader where no label stands before the field.
    MessageEdit()->setAccessibleName(QStringLiteral("メッセージ"));
    Edit(IDC_FROMHOUR)->setAccessibleName(QStringLiteral("開始の時"));
    Edit(IDC_FROMMINUTE)->setAccessibleName(QStringLiteral("開始の分"));
    Edit(IDC_TOHOUR)->setAccessibleName(QStringLiteral("終了の時"));
    Edit(IDC_TOMINUTE)->setAccessibleName(QStringLiteral("終了の分"));
    const QString hint = QStringLiteral("２４時間制で入力してください。");
    Edit(IDC_FROMHOUR)->setToolTip(hint);
    Edit(IDC_TOHOUR)->setToolTip(hint);
    // The count stands under the text's right edge.
    static_cast<QLabel*>(Control(IDC_BYTESLEFT))->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Edit(IDC_DATE)->setFocusPolicy(Qt::ClickFocus);
    for (int nId : {IDC_SEND, IDC_FUSEN, IDC_SCHEDULE})
        Control(nId)->installEventFilter(this);
    for (std::size_t i = 1; i < std::size(kTabOrder); ++i)
        setTabOrder(Control(kTabOrder[i - 1]), Control(kTabOrder[i]));
    connect(Tree(), &QTreeWidget::itemSelectionChanged, this, &CSosinDlg::OnSelectionChanged);
    connect(MessageEdit(), &QPlainTextEdit::textChanged, this, &CSosinDlg::UpdateBytesLeft);
}

QTreeWidget* CSosinDlg::Tree() const
{
    return static_cast<QTreeWidget*>(Control(IDC_TREE));
}

QLineEdit* CSosinDlg::Edit(int nId) const
{
    return static_cast<QLineEdit*>(Control(nId));
}

QPlainTextEdit* CSosinDlg::MessageEdit() const
{
    return static_cast<QPlainTextEdit*>(Control(IDC_MESSAGE));
}

bool CSosinDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !(key->modifiers() & ~Qt::KeypadModifier) && qobject_cast<QCheckBox*>(watched)) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                static_cast<QPushButton*>(Control(CDialogTemplate::kIdOk))->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CSosinDlg::showEvent(QShowEvent* event)
{
    // Only the first show loads the controls. Hiding the dialog and showing it again keeps what
    // the user typed, and values set from outside have to be in place before that first show.
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CSosinDlg::OnInitDialog()
{
    UpdateData(false);
    SerializeAtesaki();
    BuildAddressTree(*Tree(), m_setAtesaki);
    if (m_services.pPresence)
        ShowPresence(*Tree(), m_services.pPresence);
    Tree()->expandAll(); // every destination in sight
    KeepNamesWhole(*Tree());
    const bool bDated = m_timeSchedule != 0;
    for (int nId : kNumberFields)
        Edit(nId)->setEnabled(bDated);
    // No destination until the user picks one.
    Tree()->setCurrentItem(nullptr);
    Tree()->clearSelection();
    m_pSelectedId.reset();
    m_nAddressBytes = 0;
    UpdateBytesLeft();
    MessageEdit()->setFocus();
}

void CSosinDlg::SerializeAtesaki()
{
    // A missing file is an empty tree; a damaged one shows what could be read.
    ReadAddressFile(m_services.strAddressPath, m_setAtesaki);
}

void CSosinDlg::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = Tree()->selectedItems();
    if (selected.isEmpty())
        return;
    // The id is kept rather than the tree item, so the choice can still be looked up in
    // m_setAtesaki once the dialog has closed.
    m_pSelectedId = AddressItemId(selected.front());
    // A group goes to each member: the longest address is the one that counts.
    m_nAddressBytes = LongestAddressBytes(m_setAtesaki, *m_pSelectedId);
    UpdateBytesLeft();
}

int CSosinDlg::BytesLeft() const
{
    // Counts from the control, not from m_strMessage, which is only brought up to date by
    // UpdateData(true). The address counts as 0 bytes until a destination is picked.
    return WireTextBytesLeft(MessageEdit()->toPlainText(), m_services.strSender.size(), m_nAddressBytes);
}

void CSosinDlg::UpdateBytesLeft()
{
    auto* label = static_cast<QLabel*>(Control(IDC_BYTESLEFT));
    const int nLeft = BytesLeft();
    // Starts from the dialog's own palette each time, so the label loses the warning colour as
    // soon as the text fits again.
    QPalette palette = this->palette();
    if (nLeft >= 0) {
        label->setText(QStringLiteral("あと %1 バイト").arg(nLeft));
    } else {
        label->setText(QStringLiteral("%1 バイト多すぎます").arg(-nLeft));
        palette.setColor(QPalette::WindowText, kOverColour);
    }
    label->setPalette(palette);
}

// Moves values between members and controls: false fills the controls, true reads them back. When
// reading, the text and the check boxes are stored before the numbers are checked, so they have
// changed even if the result is false. The number checks stop at the first bad field, so the user
// sees one box at a time.
bool CSosinDlg::UpdateData(bool bSaveAndValidate)
{
    QCheckBox* send = static_cast<QCheckBox*>(Control(IDC_SEND));
    QCheckBox* fusen = static_cast<QCheckBox*>(Control(IDC_FUSEN));
    QCheckBox* schedule = static_cast<QCheckBox*>(Control(IDC_SCHEDULE));
    if (!bSaveAndValidate) {
        MessageEdit()->setPlainText(FromCp932(m_strMessage));
        fusen->setChecked(m_bFusen);
        schedule->setChecked(m_bSchedule);
        send->setChecked(m_bSend);
        const int values[] = {m_nFromHour, m_nFromMinute, m_nToHour, m_nToMinute};
        for (int i = 0; i < 4; ++i)
            Edit(kNumberFields[i])->setText(QString::number(values[i]));
        Edit(IDC_DATE)->setText(m_timeSchedule != 0
                                    ? QString::fromStdString(korvid::FormatTime(m_timeSchedule, "%Y/%m/%d"))
                                    : QString());
        return true;
    }

    // A text that cannot be stored is refused by accept(); here it is only
    // taken as far as it can be.
    QString text = MessageEdit()->toPlainText();
    // The editor gives bare line feeds, while the stored message has CR LF, the form
    // WireTextBytesLeft counts.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    m_strMessage = ToCp932(text).value_or(std::string());
    m_bFusen = fusen->isChecked();
    m_bSchedule = schedule->isChecked();
    m_bSend = send->isChecked();
    // Checked even while disabled, as the fields still hold values.
    return TakeNumber(IDC_FROMHOUR, 23, m_nFromHour) && TakeNumber(IDC_FROMMINUTE, 59, m_nFromMinute)
        && TakeNumber(IDC_TOHOUR, 23, m_nToHour) && TakeNumber(IDC_TOMINUTE, 59, m_nToMinute);
}

bool CSosinDlg::TakeNumber(int nId, int nMax, int& nValue)
{
    QLineEdit* edit = Edit(nId);
    // Returns false so that a check can report, put the cursor on the bad field and leave in a
    // single statement.
    const auto fail = [&](const QString& text, CPrompts::Icon icon) {
        ShowMessage(this, text, icon);
        edit->setFocus();
        edit->selectAll();
        return false;
    };
    int nTyped = 0;
    if (!ScanInt(edit->text(), nTyped))
        return fail(QStringLiteral("整数を入力してください。"), CPrompts::Icon::None);
    if (nTyped < 0 || nTyped > nMax)
        return fail(QStringLiteral("0 から %1 までの整数を入力してください。").arg(nMax),
                    CPrompts::Icon::Warning);
    // Written only once both checks have passed; after a bad entry the member keeps its former
    // value.
    nValue = nTyped;
    return true;
}

bool CSosinDlg::CheckBeforeClosing()
{
    const QString text = MessageEdit()->toPlainText();
    // Looks at the control's text, and for bad characters first: a text that cannot be converted
    // leaves m_strMessage empty, and testing that would tell the user there is no message.
    if (const QString bad = FirstNonCp932(text); !bad.isEmpty()) {
        ShowMessage(this,
                    QStringLiteral("メッセージに送れない文字「%1」が含まれています。"
                                   "この文字を消すか、別の文字に置き換えてください。")
                        .arg(bad),
                    CPrompts::Icon::Error);
        MessageEdit()->setFocus();
        return false;
    }
    if (text.isEmpty()) {
        ShowMessage(this, kNoMessage, CPrompts::Icon::Error);
        MessageEdit()->setFocus();
        return false;
    }
    // A destination matters only for sending; a note or a schedule entry can be made without one.
    if (m_bSend && !m_pSelectedId) {
        ShowMessage(this, kNoAddressee, CPrompts::Icon::Error);
        Tree()->setFocus();
        return false;
    }
    // The limit, too, holds only for sending, so an overlong text can still become a note or a
    // schedule entry. For a group it is measured against the longest member address, so a text
    // that passes fits every member.
    if (const int nLeft = BytesLeft(); m_bSend && nLeft < 0) {
        ShowMessage(this,
                    QStringLiteral("メッセージが %1 バイト長すぎて送れません。"
                                   "短くするか、「メッセージを送信」を外してください。")
                        .arg(-nLeft),
                    CPrompts::Icon::Error);
        MessageEdit()->setFocus();
        return false;
    }
    return true;
}

// UpdateData(true) has to run before CheckBeforeClosing, which relies on the m_bSend it stores. If
// either fails, the dialog stays open with the input untouched.
void CSosinDlg::accept()
{
    // The checks of Execute run here too, so a message is never lost to them.
    if (!UpdateData(true) || !CheckBeforeClosing())
        return;
    QDialog::accept();
}

void CSosinDlg::SetMessData(const CMessData& rec)
{
    // A record without a start time leaves the date and the four numbers as they are and only
    // brings its text. OnInitDialog copies these members into the controls, so the call belongs
    // before the first show.
    if (rec.m_tmStart != 0) {
        m_timeSchedule = rec.m_tmStart;
        const korvid::LocalTime start = korvid::ToLocal(rec.m_tmStart);
        const korvid::LocalTime end = korvid::ToLocal(rec.m_tmEnd);
        m_nFromHour = start.hour;
        m_nFromMinute = start.minute;
        m_nToHour = end.hour;
        m_nToMinute = end.minute;
    }
    m_strMessage = rec.m_strText;
}

// Builds a fresh record from the members at each call, stamped with the current time. The sender
// is left out; SendToSelected adds it to the record that goes over the network.
CMessData CSosinDlg::MakeMessData() const
{
    CMessData rec;
    rec.m_nNo = 0;
    if (m_timeSchedule != 0) {
        // Only the day is taken from m_timeSchedule, the time of day from the number fields: a
        // schedule at 09:30 with 13 and 5 entered starts at 13:05 that day. A time that cannot be
        // formed becomes 0, the value that stands for no time.
        const korvid::LocalTime day = korvid::ToLocal(m_timeSchedule);
        rec.m_tmStart =
            korvid::MakeLocalTime(day.year, day.month, day.day, m_nFromHour, m_nFromMinute).value_or(0);
        rec.m_tmEnd =
            korvid::MakeLocalTime(day.year, day.month, day.day, m_nToHour, m_nToMinute).value_or(0);
    }
    if (m_pSelectedId) {
        CAteData key;
        key.m_strId = *m_pSelectedId;
        if (const auto it = m_setAtesaki.find(key); it != m_setAtesaki.end())
            rec.m_strTo = it->m_strAddress;
    }
    rec.m_strText = m_strMessage;
    rec.m_tmSend = korvid::Now();
    return rec;
}

bool CSosinDlg::SendToSelected()
{
    CAteData key;
    key.m_strId = *m_pSelectedId;
    const auto selected = m_setAtesaki.find(key);
    if (selected == m_setAtesaki.end())
        return true;
    CMessData rec = MakeMessData();
    rec.m_strFrom = m_services.strSender;
    std::vector<CSendBatch::Destination> destinations;
    if (selected->IsGroup()) {
        for (const CAteData* pMember : GroupMembers(m_setAtesaki, selected->m_strId))
            destinations.push_back({pMember->m_strName, pMember->m_strAddress});
    } else {
        destinations.push_back({selected->m_strName, selected->m_strAddress});
    }
    const std::optional<QString> group =
        selected->IsGroup() ? std::optional(FromCp932(selected->m_strName)) : std::nullopt;

    // Those shown 不在 may wait in the outbox instead of for 20 s each;
    // 不明 (an old workstation, a PC not seen yet) is always tried.
    std::vector<CSendBatch::Destination> away, present;
    if (m_services.pOutbox && m_services.pPresence) {
        for (CSendBatch::Destination& destination : destinations) {
            const bool bAway = m_services.pPresence->StateOf(korvid::Cp932ToUtf8(destination.strAddress))
                            == presence::State::Absent;
            (bAway ? away : present).push_back(std::move(destination));
        }
        destinations.clear();
    }
    const AbsentSend choice = away.empty()             ? AbsentSend::Try
                            : m_services.absentSend ? m_services.absentSend()
                                                       : AbsentSend::Ask;
    if (choice == AbsentSend::Try) {
        destinations.insert(destinations.end(), away.begin(), away.end());
        destinations.insert(destinations.end(), present.begin(), present.end());
        return Deliver(rec, std::move(destinations), {}, group, m_services);
    }
    if (choice == AbsentSend::Keep)
        return Deliver(rec, std::move(present), away, group, m_services);

    QStringList names;
    for (const CSendBatch::Destination& destination : away)
        names << DestinationName(destination) + QStringLiteral("さん");
    QString question = JoinNames(names) + QStringLiteral("は不在です。");
    question += present.empty()
                  ? QStringLiteral("送信せずに未送信メッセージに入れて、戻ったら送りますか？")
                  : QStringLiteral("この宛先には送信せずに未送信メッセージに入れて、戻ったら送りますか？\n"
                                   "ほかの宛先にはすぐに送信します。");
    question += QStringLiteral("\n\nいいえを押すと、いつもどおり送信します。");
    CPrompts::Current().AskWithCheck(
        question, CPrompts::Icon::None, QStringLiteral("次から確認しない"),
        [rec, present, away, group, services = m_services,
         outbox = QPointer<COutboxQueue>(m_services.pOutbox)](bool bYes, bool bChecked) mutable {
            services.pOutbox = outbox.data(); // none once the program is ending
            if (bChecked && services.rememberAbsentSend)
                services.rememberAbsentSend(bYes ? AbsentSend::Keep : AbsentSend::Try);
            if (bYes) {
                Deliver(rec, std::move(present), away, group, services);
                return;
            }
            present.insert(present.begin(), away.begin(), away.end());
            Deliver(rec, std::move(present), {}, group, services);
        });
    return true;
}

// Carries out what the dialog collected. It reads the members only, and its boxes have no parent,
// as the dialog has closed by then. The tests for text and destination are made again because it
// does not depend on accept() having run them.
void CSosinDlg::Execute()
{
    if (m_strMessage.empty()) {
        ShowMessage(nullptr, kNoMessage, CPrompts::Icon::Error);
        return;
    }
    if (m_bSend) {
        // A missing destination is reported but does not stop the note and the schedule entry
        // below; only a batch that fails to start does.
        if (!m_pSelectedId) {
            ShowMessage(nullptr, kNoAddressee, CPrompts::Icon::Error);
        } else if (!SendToSelected())
            return; // no socket: nothing else is done either
    }
    // The local copies carry no sender. With no free slot the note's record
    // goes to the board and the user is told, as for a received message.
    if (m_bFusen)
        m_services.notes.AddNoteRecord(MakeMessData());
    if (m_bSchedule) {
        // A record of its own, marked for the board, so the state set here does not reach the
        // note's record made above.
        CMessData rec = MakeMessData();
        rec.m_nState = CMessData::StateBoard;
        m_services.records.Add(rec);
    }
}
