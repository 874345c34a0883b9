// The sensor's bus address: query and change.
#include <cmath>

#include "protocol/register_map.h"
#include "ui/frm_main.h"

namespace ph {

void frmMain::on_cmdReadAdd_Click() { sendSequenceB(Request::AddressQuery, FrameFields{}); }

void frmMain::on_cmdChangeID_Click() {
    const auto current = number(txtSetID(0));
    if (!current) {
        MsgBox("你输入的原设备地址格式有误!");
        return;
    }
    const auto target = number(txtSetID(1));
    if (!target) {
        MsgBox("你输入的目标设备地址格式有误!");
        return;
    }
    CmdText.clear();
    const double from = std::floor(*current);
    const double to = std::floor(*target);
    // A current address beyond one byte cannot be addressed at all.
    if (from < reg::kMinAddress || to < reg::kMinAddress || from > 255) {
        MsgBox("请指定正确的设备地址，正确值范围为1-35");
        return;
    }
    if (to > reg::kMaxNewAddress) {
        MsgBox("请指定正确的设备地址，正确值范围为1-35!");
        return;
    }
    FrameFields f;
    f.station = static_cast<std::uint8_t>(from);
    f.newAddress = static_cast<std::uint8_t>(to);
    sendSequenceB(Request::AddressChange, f);
}

}  // namespace ph
