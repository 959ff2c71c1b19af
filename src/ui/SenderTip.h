#pragma once
// The tooltip of a note or board row: who sent it and, for a message
// received in this run, from which host, so that a name a peer merely
// claims can be checked against the machine it came from.
#include "ui/QtCodePage.h"

#include <QString>
#include <string>
#include <string_view>

inline QString SenderTip(std::string_view from, const std::string& strAddress)
{
    if (from.empty() && strAddress.empty())
        return {};
    QString tip = QStringLiteral("送信者：") + FromCp932(from);
    if (!strAddress.empty())
        tip += QStringLiteral("（%1）").arg(QString::fromStdString(strAddress));
    return tip;
}
