/*
 * Keeps the address book in two forms that have to agree: the set m_setAtesaki, which is what gets
 * written, and the tree, whose items carry the ids that lead back to the entries. The constructor
 * reads the file and builds the tree; adding, updating and deleting then change both, and the file
 * is written only through SerializeAtesaki(true) on OK. The state left by the last read decides
 * whether that write is refused, needs a copy of the old file first, or goes ahead. With a
 * presence model, a last top-level row lists colleagues who are not in the set until one is added.
 */
#include "addr/AtesakiDlg.h"

#include "addr/AddressTree.h"
#include "addr/AteEditDlg.h"
#include "data/AddressFile.h"
#include "net/presence/PresenceModel.h"
#include "platform/AtomicFile.h"
#include "ui/DialogTemplate.h"
#include "ui/QtCodePage.h"
#include "ui/Prompts.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidget>
#include <filesystem>

namespace {

using C = ControlTemplate;

constexpr ControlTemplate kTemplate[] = {
    {C::Tree, CAtesakiDlg::IDC_TREE, nullptr, 13, 15, 81, 158},
    {C::DefButton, CDialogTemplate::kIdOk, "OK", 13, 181, 35, 14},
    {C::Button, CDialogTemplate::kIdCancel, "キャンセル", 51, 181, 36, 14},
};

struct MenuItem {
    int nId;
    const char* pszText;
};

// The tree's right-click menu (136).
constexpr MenuItem kMenu[] = {
    {CAtesakiDlg::ID_ATE_UPDATE, "内容の更新"},
    {CAtesakiDlg::ID_ATE_ADD, "　追　　加"},
    {CAtesakiDlg::ID_ATE_DELETE, "　削　　除"},
};

// An announced name in the book's code page; a character CP932 has no
// form for becomes 「？」, so that the one action still adds the colleague.
std::string NameInCp932(const QString& name)
{
    if (const auto whole = ToCp932(name))
        return *whole;
    std::string out;
    // Goes by code points, not UTF-16 units: a character stored as a surrogate pair gives one 「？」,
    // not two.
    for (const uint codePoint : name.toUcs4())
        out += ToCp932(QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1)).value_or("\x81\x48");
    return out;
}

// Paths are taken as UTF-8, unlike the names and addresses of the entries, which are CP932 and go
// through FromCp932.
QString FromPath(const std::string& path)
{
    return QString::fromStdString(path);
}

} // namespace

CAtesakiDlg::CAtesakiDlg(std::string strAddressPath, QWidget* parent)
    : QDialog(parent)
    , m_strAddressPath(std::move(strAddressPath))
{
    const QHash<int, QWidget*> controls =
        CDialogTemplate::Build(this, "宛名の登録", QSize(111, 213), kTemplate);
    // The cast relies on kTemplate giving IDC_TREE the kind C::Tree.
    m_pTree = static_cast<QTreeWidget*>(controls.value(IDC_TREE));
    m_pTree->setIconSize(QSize(16, 16));
    m_pTree->setAccessibleName(QStringLiteral("宛先の一覧"));
    // The right button opens the menu and leaves the selection alone: the
    // commands act on the item selected before.
    m_pTree->viewport()->installEventFilter(this);
    m_pTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pTree, &QWidget::customContextMenuRequested, this, &CAtesakiDlg::OnContextMenu);

    m_pMenu = new QMenu(this);
    // The command id goes into the action's data, which is how Action() finds it again; the menu
    // must therefore be filled before the connects below.
    for (const MenuItem& item : kMenu)
        m_pMenu->addAction(QString::fromUtf8(item.pszText))->setData(item.nId);
    connect(Action(ID_ATE_UPDATE), &QAction::triggered, this, &CAtesakiDlg::OnUpdate);
    connect(Action(ID_ATE_ADD), &QAction::triggered, this, &CAtesakiDlg::OnAdd);
    connect(Action(ID_ATE_DELETE), &QAction::triggered, this, &CAtesakiDlg::OnDelete);

    // Read now, so that the dialog never holds less than the file while
    // it exists.
    ReadFile();
    BuildAddressTree(*m_pTree, m_setAtesaki);
    KeepNamesWhole(*m_pTree);
}

