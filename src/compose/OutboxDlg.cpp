/*
 * Lists the messages the outbox keeps and lets the user send or delete them. Fill rebuilds the
 * rows from COutboxQueue::Messages() when the dialog opens and again at each changed signal, so
 * the list holds no state of its own beyond an index per row. The buttons turn the selected rows
 * back into records through that index and hand them to the queue; whatever the queue drops then
 * comes back as another changed signal.
 */
#include "compose/OutboxDlg.h"

#include "compose/OutboxQueue.h"
#include "platform/TimeValue.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The kept message a row shows, by its place in the outbox's list.
constexpr int kIndexRole = Qt::UserRole;

// The CR LF pairs go first, so that each becomes one space; replacing the bare line feeds first
// would leave the carriage returns in the text.
QString OneLine(const CMessData& rec)
{
    QString text = FromCp932(rec.m_strText);
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

COutboxDlg::COutboxDlg(COutboxQueue& outbox, QWidget* parent)
    : QDialog(parent)
    , m_outbox(outbox)
    , m_pList(new QTreeWidget(this))
    , m_pSend(new QPushButton(QStringLiteral("再送"), this))
    , m_pSendAll(new QPushButton(QStringLiteral("すべて再送"), this))
    , m_pDelete(new QPushButton(QStringLiteral("削除"), this))
{
    setWindowTitle(QStringLiteral("未送信メッセージ"));
    auto* pHint = new QLabel(QStringLiteral("相手が応答しなかったメッセージです。書いてから 1 日のあいだ、自動で送り直します。"),
                             this);
    pHint->setWordWrap(true);
    m_pList->setHeaderLabels({QStringLiteral("宛先"), QStringLiteral("書いた日時"), QStringLiteral("メッセージ"),
                              QStringLiteral("状態")});
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->header()->setStretchLastSection(false);
    for (int nCol : {0, 1, 3})
        m_pList->header()->setSectionResizeMode(nCol, QHeaderView::ResizeToContents);
    m_pList->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pSend, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pSendAll, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pDelete, QDialogButtonBox::ActionRole);
    pButtons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pHint);
    pLayout->addWidget(m_pList);
    pLayout->addWidget(pButtons);
    resize(600, 300);

    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pSend, &QPushButton::clicked, this, &COutboxDlg::SendSelected);
    // Goes straight to the queue, as it needs no selection; the other two buttons pass through the
    // dialog to find their records.
    connect(m_pSendAll, &QPushButton::clicked, &m_outbox, &COutboxQueue::SendAllNow);
    connect(m_pDelete, &QPushButton::clicked, this, &COutboxDlg::DeleteSelected);
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] {
        const bool bAny = !m_pList->selectedItems().isEmpty();
        m_pSend->setEnabled(bAny);
        m_pDelete->setEnabled(bAny);
    });
    // The signal only tells of later changes, so the first filling is done by hand below.
    connect(&m_outbox, &COutboxQueue::changed, this, &COutboxDlg::Fill);
    Fill();
}

void COutboxDlg::Fill()
{
    m_pList->clear();
    const std::vector<CMessData>& kept = m_outbox.Messages();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const CMessData& rec = kept[i];
        auto* pItem = new QTreeWidgetItem(m_pList);
        pItem->setText(0, FromCp932(rec.m_strTo));
        pItem->setText(1, QString::fromStdString(korvid::FormatTime(rec.m_tmSend, "%Y/%m/%d %H:%M")));
        pItem->setText(2, OneLine(rec));
        pItem->setToolTip(2, FromCp932(rec.m_strText));
        pItem->setText(3, COutboxQueue::GivenUp(rec) ? QStringLiteral("自動の再送は終了") : QStringLiteral("再送待ち"));
        // The index is good only for the list as it stands now. A changed signal renumbers the
        // messages, and Fill then replaces the rows along with their indexes.
        pItem->setData(0, kIndexRole, static_cast<qulonglong>(i));
    }
    m_pSendAll->setEnabled(!kept.empty());
    // The new rows start unselected, so both buttons that work on a selection are switched off
    // until itemSelectionChanged enables them again.
    m_pSend->setEnabled(false);
    m_pDelete->setEnabled(false);
}

void COutboxDlg::SendSelected()
{
    // Copies, not references: a reload replaces the queue's vector and the rows, and the loop
    // below must not depend on either.
    std::vector<CMessData> chosen;
    for (QTreeWidgetItem* pItem : m_pList->selectedItems())
        chosen.push_back(m_outbox.Messages().at(pItem->data(0, kIndexRole).toULongLong()));
    for (const CMessData& rec : chosen)
        m_outbox.SendNow(rec);
}

void COutboxDlg::DeleteSelected()
{
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    // With nothing selected the question is not asked at all, as the left side already decides.
    if (selected.isEmpty()
        || CPrompts::Current().Ask(this, QStringLiteral("選んだ %1 件のメッセージを削除します。送られなくなりますが、よろしいですか？").arg(selected.size()),
                                   CPrompts::Icon::Warning, QMessageBox::Yes | QMessageBox::No)
               != QMessageBox::Yes)
        return;
    // Each delete refills the list: the records are taken first.
    std::vector<CMessData> chosen;
    for (QTreeWidgetItem* pItem : selected)
        chosen.push_back(m_outbox.Messages().at(pItem->data(0, kIndexRole).toULongLong()));
    for (const CMessData& rec : chosen) {
        std::string error;
        // The first failure ends the loop: records before it stay deleted, that one and those
        // after it stay in the outbox. Each success makes the queue reload and emit changed, which
        // calls Fill.
        if (!m_outbox.Delete(rec, &error)) {
            ShowMessage(this, QStringLiteral("削除できませんでした。\n%1").arg(QString::fromStdString(error)),
                        CPrompts::Icon::Error);
            return;
        }
    }
}
