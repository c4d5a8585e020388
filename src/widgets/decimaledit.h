#pragma once

#include <QLineEdit>
#include <QString>

// A one-line field for a decimal number (a time in seconds, a scale factor). Typed characters
// are filtered so the text stays close to a number with at most GetDecimals() digits after the
// point and, when allowed, one sign; a refused key notifies and beeps. Pasted or set text is
// not filtered.
class CDecimalEdit : public QLineEdit {
    Q_OBJECT

public:
    // The notification code a refused character sends with its control id.
    static constexpr int EN_INVALIDCHAR = 0x8000;

    explicit CDecimalEdit(QWidget* parent = nullptr);
    ~CDecimalEdit() override;

    void SetDecimals(int decimals) { m_decimals = decimals; }
    int GetDecimals() const { return m_decimals; }
    void SetAllowSign(bool allowSign) { m_allowSign = allowSign; }
    bool GetAllowSign() const { return m_allowSign; }

    // The number at the start of the text, as atof reads it with a "." point whatever the
    // user's locale; 0.0 when the text does not start with a number.
    double GetValue() const;
    // Shows value with GetDecimals() decimals (printf "%.*f", "." point); without a sign
    // allowed the magnitude is shown.
    bool SetValue(double value);

    // The filter: may `typed` go into the field, where `remaining` is the text that stays
    // (the selection, which the character replaces, already taken out)?
    static bool AcceptsChar(const QString& remaining, QChar typed, int decimals, bool allowSign);

signals:
    // Sent for every refused character, before the beep.
    void invalidChar();

protected:
    // Called for every refused character; a derived class may replace the notice and the beep.
    virtual void OnInvalidChar();

    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_decimals = 5;
    bool m_allowSign = true;
};
