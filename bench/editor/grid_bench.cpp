// The dataset grid beside Qt's SQL table model. ROWS records (AutoInc key, String 30, Float,
// Date, a Memo in one row of 1,000) in an engine table and in SQLite; an offscreen QTableView
// of 40 rows over DatasetTableModel, and the same view over QSqlTableModel (QSQLITE, fetching
// as the view asks). Each side runs in its own process and reports:
//   open:   from nothing to the first rendered screen;
//   scroll: top to bottom a page (40 rows) at a time, rendering every page;
//   jumps:  100 seeded random jumps, each rendered;
// and its peak memory. The tables are made once (not timed) in a temporary folder, or in
// --dir FOLDER, which is kept and reused by later runs.
// Usage: bench_grid [ROWS] [--dir FOLDER]   (ROWS default 1,000,000; build in Release)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "platform/data/DataLink.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/Prompts.h"

using Clock = std::chrono::steady_clock;
using plat::data::TFieldType;
using plat::data::TIndexOption;

namespace {

constexpr int kPageRows = 40;
constexpr int kRowHeight = 22;
constexpr int kJumps = 100;
constexpr int kMemoEvery = 1000;
constexpr unsigned kSeed = 20261214;

double Ms(Clock::time_point A) { return std::chrono::duration<double, std::milli>(Clock::now() - A).count(); }
long PeakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string NameFor(int I) { return "customer " + std::to_string((I * 7919) % 1000003) + " of the north"; }
double AmountFor(int I) { return (I % 10007) * 1.25; }
int DayFor(int I) { return 36526 + I % 9000; }  // days since 1899-12-30
std::string MemoFor(int I) {
  return "Note for record " + std::to_string(I) + ": delivered late, paid in full, asks for a call first.";
}

const char* kOursFile = "grid.vrk";
const char* kPeerFile = "grid.sqlite";
const char* kReadyFile = "ready";

void MakeOurs(const std::string& Dir, int N) {
  sarnov::TVrkDataBase db;
  db.SetDataBaseName(Dir + "/" + kOursFile);
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Connect();
  sarnov::TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("Grid");
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.FieldDefs().Add("Name", TFieldType::ftString, 30);
  t.FieldDefs().Add("Amount", TFieldType::ftFloat);
  t.FieldDefs().Add("Day", TFieldType::ftDate);
  t.FieldDefs().Add("Notes", TFieldType::ftMemo);
  t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
  t.CreateTable();
  t.Open();
  t.SetTableLock(true);
  plat::data::TField& name = t.FieldByName("Name");
  plat::data::TField& amount = t.FieldByName("Amount");
  plat::data::TField& day = t.FieldByName("Day");
  plat::data::TField& notes = t.FieldByName("Notes");
  db.StartTransaction();
  for (int i = 0; i < N; ++i) {
    t.Append();
    name.SetAsString(NameFor(i));
    amount.SetAsFloat(AmountFor(i));
    day.SetAsDateTime(DayFor(i));
    if (i % kMemoEvery == 0) notes.SetAsString(MemoFor(i));
    t.Post();
  }
  db.Commit();
  t.SetTableLock(false);
  t.Close();
  db.Disconnect();
}

void MakePeer(const std::string& Dir, int N) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "make");
    db.setDatabaseName(QString::fromStdString(Dir + "/" + kPeerFile));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    QSqlQuery q(db);
    if (!q.exec("CREATE TABLE grid(id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(30), amount REAL, "
                "day DATE, notes TEXT)"))
      throw std::runtime_error(q.lastError().text().toStdString());
    db.transaction();
    q.prepare("INSERT INTO grid(name, amount, day, notes) VALUES(?, ?, ?, ?)");
    const QDate base(1899, 12, 30);
    for (int i = 0; i < N; ++i) {
      q.bindValue(0, QString::fromStdString(NameFor(i)));
      q.bindValue(1, AmountFor(i));
      q.bindValue(2, base.addDays(DayFor(i)).toString(Qt::ISODate));
      q.bindValue(3, i % kMemoEvery == 0 ? QVariant(QString::fromStdString(MemoFor(i))) : QVariant());
      if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
    }
    db.commit();
    db.close();
  }
  QSqlDatabase::removeDatabase("make");
}

