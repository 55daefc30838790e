// A Qt generic plugin that measures the unchanged vellox program from inside:
// loaded with QT_PLUGIN_PATH=<dir> QT_QPA_GENERIC_PLUGINS=velloxprobe, it
// prints "vellox-probe: EVENT key=value ..." lines on stderr with
// CLOCK_MONOTONIC nanoseconds: the main window's first show event, first expose
// and first paint, any message box (which it closes), the resident memory once
// the window has been idle, how long the event loop was held up (a 10 ms
// timer's longest lateness) over the first 3 s after the show, and then, start-up
// having run, the skin (the style sheet's size, written whole to
// VELLOX_PROBE_STYLE_SHEET=FILE when set, and the colour the window's own
// background is drawn in). Then, with
// VELLOX_PROBE_SEARCH=KEYWORD, one search on the cloud-disk tab and the memory
// after it; or, with VELLOX_PROBE_FILM=KEYWORD, a search on the film tab's
// site 3, a sort of its rows by size and a double-click on a row, each with
// the event loop's longest lateness while it runs; or, with
// VELLOX_PROBE_ALL_SITES=KEYWORD, a search of all six film sites at once (as
// Ctrl+Enter in the keyword box starts it), each site's rows timed as they
// reach the list, with the event loop's longest lateness meanwhile. Then it
// quits the program.
// Everything runs on the GUI thread.

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace vellox::bench {
namespace {

constexpr int kIdleMilliseconds = 1000;
constexpr int kStartupMilliseconds = 3000;
constexpr int kSearchLimitMilliseconds = 10000;
constexpr int kPollMilliseconds = 2;
constexpr int kTickMilliseconds = 10;
// How long the loop is watched after an outcome's rows are in, after a sort,
// and while a double-click's detail page does not answer.
constexpr int kSettleMilliseconds = 300;
constexpr int kResolvingMilliseconds = 2000;

long long MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// "VmRSS" or "VmHWM" of this process in kB, from /proc/self/status.
long StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

void Report(const char* event, const std::string& fields = {}) {
  std::fprintf(stderr, "vellox-probe: %s ns=%lld%s%s\n", event, MonotonicNanoseconds(),
               fields.empty() ? "" : " ", fields.c_str());
  std::fflush(stderr);
}

std::string MemoryFields() {
  return "rss_kB=" + std::to_string(StatusKilobytes("VmRSS")) +
         " hwm_kB=" + std::to_string(StatusKilobytes("VmHWM"));
}

// The background is read below the tab control, where only the window itself draws.
std::string SkinFields(QWidget* window) {
  const QByteArray sheet = qApp->styleSheet().toUtf8();
  if (const char* file = std::getenv("VELLOX_PROBE_STYLE_SHEET")) {
    std::ofstream(file, std::ios::binary).write(sheet.constData(), sheet.size());
  }
  const QRect below_tabs(window->width() / 2, window->height() - 4, 1, 1);
  const QColor background = window->grab(below_tabs).toImage().pixelColor(0, 0);
  return "sheet_bytes=" + std::to_string(sheet.size()) +
         " background=" + background.name().toStdString();
}

std::string Milliseconds(long long nanoseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", nanoseconds / 1e6);
  return text;
}

// A 10 ms timer on the GUI thread: the longest gap between two of its ticks,
// less the 10 ms, is the longest time the event loop could not run.
class StallMeter : public QObject {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }

  void Begin(std::string phase) {
    phase_ = std::move(phase);
    worst_ = 0;
    worst_at_ = 0;
    ticks_ = 0;
    began_ = last_ = MonotonicNanoseconds();
    timer_.start();
  }

  // Reports the phase: its longest stall and when it ended, from the phase's start.
  void End() {
    Tick();
    timer_.stop();
    Report("stall", "phase=" + phase_ + " max_ms=" + Milliseconds(worst_) +
                        " at_ms=" + Milliseconds(worst_at_) + " ticks=" + std::to_string(ticks_));
  }

 private:
  void Tick() {
    const long long now = MonotonicNanoseconds();
    const long long late = now - last_ - kTickMilliseconds * 1000000LL;
    if (late > worst_) {
      worst_ = late;
      worst_at_ = now - began_;
    }
    last_ = now;
    ++ticks_;
  }

  QTimer timer_;
  std::string phase_;
  long long began_ = 0;
  long long last_ = 0;
  long long worst_ = 0;
  long long worst_at_ = 0;
  int ticks_ = 0;
};

template <typename T>
T* Find(QWidget* window, const char* name) {
  return window->findChild<T*>(QString::fromUtf8(name));
}

// Press, release, double-click, release: what a mouse sends.
void DoubleClick(QWidget* viewport, const QPoint& at) {
  const QPointF local(at);
  const QPointF global(viewport->mapToGlobal(at));
  const QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
  for (const QEvent::Type type : types) {
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, local, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
  }
}

class Probe : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (auto* box = qobject_cast<QMessageBox*>(object); box && event->type() == QEvent::Show) {
      Report("message");
      QTimer::singleShot(0, box, [box] { box->accept(); });
    } else if (object->objectName() == QLatin1String("MainWindow")) {
      Watch(static_cast<QWidget*>(object), event->type());
    } else if (auto* window = qobject_cast<QWindow*>(object);
               window && event->type() == QEvent::Expose && !exposed_ && window->isExposed() &&
               window->objectName().startsWith(QLatin1String("MainWindow"))) {
      exposed_ = true;
      Report("exposed");
    }
    return false;
  }

 private:
  void Watch(QWidget* window, QEvent::Type type) {
    if (type == QEvent::Show && !shown_) {
      shown_ = true;
      window_ = window;
      Report("shown");
      meter_.Begin("startup");
      QTimer::singleShot(kStartupMilliseconds, window, [this] {
        meter_.End();
        started_up_ = true;
        GoOn();
      });
    } else if (type == QEvent::Paint && !painted_) {
      painted_ = true;
      Report("painted");
      QTimer::singleShot(kIdleMilliseconds, window, [this] {
        Report("idle", MemoryFields());
        idle_ = true;
        GoOn();
      });
    }
  }

  // Once start-up has been watched and the idle memory read.
  void GoOn() {
    if (!started_up_ || !idle_) return;
    Report("skin", SkinFields(window_));
    if (const char* keyword = std::getenv("VELLOX_PROBE_SEARCH")) {
      CloudSearch(keyword);
    } else if (const char* film = std::getenv("VELLOX_PROBE_FILM")) {
      FilmSearch(film);
    } else if (const char* all = std::getenv("VELLOX_PROBE_ALL_SITES")) {
      AllSitesSearch(all);
    } else {
      QApplication::quit();
    }
  }

  void CloudSearch(const char* keyword) {
    auto* edit = Find<QLineEdit>(window_, "编辑框_网盘关键字");
    auto* button = Find<QPushButton>(window_, "按钮_网盘搜一搜");
    auto* list = Find<QTreeWidget>(window_, "超级列表框1");
    if (!edit || !button || !list) return QApplication::quit();
    edit->setText(QString::fromUtf8(keyword));
    started_ = MonotonicNanoseconds();
    Report("search_started");
    button->click();
    WaitForRows(list, [list] {
      QTimer::singleShot(kIdleMilliseconds, list, [] {
        Report("after_search", MemoryFields());
        QApplication::quit();
      });
    });
  }

  // Site 3's rows, then sorted by size, then a double-click on the first.
  void FilmSearch(const char* keyword) {
    auto* tabs = Find<QTabWidget>(window_, "高级选择夹1");
    auto* radio = Find<QRadioButton>(window_, "单选框_资源站3");
    auto* edit = Find<QLineEdit>(window_, "编辑框_影视关键字");
    auto* button = Find<QPushButton>(window_, "按钮_影视搜一搜");
    auto* list = Find<QTreeWidget>(window_, "超级列表框2");
    if (!tabs || !radio || !edit || !button || !list) return QApplication::quit();
    tabs->setCurrentIndex(1);
    radio->setChecked(true);
    edit->setText(QString::fromUtf8(keyword));
    meter_.Begin("outcome");
    started_ = MonotonicNanoseconds();
    button->click();
    WaitForRows(list, [this, list] {
      QTimer::singleShot(kSettleMilliseconds, list, [this, list] {
        meter_.End();
        Sort(list);
      });
    });
  }

  void Sort(QTreeWidget* list) {
    meter_.Begin("sort");
    QElapsedTimer sorting;
    sorting.start();
    list->header()->setSortIndicator(2, Qt::AscendingOrder);  // as a click on 大小
    Report("sorted", "took_ms=" + Milliseconds(sorting.nsecsElapsed()) +
                         " rows=" + std::to_string(list->topLevelItemCount()));
    QTimer::singleShot(kSettleMilliseconds, list, [this, list] {
      meter_.End();
      Activate(list);
    });
  }

  void Activate(QTreeWidget* list) {
    QTreeWidgetItem* item = list->topLevelItem(0);
    if (item == nullptr) return QApplication::quit();
    list->scrollToItem(item);
    meter_.Begin("activate");
    DoubleClick(list->viewport(), list->visualItemRect(item).center());
    Report("double_clicked");
    QTimer::singleShot(kResolvingMilliseconds, list, [this] {
      meter_.End();
      Report("after_film", MemoryFields());
      QApplication::quit();
    });
  }

  // All six sites at once: each time the list grows, a site's rows are in.
  void AllSitesSearch(const char* keyword) {
    auto* tabs = Find<QTabWidget>(window_, "高级选择夹1");
    auto* edit = Find<QLineEdit>(window_, "编辑框_影视关键字");
    auto* list = Find<QTreeWidget>(window_, "超级列表框2");
    auto* status = Find<QLabel>(window_, "标签_影视状态");
    if (!tabs || !edit || !list || !status) return QApplication::quit();
    tabs->setCurrentIndex(1);
    edit->setText(QString::fromUtf8(keyword));
    edit->setFocus();
    meter_.Begin("all_sites");
    started_ = MonotonicNanoseconds();
    Report("all_sites_started");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::sendEvent(edit, &press);
    last_rows_ = 0;
    arrivals_.clear();
    WatchArrivals(list, status);
  }

  void WatchArrivals(QTreeWidget* list, QLabel* status) {
    const long long now = MonotonicNanoseconds();
    const int rows = list->topLevelItemCount();
    if (rows != last_rows_) {
      arrivals_ += (arrivals_.empty() ? "" : ",") + Milliseconds(now - started_);
      last_rows_ = rows;
    }
    const bool finished = !status->text().contains(QString::fromUtf8("搜索中"));
    if (finished || (now - started_) / 1000000 > kSearchLimitMilliseconds) {
      meter_.End();
      Report("all_sites", "rows=" + std::to_string(rows) + " done_ms=" +
                              Milliseconds(now - started_) + " arrivals_ms=" + arrivals_);
      QApplication::quit();
      return;
    }
    // Polled at a fine grain: an arrival is timed within a millisecond.
    QTimer::singleShot(1, list, [this, list, status] { WatchArrivals(list, status); });
  }

  // Rows arrive from the worker through the GUI thread's queue; the search has
  // ended when the list stops growing and is not empty, or at the limit.
  void WaitForRows(QTreeWidget* list, std::function<void()> then) {
    const int rows = list->topLevelItemCount();
    const long long waited = (MonotonicNanoseconds() - started_) / 1000000;
    if ((rows > 0 && rows == last_rows_) || waited > kSearchLimitMilliseconds) {
      Report("searched", "rows=" + std::to_string(rows));
      then();
      return;
    }
    last_rows_ = rows;
    QTimer::singleShot(kPollMilliseconds, list,
                       [this, list, then = std::move(then)] { WaitForRows(list, then); });
  }

  StallMeter meter_;
  QWidget* window_ = nullptr;
  bool shown_ = false;
  bool exposed_ = false;
  bool painted_ = false;
  bool started_up_ = false;
  bool idle_ = false;
  long long started_ = 0;
  int last_rows_ = -1;
  std::string arrivals_;  // ms after the start at which the list grew
};

class ProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_probe.json")

 public:
  QObject* create(const QString& key, const QString&) override {
    if (key.compare(QLatin1String("velloxprobe"), Qt::CaseInsensitive) != 0) return nullptr;
    auto* probe = new Probe;
    QCoreApplication::instance()->installEventFilter(probe);
    return probe;
  }
};

}  // namespace
}  // namespace vellox::bench

#include "window_probe.moc"
