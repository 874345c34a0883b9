// The two send sequences and the byte fields they are built from.
#include "protocol/hex_text.h"
#include "ui/frm_main.h"

namespace ph {

namespace {

std::vector<std::uint8_t> Bytes(const RequestFrame& frame) { return {frame.begin(), frame.end()}; }

QString CommandText(const RequestFrame& frame) {
    return QString::fromStdString(SentCommandText(frame.data(), frame.size()));
}

}  // namespace

std::optional<double> frmMain::number(const QLineEdit* box) const {
    return ParseNumber(box->text().toStdString(), fmt_);
}

std::optional<std::uint8_t> frmMain::stationByte() {
    const auto n = number(txtStationID);
    const auto byte = n ? FloorToByte(*n) : std::nullopt;
    if (!byte) MsgBox("你输入的设备地址格式有误!");
    return byte;
}

std::optional<std::uint8_t> frmMain::functionByte() {
    const auto n = number(txtFunID);
    const auto byte = n ? RoundToByte(*n) : std::nullopt;
    if (!byte) MsgBox("你输入的功能码格式有误!");
    return byte;
}

std::optional<std::uint8_t> frmMain::startByte(int offset) {
    const auto n = number(txtStartID);
    const auto byte = n ? FloorToByte(*n + offset) : std::nullopt;
    if (!byte) MsgBox("你输入的起始地址格式有误!");
    return byte;
}

// Both sequences empty the input and silence the receive event before
// they build the frame, so no stale byte can answer the new request.
void frmMain::clearInput() {
    MSComm1.setInBufferCount(0);
    MSComm1.setInputLen(0);
    MSComm1.setInputMode(1);
    MSComm1.setRThreshold(0);
}

// The catalogue builds every frame; the window keeps the check it sent in
// its public HiByte and LoByte.
RequestFrame frmMain::checkedFrame(Request r, const FrameFields& f) {
    const RequestFrame frame = BuildFrame(r, f);
    HiByte = frame[6];
    LoByte = frame[7];
    return frame;
}

// Sequence A: the port is tested first, and a closed port is reported.
bool frmMain::sendSequenceA(Request r, const FrameFields& f) {
    const CatalogueEntry& entry = EntryOf(r);
    if (!MSComm1.PortOpen()) {
        MsgBox("打开串口出错，请确定串口是否已被占用");
        bringToFront(imgNotConnected);
        PortReady = false;
        return false;
    }
    bringToFront(ImgYellow);
    clearInput();

    const RequestFrame frame = checkedFrame(r, f);

    RecLength = static_cast<std::int16_t>(RecLengthOf(r, f));
    MSComm1.setRThreshold(ThresholdOf(r, f));
    CmdType = entry.record.cmdType;
    addressChangeSent_.reset();
    MSComm1.setOutput(Bytes(frame));
    CmdText = CommandText(frame);
    txtCommand->setText(CmdText);
    if (entry.record.targetTiming == TargetTiming::AfterWrite) ReadTarget = entry.record.readTarget;
    return true;
}

// Sequence B: the frame is built and shown whatever the port; a closed
// port only turns the indicator red.
void frmMain::sendSequenceB(Request r, const FrameFields& f) {
    const CatalogueEntry& entry = EntryOf(r);
    CmdType = entry.record.cmdType;
    CmdText.clear();
    txtState->clear();
    clearInput();

    const RequestFrame frame = checkedFrame(r, f);

    RecLength = static_cast<std::int16_t>(RecLengthOf(r, f));
    CmdLenth = static_cast<std::int16_t>(entry.reply.cmdLenth);
    CmdText = CommandText(frame);
    MSComm1.setRThreshold(ThresholdOf(r, f));
    txtCommand->setText(CmdText);

    if (r == Request::AddressChange) {
        addressChangeSent_ = std::array<std::uint8_t, 6>{frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]};
    } else {
        addressChangeSent_.reset();
    }

    if (MSComm1.PortOpen()) {
        bringToFront(imgConnected);
        MSComm1.setOutput(Bytes(frame));
    } else {
        bringToFront(imgNotConnected);
    }
}

}  // namespace ph
