// The window's start-up up to the end of its first paint, for callgrind:
// the shipped start-up (the window built, loaded and shown as main() does)
// or the start-up floor window, and the process ends right after the first
// paint of its top-level window has been flushed. Every text the toolkit
// hands to HarfBuzz to shape is tallied by its text and size: the table
// shows a text laid out more than once before the first paint.
//
//   bench_first_paint --tool | --floor      (needs a display)
//
// Prints `shaped N SIZE TEXT` for every distinct text (SIZE in pixels),
// then `shaped.calls N` and `shaped.texts N`, on standard output. With
// TRACE_SHAPE=TEXT (or `*` for all) the call stack of each shaping of that
// text goes to standard error, to find who lays it out.
// bench/callgrind_first_paint.sh runs it under callgrind; the tally's own
// work is kept out of callgrind's counts.
#include <dlfcn.h>
#include <execinfo.h>

#include <QApplication>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/stop_signals.h"
#include "app/tool_startup.h"
#include "floor_window.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT \
    do {                         \
    } while (0)
#define CALLGRIND_STOP_INSTRUMENTATION \
    do {                               \
    } while (0)
#endif

namespace {

// HarfBuzz's own types, opaque here but for the glyph record, whose layout
// is part of its stable interface: before shaping, `codepoint` holds the
// character.
struct HbGlyphInfo {
    std::uint32_t codepoint, mask, cluster, var1, var2;
};
using ShapeFull = int (*)(void*, void*, const void*, unsigned, const char* const*);
using GetInfos = HbGlyphInfo* (*)(void*, unsigned*);
using GetScale = void (*)(void*, int*, int*);

QMap<QString, int>& Tally() {
    static QMap<QString, int> tally;
    return tally;
}

void Count(void* font, void* buffer) {
    static const auto infos = reinterpret_cast<GetInfos>(dlsym(RTLD_NEXT, "hb_buffer_get_glyph_infos"));
    static const auto scale = reinterpret_cast<GetScale>(dlsym(RTLD_NEXT, "hb_font_get_scale"));
    if (!infos || !scale) return;
    unsigned n = 0;
    const HbGlyphInfo* g = infos(buffer, &n);
    QString text;
    for (unsigned i = 0; i < n; ++i) text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&g[i].codepoint), 1);
    int x = 0, y = 0;
    scale(font, &x, &y);
    ++Tally()[QStringLiteral("%1 %2").arg(std::abs(y) / 64.0, 0, 'f', 1).arg(text)];
    if (const char* trace = std::getenv("TRACE_SHAPE"); trace && (std::strcmp(trace, "*") == 0 || text == QString::fromUtf8(trace))) {
        void* frames[24];
        const int depth = backtrace(frames, 24);
        std::fprintf(stderr, "---- %s\n", qPrintable(text));
        backtrace_symbols_fd(frames, depth, 2);
    }
}

bool finished = false;

void Finish() {
    if (finished) return;
    finished = true;
    CALLGRIND_STOP_INSTRUMENTATION;
    int calls = 0;
    for (auto it = Tally().cbegin(); it != Tally().cend(); ++it) {
        std::printf("shaped %d %s\n", it.value(), qPrintable(it.key()));
        calls += it.value();
    }
    std::printf("shaped.calls %d\nshaped.texts %lld\n", calls, static_cast<long long>(Tally().size()));
    std::fflush(stdout);
    std::_Exit(0);
}

// Ends the run once the first paint of a top-level window is done: its
// paint event comes first in the repaint, the flush to the server at its
// end, and a zero timer runs after both.
class FirstPaint final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            QTimer::singleShot(0, [] { Finish(); });
        return false;
    }
};

}  // namespace

// Found before HarfBuzz's own by the toolkit's calls (the program exports
// it); counts the text, then shapes it with HarfBuzz.
extern "C" __attribute__((visibility("default"))) int hb_shape_full(void* font, void* buffer, const void* features,
                                                                     unsigned numFeatures,
                                                                     const char* const* shapers) {
    static const auto real = reinterpret_cast<ShapeFull>(dlsym(RTLD_NEXT, "hb_shape_full"));
    CALLGRIND_TOGGLE_COLLECT;
    Count(font, buffer);
    CALLGRIND_TOGGLE_COLLECT;
    return real ? real(font, buffer, features, numFeatures, shapers) : 0;
}

int main(int argc, char** argv) {
    const bool tool = argc > 1 && std::strcmp(argv[1], "--tool") == 0;
    const bool floor = argc > 1 && std::strcmp(argv[1], "--floor") == 0;
    if (!tool && !floor) {
        std::fprintf(stderr, "usage: bench_first_paint --tool | --floor\n");
        return 2;
    }
    QApplication app(argc, argv);
    FirstPaint watch;
    app.installEventFilter(&watch);
    if (floor) {
        const auto window = ph::bench::BuildFloorWindow(false);
        window->show();
        return app.exec();
    }
    // As main() starts the window, in a settings folder without comm.set:
    // the Load finds no port, as on a first run.
    ph::ConfigureApplication();
    const ph::StopSignals stopSignals;
    const QTemporaryDir folder;
    const auto started = ph::StartTool(folder.path());
    return app.exec();
}
