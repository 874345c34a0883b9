// A frame's caption is shaped once, however often the frame is measured
// and painted, and once more only when the caption or its font changes.
// Shaping is counted where the toolkit hands a text to HarfBuzz: this
// program exports its own entry of that name, which counts and passes the
// call on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QTextLayout>
#include <QWidget>

#include "ui/classic_frame.h"
#include "ui/fonts.h"

namespace {

int shapes = 0;

using ShapeFull = int (*)(void*, void*, const void*, unsigned, const char* const*);

// Shapes counted while `work` runs.
template <typename Work>
int ShapesIn(Work&& work) {
    const int before = shapes;
    work();
    return shapes - before;
}

// What one layout of the text costs: a run of each script is one call.
int OneLayout(const QString& text, const QFont& font) {
    return ShapesIn([&] {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    });
}

void Paint(QWidget& w) {
    QImage img(w.size(), QImage::Format_RGB32);
    w.render(&img);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int hb_shape_full(void* font, void* buffer, const void* features,
                                                                     unsigned numFeatures,
                                                                     const char* const* shapers) {
    static const auto real = reinterpret_cast<ShapeFull>(dlsym(RTLD_NEXT, "hb_shape_full"));
    ++shapes;
    return real ? real(font, buffer, features, numFeatures, shapers) : 0;
}

TEST(CaptionShaping, ShapedOnceAcrossMeasuresAndPaintsAndAgainOnlyOnAChange) {
    QWidget window;
    window.setFont(ph::WindowFont());
    // Latin and Chinese: two runs, as in the window's own captions.
    const QString caption = QStringLiteral("MODBUS设置");
    const int once = OneLayout(caption, window.font());
    // A toolkit with a HarfBuzz of its own never calls this entry.
    if (once == 0) GTEST_SKIP() << "the toolkit's shaping does not go through the system's HarfBuzz";

    ph::ClassicFrame frame(caption, &window);
    frame.resize(300, 60);
    EXPECT_EQ(ShapesIn([&] {
                  for (int i = 0; i < 3; ++i) {
                      Paint(frame);
                      (void)frame.captionWidth();
                  }
              }),
              once);

    const QString other = QStringLiteral("串口设置");
    const int otherOnce = OneLayout(other, window.font());
    frame.setTitle(other);
    EXPECT_EQ(ShapesIn([&] {
                  Paint(frame);
                  Paint(frame);
              }),
              otherOnce)
        << "a new caption is laid out once";

    const QFont bold = ph::RequestFont(QStringLiteral("宋体"), 14.25, true);
    frame.setFont(bold);
    EXPECT_EQ(ShapesIn([&] {
                  Paint(frame);
                  Paint(frame);
              }),
              OneLayout(other, bold))
        << "a new font lays the caption out once";
}
