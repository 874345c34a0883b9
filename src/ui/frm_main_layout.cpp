// Builds the window's controls at the places the layout gives in twips,
// at 15 twips per pixel.
#include <QPainter>
#include <QPixmap>

#include "ui/cached_panel_style.h"
#include "ui/choice_list.h"
#include "ui/classic_frame.h"
#include "ui/fonts.h"
#include "ui/indicator_image.h"
#include "ui/frm_main.h"
#include "ui/line_widget.h"

namespace ph {

namespace {

constexpr int kTwipsPerPixel = 15;
const QColor kGrey(224, 224, 224);
const QColor kRed(255, 0, 0);
const QString kIndicatorTip = QStringLiteral("数据采集通讯状态指示");

int Px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }
QRect Tw(int left, int top, int width, int height) { return QRect(Px(left), Px(top), Px(width), Px(height)); }

void Paint(QWidget* w, const QColor& background) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, background);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

QGroupBox* Frame(QWidget* parent, const QString& caption, QRect at) {
    auto* f = new ClassicFrame(caption, parent);
    f->setGeometry(at);
    Paint(f, kGrey);
    return f;
}

QLabel* Label(QWidget* parent, const QString& caption, QRect at, bool red = false, bool centred = false) {
    auto* l = new QLabel(caption, parent);
    l->setGeometry(at);
    // The label carries the frame's grey but lets the frame paint it, so
    // a style that shades its frames shows no patches behind captions.
    Paint(l, kGrey);
    l->setAutoFillBackground(false);
    if (red) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, kRed);
        l->setPalette(pal);
    }
    if (centred) l->setAlignment(Qt::AlignCenter);
    return l;
}

QLabel* TransparentLabel(QWidget* parent, const QString& caption, QRect at, const QFont& font, bool red = false) {
    QLabel* l = Label(parent, caption, at, red);
    l->setAutoFillBackground(false);
    l->setFont(font);
    return l;
}

// The text comes last: a line edit lays its text out again on every
// change of style and font, and once more in its constructor.
QLineEdit* TextBox(QWidget* parent, const QString& text, QRect at, bool centred = false, const QFont* font = nullptr) {
    auto* b = new QLineEdit(parent);
    b->setStyle(CachedPanelStyle::forGrey(kGrey));
    b->setGeometry(at);
    if (centred) b->setAlignment(Qt::AlignCenter);
    if (font) b->setFont(*font);
    b->setText(text);
    return b;
}

QPushButton* Button(QWidget* parent, const QString& caption, QRect at) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(at);
    return b;
}

QComboBox* Combo(QWidget* parent, const QStringList& entries, const QString& text, QRect at) {
    auto* c = new ChoiceList(entries, text, parent);
    c->setGeometry(at);
    return c;
}

QPixmap Dot(const QColor& colour) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    return pm;
}

IndicatorImage* Indicator(QWidget* parent, const QString& name, const QColor& colour, QRect at) {
    auto* img = new IndicatorImage(Dot(colour), parent);
    img->setObjectName(name);
    img->setGeometry(at);
    img->setToolTip(kIndicatorTip);
    return img;
}

// The same 32 x 32 picture the install step puts in the icon theme, so
// the menu entry and the window show one icon.
QPixmap WindowIcon() { return QPixmap(QStringLiteral(":/org.phsensortool.PhSensorTool.png")); }

}  // namespace

const QString frmMain::kAppTitle = QStringLiteral("KV4417C酸碱度传感器工具软件");