CAtesakiDlg::~CAtesakiDlg() = default;

// Null for a command the menu does not hold: ID_ATE_ADD_FOUND is added by SetPresence and
// ID_ATE_CONFIRM by SetConfirmer, so callers test the result for those two.
QAction* CAtesakiDlg::Action(int nCommandId) const
{
    for (QAction* action : m_pMenu->actions()) {
        if (action->data().toInt() == nCommandId)
            return action;
    }
    return nullptr;
}

bool CAtesakiDlg::SerializeAtesaki(bool bStoring)
{
    // Reading leaves the tree alone; the constructor builds it after its own read. A missing file
    // counts as read, so the result is true then too.
    if (!bStoring) {
        ReadFile();
        return m_fileState == FileState::Read;
    }
    if (m_fileState == FileState::Unreadable) {
        // What it holds is not in the dialog: writing would lose it.
        ShowMessage(this,
                    QStringLiteral("読み込めなかった宛先ファイルには書き込みません。\n")
                        + FromPath(m_strAddressPath),
                    CPrompts::Icon::Error);
        return false;
    }
    if (m_fileState == FileState::Damaged) {
        // The unread rest may still be recovered from a copy; without the
        // copy nothing is written.
        const std::string aside = korvid::KeepFileAside(m_strAddressPath);
        std::error_code ec;
        // An empty name alone is no refusal: when the file is gone by now, there is nothing to
        // keep and the write may go on.
        if (aside.empty() && std::filesystem::exists(m_strAddressPath, ec)) {
            ShowMessage(this,
                        QStringLiteral("壊れた宛先ファイルを別の名前で残せないため、保存しませんでした。\n")
                            + FromPath(m_strAddressPath),
                        CPrompts::Icon::Error);
            return false;
        }
        // Set as soon as the copy exists: if the write below fails and the user presses OK again,
        // the same file is not put aside a second time.
        m_fileState = FileState::Read;
    }
    std::string error;
    if (!WriteAddressFile(m_strAddressPath, m_setAtesaki, &error)) {
        ShowMessage(this,
                    QStringLiteral("宛先ファイルに保存できません。変更はこの画面に残っています。\n")
                        + FromPath(m_strAddressPath) + QStringLiteral("\n(")
                        + QString::fromStdString(error) + QLatin1Char(')'),
                    CPrompts::Icon::Error);
        return false;
    }
    return true;
}

void CAtesakiDlg::ReadFile()
{
    // A missing file is an empty book, without a word.
    switch (ReadAddressFile(m_strAddressPath, m_setAtesaki).status) {
    // Ok and Missing end alike, so OK may create a file that was not there. The other two states
    // fall out of the switch to be reported.
    case AddressReadResult::Ok:
    case AddressReadResult::Missing: m_fileState = FileState::Read; return;
    case AddressReadResult::Damaged: m_fileState = FileState::Damaged; break;
    case AddressReadResult::Unreadable: m_fileState = FileState::Unreadable; break;
    }
    // Told once the dialog runs, above it.
    QMetaObject::invokeMethod(this, &CAtesakiDlg::ReportRead, Qt::QueuedConnection);
}

// Runs from the event loop and looks at m_fileState as it is then, not as it was when the call was
// queued; once a save has set it back to Read, nothing is said.
void CAtesakiDlg::ReportRead()
{
    if (m_fileState == FileState::Damaged) {
        ShowMessage(this,
                    QStringLiteral("宛先ファイルの読み込みに一部失敗しました。"
                                   "読み込めた宛先だけを表示しています。\n"
                                   "OK で保存するときは、元のファイルを別の名前で残してから書き直します。\n")
                        + FromPath(m_strAddressPath),
                    CPrompts::Icon::Error);
    } else if (m_fileState == FileState::Unreadable) {
        ShowMessage(this,
                    QStringLiteral("宛先ファイルを読み込めません。このファイルには書き込みません。\n")
                        + FromPath(m_strAddressPath),
                    CPrompts::Icon::Error);
    }
}

