#include "extractsegmentdlg.h"

#include "decimaledit.h"
#include "timingrules.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

CExtractSegmentDlg::CExtractSegmentDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Extract Segment"));

    m_editLength = new CDecimalEdit(this);
    m_editLength->setObjectName(QStringLiteral("IDC_LENGTH"));
    m_editLength->setReadOnly(true);
    m_editStart = new CDecimalEdit(this);
    m_editStart->setObjectName(QStringLiteral("IDC_START"));
    m_editEnd = new CDecimalEdit(this);
    m_editEnd->setObjectName(QStringLiteral("IDC_END"));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Current time length"), m_editLength);
    fields->addRow(QStringLiteral("Start of segment time"), m_editStart);
    fields->addRow(QStringLiteral("End of segment time"), m_editEnd);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CExtractSegmentDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CExtractSegmentDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    setMinimumWidth(280);

    connect(m_editStart, &QLineEdit::textChanged, this, &CExtractSegmentDlg::OnUpdateSegment);
    connect(m_editEnd, &QLineEdit::textChanged, this, &CExtractSegmentDlg::OnUpdateSegment);
    connect(m_editEnd, &QLineEdit::textEdited, this, [this] {
        m_endEdited = true;
        OnUpdateSegment();
    });
    OnInitDialog();
}

void CExtractSegmentDlg::SetLength(double length)
{
    m_currentLength = length;
    OnInitDialog();
}

void CExtractSegmentDlg::OnInitDialog()
{
    m_editLength->SetAllowSign(false);
    m_editStart->SetAllowSign(false);
    m_editEnd->SetAllowSign(false);
    m_editLength->SetValue(m_currentLength);
    m_editStart->SetValue(0.0);
    m_editEnd->SetValue(m_currentLength);
    m_start = 0.0;
    m_end = m_currentLength;
    m_endEdited = false;
    OnUpdateSegment();
}

double CExtractSegmentDlg::EndValue() const
{
    // The fields show five decimals: a length of 7.123456 shows as 7.12346. An end the user left
    // as it opened means the length itself, or OK would be refused for the field's own text; a
    // value the user typed is taken as typed.
    return m_endEdited ? m_editEnd->GetValue() : m_currentLength;
}

void CExtractSegmentDlg::OnUpdateSegment()
{
    m_okButton->setEnabled(IsSegmentAllowed(m_editStart->GetValue(), EndValue(), m_currentLength));
}

void CExtractSegmentDlg::accept()
{
    // Enter in a field must not get past a disabled OK.
    if (!m_okButton->isEnabled())
        return;
    m_start = m_editStart->GetValue();
    m_end = EndValue();
    QDialog::accept();
}
