// The window's plumbing: construction, message boxes, indicators, and the
// link handlers (Load, port switch, save).
#include "ui/frm_main.h"

#include <QLocale>

#include "link/core/comm_settings.h"
#include "link/port/comm_settings_file.h"
#include "link/core/settings_folder.h"
#include "ui/line_widget.h"

namespace ph {

frmMain::frmMain(SerialPort& port, MessageSink& messages, QString settingsFolder, QWidget* parent)
    : QWidget(parent), MSComm1(port), messages_(messages), settingsFolder_(std::move(settingsFolder)) {
    fmt_.decimalSeparator = QLocale::system().decimalPoint().toStdString();
    buildWindow();
    connectHandlers();
}

frmMain::~frmMain() { MSComm1.setOnComm(nullptr); }

void frmMain::MsgBox(const QString& text, MessageIcon icon, const QString& title) {
    ++openBoxes_;
    messages_.showMessage(this, {text, title.isEmpty() ? kAppTitle : title, icon});
    --openBoxes_;
}

void frmMain::bringToFront(QWidget* image) { image->raise(); }

QString frmMain::frontIndicator() const {
    QString front;
    for (QObject* child : Picture2->children()) {
        if (child == imgNotConnected || child == ImgYellow || child == imgConnected) front = child->objectName();
    }
    return front;
}

void frmMain::OpenOnComm() {
    MSComm1.setRThreshold(1);
    MSComm1.setInputMode(1);
}

void frmMain::Load() {
    PictureShow->setVisible(true);

    // A first run has no file, and a hand-edited one may hold anything:
    // the window then comes up with the port closed at 9600 and the next
    // request reports the closed port.
    const std::optional<CommSettings> remembered = LoadCommSet(CommSetPath(settingsFolder_));
    bool usable = remembered.has_value();
    if (remembered) {
        CommNum = remembered->port;
        CommRate = remembered->rate;
    }

    txtStationID->setText("1");

    usable = MSComm1.setCommPort(CommNum) && usable;
    MSComm1.setInputMode(1);
    MSComm1.setInputLen(0);
    MSComm1.setInBufferCount(0);
    MSComm1.setOutBufferCount(0);
    MSComm1.setSThreshold(0);
    MSComm1.setRThreshold(1);
    MSComm1.setInputMode(1);

    if (CommRate == 0) CommRate = 9600;
    if (!usable || !MSComm1.setSettings(SettingsText(CommRate))) {
        usable = false;
        CommRate = 9600;
        MSComm1.setSettings(SettingsText(CommRate));
    }

    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int rate = Combo2->itemText(i).toInt(&ok);
        if (ok && rate == CommRate) Combo2->setCurrentIndex(i);
    }

    if (usable) {
        const QString wanted = QStringLiteral("COM%1").arg(CommNum);
        for (int i = 0; i <= 24; ++i) {
            if (Combo1->itemText(i) == wanted) {
                Combo1->setCurrentIndex(i);
                on_Combo1_Click();
                break;
            }
        }
    }
    bringToFront(MSComm1.PortOpen() ? imgConnected : imgNotConnected);
}

// The first steps of a port switch and a save: let go of the port and
// point the component at the selected one. False when nothing is selected.
bool frmMain::retargetPort() {
    if (MSComm1.PortOpen()) MSComm1.setPortOpen(false);
    if (Combo1->currentIndex() < 0) {
        MsgBox("请选择端口");
        return false;
    }
    MSComm1.setCommPort(static_cast<std::int16_t>(Combo1->currentIndex() + 1));
    CommNum = MSComm1.CommPort();
    return true;
}

// Opening is attempted once; PortReady follows the attempt, not its
// outcome, and the next request reports a port that stayed closed.
void frmMain::reopenPort() {
    MSComm1.setPortOpen(true);
    OpenOnComm();
    PortReady = true;
}

void frmMain::on_Combo1_Click() {
    if (!retargetPort()) return;
    MSComm1.setSettings(SettingsText(CommRate));
    if (MSComm1.PortOpen()) return;
    reopenPort();
}

void frmMain::on_cmdCom_Click() {
    if (!retargetPort()) return;
    const int entry = Combo2->currentIndex() >= 0 ? Combo2->currentIndex() : 0;
    bool ok = false;
    const int rate = Combo2->itemText(entry).toInt(&ok);
    if (ok && rate >= -32768 && rate <= 32767) CommRate = static_cast<std::int16_t>(rate);
    MSComm1.setSettings(SettingsText(CommRate));
    if (MSComm1.PortOpen()) {
        MsgBox("所选的串行端口已被其他设备所使用!", MessageIcon::Warning, "系统信息");
        return;
    }
    reopenPort();

    // A setting that did not reach the disk is a failure, and says so.
    // An installed copy's folder does not exist before the first save.
    std::optional<QString> failure;
    if (const std::string reason = EnsureFolder(settingsFolder_.toStdString()); !reason.empty())
        failure = QString::fromStdString(reason);
    else
        failure = SaveCommSet(CommSetPath(settingsFolder_), {CommNum, CommRate});
    if (failure) {
        MsgBox("串口设置保存失败\n" + *failure, MessageIcon::Warning, "系统提示");
        return;
    }
    MsgBox("串口设置保存成功", MessageIcon::None, "系统提示");
}

}  // namespace ph
