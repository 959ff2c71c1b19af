/*
 * Lays out the about box by handing a constant control table to CDialogTemplate.
 */
#include "app/AboutDlg.h"

#include "ui/DialogTemplate.h"

namespace {

using C = ControlTemplate;

// Position, then size: OK runs from 178 to 228 within the box's width of 235.
constexpr ControlTemplate kTemplate[] = {
    {C::Icon, 0, ":/icons/korvid.svg", 11, 17, 20, 20},
    {C::Static, 0, "Korvid バージョン 1.20", 40, 25, 119, 8},
    {C::DefButton, CDialogTemplate::kIdOk, "OK", 178, 7, 50, 14},
};

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    CDialogTemplate::Build(this, "Korvidのﾊﾞｰｼﾞｮﾝ情報", QSize(235, 55), kTemplate);
}