// The view both sides use: 40 rows of fixed height, no horizontal bar.
void SetUpView(QTableView& View) {
  View.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  View.verticalHeader()->setDefaultSectionSize(kRowHeight);
  View.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  View.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  View.resize(900, kPageRows * kRowHeight + View.horizontalHeader()->sizeHint().height() + 2 * View.frameWidth());
}

// Brings the view up to date and paints its viewport into an image.
void Render(QTableView& View, QImage& Image) {
  QCoreApplication::processEvents();
  if (Image.size() != View.viewport()->size()) Image = QImage(View.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  View.viewport()->render(&Image);
}

using TResults = std::map<std::string, double>;

// Scrolls top to bottom a page at a time and makes the random jumps; Fetch asks the model for
// more rows when the view is at the end (a no-op for a model that knows its row count).
void ScrollAndJump(QTableView& View, QImage& Image, TResults& R) {
  QScrollBar* bar = View.verticalScrollBar();
  QAbstractItemModel* model = View.model();
  auto t0 = Clock::now();
  long pages = 1;
  for (int top = kPageRows;; top += kPageRows) {
    // A model that fetches as it goes gets more rows when the view reaches its end, as the
    // view itself asks; the page is then shown at its own place.
    while (bar->maximum() < top && model->canFetchMore(QModelIndex())) {
      model->fetchMore(QModelIndex());
      QCoreApplication::processEvents();
    }
    if (bar->value() >= bar->maximum()) break;
    bar->setValue(top);
    Render(View, Image);
    ++pages;
  }
  R["scroll"] = Ms(t0);
  R["pages"] = static_cast<double>(pages);
  R["rows"] = model->rowCount();
  R["last_row_shown"] = View.rowAt(View.viewport()->height() - 1) < 0 ? model->rowCount() - 1
                                                                      : View.rowAt(View.viewport()->height() - 1);

  std::mt19937 rng(kSeed);
  std::uniform_int_distribution<int> pick(0, std::max(0, model->rowCount() - kPageRows));
  t0 = Clock::now();
  for (int k = 0; k < kJumps; ++k) {
    bar->setValue(pick(rng));
    Render(View, Image);
  }
  R["jumps"] = Ms(t0);
}

TResults RunOurs(const std::string& Dir) {
  TResults r;
  const auto t0 = Clock::now();
  plat::ui::ScriptedPrompts prompts;
  sarnov::TVrkDataBase db;
  db.SetDataBaseName(Dir + "/" + kOursFile);
  db.SetExclusive(true);
  db.Connect();
  sarnov::TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("Grid");
  t.Open();
  r["open_table"] = Ms(t0);
  plat::data::TDataSource source;
  source.SetDataSet(&t);
  plat::ui::DatasetTableModel model(prompts);
  model.SetDataSource(&source);
  r["open_model"] = Ms(t0);
  QTableView view;
  SetUpView(view);
  model.AttachView(&view);
  r["open_attach"] = Ms(t0);
  view.show();
  QImage image;
  Render(view, image);
  r["open"] = Ms(t0);
  ScrollAndJump(view, image, r);
  r["fetches"] = static_cast<double>(model.FetchCount());
  r["ring_copies"] = static_cast<double>(model.RingCopyCount());
  r["errors"] = prompts.Errors().size();
  view.setModel(nullptr);
  model.SetDataSource(nullptr);
  t.Close();
  db.Disconnect();
  return r;
}

TResults RunPeer(const std::string& Dir) {
  TResults r;
  {
    const auto t0 = Clock::now();
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "view");
    db.setDatabaseName(QString::fromStdString(Dir + "/" + kPeerFile));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    QSqlTableModel model(nullptr, db);
    model.setTable("grid");
    model.setSort(0, Qt::AscendingOrder);
    if (!model.select()) throw std::runtime_error(model.lastError().text().toStdString());
    r["open_table"] = Ms(t0);
    QTableView view;
    SetUpView(view);
    view.setModel(&model);
    view.show();
    QImage image;
    Render(view, image);
    r["open"] = Ms(t0);
    ScrollAndJump(view, image, r);
    view.setModel(nullptr);
  }
  QSqlDatabase::removeDatabase("view");
  return r;
}

