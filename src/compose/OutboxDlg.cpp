/*
 * Lists the messages waiting in the outbox and lets the user send or delete the chosen ones. The
 * model keeps a copy of the queue's list and asks the queue for a message's status when a cell is
 * read. The buttons act on the queue, not on the model, and the rows follow through its signals:
 * changed replaces the list, statusChanged refreshes one row. Rows shift when the list is
 * replaced, so messages are found again by COutbox::SameMessage and not by row number; the dialog
 * uses this to carry the selection over a reset.
 */
#include "compose/OutboxDlg.h"

#include "compose/OutboxQueue.h"
#include "data/AddressFile.h"
#include "data/Outbox.h"
#include "platform/TimeValue.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString OneLine(const CMessData& rec)
{
    QString text = FromCp932(rec.m_strText);
    // The pair is replaced before the single \n, or its \r would be left in the text: "a\r\nb"
    // becomes "a b" with one space.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The column's short form of why the last try failed; the tooltip has the
// whole text with what to do.
QString ShortReason(CSockClt::Outcome outcome)
{
    // There is no default label, so a compiler that checks enum switches can point out an outcome
    // without a text. Such a value gets the empty string below.
    switch (outcome) {
    case CSockClt::Outcome::Sent: return {};
    case CSockClt::Outcome::NoSocket: return QStringLiteral("ソケットが作れない");
    case CSockClt::Outcome::NoHost: return QStringLiteral("パソコン名が見つからない");
    case CSockClt::Outcome::BadAddress: return QStringLiteral("アドレスが正しくない");
    case CSockClt::Outcome::NameServer: return QStringLiteral("ネームサーバーが応答しない");
    case CSockClt::Outcome::Refused: return QStringLiteral("Korvid が動いていない");
    case CSockClt::Outcome::HostDown: return QStringLiteral("パソコンが立ち上がっていない");
    case CSockClt::Outcome::NoAnswer: return QStringLiteral("応答がない");
    case CSockClt::Outcome::SendFailed: return QStringLiteral("途中で切れた");
    case CSockClt::Outcome::TooLong: return QStringLiteral("長すぎる");
    case CSockClt::Outcome::BadTime: return QStringLiteral("日時が正しくない");
    case CSockClt::Outcome::KeyChanged: return QStringLiteral("鍵が違う");
    case CSockClt::Outcome::TlsFailed: return QStringLiteral("暗号化できない");
    }
    return {};
}

// On the same day a time reads "14:05", on another "06/24 14:05".
QString TimeText(korvid::TimeValue t)
{
    // Today's tries by the hour, others with their date.
    const char* format = korvid::SameLocalDate(t, korvid::Now()) ? "%H:%M" : "%m/%d %H:%M";
    return QString::fromStdString(korvid::FormatTime(t, format));
}

} // namespace

// The queue is held by reference and asked again for each cell, so it must outlive the model. The
// address file is read once, here: later changes to it show in a new model.
COutboxModel::COutboxModel(COutboxQueue& outbox, const std::string& strAddressPath, QObject* pParent)
    : QAbstractTableModel(pParent)
    , m_outbox(outbox)
{
    // Without a path the book stays empty, and NameOf shows the addresses themselves.
    if (!strAddressPath.empty())
        ReadAddressFile(strAddressPath, m_book); // a damaged book names what it can
    // The list is the queue's own: a change of it is a new list, a try a changed row.
    m_rows = m_outbox.Messages();
    connect(&m_outbox, &COutboxQueue::changed, this, [this] {
        // Must come before m_rows changes: the dialog answers modelAboutToBeReset by reading the
        // selected messages, and their row numbers still fit the old list at that moment.
        beginResetModel();
        m_rows = m_outbox.Messages();
        endResetModel();
    });
    connect(&m_outbox, &COutboxQueue::statusChanged, this, [this](const CMessData& rec) {
        // A message that is not in the list gives -1, and no row is refreshed.
        if (const int nRow = RowOf(rec); nRow >= 0)
            emit dataChanged(index(nRow, 0), index(nRow, ColCount - 1));
    });
}

