// Saves comm.set over and over, alternating two settings, until killed.
// The kill test stops it at random moments and then reads the file.
#include <QCoreApplication>
#include <QString>
#include <unistd.h>

#include "link/port/comm_settings_file.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString path = ph::CommSetPath(QString::fromLocal8Bit(argv[1]));
    for (unsigned i = 0;; ++i) {
        const ph::CommSettings s = (i % 2) ? ph::CommSettings{2, 19200} : ph::CommSettings{1, 9600};
        if (ph::SaveCommSet(path, s)) return 1;
        // One byte after the first save: the killer then knows every
        // moment from here on falls inside the save loop.
        if (i == 0 && ::write(1, "s", 1) != 1) return 1;
    }
}
