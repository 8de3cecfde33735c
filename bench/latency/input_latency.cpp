// Latency as a person feels it: input sent through the X server (XTest) to a real app window,
// timed until the canvas's pixels first change and until they settle. A benchmark run by hand
// (see bench/README.md), never a test.
//
//   input_latency --app BUILD/app/quillane [--layers 1|10000|50000 | --page FILE]
//                 [--display :71] [--screen 1920x1080] [--scale 1] [--count 15] [--settle 200]
//                 [--actions pan,zoom,nudge,drag,selectall,marquee,dragall,resizeall,rotateall]
//                 [--zoom N]
//                 [--default-window] [--shots DIR] [--json FILE]
//
// It also reads the app's resident memory (VmRSS) after opening and after each row's inputs, and
// its peak (VmHWM) at the end. --json writes the figures as Google Benchmark's JSON does, one run
// a row, for bench/tables.py.
#include "bench/BenchPages.h"
#include "core/Document.h"
#include "core/file/QuillaneFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ql;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string app;
    std::string page;
    int layers = 10000;
    std::string display = ":71";
    int screenW = 1920, screenH = 1080;
    double scale = 1;
    int count = 15;
    int settleMs = 200;
    std::vector<std::string> actions = {"pan", "zoom", "nudge", "drag"};
    std::string shots;
    std::string json;
    int zoom = -1;      // Ctrl+wheel notches in at the target before measuring; -1: 3 on large pages
    bool window = true; // the window as large as the screen
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void sleepMs(int n)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

std::vector<double> loadAverages()
{
    std::ifstream f("/proc/loadavg");
    std::vector<double> load(3, 0.0);
    f >> load[0] >> load[1] >> load[2];
    return load;
}

std::string loadAverage()
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", loadAverages()[0]);
    return buf;
}

// A process's resident memory and the most it has held (VmRSS and VmHWM), in bytes.
struct Resident {
    double rss = 0, peak = 0;
};

Resident resident(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    Resident r;
    std::string key;
    double kb = 0;
    while (f >> key) {
        if (key == "VmRSS:" && f >> kb)
            r.rss = kb * 1024;
        else if (key == "VmHWM:" && f >> kb)
            r.peak = kb * 1024;
    }
    return r;
}

double mb(double bytes)
{
    return bytes / (1 << 20);
}

// The shape every gesture takes hold of: pure blue, which no generated page uses, so it is found
// on screen by its colour.
Layer target(const QRectF& frame)
{
    Layer l(LayerKind::path);
    l.name = QStringLiteral("Target");
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(), frame.size()));
    l.fills = {Fill{Paint(Color{0, 0, 1, 1}), 1, true}};
    return l;
}

// 1: the target alone; 10,000: 20 artboards of 499 (bench::boardsPage); 50,000: 10,000 groups of
// four rectangles (bench::groupedRectanglesPage). The target lies on top of the middle.
QString writePage(int layers, const QString& dir)
{
    Page page(QStringLiteral("Latency"));
    if (layers <= 1) {
        page.setLayers(LayerList(std::vector<Layer>{target(QRectF(0, 0, 400, 300))}));
    } else {
        page = layers >= 50000 ? bench::groupedRectanglesPage() : bench::boardsPage();
        std::vector<Layer> top(page.layers().begin(), page.layers().end());
        const QRectF box = layers >= 50000 ? QRectF(2850, 900, 300, 200) : QRectF(5600, 150, 300, 200);
        top.push_back(target(box));
        page.setLayers(LayerList(top));
    }
    const QString path = dir + QStringLiteral("/latency-%1.ql.png").arg(layers);
    const Result<void> saved = QuillaneFile::save(path, Document({page}), {}, {0, false, 1024, {}});
    if (!saved) {
        std::fprintf(stderr, "could not write the page: %s\n", qPrintable(saved.error()));
        std::exit(1);
    }
    return path;
}

// The processes started here, ended however the run ends.
pid_t children[2] = {0, 0};

