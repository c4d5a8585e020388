#pragma once

#include <QDialog>

class CDecimalEdit;
class QPushButton;

// "Stretch/Compress time" (dialog 150): asks for the factor that scales every time of the
// recording. The field opens at 2.00000; OK only for a factor the tool accepts.
class CStretchTimeDlg : public QDialog {
    Q_OBJECT

public:
    enum { IDD = 150, IDC_SCALE = 1027 };

    explicit CStretchTimeDlg(QWidget* parent = nullptr);

    double GetScale() const { return m_scale; }

    CDecimalEdit* ScaleEdit() const { return m_editScale; }
    QPushButton* OkButton() const { return m_okButton; }

public slots:
    void accept() override;

private:
    void OnInitDialog();
    void OnUpdateScale();

    QPushButton* m_okButton = nullptr;
    CDecimalEdit* m_editScale = nullptr;
    double m_scale = 2.0;
};