void frmMain::buildWindow() {
    setObjectName("frmMain");
    setWindowTitle(kAppTitle + QStringLiteral("-ph-sensor-tool 开源项目"));
    setWindowIcon(WindowIcon());
    setFont(WindowFont());
    Paint(this, kGrey);
    setFixedSize(Px(12420), Px(9810));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // MODBUS设置: the request fields of the data query.
    Frame10 = Frame(this, "MODBUS设置", Tw(120, 120, 6015, 735));
    Label8.add(0, Label(Frame10, "设备地址", Tw(120, 360, 855, 255)));
    txtStationID = TextBox(Frame10, "2", Tw(840, 360, 495, 270), true);
    Label8.add(3, Label(Frame10, "功 能 码", Tw(1560, 360, 855, 255)));
    txtFunID = TextBox(Frame10, "3", Tw(2280, 360, 495, 270), true);
    Label8.add(1, Label(Frame10, "超始地址", Tw(2880, 360, 855, 255)));
    txtStartID = TextBox(Frame10, "0", Tw(3600, 360, 495, 270), true);
    Label8.add(2, Label(Frame10, "数据长度", Tw(4320, 360, 735, 255)));
    txtDataLength = TextBox(Frame10, "3", Tw(5040, 360, 495, 270), true);

    // 串口设置: the serial link.
    Frame5 = Frame(this, "串口设置", Tw(6360, 120, 5955, 900));
    Label3 = Label(Frame5, "串口号", Tw(120, 240, 615, 255));
    QStringList ports;
    for (int i = 1; i <= 16; ++i) ports << QStringLiteral("COM%1").arg(i);
    Combo1 = Combo(Frame5, ports, "COM4", Tw(720, 240, 1095, 300));
    Label5.add(2, Label(Frame5, "波特率", Tw(2040, 240, 615, 255)));
    Combo2 = Combo(Frame5, {"4800", "9600", "14400", "19200"}, "19200", Tw(2640, 240, 1095, 300));
    cmdCom = Button(Frame5, "保存设置", Tw(4080, 240, 1095, 495));

    // 运行状态指示: link state and counters.
    Frame6 = Frame(this, "运行状态指示", Tw(6360, 1080, 6015, 615));
    Picture2 = new QWidget(Frame6);
    Picture2->setGeometry(Tw(120, 240, 900, 255));
    Paint(Picture2, kGrey);
    imgNotConnected = Indicator(Picture2, "imgNotConnected", QColor(230, 0, 0), Tw(360, 0, 225, 240));
    ImgYellow = Indicator(Picture2, "ImgYellow", QColor(250, 210, 0), Tw(360, 0, 240, 240));
    imgConnected = Indicator(Picture2, "imgConnected", QColor(0, 190, 0), Tw(360, 0, 240, 240));
    lblErrCounter = Label(Frame6, "0", Tw(1200, 240, 855, 255), false, true);
    lblErrCounter->setToolTip("误码率");
    Line1 = new LineWidget(QPoint(Px(2160), Px(240)), QPoint(Px(2040), Px(480)), Frame6);
    lblCounter = Label(Frame6, "0", Tw(2280, 240, 735, 255), false, true);
    lblCounter->setToolTip("测试统计");
    // The two counters change on every poll. Painting their own grey means
    // a change repaints the label alone instead of the whole frame under
    // it, which was most of the loop's CPU time.
    for (QLabel* counter : {lblErrCounter, lblCounter}) counter->setAutoFillBackground(true);

    // Calibration step 1.
    Frame3 = Frame(this, "校正步骤1:将探头放入6.86的溶液中，通过设置参数，使电压为0", Tw(6360, 1800, 6015, 1215));
    lblsetValue.add(4, Label(Frame3, "PH值偏移值", Tw(240, 360, 1215, 255)));
    txtsetValue.add(2, TextBox(Frame3, "0", Tw(1680, 360, 975, 270), true));
    CmdReadVOFF = Button(Frame3, "读出", Tw(3000, 360, 1215, 255));
    cmdSet.add(2, Button(Frame3, "写入", Tw(4320, 360, 1215, 255)));
    Label2.add(3, Label(Frame3, "值范围为：-4096到4.96，默认为0", Tw(240, 720, 3615, 255), true));

    // Calibration step 2.
    Frame7 = Frame(this, "校正步骤2：分别将探头放到碱性和酸性液体并读出电压,将参数写入设备",
                   Tw(6360, 3120, 6015, 3375));
    Label2.add(1, Label(Frame7, "值范围为：0.0001-6.5535", Tw(120, 240, 2175, 255), true));
    lblsetValue.add(1, Label(Frame7, "碱性点", Tw(120, 480, 615, 255)));
    txtVH = TextBox(Frame7, "9.18", Tw(720, 480, 615, 270));
    Label2.add(2, Label(Frame7, "电压值", Tw(1680, 480, 615, 255), true));
    txtsetValueH = TextBox(Frame7, "1528", Tw(2280, 480, 975, 270), true);
    cmdREAD.add(1, Button(Frame7, "读电压", Tw(3360, 360, 1215, 375)));
    lblsetValue.add(2, Label(Frame7, "酸性点", Tw(120, 1080, 615, 255)));
    TXTVL = TextBox(Frame7, "4.01", Tw(720, 1080, 615, 270));
    Label2.add(4, Label(Frame7, "电压值", Tw(1680, 1080, 615, 255), true));
    txtsetValueL = TextBox(Frame7, "-2418", Tw(2280, 1080, 975, 270), true);
    cmdREAD.add(2, Button(Frame7, "读电压", Tw(3360, 1080, 1215, 375)));
    cmdCuaF = Button(Frame7, "计算出并自动填写校准参数", Tw(1680, 1560, 3135, 495));
    lblsetValue.add(0, Label(Frame7, "量程缩放系数", Tw(120, 2160, 1575, 255)));
    txtsetValue.add(0, TextBox(Frame7, "7.632", Tw(1560, 2160, 975, 270), true));
    cmdREADS = Button(Frame7, "读出", Tw(2880, 2160, 1215, 255));
    cmdSet.add(0, Button(Frame7, "写入", Tw(4200, 2160, 1215, 255)));
    lblsetValue.add(3, Label(Frame7, "PH=0时电压值", Tw(120, 2640, 1215, 255)));
    txtsetValue.add(1, TextBox(Frame7, "-5479", Tw(1560, 2640, 975, 270), true));
    CmdReadV0 = Button(Frame7, "读出", Tw(2880, 2640, 1215, 255));
    cmdSet.add(1, Button(Frame7, "写入", Tw(4200, 2640, 1215, 255)));
    Label2.add(0, Label(Frame7, "值范围为：0-65535,默认为-5479", Tw(120, 3000, 3255, 255), true));

    // 观察窗: the measured values.
    Frame2 = Frame(this, "观察窗", Tw(120, 1080, 6135, 4095));
    PictureShow = new QWidget(Frame2);
    PictureShow->setGeometry(Tw(120, 240, 5775, 3735));
    Paint(PictureShow, kGrey);
    const QFont title = RequestFont("Perpetua Titling MT", 18);
    const QFont value = RequestFont("宋体", 36);
    lblDanWei.add(2, TransparentLabel(PictureShow, "酸碱度", Tw(240, 600, 1215, 495), title));
    txtValue.add(0, TextBox(PictureShow, "0", Tw(1920, 600, 2895, 780), true, &value));
    lblDanWei.add(0, TransparentLabel(PictureShow, "PH", Tw(5040, 960, 735, 495), RequestFont("Arial", 18), true));
    lblDanWei.add(1, TransparentLabel(PictureShow, "原始电压", Tw(240, 1800, 1455, 495), title));
    txtValue.add(1, TextBox(PictureShow, "0", Tw(1920, 1800, 2895, 780), true, &value));
    lblDanWei.add(6, TransparentLabel(PictureShow, "分析电压", Tw(240, 2880, 1455, 495), title));
    txtValue.add(2, TextBox(PictureShow, "0", Tw(1920, 2760, 2895, 780), true, &value));
    txtValue.add(3, TextBox(PictureShow, "0", Tw(3120, 6960, 2895, 780), true, &value));
    // Left over from a layout that showed more quantities; they sit below
    // the visible area and are never seen.
    lblDanWei.add(7, TransparentLabel(PictureShow, "气     压", Tw(240, 4080, 1455, 495), title));
    lblDanWei.add(5, TransparentLabel(PictureShow, "湿     度", Tw(240, 4680, 1455, 495), title));
    lblDanWei.add(3, TransparentLabel(PictureShow, "℃", Tw(5040, 4080, 735, 495), title));
    lblDanWei.add(4, TransparentLabel(PictureShow, "", Tw(5040, 4680, 735, 495), title));
    lblDanWei.add(10, TransparentLabel(PictureShow, "", Tw(5040, 5280, 735, 495), title));

    // 设备地址修改操作: the bus address.
    Frame12 = Frame(this, "设备地址修改操作", Tw(120, 5280, 6015, 1215));
    Label2.add(7, Label(Frame12, "将地址       改为", Tw(360, 480, 1575, 255)));
    txtSetID.add(0, TextBox(Frame12, "1", Tw(960, 480, 435, 270)));
    txtSetID.add(1, TextBox(Frame12, "1", Tw(2280, 480, 555, 270)));
    cmdChangeID = Button(Frame12, "修改", Tw(3120, 360, 1215, 495));
    cmdReadAdd = Button(Frame12, "读地址", Tw(4560, 360, 1215, 495));
    Label2.add(13, Label(Frame12, "地址值范围为：1-249", Tw(240, 840, 1815, 255), true));

    // 数据查询操作: single and looped queries.
    Frame11 = Frame(this, "数据查询操作", Tw(120, 6600, 12255, 1215));
    Label8.add(4, Label(Frame11, "定时时长(ms)", Tw(960, 480, 1215, 255)));
    txtTimerSet = TextBox(Frame11, "1000", Tw(2400, 480, 615, 270));
    const QFont big = RequestFont("宋体", 14.25, true);
    comDoOnce = Button(Frame11, "单次", Tw(4320, 360, 1680, 600));
    cmdOneM = Button(Frame11, "循环", Tw(7080, 360, 1920, 600));
    cmdStopOnce = Button(Frame11, "停止", Tw(9840, 360, 1800, 600));
    for (QPushButton* b : {comDoOnce, cmdOneM, cmdStopOnce}) b->setFont(big);
    Timer2 = new QTimer(this);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer2->setInterval(0);

    // 二次开发命令观察窗口: the protocol monitor.
    Frame1 = Frame(this, "二次开发命令观察窗口", Tw(120, 7680, 12255, 1695));
    Label1 = Label(Frame1, "发送命令:", Tw(120, 240, 855, 255));
    txtCommand = TextBox(Frame1, "", Tw(960, 240, 4575, 315));
    Label7 = Label(Frame1, "接收命令:", Tw(120, 600, 855, 255));
    txtState = new QPlainTextEdit(Frame1);
    txtState->setGeometry(Tw(960, 600, 10935, 855));
    txtState->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Label4 = Label(this, "ph-sensor-tool 开源项目 · 串口 MODBUS RTU 酸碱度传感器调试与监视工具 · 问题与建议请见项目说明",
                   Tw(120, 9480, 12375, 255));

    // Name every control after the field that holds it, so a test or an
    // accessibility tool finds it by the name the handlers use.
    const auto name = [](QObject* o, const QString& n) { o->setObjectName(n); };
    name(Frame10, "Frame10"); name(Frame5, "Frame5"); name(Frame6, "Frame6"); name(Frame3, "Frame3");
    name(Frame7, "Frame7"); name(Frame2, "Frame2"); name(Frame12, "Frame12"); name(Frame11, "Frame11");
    name(Frame1, "Frame1"); name(txtStationID, "txtStationID"); name(txtFunID, "txtFunID");
    name(txtStartID, "txtStartID"); name(txtDataLength, "txtDataLength"); name(Label3, "Label3");
    name(Combo1, "Combo1"); name(Combo2, "Combo2"); name(cmdCom, "cmdCom"); name(Picture2, "Picture2");
    name(lblErrCounter, "lblErrCounter"); name(Line1, "Line1"); name(lblCounter, "lblCounter");
    name(CmdReadVOFF, "CmdReadVOFF"); name(txtVH, "txtVH"); name(txtsetValueH, "txtsetValueH");
    name(TXTVL, "TXTVL"); name(txtsetValueL, "txtsetValueL"); name(cmdCuaF, "cmdCuaF");
    name(cmdREADS, "cmdREADS"); name(CmdReadV0, "CmdReadV0"); name(PictureShow, "PictureShow");
    name(cmdChangeID, "cmdChangeID"); name(cmdReadAdd, "cmdReadAdd"); name(txtTimerSet, "txtTimerSet");
    name(comDoOnce, "comDoOnce"); name(cmdOneM, "cmdOneM"); name(cmdStopOnce, "cmdStopOnce");
    name(Timer2, "Timer2"); name(Label1, "Label1"); name(txtCommand, "txtCommand"); name(Label7, "Label7");
    name(txtState, "txtState"); name(Label4, "Label4");
    const auto nameArray = [&](const auto& array, const QString& n) {
        for (const auto& [index, control] : array.items()) name(control, QStringLiteral("%1(%2)").arg(n).arg(index));
    };
    nameArray(Label8, "Label8"); nameArray(Label2, "Label2"); nameArray(Label5, "Label5");
    nameArray(lblsetValue, "lblsetValue"); nameArray(lblDanWei, "lblDanWei"); nameArray(txtsetValue, "txtsetValue");
    nameArray(txtValue, "txtValue"); nameArray(txtSetID, "txtSetID"); nameArray(cmdSet, "cmdSet");
    nameArray(cmdREAD, "cmdREAD");
}

