#include "addr/AteEditDlg.h"

#include "ui/DialogTemplate.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QLineEdit>

namespace {

using C = ControlTemplate;

constexpr ControlTemplate kTemplate[] = {
    {C::DefButton, CDialogTemplate::kIdOk, "OK", 130, 7, 50, 14},
    {C::Button, CDialogTemplate::kIdCancel, "キャンセル", 130, 24, 50, 14},
    {C::Static, 0, "宛先名称", 15, 19, 35, 16},
    {C::Static, 0, "アドレス／パソコン名", 13, 55, 32, 19},
    {C::Edit, CAteEditDlg::IDC_NAME, nullptr, 50, 17, 73, 20},
    {C::Edit, CAteEditDlg::IDC_ADDRESS, nullptr, 50, 49, 73, 20},
};

} // namespace

CAteEditDlg::CAteEditDlg(QWidget* parent)
    : QDialog(parent)
{
    m_controls = CDialogTemplate::Build(this, "宛先の追加編集", QSize(187, 93), kTemplate);
    // The only control with a tip: an empty address is how a group is made.
    Edit(IDC_ADDRESS)->setToolTip(QStringLiteral("グループの名前の場合は空欄にしてね。"));
}

QLineEdit* CAteEditDlg::Edit(int nId) const
{
    return static_cast<QLineEdit*>(Control(nId));
}

void CAteEditDlg::showEvent(QShowEvent* event)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        UpdateData(false);
        Edit(IDC_NAME)->setFocus();
    }
    QDialog::showEvent(event);
}

bool CAteEditDlg::UpdateData(bool bSaveAndValidate)
{
    if (!bSaveAndValidate) {
        Edit(IDC_ADDRESS)->setText(FromCp932(m_strAddress));
        Edit(IDC_NAME)->setText(FromCp932(m_strName));
        return true;
    }

    // Both texts are stored as CP932: a character without a CP932 form is
    // named to the user here rather than turned into '?' in the file.
    struct Field {
        int nId;
        const char* pszLabel;
        std::string& strValue;
    };
    const Field fields[] = {
        {IDC_ADDRESS, "アドレス／パソコン名", m_strAddress},
        {IDC_NAME, "宛先名称", m_strName},
    };
    std::string values[2];
    for (int i = 0; i < 2; ++i) {
        const QString text = Edit(fields[i].nId)->text();
        if (std::optional<std::string> bytes = ToCp932(text)) {
            values[i] = std::move(*bytes);
            continue;
        }
        const std::string utf8 = text.toStdString();
        const std::string_view bad = korvid::FirstNonCp932(utf8);
        const QString character = QString::fromUtf8(bad.data(), qsizetype(bad.size()));
        const uint code = character.toUcs4().value(0);
        ShowMessage(this,
                    QStringLiteral("%1に使えない文字「%2」(U+%3) が含まれています。")
                        .arg(QString::fromUtf8(fields[i].pszLabel), character,
                             QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'))),
                    CPrompts::Icon::Warning);
        Edit(fields[i].nId)->setFocus();
        return false;
    }
    // Taken only when both can be stored, so a refusal changes neither.
    for (int i = 0; i < 2; ++i)
        fields[i].strValue = std::move(values[i]);
    return true;
}

void CAteEditDlg::accept()
{
    if (!UpdateData(true))
        return;
    QDialog::accept();
}