int COutboxModel::rowCount(const QModelIndex& parent) const
{
    // The view is a tree view, which asks for the children of a row too; 0 for a valid parent
    // keeps the list flat.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int COutboxModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

// The reference points into m_rows and holds until the next reset, so a caller that keeps the
// message must copy it. A row outside the list makes at() throw; a negative one becomes a huge
// index and throws as well.
const CMessData& COutboxModel::Message(int nRow) const
{
    return m_rows.at(static_cast<std::size_t>(nRow));
}

// Gives the first row that is the same message, or -1 when it is no longer listed.
int COutboxModel::RowOf(const CMessData& rec) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const CMessData& k) { return COutbox::SameMessage(k, rec); });
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

QString COutboxModel::NameOf(const CMessData& rec) const
{
    // The first person entry with that address; a group has none.
    for (const CAteData& entry : m_book)
        if (!entry.IsGroup() && entry.m_strAddress == rec.m_strTo.str())
            return FromCp932(entry.m_strName);
    // An address that no person entry has is shown as it stands.
    return FromCp932(rec.m_strTo);
}

QVariant COutboxModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CMessData& rec = Message(index.row());
    // Asked for at each call and not stored in the model, so a status change needs no more than a
    // dataChanged for its row.
    const COutboxQueue::Status status = m_outbox.StatusOf(rec);
    if (nRole == Qt::DisplayRole) {
        switch (index.column()) {
        case ColTo: return NameOf(rec);
        case ColWritten: return QString::fromStdString(korvid::FormatTime(rec.m_tmSend, "%Y/%m/%d %H:%M"));
        case ColText: return OneLine(rec);
        case ColState:
            // The first state that holds is shown: a message being sent reads as such even if a
            // next try is set, and the end of the retries shows only when no try is planned. A
            // next try of 0 means none.
            if (status.bSending)
                return QStringLiteral("送信中…");
            if (status.tmNextTry != 0)
                return QStringLiteral("次の再送 %1").arg(TimeText(status.tmNextTry));
            if (COutboxQueue::GivenUp(rec))
                return QStringLiteral("自動の再送は終了");
            return QStringLiteral("自動では再送しません");
        case ColReason: return status.lastOutcome ? ShortReason(*status.lastOutcome) : QStringLiteral("—");
        default: return {};
        }
    }
    // The tooltip gives what the cell shortens: the address behind a name, the text with its line
    // breaks, and the full reason. The other columns have none.
    if (nRole == Qt::ToolTipRole) {
        switch (index.column()) {
        case ColTo: return FromCp932(rec.m_strTo);
        case ColText: return FromCp932(rec.m_strText);
        case ColReason:
            return status.lastOutcome ? CSockClt::OutcomeText(*status.lastOutcome, status.clash)
                                      : QStringLiteral("この起動ではまだ送り直していません。");
        default: return {};
        }
    }
    return {};
}

QVariant COutboxModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    if (orientation != Qt::Horizontal || nRole != Qt::DisplayRole)
        return {};
    static const char* const kHeaders[] = {"宛先", "書いた日時", "メッセージ", "状態", "送れなかった理由"};
    // kHeaders is indexed by column number, so a new or moved column needs its heading at the same
    // place; the bounds check goes by ColCount, not by the array's length.
    return nSection >= 0 && nSection < ColCount ? QString::fromUtf8(kHeaders[nSection]) : QVariant();
}