bool CAtesakiDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the viewport because a scroll area's mouse events arrive there. Press,
    // release and double click are all held back, so the tree never sees half of a right click;
    // other buttons pass through.
    if (watched == m_pTree->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                return true; // the context menu event still comes
            break;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Null when nothing is selected, which each command has to handle.
QTreeWidgetItem* CAtesakiDlg::SelectedItem() const
{
    const QList<QTreeWidgetItem*> selected = m_pTree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// The set is ordered by id, so a key with only the id filled in is enough. The result is end()
// when no entry has that id.
CAteSet::iterator CAtesakiDlg::FindEntry(const QTreeWidgetItem* item)
{
    CAteData key;
    key.m_strId = AddressItemId(item);
    return m_setAtesaki.find(key);
}

// The event loop turns while the entry dialog is open, so presence news can make ShowFound delete
// and remake the colleague rows meanwhile. A pointer to such a row must not be kept across this
// call.
int CAtesakiDlg::RunEdit(CAteEditDlg& dlg)
{
    if (m_fnRunEdit)
        return m_fnRunEdit(dlg);
    // Modal to the address book only: the notes stay usable.
    dlg.setWindowModality(Qt::WindowModal);
    return dlg.exec();
}

void CAtesakiDlg::SetConfirmer(std::function<void(const CAteData&)> confirm)
{
    m_fnConfirm = std::move(confirm);
    // The action is made once. It reads m_fnConfirm when it fires, so a later call only swaps the
    // function.
    if (Action(ID_ATE_CONFIRM))
        return;
    QAction* action = m_pMenu->addAction(QStringLiteral("　鍵を確認 ...."));
    action->setData(int(ID_ATE_CONFIRM));
    connect(action, &QAction::triggered, this, [this] {
        const QTreeWidgetItem* item = SelectedItem();
        // The conditions of UpdateMenu are asked again, since an action can be triggered without
        // the menu having been opened; they also keep end() from being dereferenced.
        const auto it = item && !IsFoundRow(item) ? FindEntry(item) : m_setAtesaki.end();
        if (it != m_setAtesaki.end() && !it->IsGroup() && m_fnConfirm)
            m_fnConfirm(*it);
    });
}

// Has to run before each showing of the menu, as nothing updates the actions when the selection
// changes.
void CAtesakiDlg::UpdateMenu()
{
    const QTreeWidgetItem* selected = SelectedItem();
    // The rows of colleagues found are no entries of the book.
    const bool bFound = IsFoundRow(selected);
    Action(ID_ATE_UPDATE)->setEnabled(selected != nullptr && !bFound);
    Action(ID_ATE_ADD)->setEnabled(true);
    // A group with members is deleted only after its members.
    Action(ID_ATE_DELETE)->setEnabled(selected && selected->childCount() == 0 && !bFound);
    if (QAction* addFound = Action(ID_ATE_ADD_FOUND))
        addFound->setEnabled(bFound && selected != m_pFoundItem);
    if (QAction* confirm = Action(ID_ATE_CONFIRM)) {
        const auto it = bFound || !selected ? m_setAtesaki.end() : FindEntry(selected);
        confirm->setEnabled(it != m_setAtesaki.end() && !it->IsGroup());
    }
}

void CAtesakiDlg::OnContextMenu(const QPoint& pos)
{
    UpdateMenu();
    raise();
    activateWindow();
    // The position comes in viewport coordinates, so the viewport and not the tree maps it to the
    // screen.
    m_pMenu->popup(m_pTree->viewport()->mapToGlobal(pos));
}

void CAtesakiDlg::OnAdd()
{
    CAteEditDlg dlg(this);
    if (RunEdit(dlg) != QDialog::Accepted)
        return;
    // The selection is read after the dialog has closed, so it cannot be a colleague row deleted
    // in the meantime. With nothing or a found row selected, the entry goes to the top level.
    QTreeWidgetItem* parent = SelectedItem();
    if (IsFoundRow(parent))
        parent = nullptr;
    CAteData entry(dlg.m_strName, dlg.m_strAddress, 0,
                   parent ? AddressItemId(parent) : std::string(kAteRootId),
                   NewAteId(m_setAtesaki, korvid::Now()));
    // At the top level the house, whatever the address; below it the
    // picture tells a group from a destination.
    QTreeWidgetItem* item = MakeAddressItem(entry, parent ? ChildImage(entry) : AddressImage::House);
    if (parent)
        parent->addChild(item);
    else // above the colleagues found, which stay last
        m_pTree->insertTopLevelItem(m_pFoundItem ? m_pTree->indexOfTopLevelItem(m_pFoundItem)
                                                 : m_pTree->topLevelItemCount(),
                                    item);
    if (parent)
        parent->setExpanded(true); // the new entry in sight
    // The item is recorded before the entry moves into the set, whose elements are const
    // afterwards.
    entry.m_hItem = reinterpret_cast<std::uintptr_t>(item);
    m_setAtesaki.insert(std::move(entry));
}

void CAtesakiDlg::OnUpdate()
{
    QTreeWidgetItem* item = SelectedItem();
    // Asking before the null test is fine, because AddressItemId gives an empty id for null. The
    // item stays valid while the dialog runs: only colleague rows are remade then, and those are
    // not edited here.
    const auto it = FindEntry(item);
    if (!item || it == m_setAtesaki.end())
        return;
    CAteEditDlg dlg(this);
    dlg.m_strAddress = it->m_strAddress;
    dlg.m_strName = it->m_strName;
    if (RunEdit(dlg) != QDialog::Accepted)
        return;
    // The id, the key of the set, stays as it is.
    CAteData& entry = const_cast<CAteData&>(*it);
    entry.m_strName = dlg.m_strName;
    entry.m_strAddress = dlg.m_strAddress;
    // The picture is chosen again only when the tree is next built.
    SetAddressItemEntry(item, entry);
}

void CAtesakiDlg::OnDelete()
{
    QTreeWidgetItem* item = SelectedItem();
    if (!item || item->childCount() > 0 || IsFoundRow(item))
        return;
    // The id is read from the item, so the entry is looked up and erased before the item is
    // deleted. Deleting the item also takes it out of the tree.
    const auto it = FindEntry(item);
    if (it != m_setAtesaki.end())
        m_setAtesaki.erase(it);
    delete item;
}

// True for the heading as well as the rows under it; code that means a colleague must also compare
// with m_pFoundItem. False for null and as long as ShowFound has not made the heading.
bool CAtesakiDlg::IsFoundRow(const QTreeWidgetItem* item) const
{
    return item && m_pFoundItem && (item == m_pFoundItem || item->parent() == m_pFoundItem);
}

void CAtesakiDlg::SetPresence(CPresenceModel* model)
{
    m_pPresence = model;
    ShowPresence(*m_pTree, model);
    // The note doubles as the sign that the menu action, the layout and the connections below are
    // in place; they must be made only once, or the dialog would grow again.
    if (!model || m_pPresenceNote)
        return;
    QAction* addFound = m_pMenu->addAction(QStringLiteral("アドレス帳に追加"));
    addFound->setData(int(ID_ATE_ADD_FOUND));
    connect(addFound, &QAction::triggered, this, &CAtesakiDlg::OnAddFound);
    // One line under the tree for why nobody is found; the dialog grows by
    // it, the buttons move down with it.
    m_pPresenceNote = new QLabel(this);
    m_pPresenceNote->setObjectName(QStringLiteral("presenceNote"));
    m_pPresenceNote->setWordWrap(true);
    // Room for two lines of text: a font height of 16 gives 36, and with the gap of 3 the buttons
    // and the dialog's lower edge move down by 39.
    const int nLine = fontMetrics().height() * 2 + 4;
    const QRect treeRect = m_pTree->geometry();
    m_pPresenceNote->setGeometry(treeRect.left(), treeRect.bottom() + 3, treeRect.width(), nLine);
    // Only what begins below the tree moves, which in kTemplate means the two buttons (181 against
    // the tree's end at 173).
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != m_pTree && child != m_pPresenceNote && child->geometry().top() > treeRect.bottom())
            child->move(child->x(), child->y() + nLine + 3);
    setFixedSize(width(), height() + nLine + 3);
    m_pPresenceNote->show(); // made after the dialog may have been shown
    connect(model, &CPresenceModel::changed, this, &CAtesakiDlg::ShowFound);
    connect(m_pTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // OnAddFound works on the selection, not on the item passed here, so both ways of adding
        // share one path.
        if (IsFoundRow(item) && item != m_pFoundItem)
            OnAddFound();
    });
    ShowFound();
}

