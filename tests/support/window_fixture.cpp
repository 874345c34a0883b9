/*
 * Builds the main window over a fake port and a recording message sink.
 */
#include "support/window_fixture.h"

#include <QFile>

namespace ph::test {

void WindowTest::SetUp() { ASSERT_TRUE(dir.isValid()); }

void WindowTest::makeWindow(bool load) {
    w.reset();  // the old window lets go of the port first
    w = std::make_unique<frmMain>(port, sink, dir.path());
    w->setNumberFormat(NumberFormat{"."});
    if (load) w->Load();
}

void WindowTest::writeCommSet(const QByteArray& content) {
    QFile f(dir.filePath("comm.set"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

void WindowTest::openPort() {
    // The file must be there before makeWindow, whose Load reads it.
    writeCommSet("1,9600\r\n");
    makeWindow();
    ASSERT_TRUE(port.open);
    // Traffic from loading is cleared, so tests see what they cause themselves.
    port.clearLog();
    sink.clear();
}

}  // namespace ph::test