COutboxDlg::COutboxDlg(COutboxQueue& outbox, const std::string& strAddressPath, QWidget* parent)
    : QDialog(parent)
    , m_outbox(outbox)
    , m_pModel(new COutboxModel(outbox, strAddressPath, this))
    , m_pList(new QTreeView(this))
    , m_pSend(new QPushButton(QStringLiteral("再送"), this))
    , m_pSendAll(new QPushButton(QStringLiteral("すべて再送"), this))
    , m_pDelete(new QPushButton(QStringLiteral("削除"), this))
{
    setWindowTitle(QStringLiteral("未送信メッセージ"));
    // Above the notes and the board, as every other window of ours: opened
    // from the tray while the board is up, it would open behind it.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    m_pList->setAccessibleName(QStringLiteral("未送信メッセージの一覧"));
    auto* pHint = new QLabel(QStringLiteral("相手が応答しなかったメッセージです。書いてから 1 日のあいだ、自動で送り直します。"),
                             this);
    pHint->setWordWrap(true);
    m_pList->setModel(m_pModel);
    m_pList->setRootIsDecorated(false);
    // Lets the view measure one row for all of them, which fits because OneLine takes the line
    // breaks out of the text.
    m_pList->setUniformRowHeights(true);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Left on, this would stretch the last column instead of fitting it to its contents; the
    // message text is to take the spare width.
    m_pList->header()->setStretchLastSection(false);
    for (int nCol : {COutboxModel::ColTo, COutboxModel::ColWritten, COutboxModel::ColState, COutboxModel::ColReason})
        m_pList->header()->setSectionResizeMode(nCol, QHeaderView::ResizeToContents);
    m_pList->header()->setSectionResizeMode(COutboxModel::ColText, QHeaderView::Stretch);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pSend, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pSendAll, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pDelete, QDialogButtonBox::ActionRole);
    pButtons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pHint);
    pLayout->addWidget(m_pList);
    pLayout->addWidget(pButtons);
    resize(760, 300);

    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pSend, &QPushButton::clicked, this, &COutboxDlg::SendSelected);
    connect(m_pSendAll, &QPushButton::clicked, &m_outbox, &COutboxQueue::SendAllNow);
    connect(m_pDelete, &QPushButton::clicked, this, &COutboxDlg::DeleteSelected);
    // setModel gave the view this selection model, so the connection has to come after it. Another
    // setModel would bring a new selection model that is not connected.
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &COutboxDlg::UpdateButtons);
    // A new list keeps the choice of the messages still in it.
    connect(m_pModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_keepSelected = Selected(); });
    connect(m_pModel, &QAbstractItemModel::modelReset, this, [this] {
        // Slots run in the order they were connected, and the view was connected in setModel: its
        // own reset is over by now and does not wipe out this selection.
        Select(m_keepSelected);
        m_keepSelected.clear();
        // Called here because resetting a selection model sends no selectionChanged, and because
        // the button for sending all depends on the number of rows.
        UpdateButtons();
    });
    UpdateButtons();
}

// Gives copies, which stay good when the model replaces its list while the caller works through
// them.
std::vector<CMessData> COutboxDlg::Selected() const
{
    std::vector<CMessData> chosen;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows())
        if (index.row() < m_pModel->rowCount())
            chosen.push_back(m_pModel->Message(index.row()));
    return chosen;
}

// Messages that have left the list are skipped. The ranges are gathered first and set in one call,
// which replaces the old selection; with nothing found, it clears it.
void COutboxDlg::Select(const std::vector<CMessData>& recs)
{
    QItemSelection selection;
    for (const CMessData& rec : recs)
        if (const int nRow = m_pModel->RowOf(rec); nRow >= 0)
            selection.select(m_pModel->index(nRow, 0), m_pModel->index(nRow, COutboxModel::ColCount - 1));
    m_pList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void COutboxDlg::UpdateButtons()
{
    const bool bAny = m_pList->selectionModel()->hasSelection();
    m_pSend->setEnabled(bAny);
    m_pDelete->setEnabled(bAny);
    m_pSendAll->setEnabled(m_pModel->rowCount() > 0);
}

void COutboxDlg::SendSelected()
{
    // Selected is called once, before the first send, so a change of the list during the loop does
    // not alter what is sent.
    for (const CMessData& rec : Selected())
        m_outbox.SendNow(rec);
}

void COutboxDlg::DeleteSelected()
{
    // The messages are taken before the question: the list may change while
    // it is open, and what is delivered meanwhile is gone already.
    const std::vector<CMessData> chosen = Selected();
    // With nothing chosen the question is not asked. Any answer but Yes leaves the messages where
    // they are.
    if (chosen.empty()
        || CPrompts::Current().Ask(this, QStringLiteral("選んだ %1 件のメッセージを削除します。送られなくなりますが、よろしいですか？").arg(chosen.size()),
                                   CPrompts::Icon::Warning, QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes)
        return;
    for (const CMessData& rec : chosen) {
        std::string error;
        // Stops at the first failure without undoing the earlier ones: if the second of three
        // fails, the first is already deleted and the third is not tried.
        if (!m_outbox.Delete(rec, &error)) {
            ShowMessage(this, QStringLiteral("削除できませんでした。\n%1").arg(QString::fromStdString(error)),
                        CPrompts::Icon::Error);
            return;
        }
    }
}
