/*
 * Pins down how the window looks when built: position, parent and caption of its controls, then
 * colours, fonts, lists and control arrays. The tests use makeWindow(false), which leaves the
 * designed values in place, such as station 2, where the link tests see 1 after a Load. Controls
 * are looked up by object name in the first test and through the window's members in the others,
 * so both ways of reaching them are covered.
 */
#include <QFontInfo>
#include <QSet>

#include "support/window_fixture.h"
#include "ui/line_widget.h"

namespace ph::test {
namespace {

// Tries the five widget classes in turn; they do not derive from one another, so the order has no
// effect. Other widgets, such as the multi-line txtState, give a null QString, which compares
// equal to the "" in their rows.
QString Caption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    return {};
}

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, ControlsSitWhereTheLayoutPutsThem) {
    makeWindow(false);
    struct Row {
        const char* name;
        const char* parent;
        // Left, top, width and height, relative to the parent named in the row. At 96 dpi a pixel
        // is 15 twips, so a width of 6015 twips becomes 401.
        QRect px;  // twips / 15
        // A nullptr leaves the text unchecked, which the footer Label4 uses; "" on the other hand
        // demands an empty caption.
        const char* caption;
    };
    // Members of a control array carry their index in the object name, as in Label8(3). The three
    // images in Picture2 share one spot, so their nearly equal rows are not copies of each other.
    const Row rows[] = {
        {"Frame10", "frmMain", {8, 8, 401, 49}, "MODBUS设置"},
        {"Label8(0)", "Frame10", {8, 24, 57, 17}, "设备地址"},
        {"txtStationID", "Frame10", {56, 24, 33, 18}, "2"},
        {"Label8(3)", "Frame10", {104, 24, 57, 17}, "功 能 码"},
        {"txtFunID", "Frame10", {152, 24, 33, 18}, "3"},
        {"Label8(1)", "Frame10", {192, 24, 57, 17}, "超始地址"},
        {"txtStartID", "Frame10", {240, 24, 33, 18}, "0"},
        {"Label8(2)", "Frame10", {288, 24, 49, 17}, "数据长度"},
        {"txtDataLength", "Frame10", {336, 24, 33, 18}, "3"},
        {"Frame5", "frmMain", {424, 8, 397, 60}, "串口设置"},
        {"Label3", "Frame5", {8, 16, 41, 17}, "串口号"},
        {"Combo1", "Frame5", {48, 16, 73, 20}, "COM4"},
        {"Label5(2)", "Frame5", {136, 16, 41, 17}, "波特率"},
        {"Combo2", "Frame5", {176, 16, 73, 20}, "19200"},
        {"cmdCom", "Frame5", {272, 16, 73, 33}, "保存设置"},
        {"Frame6", "frmMain", {424, 72, 401, 41}, "运行状态指示"},
        {"Picture2", "Frame6", {8, 16, 60, 17}, ""},
        {"imgNotConnected", "Picture2", {24, 0, 15, 16}, ""},
        {"ImgYellow", "Picture2", {24, 0, 16, 16}, ""},
        {"imgConnected", "Picture2", {24, 0, 16, 16}, ""},
        {"lblErrCounter", "Frame6", {80, 16, 57, 17}, "0"},
        {"lblCounter", "Frame6", {152, 16, 49, 17}, "0"},
        {"Frame3", "frmMain", {424, 120, 401, 81}, "校正步骤1:将探头放入6.86的溶液中，通过设置参数，使电压为0"},
        {"lblsetValue(4)", "Frame3", {16, 24, 81, 17}, "PH值偏移值"},
        {"txtsetValue(2)", "Frame3", {112, 24, 65, 18}, "0"},
        {"CmdReadVOFF", "Frame3", {200, 24, 81, 17}, "读出"},
        {"cmdSet(2)", "Frame3", {288, 24, 81, 17}, "写入"},
        {"Label2(3)", "Frame3", {16, 48, 241, 17}, "值范围为：-4096到4.96，默认为0"},
        {"Frame7", "frmMain", {424, 208, 401, 225}, "校正步骤2：分别将探头放到碱性和酸性液体并读出电压,将参数写入设备"},
        {"Label2(1)", "Frame7", {8, 16, 145, 17}, "值范围为：0.0001-6.5535"},
        {"lblsetValue(1)", "Frame7", {8, 32, 41, 17}, "碱性点"},
        {"txtVH", "Frame7", {48, 32, 41, 18}, "9.18"},
        {"Label2(2)", "Frame7", {112, 32, 41, 17}, "电压值"},
        {"txtsetValueH", "Frame7", {152, 32, 65, 18}, "1528"},
        {"cmdREAD(1)", "Frame7", {224, 24, 81, 25}, "读电压"},
        {"lblsetValue(2)", "Frame7", {8, 72, 41, 17}, "酸性点"},
        {"TXTVL", "Frame7", {48, 72, 41, 18}, "4.01"},
        {"Label2(4)", "Frame7", {112, 72, 41, 17}, "电压值"},
        {"txtsetValueL", "Frame7", {152, 72, 65, 18}, "-2418"},
        {"cmdREAD(2)", "Frame7", {224, 72, 81, 25}, "读电压"},
        {"cmdCuaF", "Frame7", {112, 104, 209, 33}, "计算出并自动填写校准参数"},
        {"lblsetValue(0)", "Frame7", {8, 144, 105, 17}, "量程缩放系数"},
        {"txtsetValue(0)", "Frame7", {104, 144, 65, 18}, "7.632"},
        {"cmdREADS", "Frame7", {192, 144, 81, 17}, "读出"},
        {"cmdSet(0)", "Frame7", {280, 144, 81, 17}, "写入"},
        {"lblsetValue(3)", "Frame7", {8, 176, 81, 17}, "PH=0时电压值"},
        {"txtsetValue(1)", "Frame7", {104, 176, 65, 18}, "-5479"},
        {"CmdReadV0", "Frame7", {192, 176, 81, 17}, "读出"},
        {"cmdSet(1)", "Frame7", {280, 176, 81, 17}, "写入"},
        {"Label2(0)", "Frame7", {8, 200, 217, 17}, "值范围为：0-65535,默认为-5479"},
        {"Frame2", "frmMain", {8, 72, 409, 273}, "观察窗"},
        {"PictureShow", "Frame2", {8, 16, 385, 249}, ""},
        {"lblDanWei(2)", "PictureShow", {16, 40, 81, 33}, "酸碱度"},
        {"txtValue(0)", "PictureShow", {128, 40, 193, 52}, "0"},
        {"lblDanWei(0)", "PictureShow", {336, 64, 49, 33}, "PH"},
        {"lblDanWei(1)", "PictureShow", {16, 120, 97, 33}, "原始电压"},
        {"txtValue(1)", "PictureShow", {128, 120, 193, 52}, "0"},
        {"lblDanWei(6)", "PictureShow", {16, 192, 97, 33}, "分析电压"},
        {"txtValue(2)", "PictureShow", {128, 184, 193, 52}, "0"},
        {"txtValue(3)", "PictureShow", {208, 464, 193, 52}, "0"},
        {"Frame12", "frmMain", {8, 352, 401, 81}, "设备地址修改操作"},
        {"Label2(7)", "Frame12", {24, 32, 105, 17}, "将地址       改为"},
        {"txtSetID(0)", "Frame12", {64, 32, 29, 18}, "1"},
        {"txtSetID(1)", "Frame12", {152, 32, 37, 18}, "1"},
        {"cmdChangeID", "Frame12", {208, 24, 81, 33}, "修改"},
        {"cmdReadAdd", "Frame12", {304, 24, 81, 33}, "读地址"},
        {"Label2(13)", "Frame12", {16, 56, 121, 17}, "地址值范围为：1-249"},
        {"Frame11", "frmMain", {8, 440, 817, 81}, "数据查询操作"},
        {"Label8(4)", "Frame11", {64, 32, 81, 17}, "定时时长(ms)"},
        {"txtTimerSet", "Frame11", {160, 32, 41, 18}, "1000"},
        {"comDoOnce", "Frame11", {288, 24, 112, 40}, "单次"},
        {"cmdOneM", "Frame11", {472, 24, 128, 40}, "循环"},
        {"cmdStopOnce", "Frame11", {656, 24, 120, 40}, "停止"},
        {"Frame1", "frmMain", {8, 512, 817, 113}, "二次开发命令观察窗口"},
        {"Label1", "Frame1", {8, 16, 57, 17}, "发送命令:"},
        {"txtCommand", "Frame1", {64, 16, 305, 21}, ""},
        {"Label7", "Frame1", {8, 40, 57, 17}, "接收命令:"},
        {"txtState", "Frame1", {64, 40, 729, 57}, ""},
        {"Label4", "frmMain", {8, 632, 825, 17}, nullptr},
    };
    // Collects the names so that a row entered twice shows up: the set would then be smaller than
    // the table.
    QSet<QString> seen;
    for (const Row& r : rows) {
        // The search goes through the whole tree of children, so a control inside the wrong frame
        // is still found; the parent check below is what catches it.
        auto* c = w->findChild<QWidget*>(r.name);
        // Fatal on purpose of the next lines, which dereference the pointer.
        ASSERT_NE(c, nullptr) << r.name;
        EXPECT_EQ(c->parentWidget()->objectName(), r.parent) << r.name;
        EXPECT_EQ(c->geometry(), r.px) << r.name;
        if (r.caption) {
            EXPECT_EQ(Caption(c), QString::fromUtf8(r.caption)) << r.name;
        }
        seen.insert(r.name);
    }
    EXPECT_EQ(seen.size(), static_cast<int>(std::size(rows)));
}

