// Lapora's speed as a user feels it, on the offscreen platform: start-up (creating the windows
// to the first painting of the filled headword list) and a search (the click to the painting
// of the filled grid), each over 20 runs, on the lexicon and on a generated lexicon of
// 100,000 entries. While a search runs, a timer ticking every 2 ms measures the longest time
// the window could not handle an event, and the same with nothing to do (the machine's own
// noise). Medians are printed against the aims (start-up 300 ms, search 20 ms, no pause over
// 100 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "BenchRatio.h"
#include "HungarianWords.h"
#include "LaporaApplication.h"
#include "LexiconGrid.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

namespace {

using lapora::TForm1;

// Counts the paintings of a widget.
class PaintCounter : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

// Runs the event loop until Ready holds (false after 60 s), sleeping a millisecond between
// rounds so that waiting takes no processor from the program's own threads.
bool WaitFor(const std::function<bool()>& Ready) {
  QElapsedTimer waited;
  waited.start();
  while (!Ready()) {
    if (waited.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  return true;
}

QTemporaryDir& WorkDir() {
  static QTemporaryDir dir;
  return dir;
}

// The program's three windows over the database Source (empty: the embedded lexicon),
// started as the program starts them; their settings stay in the work directory.
struct Lapora {
  explicit Lapora(const QString& Source) {
    form1 = std::make_unique<TForm1>(lapora::TAdSettings());
    form1->SettingsFile = WorkDir().filePath("Lapora.ini");
    if (!Source.isEmpty()) form1->DatabaseSource = Source;
    form2 = std::make_unique<lapora::TForm2>(form1.get());
    form3 = std::make_unique<lapora::TForm3>(form1.get());
    form1->SetDialogs(form2.get(), form3.get());
    form1->DBGrid1->viewport()->installEventFilter(&paints);
    form1->show();
  }
  ~Lapora() {
    form3.reset();
    form2.reset();
    form1.reset();
  }
  int Rows() const { return form1->DBGrid1->GridModel()->rowCount(); }

  PaintCounter paints;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<lapora::TForm2> form2;
  std::unique_ptr<lapora::TForm3> form3;
};

// A lexicon of Rows generated entries, built once by lexikon-build from entry files; every
// 50th description mentions "könyv".
QString GeneratedLexicon(int Rows) {
  static std::map<int, QString> built;
  QString& file = built[Rows];
  if (!file.isEmpty()) return file;
  const QString source = WorkDir().filePath(QString("source-%1").arg(Rows));
  QDir().mkpath(source);
  QFile entries(source + "/entries.txt");
  if (!entries.open(QIODevice::WriteOnly)) std::abort();
  QTextStream out(&entries);
  const std::vector<std::u16string> headwords = brindex::bench::HungarianHeadwords(size_t(Rows), 7);
  const QString text = QString::fromStdU16String(brindex::bench::HungarianText(64 * 400, 3));
  for (int n = 0; n < Rows; ++n) {
    out << "** " << QString::fromStdU16String(headwords[size_t(n)]) << " " << n << "\n";
    out << (n % 50 == 0 ? "A könyv " : "") << text.mid((n % 61) * 200, 400) << "\n";
  }
  out.flush();
  entries.close();
  file = WorkDir().filePath(QString("lexicon-%1.bdxd").arg(Rows));
  const std::string command = std::string(LEXIKON_BUILD_PATH) + " '" + source.toStdString() +
                              "' '" + file.toStdString() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  return file;
}

QString SourceFor(int Rows) {
  return Rows == 1525 ? QString() : GeneratedLexicon(Rows);
}

// One started program (of one database at a time: the database component's name is
// unique among connected ones) for all repetitions of the search benchmark.
std::map<int, std::unique_ptr<Lapora>>& Started() {
  static std::map<int, std::unique_ptr<Lapora>> started;
  return started;
}

void BM_StartUpToPaintedList(benchmark::State& state) {
  Started().clear();
  const QString source = SourceFor(int(state.range(0)));
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    Lapora lapora(source);
    // The first painting of the grid once the query is open and its rows are known.
    int before = 0;
    if (!WaitFor([&] {
          if (lapora.Rows() == 0) before = lapora.paints.Paints;
          return lapora.Rows() > 0 && lapora.paints.Paints > before;
        })) {
      state.SkipWithError("the list was not painted");
      break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    state.counters["rows"] = lapora.Rows();
  }
}

// Runs Start, then the event loop while Busy() holds; the longest time meanwhile that the
// event loop did not run a timer ticking every 2 ms: what the user would feel as the window
// not answering.
double LongestPause(const std::function<void()>& Start, const std::function<bool()>& Busy) {
  QElapsedTimer sinceTick;
  double pause = 0;
  QTimer ticker;
  ticker.setInterval(2);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    pause = std::max(pause, double(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.restart();
  });
  sinceTick.start();
  ticker.start();
  Start();
  WaitFor([&] { return !Busy(); });
  return std::max(pause, double(sinceTick.nsecsElapsed()) / 1e6);
}

void BM_SearchClickToFilledGrid(benchmark::State& state) {
  const int rows = int(state.range(0));
  if (!Started().count(rows)) Started().clear();
  std::unique_ptr<Lapora>& started = Started()[rows];
  if (!started) started = std::make_unique<Lapora>(SourceFor(rows));
  Lapora& lapora = *started;
  if (!WaitFor([&] { return lapora.Rows() > 0 && lapora.paints.Paints > 0; })) {
    state.SkipWithError("the list was not painted");
    return;
  }
  // The same pause with nothing to do: what the machine's load alone gives.
  QElapsedTimer idle;
  idle.start();
  state.counters["idle_pause_ms"] = LongestPause([] {}, [&] { return idle.elapsed() < 300; });
  double longestPause = 0;
  const QStringList texts = {"könyv", "KÖNYV"};
  int run = 0;
  for (auto _ : state) {
    lapora.form1->Edit1->setText(texts[run++ % 2]);
    const int paintsBefore = lapora.paints.Paints;
    lapora.form1->Label12->clear();
    auto searching = [&] {
      return lapora.form1->Label12->text().isEmpty() || lapora.paints.Paints <= paintsBefore;
    };
    QElapsedTimer clock;
    clock.start();
    const double pause = LongestPause([&] { lapora.form1->BitBtn1->click(); }, searching);
    if (searching()) {
      state.SkipWithError("the search did not finish");
      break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    longestPause = std::max(longestPause, pause);
    state.counters["found"] = lapora.form1->Label12->text().toDouble();
  }
  state.counters["longest_pause_ms"] = longestPause;
}

// Each measurement once per run, 20 runs, with the wall-clock time the run measured itself
// and the processor time of all threads.
void Register() {
  using TBenchmark = void (*)(benchmark::State&);
  const std::pair<const char*, TBenchmark> benchmarks[] = {
      {"BM_StartUpToPaintedList", BM_StartUpToPaintedList},
      {"BM_SearchClickToFilledGrid", BM_SearchClickToFilledGrid}};
  for (int rows : {1525, 100000}) {
    for (const auto& [name, function] : benchmarks) {
      benchmark::RegisterBenchmark(name, function)
          ->Arg(rows)
          ->UseManualTime()
          ->MeasureProcessCPUTime()
          ->Iterations(1)
          ->Repetitions(20)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  lapora::InitializeApplication(application);
  application.setQuitOnLastWindowClosed(false);
  // Data.bdxd is written into the current directory.
  QDir::setCurrent(WorkDir().path());
  Register();
  benchmark::Initialize(&argc, argv);
  brindex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Started().clear();
  // Wall-clock time is what the user waits; the processor time of all the program's threads
  // shows what the work costs when the machine is busy with other things.
  std::printf("\nMedians against the aims (median / aim; processor time in brackets):\n");
  const std::pair<const char*, double> aims[] = {{"BM_StartUpToPaintedList/1525", 300},
                                                 {"BM_SearchClickToFilledGrid/1525", 20},
                                                 {"BM_StartUpToPaintedList/100000", 300},
                                                 {"BM_SearchClickToFilledGrid/100000", 20}};
  for (const auto& [name, aim] : aims) {
    const double median = reporter.Median(name), cpu = reporter.MedianCpu(name);
    if (median > 0) {
      std::printf("  %-36s %8.1f ms (%7.1f ms) / %5.0f ms = %.2f (%.2f)\n", name, median, cpu, aim,
                  median / aim, cpu / aim);
    }
  }
  benchmark::Shutdown();
  return 0;
}
