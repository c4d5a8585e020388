#include "decimaledit.h"

#include <QApplication>
#include <QKeyEvent>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

// QApplication sets the user's locale for the C library, where the decimal point may be a
// comma; the field's numbers always use ".".
locale_t NumericCLocale()
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale;
}

bool IsControlChar(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

} // namespace

CDecimalEdit::CDecimalEdit(QWidget* parent)
    : QLineEdit(parent)
{
    // An input method would deliver committed text past the key filter.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

CDecimalEdit::~CDecimalEdit() = default;

double CDecimalEdit::GetValue() const
{
    const std::string bytes = text().toStdString();
    return strtod_l(bytes.c_str(), nullptr, NumericCLocale());
}

bool CDecimalEdit::SetValue(double value)
{
    // "not below zero" also catches NaN.
    if (!m_allowSign && !(value >= 0.0))
        value = -value;
    const locale_t previous = uselocale(NumericCLocale());
    const int length = std::snprintf(nullptr, 0, "%.*f", m_decimals, value);
    std::string formatted(length > 0 ? length : 0, '\0');
    if (length > 0)
        std::snprintf(&formatted[0], formatted.size() + 1, "%.*f", m_decimals, value);
    uselocale(previous);
    setText(QString::fromStdString(formatted));
    return true;
}

bool CDecimalEdit::AcceptsChar(const QString& remaining, QChar typed, int decimals, bool allowSign)
{
    const int point = remaining.indexOf('.');
    if (typed >= '0' && typed <= '9') {
        if (point < 0)
            return true;
        return remaining.size() - point - 1 < decimals;
    }
    if (typed == '.' && decimals != 0)
        return point < 0;
    if ((typed == '-' || typed == '+') && allowSign)
        return !remaining.contains('-') && !remaining.contains('+');
    return IsControlChar(typed);
}

void CDecimalEdit::OnInvalidChar()
{
    emit invalidChar();
    QApplication::beep();
}

void CDecimalEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // Keys without a character (Delete, arrows) and shortcuts (copy, paste, undo) are the
    // edit's own business.
    const Qt::KeyboardModifiers shortcutModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (typed.isEmpty() || (event->modifiers() & shortcutModifiers) || event->key() == Qt::Key_Delete) {
        QLineEdit::keyPressEvent(event);
        return;
    }

    QString remaining = text();
    int position = cursorPosition();
    if (hasSelectedText()) {
        position = selectionStart();
        remaining.remove(position, selectionLength());
    }
    for (const QChar c : typed) {
        if (IsControlChar(c))
            continue;
        if (!AcceptsChar(remaining, c, m_decimals, m_allowSign)) {
            event->accept();
            OnInvalidChar();
            return;
        }
        remaining.insert(position++, c);
    }
    QLineEdit::keyPressEvent(event);
}