TEST_F(LayoutTest, WindowIsFixedWithItsTitleColoursAndFonts) {
    makeWindow(false);
    EXPECT_EQ(w->size(), QSize(828, 654));
    // Equal minimum and maximum are what keep the user from resizing the window; the controls sit
    // at fixed pixels and would not follow.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Only the start is compared, up to and including the dash, so the text after it may change
    // freely. kAppTitle is the same name without the dash and also serves as a message box title.
    EXPECT_TRUE(w->windowTitle().startsWith("KV4417C酸碱度传感器工具软件-"));
    EXPECT_EQ(frmMain::kAppTitle, "KV4417C酸碱度传感器工具软件");
    // The footer and title carry the project's own neutral text: no
    // telephone numbers.
    EXPECT_FALSE(w->Label4->text().contains(QRegularExpression("\\d{7,}")));

    const QColor grey(224, 224, 224);
    // The grey is checked on the window, on its frames and on the picture area separately, since a
    // palette set on one widget can override what it would inherit.
    EXPECT_EQ(w->palette().color(QPalette::Window), grey);
    for (QGroupBox* f : {w->Frame10, w->Frame5, w->Frame6, w->Frame3, w->Frame7, w->Frame2, w->Frame12,
                         w->Frame11, w->Frame1})
        EXPECT_EQ(f->palette().color(QPalette::Window), grey) << f->objectName().toStdString();
    EXPECT_EQ(w->PictureShow->palette().color(QPalette::Window), grey);

    const QColor red(255, 0, 0);
    // Lists existing indexes only: Label2 has no 5 or 6, and calling it with one would give a null
    // pointer to dereference. Index 7 exists but is not red, as checked below.
    for (int i : {0, 1, 2, 3, 4, 13}) EXPECT_EQ(w->Label2(i)->palette().color(QPalette::WindowText), red) << i;
    EXPECT_EQ(w->lblDanWei(0)->palette().color(QPalette::WindowText), red);
    EXPECT_NE(w->Label2(7)->palette().color(QPalette::WindowText), red);
    EXPECT_NE(w->lblsetValue(0)->palette().color(QPalette::WindowText), red);

    // Each face the window names is one concrete family of this machine,
    // the one that renders: no list left for fontconfig to sort.
    struct Face {
        QWidget* control;
        QStringList candidates;  // the named family, then its fallbacks
    };
    // Any one of these names passes, so the test does not depend on a particular font package, but
    // at least one must be installed.
    const QStringList song{"宋体", "SimSun", "Noto Sans Mono CJK SC", "Noto Serif CJK SC", "Noto Sans CJK SC",
                           "WenQuanYi Zen Hei"};
    const Face faces[] = {
        {w->txtValue(0), song},
        {w->comDoOnce, song},
        {w->lblDanWei(2), {"Perpetua Titling MT", "Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei",
                           "DejaVu Serif"}},
        {w->lblDanWei(0), {"Arial", "Liberation Sans", "DejaVu Sans", "Noto Sans CJK SC"}},
    };
    for (const Face& f : faces) {
        const QFont font = f.control->font();
        // A request with several families would leave the choice to font matching, so exactly one
        // name may remain.
        EXPECT_EQ(font.families().size(), 1) << font.families().join(", ").toStdString();
        EXPECT_TRUE(f.candidates.contains(font.family())) << font.family().toStdString();
        // QFont holds what was asked for and QFontInfo what is really used. Equal names show that
        // the family is installed and was not silently replaced.
        EXPECT_EQ(QFontInfo(font).family(), font.family());
    }
    // Compared exactly, which works because 36 and 14.25 are both exact in binary. pointSizeF is
    // needed, as pointSize would lose the quarter point.
    EXPECT_EQ(w->txtValue(0)->font().pointSizeF(), 36);
    EXPECT_EQ(w->comDoOnce->font().pointSizeF(), 14.25);
    EXPECT_TRUE(w->cmdStopOnce->font().bold());
    // Whatever family is installed, the Chinese captions find glyphs.
    EXPECT_TRUE(QFontMetrics(w->Frame3->font()).inFont(QChar(0x6821)));  // 校

    // Alignment is a set of flags, so the horizontal part is masked out before comparing and a
    // vertical flag does not disturb the result.
    EXPECT_EQ(w->txtStationID->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(w->txtVH->alignment() & Qt::AlignHCenter, 0);
    EXPECT_EQ(w->imgConnected->toolTip(), "数据采集通讯状态指示");
    EXPECT_EQ(w->lblErrCounter->toolTip(), "误码率");
    EXPECT_EQ(w->lblCounter->toolTip(), "测试统计");
    // The line runs 8 pixels left while it drops 16. Both ends are compared because a bounding
    // rectangle would be the same for the opposite slant.
    EXPECT_EQ(w->Line1->from(), QPoint(144, 16));
    EXPECT_EQ(w->Line1->to(), QPoint(136, 32));
    EXPECT_FALSE(w->Timer2->isActive());
    // A QTimer is coarse by default and may then be off by 5 percent, which is 50 ms on an
    // interval of 1000 ms.
    EXPECT_EQ(w->Timer2->timerType(), Qt::PreciseTimer);
}

TEST_F(LayoutTest, ListsAndControlArrays) {
    makeWindow(false);
    ASSERT_EQ(w->Combo1->count(), 16);
    // Entry i stands for port i + 1, so the last of the 16 entries, index 15, is COM16. The link
    // tests rely on this offset when they pick a port by index.
    EXPECT_EQ(w->Combo1->itemText(0), "COM1");
    EXPECT_EQ(w->Combo1->itemText(15), "COM16");
    // No entry is selected although the box shows COM4. An editable combo box can hold text that
    // belongs to no selection, so code must go by the index and not by the text.
    EXPECT_EQ(w->Combo1->currentIndex(), -1);
    EXPECT_TRUE(w->Combo1->isEditable());
    ASSERT_EQ(w->Combo2->count(), 4);
    EXPECT_EQ(w->Combo2->itemText(2), "14400");
    EXPECT_EQ(w->Combo2->currentIndex(), -1);

    // The arrays have gaps; a missing index yields nothing.
    for (int i : {0, 1, 2, 3, 4, 7, 13}) EXPECT_TRUE(w->Label2.has(i)) << i;
    for (int i : {5, 6, 8}) EXPECT_FALSE(w->Label2.has(i)) << i;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 10}) EXPECT_TRUE(w->lblDanWei.has(i)) << i;
    EXPECT_FALSE(w->lblDanWei.has(8));
    EXPECT_FALSE(w->cmdREAD.has(0));
    // Calling the array with a missing index returns null and does not create a control, so a
    // caller has to know the index exists.
    EXPECT_EQ(w->txtsetValue(3), nullptr);

    // The leftover controls exist but lie outside the visible area.
    const QRect visible = w->PictureShow->rect();
    // The area is 385 by 249 pixels; txtValue(3), for example, starts at y = 464 and so lies
    // wholly below it. The casts give the braced list a single element type.
    for (QWidget* hidden : {static_cast<QWidget*>(w->txtValue(3)), static_cast<QWidget*>(w->lblDanWei(3)),
                            static_cast<QWidget*>(w->lblDanWei(4)), static_cast<QWidget*>(w->lblDanWei(5)),
                            static_cast<QWidget*>(w->lblDanWei(7)), static_cast<QWidget*>(w->lblDanWei(10))})
        EXPECT_FALSE(visible.intersects(hidden->geometry())) << hidden->objectName().toStdString();
    // Being out of sight does not make the control inert: it still takes and returns text.
    w->txtValue(3)->setText("5");
    EXPECT_EQ(w->txtValue(3)->text(), "5");
}

}  // namespace
}  // namespace ph::test