void CAtesakiDlg::ShowFound()
{
    if (!m_pPresence)
        return;
    // The hosts of the book as it stands in the dialog, so that one just
    // added leaves the colleagues found.
    std::vector<std::string> hosts;
    for (const CAteData& entry : m_setAtesaki)
        if (!entry.IsGroup())
            hosts.push_back(FromCp932(entry.m_strAddress).toStdString());
    const auto found = m_pPresence->Found();
    // The rows are made again; the one selected stays selected.
    const QString selected = IsFoundRow(SelectedItem()) && SelectedItem() != m_pFoundItem
                               ? SelectedItem()->data(0, Qt::UserRole + 1).toString()
                               : QString();
    // The heading is made once and then hidden or shown, never removed, so its index can serve as
    // the place where new top-level entries go in.
    if (!m_pFoundItem) {
        m_pFoundItem = new QTreeWidgetItem(QStringList(QStringLiteral("見つかった同僚")));
        m_pFoundItem->setIcon(0, AddressIcon(AddressImage::Group));
        m_pTree->addTopLevelItem(m_pFoundItem);
    }
    // Every earlier pointer to a colleague row is dead after this line.
    qDeleteAll(m_pFoundItem->takeChildren());
    for (const CPresenceModel::Colleague& colleague : found) {
        if (std::find(hosts.begin(), hosts.end(), colleague.strAddress.toStdString()) != hosts.end())
            continue;
        const std::string name = NameInCp932(colleague.strName.isEmpty() ? colleague.strAddress : colleague.strName);
        // The row gets an empty id and its data does not enter the set, so OK does not write it.
        QTreeWidgetItem* item = MakeAddressItem(CAteData(name, colleague.strAddress.toStdString(), 0, "", ""),
                                                AddressImage::Person);
        m_pFoundItem->addChild(item);
        if (!selected.isEmpty() && colleague.strAddress == selected)
            m_pTree->setCurrentItem(item);
    }
    m_pFoundItem->setHidden(m_pFoundItem->childCount() == 0);
    m_pFoundItem->setExpanded(true);
    const QString why = m_pPresence->Diagnosis();
    m_pPresenceNote->setText(why);
    // The tip holds the whole reason, even where the two lines of the note cut it.
    m_pPresenceNote->setToolTip(why);
    m_pPresenceNote->setAccessibleName(why);
}

void CAtesakiDlg::OnAddFound()
{
    QTreeWidgetItem* item = SelectedItem();
    if (!IsFoundRow(item) || item == m_pFoundItem)
        return;
    // Name and address are taken out now, since ShowFound at the end deletes this row.
    const std::string name = NameInCp932(item->text(0));
    const std::string address = item->data(0, Qt::UserRole + 1).toString().toStdString(); // ASCII
    CAteData entry(name, address, 0, kAteRootId, NewAteId(m_setAtesaki, korvid::Now()));
    QTreeWidgetItem* added = MakeAddressItem(entry, AddressImage::House);
    m_pTree->insertTopLevelItem(m_pTree->indexOfTopLevelItem(m_pFoundItem), added);
    entry.m_hItem = reinterpret_cast<std::uintptr_t>(added);
    m_setAtesaki.insert(std::move(entry));
    // Selecting the new row first leaves ShowFound no colleague selection to restore.
    m_pTree->setCurrentItem(added);
    // Comes after the insert: ShowFound compares with the hosts in the set, and so drops the
    // colleague just added.
    ShowFound();
}

void CAtesakiDlg::accept()
{
    if (!SerializeAtesaki(true))
        return;
    QDialog::accept();
}