int ChildMain(int argc, char** argv) {
  const std::string mode = argv[2], dir = argv[3];
  try {
    if (mode == "make") {
      const int n = std::atoi(argv[4]);
      QCoreApplication app(argc, argv);
      MakeOurs(dir, n);
      MakePeer(dir, n);
      std::ofstream(dir + "/" + kReadyFile) << n << '\n';
      return 0;
    }
    QApplication app(argc, argv);
    TResults r = mode == "ours" ? RunOurs(dir) : RunPeer(dir);
    r["peak_mib"] = static_cast<double>(PeakKiB()) / 1024.0;
    for (const auto& [k, v] : r) std::printf("%s %.3f\n", k.c_str(), v);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_grid %s: %s\n", mode.c_str(), e.what());
    return 1;
  }
}

// Runs this program again as "--child MODE DIR [ROWS]" and reads its "key value" lines.
bool RunChild(const std::vector<std::string>& Args, TResults& R) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::istringstream in(text);
  std::string key;
  double value;
  while (in >> key >> value) R[key] = value;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argc, argv);
  int n = 1000000;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else if (std::atoi(argv[i]) > 0)
      n = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "usage: %s [ROWS] [--dir FOLDER]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const bool keep = !dir.empty();
  if (!keep) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-grid-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  const std::string self = argv[0];
  int made = 0;
  std::ifstream(dir + "/" + kReadyFile) >> made;
  if (made != n) {
    std::error_code ec;
    std::filesystem::remove(dir + "/" + kOursFile, ec);
    std::filesystem::remove(dir + "/" + kPeerFile, ec);
    std::printf("making %d rows in %s ...\n", n, dir.c_str());
    std::fflush(stdout);
    const auto t0 = Clock::now();
    TResults none;
    if (!RunChild({self, "--child", "make", dir, std::to_string(n)}, none)) return 1;
    std::printf("made in %.1f s (not timed below)\n", Ms(t0) / 1000.0);
  }
  TResults ours, peer;
  const bool ok = RunChild({self, "--child", "ours", dir}, ours) && RunChild({self, "--child", "peer", dir}, peer);
  if (!keep) std::filesystem::remove_all(dir);
  if (!ok) return 1;
  auto at = [](const TResults& R, const char* K) {
    auto it = R.find(K);
    return it == R.end() ? 0.0 : it->second;
  };
  std::printf("%d rows, a view of %d rows\n", n, kPageRows);
  std::printf("%-36s %12s %12s %8s %8s\n", "operation", "ours ms", "peer ms", "ratio", "target");
  struct Row {
    const char* label;
    const char* key;
    const char* target;
  } rows[] = {
      {"open to the first rendered screen", "open", "<= 2"},
      {"scroll end to end, a page at a time", "scroll", "<= 2"},
      {"100 random jumps", "jumps", "-"},
  };
  for (const Row& row : rows) {
    const double a = at(ours, row.key), b = at(peer, row.key);
    std::printf("%-36s %12.1f %12.1f %8.2f %8s\n", row.label, a, b, b > 0 ? a / b : 0.0, row.target);
  }
  std::printf("pages rendered: ours %.0f, peer %.0f; rows: ours %.0f, peer %.0f; last row shown: ours %.0f, peer %.0f\n",
              at(ours, "pages"), at(peer, "pages"), at(ours, "rows"), at(peer, "rows"), at(ours, "last_row_shown"),
              at(peer, "last_row_shown"));
  std::printf("of the open, the database and table (peer: select): ours %.1f ms, peer %.1f ms\n", at(ours, "open_table"),
              at(peer, "open_table"));
  std::printf("ours: %.0f page fetches, %.0f ring copies, %.0f errors shown\n", at(ours, "fetches"),
              at(ours, "ring_copies"), at(ours, "errors"));
  std::printf("peak memory: ours %.1f MiB, peer %.1f MiB\n", at(ours, "peak_mib"), at(peer, "peak_mib"));
  return 0;
}
