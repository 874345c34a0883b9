// The receive side: every serial event is counted, received blocks are
// shown and decoded by the request record in force now.
#include <limits>

#include "protocol/reply_decoder.h"
#include "ui/frm_main.h"

namespace ph {

QLineEdit* frmMain::boxOf(Box box) {
    switch (box) {
        case Box::Value0: return txtValue(0);
        case Box::Value1: return txtValue(1);
        case Box::Value2: return txtValue(2);
        case Box::Value3: return txtValue(3);
        case Box::SetValueH: return txtsetValueH;
        case Box::SetValueL: return txtsetValueL;
        case Box::SetValue0: return txtsetValue(0);
        case Box::SetValue1: return txtsetValue(1);
        case Box::SetValue2: return txtsetValue(2);
        case Box::SetID0: return txtSetID(0);
        case Box::StationID: return txtStationID;
    }
    return nullptr;
}

void frmMain::on_MSComm1_OnComm() {
    if (EventCount < std::numeric_limits<std::int32_t>::max()) ++EventCount;
    lblErrCounter->setText(QString::number(EventCount));
    if (MSComm1.CommEvent() != comEvReceive) return;

    const std::vector<std::uint8_t> block = MSComm1.Input().value_or(std::vector<std::uint8_t>{});
    MSComm1.setInBufferCount(0);

    ReplyRecord record;
    record.cmdType = CmdType;
    record.readTarget = ReadTarget;
    if (CmdType == kCmdAddress) record.addressChange = addressChangeSent_;
    const DecodedReply reply =
        DecodeReply(block.data(), block.size(), record, txtStartID->text().toStdString(), fmt_);
    txtState->setPlainText(QString::fromStdString(reply.hexText));
    for (const BoxUpdate& update : reply.updates) {
        if (QLineEdit* box = boxOf(update.box)) box->setText(QString::fromStdString(update.text));
    }
    bringToFront(imgConnected);
}

}  // namespace ph
