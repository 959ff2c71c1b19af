#pragma once
// The address book: the entries of the address file as a tree, added to,
// changed and deleted through the tree's right-click menu, and written back
// by OK. It works on a copy of the file read when it opens; Cancel drops
// every change.
#include "data/AteData.h"

#include <QDialog>
#include <functional>
#include <string>
#include <utility>

class CAteEditDlg;
class CPresenceModel;
class QAction;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class CAtesakiDlg : public QDialog {
    Q_OBJECT
public:
    enum {
        IDC_TREE = 1009,
        ID_ATE_UPDATE = 32786,
        ID_ATE_ADD = 32787,
        ID_ATE_DELETE = 32788,
        ID_ATE_ADD_FOUND = 32789,
        ID_ATE_CONFIRM = 32790,
    };
    // Runs the entry dialog and returns its result; tests answer it.
    using EditRunner = std::function<int(CAteEditDlg&)>;

    // strAddressPath: the address file, read here (what went wrong is told
    // once the dialog runs) and written by OK.
    explicit CAtesakiDlg(std::string strAddressPath, QWidget* parent = nullptr);
    ~CAtesakiDlg() override;

    const std::string& AddressPath() const { return m_strAddressPath; }
    void SetEditRunner(EditRunner fnRun) { m_fnRunEdit = std::move(fnRun); }
    // What the menu's 鍵を確認 runs on the selected destination; without
    // one the menu does not offer it.
    void SetConfirmer(std::function<void(const CAteData&)> confirm);

    // true writes the set, false reads the file into it. Either tells the
    // user what went wrong; true when it went through.
    virtual bool SerializeAtesaki(bool bStoring);

    QTreeWidget* Tree() const { return m_pTree; }
    QMenu* ContextMenu() const { return m_pMenu; }
    QAction* Action(int nCommandId) const;

    // Greys what the selection does not allow: update and delete without
    // a selected item, delete for an item with children.
    void UpdateMenu();
    void OnUpdate();
    void OnAdd();
    void OnDelete();
    // Who is there: marks in the tree, the colleagues found on the LAN who
    // are not in the book (見つかった同僚) and, when nobody is found, why.
    void SetPresence(CPresenceModel* model);
    // Adds the selected found colleague to the book at the top level, with
    // the name and address of its announcement.
    void OnAddFound();
    // The row that lists the colleagues found; null without presence.
    QTreeWidgetItem* FoundItem() const { return m_pFoundItem; }
    QLabel* PresenceNote() const { return m_pPresenceNote; }

    void accept() override; // OK: writes the file, and ends only when it is written

    CAteSet m_setAtesaki;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class FileState { Read, Damaged, Unreadable };

    void ReadFile();
    void ReportRead();
    void OnContextMenu(const QPoint& pos);
    void ShowFound();
    bool IsFoundRow(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* SelectedItem() const;
    CAteSet::iterator FindEntry(const QTreeWidgetItem* item);
    int RunEdit(CAteEditDlg& dlg);

    std::string m_strAddressPath;
    QTreeWidget* m_pTree = nullptr;
    QMenu* m_pMenu = nullptr;
    EditRunner m_fnRunEdit;
    std::function<void(const CAteData&)> m_fnConfirm;
    FileState m_fileState = FileState::Read;
    CPresenceModel* m_pPresence = nullptr;
    QTreeWidgetItem* m_pFoundItem = nullptr;
    QLabel* m_pPresenceNote = nullptr;
};
