// Calibration: the five register reads, the coefficient computation and
// the three parameter writes.
#include "protocol/calibration.h"
#include "protocol/register_map.h"
#include "ui/frm_main.h"

namespace ph {

void frmMain::registerRead(Request r) {
    const CatalogueEntry& entry = EntryOf(r);
    CmdText.clear();
    txtState->clear();
    if (entry.record.targetTiming == TargetTiming::BeforePortTest) ReadTarget = entry.record.readTarget;

    // A field that does not fit its byte is refused rather than sent as 0
    // to some other device or register.
    const auto station = stationByte();
    if (!station) return;
    const auto function = functionByte();
    if (!function) return;
    const auto start = startByte(entry.frame.registerOffset);
    if (!start) return;

    FrameFields f;
    f.station = *station;
    f.function = *function;
    f.start = *start;
    sendSequenceA(r, f);
}

void frmMain::on_cmdREAD_Click(int index) {
    if (index == 1) registerRead(Request::AlkalineVoltageRead);
    if (index == 2) registerRead(Request::AcidicVoltageRead);
}

void frmMain::on_cmdREADS_Click() { registerRead(Request::ScalingRead); }
void frmMain::on_CmdReadV0_Click() { registerRead(Request::VoltageAtPh0Read); }
void frmMain::on_CmdReadVOFF_Click() { registerRead(Request::PhOffsetRead); }

void frmMain::on_cmdSet_Click(int index) {
    QLineEdit* box = txtsetValue(index);
    if (!box || index < 0 || index >= reg::kParameterCount) return;
    const ParameterValue v = ParameterWriteValue(box->text().toStdString(), fmt_);
    if (!v.value) {
        MsgBox("你输入的值有误!");
        return;
    }
    const auto station = stationByte();
    if (!station) return;
    FrameFields f;
    f.station = *station;
    f.parameterIndex = index;
    f.value = *v.value;
    sendSequenceB(Request::ParameterWrite, f);
}

void frmMain::on_cmdCuaF_Click() {
    const auto c = ComputeCoefficients(TXTVL->text().toStdString(), txtsetValueH->text().toStdString(),
                                       txtsetValueL->text().toStdString(), txtVH->text().toStdString(), fmt_);
    if (!c) {
        MsgBox("你输入的值有误!");
        return;
    }
    txtsetValue(0)->setText(QString::fromStdString(c->scaling));
    txtsetValue(1)->setText(QString::fromStdString(c->voltageAtPh0));
}

}  // namespace ph