void frmMain::connectHandlers() {
    connect(Combo1, &QComboBox::activated, this, [this] { on_Combo1_Click(); });
    connect(cmdCom, &QPushButton::clicked, this, [this] { on_cmdCom_Click(); });
    connect(comDoOnce, &QPushButton::clicked, this, [this] { on_comDoOnce_Click(); });
    connect(cmdOneM, &QPushButton::clicked, this, [this] { on_cmdOneM_Click(); });
    connect(cmdStopOnce, &QPushButton::clicked, this, [this] { on_cmdStopOnce_Click(); });
    connect(Timer2, &QTimer::timeout, this, [this] { on_Timer2_Timer(); });
    for (const auto& [index, button] : cmdREAD.items())
        connect(button, &QPushButton::clicked, this, [this, i = index] { on_cmdREAD_Click(i); });
    for (const auto& [index, button] : cmdSet.items())
        connect(button, &QPushButton::clicked, this, [this, i = index] { on_cmdSet_Click(i); });
    connect(cmdREADS, &QPushButton::clicked, this, [this] { on_cmdREADS_Click(); });
    connect(CmdReadV0, &QPushButton::clicked, this, [this] { on_CmdReadV0_Click(); });
    connect(CmdReadVOFF, &QPushButton::clicked, this, [this] { on_CmdReadVOFF_Click(); });
    connect(cmdCuaF, &QPushButton::clicked, this, [this] { on_cmdCuaF_Click(); });
    connect(cmdReadAdd, &QPushButton::clicked, this, [this] { on_cmdReadAdd_Click(); });
    connect(cmdChangeID, &QPushButton::clicked, this, [this] { on_cmdChangeID_Click(); });
    MSComm1.setOnComm([this] { on_MSComm1_OnComm(); });
}

}  // namespace ph
