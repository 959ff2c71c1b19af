#pragma once
// The tooltip of a note or board row: who sent it and, for a message
// received in this run, from which host and who vouches for the name, so
// that a name a peer merely claims can be checked against the machine it
// came from. And the short mark a note of a keyed sender carries.
#include "data/SenderTrust.h"
#include "ui/QtCodePage.h"

#include <QString>
#include <string>
#include <string_view>

// trust: null for a plain message (or one not received in this run).
inline QString SenderTip(std::string_view from, const std::string& strAddress,
                         const CSenderTrust* trust = nullptr)
{
    if (from.empty() && strAddress.empty())
        return {};
    QString tip = QStringLiteral("送信者：") + FromCp932(from);
    if (!strAddress.empty())
        tip += QStringLiteral("（%1）").arg(QString::fromStdString(strAddress));
    if (strAddress.empty() && !trust)
        return tip;
    using Kind = CSenderTrust::Kind;
    const QString name = trust ? FromCp932(trust->strName) : QString();
    const QString key = trust ? QString::fromStdString(trust->strKeyId) : QString();
    switch (trust ? trust->kind : Kind::Plain) {
    case Kind::Plain:
        tip += QStringLiteral("\n暗号化なし・未確認");
        break;
    case Kind::Spoof:
        tip += QStringLiteral("\n暗号化なし・未確認：鍵で確かめられる「%1」の名を、鍵なしで名乗っています。"
                              "なりすましかもしれません。").arg(name);
        break;
    case Kind::Unverified:
        tip += QStringLiteral("\n暗号化あり・未確認の鍵：%1").arg(key);
        if (!name.isEmpty())
            tip += QStringLiteral("\n鍵で確かめられる「%1」の名を名乗っていますが、その鍵ではありません。").arg(name);
        tip += QStringLiteral("\n右クリックの「送信者を確認…」で、この相手を一度確かめられます。");
        break;
    case Kind::Trusted:
        tip += QStringLiteral("\n暗号化あり・鍵で確認：%1（ID %2）").arg(name, key);
        if (trust->bNameDiffers)
            tip += QStringLiteral("\n送信者名「%1」は確認された名前と違います。").arg(FromCp932(from));
        break;
    case Kind::Changed:
        tip += QStringLiteral("\n鍵が変わりました。確かめるまでこの送信者は信頼されません。"
                              "\n今の鍵：%1\n前の鍵：%2")
                   .arg(key, QString::fromStdString(trust->strKnownKeyId));
        break;
    }
    return tip;
}

// The mark on a note; empty: none (a plain message keeps its old look).
inline QString SenderMark(const CSenderTrust& trust, std::string_view from)
{
    using Kind = CSenderTrust::Kind;
    const QString name = FromCp932(trust.strName);
    switch (trust.kind) {
    case Kind::Plain: return {};
    case Kind::Spoof: return QStringLiteral("⚠ なりすまし？ 鍵なしの「%1」").arg(name);
    case Kind::Unverified:
        return name.isEmpty() ? QStringLiteral("未確認")
                              : QStringLiteral("未確認 ⚠「%1」を名乗る").arg(name);
    case Kind::Trusted:
        return trust.bNameDiffers
                 ? QStringLiteral("✔ %1 ≠ 名乗り「%2」").arg(name, FromCp932(from))
                 : QStringLiteral("✔ %1").arg(name);
    case Kind::Changed: return QStringLiteral("⚠ 鍵が変わりました");
    }
    return {};
}
