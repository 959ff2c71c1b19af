#pragma once
// Prompts answered in advance and recorded, installed for the life of the object.
#include "ui/Prompts.h"

#include <QSet>
#include <QStringList>
#include <deque>
#include <functional>
#include <utility>

class CTestPrompts : public CPrompts {
public:
    struct Shown {
        QString text;
        Icon icon;
        bool bModal;
        QString key; // of a keyed notice
    };

    CTestPrompts() { SetCurrent(this); }
    ~CTestPrompts() override { SetCurrent(nullptr); }

    QMessageBox::StandardButton Ask(QWidget*, const QString& text, Icon icon,
                                    QMessageBox::StandardButtons buttons) override
    {
        m_shown.push_back({text, icon, true, {}});
        if (m_whileAsking)
            m_whileAsking(text); // the program goes on while the user thinks
        if (!m_answers.empty()) {
            auto answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        return (buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    }
    void Notify(const QString& text, Icon icon) override { m_shown.push_back({text, icon, false, {}}); }
    // A keyed notice counts as open until the test closes it (m_openNotices);
    // while open, it takes the new text as the real box does.
    void NotifyKeyed(const QString& key, const QString& text, Icon icon) override
    {
        if (m_openNotices.contains(key)) {
            for (Shown& shown : m_shown)
                if (shown.key == key)
                    shown.text = text;
            return;
        }
        m_shown.push_back({text, icon, false, key});
        m_openNotices.insert(key);
    }
    bool IsNoticeOpen(const QString& key) const override { return m_openNotices.contains(key); }
    void CloseNotice(const QString& key) override { m_openNotices.remove(key); }
    // Recorded with the choice's text as key; m_choices holds what pressing it does.
    void NotifyWithChoice(const QString& text, Icon icon, const QString& choice,
                          std::function<void()> onChoice) override
    {
        m_shown.push_back({text, icon, false, choice});
        m_choices.push_back(std::move(onChoice));
    }
    // Recorded with the check box's text as key; answered at once from
    // m_checkedAnswers (default: no, not ticked).
    void AskWithCheck(const QString& text, Icon icon, const QString& check,
                      std::function<void(bool, bool)> onAnswer) override
    {
        m_shown.push_back({text, icon, false, check});
        const auto [bYes, bChecked] = Pop(m_checkedAnswers, std::pair {false, false});
        onAnswer(bYes, bChecked);
    }
    void Inform(const QString& text) override { m_shown.push_back({text, Icon::Information, false, "inform"}); }
    QString ChooseFile(QWidget*, const QString& suffix, const QString& initial) override
    {
        m_fileRequests.push_back(suffix + "|" + initial);
        return Pop(m_files, QString());
    }
    std::optional<QFont> ChooseFont(QWidget*, const QFont& initial) override
    {
        m_fontRequests.push_back(initial);
        return Pop(m_fonts);
    }
    std::optional<QColor> ChooseColor(QWidget*, const QColor&) override { return Pop(m_colors); }

    QStringList Texts() const
    {
        QStringList texts;
        for (const Shown& s : m_shown)
            texts << s.text;
        return texts;
    }

    std::deque<QMessageBox::StandardButton> m_answers; // for Ask, in order; default OK
    std::function<void(const QString& text)> m_whileAsking; // runs inside each Ask
    std::deque<std::pair<bool, bool>> m_checkedAnswers; // for AskWithCheck: yes, ticked
    std::deque<QString> m_files;                       // empty string = cancelled
    std::deque<std::optional<QFont>> m_fonts;
    std::deque<std::optional<QColor>> m_colors;
    std::vector<Shown> m_shown;
    std::vector<std::function<void()>> m_choices; // of NotifyWithChoice, in order
    QSet<QString> m_openNotices;
    QStringList m_fileRequests;
    std::vector<QFont> m_fontRequests; // the fonts the choosers started with

private:
    template <class T, class U> static T Pop(std::deque<T>& queue, U fallback)
    {
        if (queue.empty())
            return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
    template <class T> static T Pop(std::deque<T>& queue) { return Pop(queue, T {}); }
};