void endChildren(int)
{
    for (pid_t& pid : children)
        if (pid > 0) {
            kill(pid, SIGKILL);
            pid = 0;
        }
    _exit(1);
}

int xError(Display* dpy, XErrorEvent* e)
{
    char text[256];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s\n", text);
    return 0;
}

int xLost(Display*)
{
    std::fprintf(stderr, "lost the X server\n");
    endChildren(0);
    return 0;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        sleepMs(100);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// Pixels of one area of the app window, read through shared memory.
class Grabber {
public:
    Grabber(Display* dpy, Window win, Rect area) : dpy_(dpy), win_(win), area_(area)
    {
        const int screen = DefaultScreen(dpy);
        image_ = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                                 &shm_, unsigned(area.w), unsigned(area.h));
        shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(image_->height), IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(dpy, &shm_);
        XSync(dpy, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    ~Grabber()
    {
        XShmDetach(dpy_, &shm_);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
    }
    const std::vector<char>& grab()
    {
        XShmGetImage(dpy_, win_, image_, area_.x, area_.y, AllPlanes);
        pixels_.assign(image_->data, image_->data + bytes());
        return pixels_;
    }
    // Reads the area again; true when it differs from `pixels`, which then takes the new ones.
    bool changed(std::vector<char>& pixels)
    {
        XShmGetImage(dpy_, win_, image_, area_.x, area_.y, AllPlanes);
        if (pixels.size() == bytes() && std::memcmp(pixels.data(), image_->data, bytes()) == 0)
            return false;
        pixels.assign(image_->data, image_->data + bytes());
        return true;
    }
    // Whether the area last read differs from `pixels`.
    bool differs(const std::vector<char>& pixels) const
    {
        return pixels.size() != bytes() || std::memcmp(pixels.data(), image_->data, bytes()) != 0;
    }
    // The smallest rectangle holding every pixel of the area last read that differs from
    // `pixels`; empty when none does.
    Rect changedBox(const std::vector<char>& pixels) const
    {
        Rect box;
        if (pixels.size() != bytes())
            return box;
        int x0 = area_.w, y0 = area_.h, x1 = -1, y1 = -1;
        for (int y = 0; y < area_.h; ++y)
            for (int x = 0; x < area_.w; ++x)
                if (at(pixels, x, y) != at(image_->data, x, y)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        if (x1 >= x0)
            box = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        return box;
    }
    uint32_t at(const std::vector<char>& pixels, int x, int y) const { return at(pixels.data(), x, y); }
    uint32_t at(const char* pixels, int x, int y) const
    {
        uint32_t v;
        std::memcpy(&v, pixels + size_t(y) * size_t(image_->bytes_per_line) + size_t(x) * 4, 4);
        return v & 0xffffff;
    }
    const Rect& area() const { return area_; }
    // Pixels read from the area as a picture.
    QImage picture(const std::vector<char>& pixels) const
    {
        return QImage(reinterpret_cast<const uchar*>(pixels.data()), area_.w, area_.h, image_->bytes_per_line,
                      QImage::Format_RGB32)
            .copy();
    }

private:
    Display* dpy_;
    Window win_;
    Rect area_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    std::vector<char> pixels_;
    size_t bytes() const { return size_t(image_->bytes_per_line) * size_t(image_->height); }
};

struct Sample {
    double first = -1; // input → first changed pixel, -1 when nothing changed
    double settled = 0; // input → last change before the pixels stayed still
};

struct Session {
    Options opt;
    Display* dpy = nullptr;
    Window win = 0;
    Rect winRect; // in screen coordinates
    Rect canvas;  // in window coordinates
    std::unique_ptr<Grabber> grabber;

    void flush() { XFlush(dpy); }
    void motion(int x, int y) { XTestFakeMotionEvent(dpy, -1, winRect.x + canvas.x + x, winRect.y + canvas.y + y, 0); }
    void button(unsigned b, bool down) { XTestFakeButtonEvent(dpy, b, down, 0); }
    void key(KeySym sym, bool down) { XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0); }
    void tap(KeySym sym, std::optional<KeySym> modifier = {})
    {
        if (modifier)
            key(*modifier, true);
        key(sym, true);
        key(sym, false);
        if (modifier)
            key(*modifier, false);
    }

    // Sends the input and watches the canvas until it has been still for the settle time; with
    // `frames`, keeps the picture before it and each the canvas showed after, and when.
    Sample measure(const std::function<void()>& send, int timeoutMs = 15000,
                   std::vector<std::pair<double, QImage>>* frames = nullptr)
    {
        const std::vector<char> before = grabber->grab();
        std::vector<char> last = before;
        if (frames)
            frames->emplace_back(0, grabber->picture(before));
        const auto t0 = Clock::now();
        send();
        flush();
        Sample s;
        auto lastChange = t0;
        while (true) {
            const bool moved = grabber->changed(last);
            const auto t = Clock::now();
            if (moved) {
                if (s.first < 0 && grabber->differs(before))
                    s.first = ms(t - t0);
                lastChange = t;
                if (frames)
                    frames->emplace_back(ms(t - t0), grabber->picture(last));
            }
            if (ms(t - lastChange) >= opt.settleMs && (s.first >= 0 || ms(t - t0) >= 1000))
                break;
            if (ms(t - t0) > timeoutMs) {
                std::fprintf(stderr, "  still changing after %d ms\n", timeoutMs);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        s.settled = ms(lastChange - t0);
        return s;
    }

    // Waits until nothing changed for `stillMs`.
    void settle(int stillMs = 400, int timeoutMs = 60000)
    {
        std::vector<char> last = grabber->grab();
        auto lastChange = Clock::now();
        const auto t0 = lastChange;
        while (ms(Clock::now() - lastChange) < stillMs && ms(Clock::now() - t0) < timeoutMs) {
            sleepMs(5);
            if (grabber->changed(last))
                lastChange = Clock::now();
        }
    }

    // The centre of the blue target on the canvas, if shown.
    std::optional<std::pair<int, int>> findTarget()
    {
        const std::vector<char>& px = grabber->grab();
        long sx = 0, sy = 0, n = 0;
        for (int y = 0; y < canvas.h; ++y)
            for (int x = 0; x < canvas.w; ++x)
                if (grabber->at(px, x, y) == 0x0000ff) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        if (n < 9)
            return {};
        return std::make_pair(int(sx / n), int(sy / n));
    }

    // The pictures `measure` kept, as NAME-N-MS.png.
    void shots(const std::string& name, const std::vector<std::pair<double, QImage>>& frames)
    {
        for (size_t k = 0; k < frames.size(); ++k) {
            char file[64];
            std::snprintf(file, sizeof file, "-%02zu-%.0fms.png", k, frames[k].first);
            frames[k].second.save(QString::fromStdString(opt.shots + "/" + name + file));
        }
    }

    void shot(const std::string& name)
    {
        if (opt.shots.empty())
            return;
        const std::string cmd = "xwd -display " + opt.display + " -root -silent | convert xwd:- '" + opt.shots + "/" +
                                name + ".png'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not take the screenshot %s\n", name.c_str());
    }
};

// The largest top-level window on the screen: the app's frame; 0 when there is none.
Window findFrame(Display* dpy, Rect& rect)
{
    Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &kids, &n))
        return 0;
    Window best = 0;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        if (!best || a.width * a.height > rect.w * rect.h) {
            best = kids[i];
            rect = Rect{a.x, a.y, a.width, a.height};
        }
    }
    if (kids)
        XFree(kids);
    return best;
}

