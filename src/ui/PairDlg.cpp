/*
 * Builds a dialog whose OK button depends on two inputs, a radio answer and a combo box row, and
 * hands the picked entry back to the caller. The constructor creates the widgets, then connects
 * both radio buttons and the combo box to UpdateButtons, which derives the warning and the OK
 * state afresh from the widgets. The row number in the combo box doubles as the index into
 * m_entries, so the two must keep the same order. ChosenEntry uses that index once the dialog has
 * been accepted.
 */
#include "ui/PairDlg.h"

#include "net/PairingCode.h"
#include "ui/QtCodePage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

CPairDlg::CPairDlg(const CKeyId& own, const CKeyId& peer, std::vector<Entry> entries, int nPreset,
                   const QString& strAbout, QWidget* parent)
    : QDialog(parent)
    , m_entries(std::move(entries))
    , m_code(QString::fromStdString(PairingCode(own, peer)))
{
    setWindowTitle(QStringLiteral("送信者の確認"));
    auto* layout = new QVBoxLayout(this);

    auto* about = new QLabel(strAbout, this);
    about->setWordWrap(true);
    layout->addWidget(about);

    auto* how = new QLabel(QStringLiteral("相手の PC でも「送信者を確認」を開いてもらい、次の照合コードを電話か口頭で"
                                          "読み合わせてください。同じなら、途中ですり替えられていない相手の鍵です。"),
                           this);
    how->setWordWrap(true);
    layout->addWidget(how);

    m_pCode = new QLabel(m_code, this);
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPointSizeF(big.pointSizeF() * 2);
    big.setBold(true);
    m_pCode->setFont(big);
    m_pCode->setAlignment(Qt::AlignCenter);
    m_pCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label's accessible name replaces its text: the code must be in it,
    // or a screen reader has nothing to compare.
    m_pCode->setAccessibleName(QStringLiteral("照合コード %1").arg(m_code));
    layout->addWidget(m_pCode);

    auto* form = new QFormLayout;
    auto* peerId = new QLabel(QString::fromStdString(peer.Text()), this);
    peerId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("相手の ID："), peerId);
    auto* ownId = new QLabel(QString::fromStdString(own.Text()), this);
    ownId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("この PC の ID："), ownId);
    m_pEntries = new QComboBox(this);
    for (const Entry& entry : m_entries)
        m_pEntries->addItem(QStringLiteral("%1（%2）").arg(FromCp932(entry.strName), FromCp932(entry.strAddress)));
    m_pEntries->setPlaceholderText(QStringLiteral("宛先を選んでください"));
    // The first item added to an empty combo box becomes current by itself, so "none" has to be
    // set explicitly. A preset out of range also ends as -1: with 3 entries, 2 selects the last
    // and 3 selects nothing, which shows the placeholder.
    m_pEntries->setCurrentIndex(nPreset >= 0 && nPreset < int(m_entries.size()) ? nPreset : -1);
    // A single entry that is already preset leaves nothing to choose, so the box is locked. With
    // nPreset -1 even a single entry must be picked by hand.
    m_pEntries->setEnabled(m_entries.size() > 1 || nPreset < 0);
    form->addRow(QStringLiteral("アドレス帳の宛先："), m_pEntries);
    layout->addLayout(form);

    // Neither answer is chosen at first: the user has to pick one.
    m_pSame = new QRadioButton(QStringLiteral("相手の画面のコードと同じだった"), this);
    m_pDifferent = new QRadioButton(QStringLiteral("違った、または確かめられなかった"), this);
    auto* group = new QButtonGroup(this);
    group->addButton(m_pSame);
    group->addButton(m_pDifferent);
    layout->addWidget(m_pSame);
    layout->addWidget(m_pDifferent);

    m_pWarning = new QLabel(QStringLiteral("登録しないでください。途中の別の PC が鍵をすり替えているおそれがあります。"
                                           "システム管理者に知らせてください。"),
                            this);
    m_pWarning->setWordWrap(true);
    m_pWarning->setStyleSheet(QStringLiteral("color: #b71c1c;"));
    m_pWarning->hide();
    layout->addWidget(m_pWarning);

    // Plain buttons: a button box would make the first one the default.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_pOk = new QPushButton(QStringLiteral("確認済みとして登録"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    for (QPushButton* button : {m_pOk, cancel}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and would then take
        // Enter when focused.
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pSame, &QRadioButton::toggled, this, &CPairDlg::UpdateButtons);
    connect(m_pDifferent, &QRadioButton::toggled, this, &CPairDlg::UpdateButtons);
    connect(m_pEntries, &QComboBox::currentIndexChanged, this, &CPairDlg::UpdateButtons);
    // The preset was selected before the signals were connected, so the first state has to be
    // computed here, once all the widgets it reads exist.
    UpdateButtons();
    // Space presses the focused button, so a stray Space cancels.
    cancel->setFocus();
}

void CPairDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter presses nothing: no reflex yes. Esc still cancels.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Keeps no state of its own, so it may run any number of times, in any order. An empty code keeps
// OK disabled whatever is chosen.
void CPairDlg::UpdateButtons()
{
    m_pWarning->setVisible(m_pDifferent->isChecked());
    m_pOk->setEnabled(m_pSame->isChecked() && m_pEntries->currentIndex() >= 0 && !m_code.isEmpty());
}

// The pointer leads into m_entries: it is valid only while the dialog lives, so copy what is
// needed before destroying it.
const CPairDlg::Entry* CPairDlg::ChosenEntry() const
{
    // The answer is tested again because accept() can also be called from code, without the OK
    // button.
    if (result() != Accepted || !m_pSame->isChecked())
        return nullptr;
    const int n = m_pEntries->currentIndex();
    return n >= 0 && n < int(m_entries.size()) ? &m_entries[n] : nullptr;
}
