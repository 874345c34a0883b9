#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "link/port/serial_port.h"
#include "protocol/number_text.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_frames.h"
#include "ui/control_array.h"
#include "ui/indicator_image.h"
#include "ui/message_sink.h"

namespace ph {

class LineWidget;

// The tool's only window. It wires the operator's controls to the
// protocol functions and to the serial component MSComm1.
class frmMain : public QWidget {
    Q_OBJECT
public:
    static const QString kAppTitle;

    // settingsFolder holds comm.set (SettingsFolder() of the program's folder).
    frmMain(SerialPort& port, MessageSink& messages, QString settingsFolder, QWidget* parent = nullptr);
    ~frmMain() override;

    // Runs once, before the window is first shown.
    void Load();

    // Public values of the window.
    int HiByte = 0;
    std::uint8_t LoByte = 0;
    std::int16_t CmdLenth = 0;
    std::int16_t CommNum = 0;
    std::int16_t CommRate = 0;

    // Handlers, named after control and event.
    void on_Combo1_Click();
    void on_cmdCom_Click();
    void on_MSComm1_OnComm();
    void on_comDoOnce_Click();
    void on_cmdOneM_Click();
    void on_cmdStopOnce_Click();
    void on_Timer2_Timer();
    void on_cmdREAD_Click(int index);
    void on_cmdREADS_Click();
    void on_CmdReadV0_Click();
    void on_CmdReadVOFF_Click();
    void on_cmdSet_Click(int index);
    void on_cmdCuaF_Click();
    void on_cmdReadAdd_Click();
    void on_cmdChangeID_Click();

    // The request record and link state, read by tests and benchmarks.
    std::int16_t cmdType() const { return CmdType; }
    std::int16_t readTarget() const { return ReadTarget; }
    std::int16_t recLength() const { return RecLength; }
    QString cmdText() const { return CmdText; }
    bool portReady() const { return PortReady; }
    std::int32_t eventCount() const { return EventCount; }
    void setEventCount(std::int32_t n) { EventCount = n; }
    // Name of the indicator image in front ("imgConnected", ...).
    QString frontIndicator() const;
    void setNumberFormat(const NumberFormat& fmt) { fmt_ = fmt; }
    const NumberFormat& numberFormat() const { return fmt_; }

    // Controls, by the names the handlers use.
    SerialPort& MSComm1;
    QGroupBox *Frame10, *Frame5, *Frame6, *Frame3, *Frame7, *Frame2, *Frame12, *Frame11, *Frame1;
    ControlArray<QLabel> Label8, Label2, Label5, lblsetValue, lblDanWei;
    QLabel *Label3, *Label1, *Label7, *Label4;
    QLineEdit *txtStationID, *txtFunID, *txtStartID, *txtDataLength;
    QComboBox *Combo1, *Combo2;
    QPushButton* cmdCom;
    QWidget* Picture2;
    IndicatorImage *imgNotConnected, *ImgYellow, *imgConnected;
    QLabel *lblErrCounter, *lblCounter;
    LineWidget* Line1;
    ControlArray<QLineEdit> txtsetValue, txtValue, txtSetID;
    QLineEdit *txtVH, *txtsetValueH, *TXTVL, *txtsetValueL;
    ControlArray<QPushButton> cmdSet, cmdREAD;
    QPushButton *CmdReadVOFF, *cmdCuaF, *cmdREADS, *CmdReadV0;
    QWidget* PictureShow;
    QPushButton *cmdChangeID, *cmdReadAdd;
    QLineEdit* txtTimerSet;
    QPushButton *comDoOnce, *cmdOneM, *cmdStopOnce;
    QTimer* Timer2;
    QLineEdit* txtCommand;
    QPlainTextEdit* txtState;

private:
    void buildWindow();
    void connectHandlers();

    // Private procedures.
    void OpenOnComm();
    bool retargetPort();
    void reopenPort();
    void MsgBox(const QString& text, MessageIcon icon = MessageIcon::None, const QString& title = QString());
    void bringToFront(QWidget* image);
    QLineEdit* boxOf(Box box);

    void dataQuery();
    void registerRead(Request r);
    void clearInput();
    RequestFrame checkedFrame(Request r, const FrameFields& f);
    bool sendSequenceA(Request r, const FrameFields& f);
    void sendSequenceB(Request r, const FrameFields& f);
    // Byte fields of the request; shows the field's message when refused.
    std::optional<std::uint8_t> stationByte();
    std::optional<std::uint8_t> functionByte();
    std::optional<std::uint8_t> startByte(int offset);
    std::optional<double> number(const QLineEdit* box) const;

    MessageSink& messages_;
    QString settingsFolder_;
    NumberFormat fmt_;

    // Request record.
    std::int16_t CmdType = 0;
    std::int16_t ReadTarget = 0;
    std::int16_t RecLength = 0;
    QString CmdText;
    std::optional<std::array<std::uint8_t, 6>> addressChangeSent_;

    bool PortReady = false;
    std::int32_t EventCount = 0;
    int openBoxes_ = 0;
};

}  // namespace ph