// The canvas: where the canvas's own grey (light look) fills whole columns. Panels and the
// window are a lighter grey; a few icon pixels of the canvas's grey elsewhere are left out.
Rect findCanvas(Display* dpy, Window win, const Rect& frame)
{
    Grabber whole(dpy, win, Rect{0, 0, frame.w, frame.h});
    const std::vector<char>& px = whole.grab();
    constexpr uint32_t grey = 0xececec;
    std::vector<int> column(size_t(frame.w), 0);
    for (int y = 0; y < frame.h; ++y)
        for (int x = 0; x < frame.w; ++x)
            column[size_t(x)] += whole.at(px, x, y) == grey;
    int x0 = frame.w, x1 = -1;
    for (int x = 0; x < frame.w; ++x)
        if (column[size_t(x)] >= frame.h / 10) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
    if (x1 < x0)
        return {};
    // The toolbar above the canvas has the same grey: in the canvas's greyest column, the longest
    // run of grey rows is the canvas, the toolbar a short run above a border line.
    const int xs = int(std::max_element(column.begin() + x0, column.begin() + x1 + 1) - column.begin());
    int y0 = 0, y1 = -1;
    for (int y = 0, start = -1; y <= frame.h; ++y) {
        if (y < frame.h && whole.at(px, xs, y) == grey) {
            if (start < 0)
                start = y;
        } else if (start >= 0) {
            if (y - start > y1 - y0 + 1) {
                y0 = start;
                y1 = y - 1;
            }
            start = -1;
        }
    }
    if (y1 < y0)
        return {};
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

struct Row {
    std::string name;
    std::vector<double> first, settled;
    std::string key; // the run's name in the JSON, after the page's
    Resident after;  // the app's, once the row's inputs are done
};

void add(Row& row, const Sample& s)
{
    row.first.push_back(s.first);
    row.settled.push_back(s.settled);
}

// Median and worst; none when the row is empty or an input changed nothing.
std::optional<std::pair<double, double>> medianWorst(std::vector<double> v)
{
    if (v.empty() || std::count(v.begin(), v.end(), -1.0))
        return {};
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return std::make_pair(median, v.back());
}

std::string figure(const std::vector<double>& v)
{
    if (v.empty())
        return "-";
    const auto f = medianWorst(v);
    if (!f)
        return "no change in " + std::to_string(std::count(v.begin(), v.end(), -1.0)) + " of " + std::to_string(v.size());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f / %.1f", f->first, f->second);
    return buf;
}

// The rows as Google Benchmark's JSON output has them (bench/tables.py reads it): one run a row,
// named PAGE/SCREEN@SCALE/ROW, its figures as counters in ms and bytes; the load averages are
// those before the rows.
bool writeJson(const std::string& path, const std::string& prefix, const std::vector<double>& load,
               const Resident& opened, const Resident& end, const std::vector<Row>& rows)
{
    QJsonArray runs;
    auto run = [&](const std::string& key, QJsonObject counters) {
        const QString name = QString::fromStdString(prefix + "/" + key);
        counters.insert(QStringLiteral("name"), name);
        counters.insert(QStringLiteral("run_name"), name);
        counters.insert(QStringLiteral("run_type"), QStringLiteral("iteration"));
        runs.append(counters);
    };
    run("opened", {{"rss", opened.rss}});
    for (const Row& r : rows) {
        QJsonObject c{{"inputs", int(r.first.size())}, {"rss", r.after.rss}};
        if (const auto f = medianWorst(r.first)) {
            c.insert(QStringLiteral("first_median_ms"), f->first);
            c.insert(QStringLiteral("first_worst_ms"), f->second);
        } else {
            c.insert(QStringLiteral("unchanged"), int(std::count(r.first.begin(), r.first.end(), -1.0)));
        }
        if (const auto f = medianWorst(r.settled)) {
            c.insert(QStringLiteral("settled_median_ms"), f->first);
            c.insert(QStringLiteral("settled_worst_ms"), f->second);
        }
        run(r.key, c);
    }
    run("end", {{"rss", end.rss}, {"peak_RSS", end.peak}});
    const QJsonObject context{{"date", QDateTime::currentDateTime().toString(Qt::ISODate)},
                              {"executable", QStringLiteral("input_latency")},
                              {"num_cpus", int(std::thread::hardware_concurrency())},
                              {"load_avg", QJsonArray{load[0], load[1], load[2]}}};
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = QJsonDocument(QJsonObject{{"context", context}, {"benchmarks", runs}}).toJson();
    return f.write(text) == text.size() && f.flush();
}

bool parseSize(const std::string& s, int& w, int& h)
{
    return std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: input_latency --app QUILLANE [--layers 1|10000|50000 | --page FILE] [--display :71]\n"
                 "       [--screen 1920x1080] [--scale 1] [--count 15] [--settle 200]\n"
                 "       [--actions pan,zoom,nudge,drag,selectall,marquee,dragall,resizeall,rotateall] [--zoom N]\n"
                 "       [--default-window]\n"
                 "       [--shots DIR] [--json FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(usage());
            }
            return argv[++i];
        };
        if (a == "--app")
            opt.app = next();
        else if (a == "--page")
            opt.page = next();
        else if (a == "--layers")
            opt.layers = std::stoi(next());
        else if (a == "--display")
            opt.display = next();
        else if (a == "--screen") {
            if (!parseSize(next(), opt.screenW, opt.screenH))
                return usage();
        } else if (a == "--scale")
            opt.scale = std::stod(next());
        else if (a == "--count")
            opt.count = std::stoi(next());
        else if (a == "--settle")
            opt.settleMs = std::stoi(next());
        else if (a == "--actions") {
            opt.actions.clear();
            for (const QString& s : QString::fromStdString(next()).split(QLatin1Char(','), Qt::SkipEmptyParts))
                opt.actions.push_back(s.toStdString());
        } else if (a == "--shots")
            opt.shots = next();
        else if (a == "--json")
            opt.json = next();
        else if (a == "--zoom")
            opt.zoom = std::stoi(next());
        else if (a == "--default-window")
            opt.window = false;
        else
            return usage();
    }
    if (opt.app.empty())
        return usage();

    // Only to write the page; the app itself runs on the X server started below.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    QTemporaryDir home;
    const QString page = opt.page.empty() ? writePage(opt.layers, home.path()) : QString::fromStdString(opt.page);

    const std::string screen = std::to_string(opt.screenW) + "x" + std::to_string(opt.screenH) + "x24";
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, endChildren);
    XSetErrorHandler(xError);
    XSetIOErrorHandler(xLost);
    const pid_t xvfb = spawn({"Xvfb", opt.display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {});
    children[0] = xvfb;
    Display* dpy = nullptr;
    for (int i = 0; i < 100 && !dpy; ++i) {
        sleepMs(100);
        dpy = XOpenDisplay(opt.display.c_str());
    }
    if (!dpy) {
        std::fprintf(stderr, "could not start Xvfb on %s (is the display taken?)\n", opt.display.c_str());
        stop(xvfb);
        return 1;
    }
    int ev, err, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor) || !XShmQueryExtension(dpy)) {
        std::fprintf(stderr, "the X server lacks XTest or MIT-SHM\n");
        stop(xvfb);
        return 1;
    }

    // The app gets a home of its own: its settings, recovery files and launch socket are not the
    // user's, and another running instance cannot take its files.
    const std::string h = home.path().toStdString();
    const std::vector<std::string> env = {"DISPLAY=" + opt.display, "HOME=" + h, "XDG_RUNTIME_DIR=" + h,
                                          "XDG_CONFIG_HOME=" + h + "/config", "XDG_DATA_HOME=" + h + "/data",
                                          "XDG_CACHE_HOME=" + h + "/cache", "QT_QPA_PLATFORM=xcb",
                                          "QT_SCALE_FACTOR=" + std::to_string(opt.scale)};
    const auto opened = Clock::now();
    std::vector<std::string> appArgs = {opt.app};
    if (opt.window) {
        appArgs.push_back("-qwindowgeometry");
        // In the app's own points, which the scale factor multiplies.
        appArgs.push_back(std::to_string(int(opt.screenW / opt.scale)) + "x" + std::to_string(int(opt.screenH / opt.scale))
                          + "+0+0");
    }
    appArgs.push_back(page.toStdString());
    const pid_t app = spawn(appArgs, env);
    children[1] = app;

    Session s;
    s.opt = opt;
    s.dpy = dpy;
    for (int i = 0; i < 600 && !s.win; ++i) {
        sleepMs(100);
        s.win = findFrame(dpy, s.winRect);
        if (s.winRect.w < 400)
            s.win = 0;
    }
    int status = 0;
    auto finish = [&](int code) {
        s.grabber.reset();
        if (dpy)
            XCloseDisplay(dpy);
        stop(app);
        stop(xvfb);
        return code;
    };
    if (!s.win) {
        std::fprintf(stderr, "the app showed no window\n");
        return finish(1);
    }
    {
        // Until the page is drawn: the whole window still for a second.
        s.canvas = Rect{0, 0, s.winRect.w, s.winRect.h};
        s.grabber = std::make_unique<Grabber>(dpy, s.win, s.canvas);
        s.settle(1000, 120000);
    }
    const double openMs = ms(Clock::now() - opened) - 1000;
    s.canvas = findCanvas(dpy, s.win, s.winRect);
    if (s.canvas.empty()) {
        std::fprintf(stderr, "found no canvas in the window\n");
        return finish(1);
    }
    s.grabber = std::make_unique<Grabber>(dpy, s.win, s.canvas);
    std::printf("window %dx%d, canvas %dx%d at %d,%d; open until still: about %.0f ms\n", s.winRect.w, s.winRect.h,
                s.canvas.w, s.canvas.h, s.canvas.x, s.canvas.y, openMs);
    // Closer in, as one works: a large page fitted to the window shows its shapes a few pixels
    // wide, and a pan then moves the few tiles already drawn.
    const int zoomIn = opt.zoom >= 0 ? opt.zoom : (opt.page.empty() && opt.layers <= 1 ? 0 : 3);
    // Ctrl+wheel notches about the target, in (button 4) or out (button 5): the same notches out
    // undo the ones in.
    auto zoomAboutTarget = [&](unsigned button) {
        if (const auto t = s.findTarget()) {
            s.motion(t->first, t->second);
            for (int i = 0; i < zoomIn; ++i) {
                s.key(XK_Control_L, true);
                s.button(button, true);
                s.button(button, false);
                s.key(XK_Control_L, false);
                s.flush();
                s.settle(300);
            }
            s.settle(1000);
        }
    };
    if (zoomIn > 0)
        zoomAboutTarget(4);
    s.shot("opened");
    const std::vector<double> load = loadAverages();
    const std::string loadBefore = loadAverage();
    const Resident shown = resident(app);

    std::vector<Row> rows;
    const int cx = s.canvas.w / 2, cy = s.canvas.h / 2;
    auto pointerAt = [&](int x, int y) {
        s.motion(x, y);
        s.flush();
        s.settle(300);
    };
    auto targetOrDie = [&]() -> std::pair<int, int> {
        const auto t = s.findTarget();
        if (!t) {
            std::fprintf(stderr, "the blue target is not on screen\n");
            std::exit(finish(1));
        }
        return *t;
    };
    auto deselect = [&] {
        s.tap(XK_Escape);
        s.flush();
        s.settle(300);
    };
    // A drag of the target: press and first step as one input, then steps, then the release.
    auto drag = [&](Row& first, Row& steps, Row& release, bool all) {
        auto [tx, ty] = targetOrDie();
        for (int i = 0; i < opt.count; ++i) {
            const int dir = i % 2 ? -1 : 1;
            pointerAt(tx, ty);
            if (all) {
                s.tap(XK_a, XK_Control_L);
                s.flush();
                s.settle(300);
            }
            int x = tx + dir * 12;
            add(first, s.measure([&] {
                s.button(1, true);
                s.motion(x, ty);
            }));
            for (int k = 0; k < 4; ++k) {
                x += dir * 8;
                add(steps, s.measure([&] { s.motion(x, ty); }));
            }
            add(release, s.measure([&] { s.button(1, false); }));
            if (all)
                deselect();
            tx = x;
        }
    };

    for (const std::string& action : opt.actions) {
        std::fprintf(stderr, "%s…\n", action.c_str());
        const size_t rowsBefore = rows.size();
        if (action == "pan") {
            Row row{"wheel pan, one notch", {}, {}, "pan", {}};
            pointerAt(cx, cy);
            for (int i = 0; i < opt.count; ++i) {
                const unsigned b = i % 2 ? 4 : 5;
                add(row, s.measure([&] {
                    s.button(b, true);
                    s.button(b, false);
                }));
                if (i == 0)
                    s.shot("pan");
            }
            rows.push_back(row);
        } else if (action == "zoom") {
            Row row{"Ctrl+wheel zoom, one notch (first / sharp)", {}, {}, "zoom", {}};
            pointerAt(cx, cy);
            for (int i = 0; i < opt.count; ++i) {
                const unsigned b = i % 2 ? 5 : 4;
                add(row, s.measure([&] {
                    s.key(XK_Control_L, true);
                    s.button(b, true);
                    s.button(b, false);
                    s.key(XK_Control_L, false);
                }));
                if (i == 0)
                    s.shot("zoom");
            }
            rows.push_back(row);
        } else if (action == "nudge") {
            Row row{"arrow-key nudge of one shape", {}, {}, "nudge", {}};
            auto [tx, ty] = targetOrDie();
            pointerAt(tx, ty);
            s.button(1, true);
            s.button(1, false);
            s.flush();
            s.settle(300);
            pointerAt(s.canvas.w - 2, s.canvas.h - 2);
            for (int i = 0; i < opt.count; ++i)
                add(row, s.measure([&] { s.tap(i % 2 ? XK_Left : XK_Right); }));
            deselect();
            rows.push_back(row);
        } else if (action == "drag" || action == "dragall") {
            const bool all = action == "dragall";
            const std::string what = all ? "drag all" : "drag one shape";
            Row first{what + ": press and first step", {}, {}, action + "/first", {}},
                steps{what + ": later steps", {}, {}, action + "/steps", {}}, release{what + ": release", {}, {}, action + "/release", {}};
            drag(first, steps, release, all);
            rows.push_back(first);
            rows.push_back(steps);
            rows.push_back(release);
        } else if (action == "selectall") {
            Row row{"Select All until shown", {}, {}, "selectall", {}};
            pointerAt(cx, cy);
            for (int i = 0; i < opt.count; ++i) {
                add(row, s.measure([&] { s.tap(XK_a, XK_Control_L); }));
                deselect();
            }
            rows.push_back(row);
        } else if (action == "marquee") {
            // From the canvas's top left corner to the target, with the page fitted: the generated
            // pages are wider than the canvas, so the corner is off the page, where a press starts a
            // marquee rather than a move; the release selects the thousands the rectangle touches.
            Row row{"marquee release", {}, {}, "marquee", {}};
            zoomAboutTarget(5);
            auto [tx, ty] = targetOrDie();
            for (int i = 0; i < opt.count; ++i) {
                pointerAt(4, 4);
                s.button(1, true);
                for (int k = 1; k <= 8; ++k)
                    s.motion(4 + (tx - 4) * k / 8, 4 + (ty - 4) * k / 8);
                s.flush();
                s.settle(300);
                if (i == 0)
                    s.shot("marquee-drag");
                add(row, s.measure([&] { s.button(1, false); }));
                if (i == 0)
                    s.shot("marquee");
                deselect();
            }
            zoomAboutTarget(4);
            rows.push_back(row);
        } else if (action == "resizeall" || action == "rotateall") {
            // Everything selected with the page fitted (Zoom to Fit) and a notch out, so that the
            // selection's corners are on screen: its south-east handle dragged out and back by
            // turns, or the rotation zone just right of it dragged down and back up; the release
            // is the row to watch. The page stays so after them.
            const bool rotate = action == "rotateall";
            const std::string what = rotate ? "rotate all" : "resize all";
            Row first{what + ": press and first step", {}, {}, action + "/first", {}},
                steps{what + ": later steps", {}, {}, action + "/steps", {}},
                release{what + ": release", {}, {}, action + "/release", {}};
            pointerAt(cx, cy);
            s.tap(XK_1, XK_Control_L);
            s.flush();
            s.settle(1000);
            // A notch further out: room around the page for the corners the gestures move.
            s.key(XK_Control_L, true);
            s.button(5, true);
            s.button(5, false);
            s.key(XK_Control_L, false);
            s.flush();
            s.settle(1000);
            for (int i = 0; i < opt.count; ++i) {
                const int dir = i % 2 ? -1 : 1;
                // Off the page, where the pointer marks nothing.
                pointerAt(4, 4);
                const std::vector<char> unselected = s.grabber->grab();
                s.tap(XK_a, XK_Control_L);
                s.flush();
                s.settle(300);
                s.grabber->grab();
                // What Select All drew: the selection's outlines and its handles, which reach
                // about four points past its corners.
                const Rect marked = s.grabber->changedBox(unselected);
                if (marked.empty()) {
                    std::fprintf(stderr, "Select All showed nothing\n");
                    return finish(1);
                }
                const int reach = int(std::lround(4 * opt.scale));
                int x = marked.x + marked.w - 1 - reach, y = marked.y + marked.h - 1 - reach;
                if (rotate) // between one and three handle tolerances (7 points) off the corner
                    x += int(std::lround(14 * opt.scale));
                pointerAt(x, y);
                if (i == 0)
                    s.shot(action + "-selected");
                add(first, s.measure([&] {
                    s.button(1, true);
                    if (rotate)
                        y += dir * 12;
                    else
                        x += dir * 12, y += dir * 12;
                    s.motion(x, y);
                }));
                for (int k = 0; k < 4; ++k) {
                    if (rotate)
                        y += dir * 8;
                    else
                        x += dir * 8, y += dir * 8;
                    add(steps, s.measure([&] { s.motion(x, y); }));
                }
                std::vector<std::pair<double, QImage>> frames;
                add(release, s.measure([&] { s.button(1, false); }, 15000, i == 0 && !opt.shots.empty() ? &frames : nullptr));
                if (i == 0)
                    s.shots(action + "-release", frames);
                deselect();
            }
            rows.push_back(first);
            rows.push_back(steps);
            rows.push_back(release);
        } else {
            std::fprintf(stderr, "unknown action %s\n", action.c_str());
            return finish(2);
        }
        const Resident now = resident(app);
        for (size_t k = rowsBefore; k < rows.size(); ++k)
            rows[k].after = now;
    }
    const Resident end = resident(app);

    std::printf("%s, %d inputs per row, settled = still for %d ms; load average %s before, %s after\n",
                opt.page.empty() ? (std::to_string(opt.layers) + " layers").c_str() : opt.page.c_str(), opt.count,
                opt.settleMs, loadBefore.c_str(), loadAverage().c_str());
    std::printf("%-46s %-32s %-16s %s\n", "action", "first change (median / worst ms)", "settled", "resident after");
    for (const Row& r : rows)
        std::printf("%-46s %-32s %-16s %.0f MB\n", r.name.c_str(), figure(r.first).c_str(), figure(r.settled).c_str(),
                    mb(r.after.rss));
    std::printf("resident: %.0f MB once opened, %.0f MB at the end, peak %.0f MB\n", mb(shown.rss), mb(end.rss),
                mb(end.peak));
    std::fflush(stdout);
    if (!opt.json.empty()) {
        const std::string page = opt.page.empty() ? std::to_string(opt.layers)
                                                  : QFileInfo(QString::fromStdString(opt.page)).completeBaseName().toStdString();
        char view[64];
        std::snprintf(view, sizeof view, "%dx%d@%g", opt.screenW, opt.screenH, opt.scale);
        if (!writeJson(opt.json, "input_latency/" + page + "/" + view, load, shown, end, rows)) {
            std::fprintf(stderr, "could not write %s\n", opt.json.c_str());
            status = 1;
        }
    }
    return finish(status);
}
