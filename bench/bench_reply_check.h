#pragma once
// Whether the window shows the reply it was sent: txtState holds the hex
// of a whole three-register data reply and the value boxes read what those
// bytes say. The sensor's values change from reply to reply, so the check
// reads the expected values out of the shown bytes themselves.
#include <QString>
#include <QStringList>
#include <vector>

#include "ui/frm_main.h"

namespace ph::bench {

inline bool WindowShowsItsReply(frmMain& w) {
    const QStringList hex = w.txtState->toPlainText().split(' ', Qt::SkipEmptyParts);
    if (hex.size() != 11) return false;
    std::vector<int> b;
    for (const QString& h : hex) {
        bool ok = false;
        b.push_back(h.toInt(&ok, 16));
        if (!ok) return false;
    }
    if (b[0] != 0x01 || b[1] != 0x03 || b[2] != 0x06) return false;
    const int ph = b[3] << 8 | b[4];
    int analysis = b[7] << 8 | b[8];
    if (analysis > 32767) analysis -= 65536;
    return w.txtValue(0)->text() == QString::number(ph / 100.0, 'f', 2) &&
           w.txtValue(2)->text() == QString::number(analysis);
}

}  // namespace ph::bench
