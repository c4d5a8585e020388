#pragma once

#include <QDialog>

class CDecimalEdit;
class QPushButton;

// "Extract Segment" (dialog 151): asks for the time window to keep. OK only while
// 0 <= start < end <= the current length.
class CExtractSegmentDlg : public QDialog {
    Q_OBJECT

public:
    enum { IDD = 151, IDC_LENGTH = 1030, IDC_START = 1031, IDC_END = 1032 };

    explicit CExtractSegmentDlg(QWidget* parent = nullptr);

    // The recording's length; the fields open at 0 .. length.
    void SetLength(double length);

    double GetStart() const { return m_start; }
    double GetEnd() const { return m_end; }

    CDecimalEdit* StartEdit() const { return m_editStart; }
    CDecimalEdit* EndEdit() const { return m_editEnd; }
    CDecimalEdit* LengthEdit() const { return m_editLength; }
    QPushButton* OkButton() const { return m_okButton; }

public slots:
    void accept() override;

private:
    void OnInitDialog();
    void OnUpdateSegment();
    double EndValue() const;

    QPushButton* m_okButton = nullptr;
    CDecimalEdit* m_editStart = nullptr;
    CDecimalEdit* m_editEnd = nullptr;
    CDecimalEdit* m_editLength = nullptr;
    double m_start = 0.0;
    double m_end = 0.0;
    double m_currentLength = 0.0;
    // The user typed into the end field since it was filled with the length.
    bool m_endEdited = false;
};
