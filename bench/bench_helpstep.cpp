// Times NEXT onto each help page on the real main window: the view is
// cleared, the page is pasted into it (read from the store, RTF read; the
// clipboard is not used) and zoomed (stream out, rewrite the sizes, stream
// in), and the view is painted at once, so that layout and painting count as
// they do on screen.
//
//   bench_helpstep [--runs N]            table of all pages, the largest first
//   bench_helpstep --page P [--runs N]   only page P (short runs under callgrind)
//   bench_helpstep --breakdown [--runs N]
//                                        the step onto the largest page split
//                                        into its parts
//   --english                            the English pages instead of the Polish
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (for
// example xcb under xvfb-run).

#include "Fonts.h"
#include "GlowButton.h"
#include "KivTools.h"
#include "PageStore.h"
#include "RichEdit.h"
#include "RtfWriter.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Figures
{
    double Median;
    double Min;
    double Max;
};

Figures Summarise(QList<qint64> Nanoseconds)
{
    std::sort(Nanoseconds.begin(), Nanoseconds.end());
    const qsizetype n = Nanoseconds.size();
    const double median = n % 2 ? double(Nanoseconds[n / 2])
                                : (double(Nanoseconds[n / 2 - 1]) + double(Nanoseconds[n / 2])) / 2;
    return {median / 1e6, double(Nanoseconds.front()) / 1e6, double(Nanoseconds.back()) / 1e6};
}

// Delivers what is pending (deferred deletes, posted updates) between two
// timed steps, so that no step pays for the one before it.
void Settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// NEXT from the page before Page, painted.
void StepOnto(TForm1 &Form, int Page)
{
    HelpStep = Page - 1;
    Form.btnNextClick(Form.btnNext);
    Form.Memo2->viewport()->repaint();
}

Figures TimeStep(TForm1 &Form, int Page, int Runs)
{
    QList<qint64> times;
    QElapsedTimer timer;
    // One step first: the page is unpacked from the resources once, and the
    // image reader is loaded; a running program pays that on the first visit.
    StepOnto(Form, Page);
    for (int i = 0; i < Runs; ++i) {
        Settle();
        timer.start();
        StepOnto(Form, Page);
        times << timer.nsecsElapsed();
        if (HelpStep != Page) {
            std::fprintf(stderr, "NEXT landed on page %d instead of %d\n", HelpStep, Page);
            std::exit(1);
        }
    }
    return Summarise(times);
}

// The parts of the step, each timed on its own, in the order the handler
// runs them.
void Breakdown(TForm1 &Form, int Page, int Runs)
{
    struct Part
    {
        const char *Name;
        std::function<void()> Run;
        QList<qint64> Times;
    };
    QByteArray streamed;
    QByteArray scaled;
    RichEdit *view = Form.Memo2;
    std::vector<Part> parts = {
        {"background and clear", [&] { Form.SetConsoleBackground(Qt::black), view->clear(); }, {}},
        {"paste (store read, RTF read)",
         [&] { PasteRtfStream(view, *HelpPageStore().Stream(Page)); },
         {}},
        {"zoom: stream out (RTF write)", [&] { streamed = view->StreamOutRtf(); }, {}},
        {"zoom: rewrite sizes", [&] { scaled = ScaleRtfFontSizes(streamed, 3); }, {}},
        {"zoom: stream in (RTF read)", [&] { view->StreamInRtf(scaled); }, {}},
        {"repaint (layout, paint)", [&] { view->viewport()->repaint(); }, {}},
    };
    QElapsedTimer timer;
    for (int i = 0; i <= Runs; ++i) {
        for (Part &part : parts) {
            Settle();
            timer.start();
            part.Run();
            // The first round warms up and is not counted.
            if (i > 0)
                part.Times << timer.nsecsElapsed();
        }
    }
    std::printf("Parts of NEXT onto page %d (%d runs):\n", Page, Runs);
    std::printf("%-30s %10s %10s %10s\n", "part", "median ms", "min ms", "max ms");
    double sum = 0;
    for (Part &part : parts) {
        const Figures f = Summarise(part.Times);
        sum += f.Median;
        std::printf("%-30s %10.3f %10.3f %10.3f\n", part.Name, f.Median, f.Min, f.Max);
    }
    std::printf("%-30s %10.3f\n", "sum of medians", sum);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window saves its placement when it closes: into a folder of its own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    InstallFontSubstitutions();

    int runs = 50;
    int onlyPage = -1;
    bool breakdown = false;
    bool english = false;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--page") && i + 1 < args.size())
            onlyPage = qBound(0, args[++i].toInt(), HelpPageStore().Count() - 1);
        else if (args[i] == QLatin1String("--breakdown"))
            breakdown = true;
        else if (args[i] == QLatin1String("--english"))
            english = true;
    }

    // The update check waits on a loopback server that never answers: no
    // request leaves the machine and no result arrives during the runs.
    QTcpServer silentServer;
    if (!silentServer.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    UpdateCheckConfig.URL =
        QStringLiteral("http://127.0.0.1:%1/update.json").arg(silentServer.serverPort());
    UpdateCheckConfig.Options.AllowLoopbackHttp = true;

    Form1 = new TForm1;
    // No advert fetch in the middle of the runs.
    Form1->Timer1->stop();
    // The window has set the language kept in the settings, Polish here.
    if (english)
        SetHelpLanguage(HelpLanguage::English);
    Form1->show();
    QElapsedTimer exposed;
    exposed.start();
    while (!(Form1->windowHandle() && Form1->windowHandle()->isExposed()) &&
           exposed.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    Settle();

    int largest = 0;
    QList<int> order;
    for (int i = 0; i < HelpPageStore().Count(); ++i) {
        order << i;
        if (HelpPageStore().Stream(i)->size() > HelpPageStore().Stream(largest)->size())
            largest = i;
    }

    std::printf("NEXT onto a help page, painted; %s pages, platform %s, %d runs per page\n",
                english ? "English" : "Polish", qPrintable(QGuiApplication::platformName()), runs);
    if (breakdown) {
        Breakdown(*Form1, largest, runs);
    } else {
        if (onlyPage >= 0)
            order = {onlyPage};
        else
            std::stable_partition(order.begin(), order.end(), [&](int i) { return i == largest; });
        std::printf("%-5s %-10s %10s %10s %10s\n", "page", "bytes", "median ms", "min ms",
                    "max ms");
        for (int page : order) {
            const Figures f = TimeStep(*Form1, page, runs);
            std::printf("%-5d %-10lld %10.3f %10.3f %10.3f%s\n", page,
                        static_cast<long long>(HelpPageStore().Stream(page)->size()), f.Median,
                        f.Min, f.Max, page == largest ? "   (largest)" : "");
            if (page == largest)
                std::printf("target: median under 16 ms on the largest page: %s\n",
                            f.Median < 16.0 ? "met" : "MISSED");
        }
    }

    delete Form1;
    Form1 = nullptr;
    return 0;
}
