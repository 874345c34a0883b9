#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "support/fake_serial_port.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::test {

// The window offscreen with a fake serial component and recorded message
// boxes, in a program directory of its own.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Builds the window; Load() runs unless told not to.
    void makeWindow(bool load = true);
    // Writes comm.set before the window loads.
    void writeCommSet(const QByteArray& content);
    // Starts with COM1 open at 9600 and the log emptied.
    void openPort();

    QTemporaryDir dir;
    FakeSerialPort port;
    RecordingMessageSink sink;
    std::unique_ptr<frmMain> w;
};

}  // namespace ph::test
