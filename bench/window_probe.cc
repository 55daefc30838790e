// A Qt generic plugin that measures the unchanged vellox program from inside:
// loaded with QT_PLUGIN_PATH=<dir> QT_QPA_GENERIC_PLUGINS=velloxprobe, it
// prints "vellox-probe: EVENT key=value ..." lines on stderr with
// CLOCK_MONOTONIC nanoseconds: the main window's first show event, first expose
// and first paint, any message box (which it closes), the resident memory and
// the skin once the window has been idle (the style sheet's size, written whole
// to VELLOX_PROBE_STYLE_SHEET=FILE when set, and the colour the window's own
// background is drawn in), and, with VELLOX_PROBE_SEARCH=KEYWORD, one search on
// the cloud-disk tab and the memory after it. Then it quits the program.
// Everything runs on the GUI thread.

#include <QApplication>
#include <QColor>
#include <QGenericPlugin>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace vellox::bench {
namespace {

constexpr int kIdleMilliseconds = 1000;
constexpr int kSearchLimitMilliseconds = 10000;
constexpr int kPollMilliseconds = 2;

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

std::string MemoryFields() {
  return "rss_kB=" + std::to_string(StatusKilobytes("VmRSS")) +
         " hwm_kB=" + std::to_string(StatusKilobytes("VmHWM"));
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
      Report("shown");
    } else if (type == QEvent::Paint && !painted_) {
      painted_ = true;
      Report("painted");
      QTimer::singleShot(kIdleMilliseconds, window, [this, window] { Idle(window); });
    }
  }

  void Idle(QWidget* window) {
    Report("idle", MemoryFields());
    Report("skin", SkinFields(window));
    const char* keyword = std::getenv("VELLOX_PROBE_SEARCH");
    auto* edit = window->findChild<QLineEdit*>(QStringLiteral("编辑框_网盘关键字"));
    auto* button = window->findChild<QPushButton*>(QStringLiteral("按钮_网盘搜一搜"));
    auto* list = window->findChild<QTreeWidget*>(QStringLiteral("超级列表框1"));
    if (keyword == nullptr || !edit || !button || !list) {
      QApplication::quit();
      return;
    }
    edit->setText(QString::fromUtf8(keyword));
    started_ = MonotonicNanoseconds();
    button->click();
    WaitForRows(list);
  }

  // Rows arrive from the worker through the GUI thread's queue; the search has
  // ended when the list stops growing and is not empty, or at the limit.
  void WaitForRows(QTreeWidget* list) {
    const int rows = list->topLevelItemCount();
    const long long waited = (MonotonicNanoseconds() - started_) / 1000000;
    if ((rows > 0 && rows == last_rows_) || waited > kSearchLimitMilliseconds) {
      Report("searched", "rows=" + std::to_string(rows));
      QTimer::singleShot(kIdleMilliseconds, list, [] {
        Report("after_search", MemoryFields());
        QApplication::quit();
      });
      return;
    }
    last_rows_ = rows;
    QTimer::singleShot(kPollMilliseconds, list, [this, list] { WaitForRows(list); });
  }

  bool shown_ = false;
  bool exposed_ = false;
  bool painted_ = false;
  long long started_ = 0;
  int last_rows_ = -1;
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
