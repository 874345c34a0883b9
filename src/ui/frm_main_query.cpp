// Data query, once or in the timed loop.
#include <cmath>

#include "protocol/register_map.h"
#include "ui/frm_main.h"

namespace ph {

namespace {
constexpr int kMinInterval = 50;
constexpr int kMaxInterval = 60000;
constexpr double kCounterWrap = 65535;
}  // namespace

void frmMain::dataQuery() {
    PictureShow->setVisible(true);
    CmdText.clear();

    // The checks run in this order; the data-length range comes last.
    const auto station = stationByte();
    if (!station) return;
    const auto function = functionByte();
    if (!function) return;
    const auto length = number(txtDataLength);
    if (!length) {
        MsgBox("你输入的数据长度格式有误!");
        return;
    }
    const auto start = startByte(0);
    if (!start) return;
    const double registers = FloorWhole(*length);
    if (registers < reg::kMinDataLength || registers > reg::kMaxDataLength) {
        MsgBox("你输入的数据长度格式有误,正确的值应该为1-7!");
        return;
    }

    txtState->clear();
    FrameFields f;
    f.station = *station;
    f.function = *function;
    f.start = *start;
    f.dataLength = static_cast<std::uint8_t>(registers);
    sendSequenceA(Request::DataQuery, f);
}

void frmMain::on_comDoOnce_Click() { dataQuery(); }

void frmMain::on_cmdOneM_Click() {
    PictureShow->setVisible(true);
    lblCounter->setText("1");
    EventCount = 1;
    lblErrCounter->setText("1");
    const auto interval = number(txtTimerSet);
    if (!interval) {
        MsgBox("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
        return;
    }
    const double whole = FloorWhole(*interval);
    if (whole < kMinInterval || whole > kMaxInterval) {
        MsgBox("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
        return;
    }
    Timer2->setInterval(static_cast<int>(RoundHalfEven(*interval)));
    Timer2->start();
}

void frmMain::on_cmdStopOnce_Click() {
    PictureShow->setVisible(true);
    Timer2->stop();
}

void frmMain::on_Timer2_Timer() {
    // While a message box is open the loop waits for the operator rather
    // than stacking box on box; ticks in that time are passed over.
    if (openBoxes_ > 0) return;
    if (!number(txtDataLength)) txtDataLength->setText("1");
    bool ok = false;
    double counter = lblCounter->text().toDouble(&ok);
    if (!ok) counter = 0;
    if (counter > kCounterWrap) {
        lblCounter->setText("0");
        counter = 0;
    }
    if (!PortReady) return;
    lblCounter->setText(QString::number(static_cast<long long>(std::floor(counter)) + 1));
    dataQuery();
}

}  // namespace ph
