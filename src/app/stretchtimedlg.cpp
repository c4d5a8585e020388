/*
 * Builds the scale-factor dialog: a description, one decimal field and OK/Cancel. Every text
 * change runs OnUpdateScale, which enables OK only while IsScaleFactorAllowed accepts the field's
 * value. accept checks that enabled state again before it copies the value into m_scale. GetScale
 * therefore keeps its initial 2.0 unless OK was taken.
 */
#include "stretchtimedlg.h"

#include "decimaledit.h"
#include "timingrules.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CStretchTimeDlg::CStretchTimeDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Stretch/Compress time"));

    auto* text
        = new QLabel(QStringLiteral("This tool will allow stretching/compressing the timing of the serial "
                                    "data.\n\nTime is scaled by the scale factor - 0.5 havles the time "
                                    "between data, 2.0 doubles the timing."),
            this);
    text->setWordWrap(true);

    m_editScale = new CDecimalEdit(this);
    m_editScale->setObjectName(QStringLiteral("IDC_SCALE"));
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Scale factor"), m_editScale);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Kept so that OnUpdateScale can switch OK on and off and accept can read its state.
    m_okButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CStretchTimeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStretchTimeDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    setMinimumWidth(320);

    // Connected before OnInitDialog, so the field's later edits keep OK's state current.
    connect(m_editScale, &QLineEdit::textChanged, this, &CStretchTimeDlg::OnUpdateScale);
    OnInitDialog();
}

void CStretchTimeDlg::OnInitDialog()
{
    m_editScale->SetAllowSign(false);
    m_editScale->SetValue(2.0);
    // Sets OK's state for the starting value directly, without depending on SetValue raising
    // textChanged.
    OnUpdateScale();
}

void CStretchTimeDlg::OnUpdateScale()
{
    // The starting 2.0 passes; 1.0 would leave the times unchanged and is refused, as are 0,
    // negative and non-finite values.
    m_okButton->setEnabled(IsScaleFactorAllowed(m_editScale->GetValue()));
}

void CStretchTimeDlg::accept()
{
    // Enter in the field must not get past a disabled OK.
    if (!m_okButton->isEnabled())
        return;
    // Read only after OK; Cancel leaves m_scale as it was.
    m_scale = m_editScale->GetValue();
    QDialog::accept();
}
