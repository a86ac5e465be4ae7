// A small unzip on one core, the real pkunzip.exe and the real tavro --unzip,
// with standard error on a pseudo-terminal or in a pipe: the figures are
// drawn on a terminal only, and nothing the terminal does changes the job.
// The line runs on the tools' test clock (each report of bytes is a step of
// it), so the figures and the redraws are the same on any machine. tavro
// relays pkunzip's figures and draws the latest it finds when it reads,
// so it draws some of them, in order, and none when it reads them all at
// once (held at the terminal while pkunzip runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/dos/progress.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using tavro_test::Child;
using tavro_test::Sandbox;

namespace {

// Four entries, written one report each: 10%, 30%, 60% and all of 10 kB.
constexpr std::size_t kEntries = 4;
std::size_t entryBytes(std::size_t i) { return 1000 * (i + 1); }

enum class Program { Pkunzip, Tavro };
// Terminal: standard output and error on a terminal that is also the
// child's controlling one. Pipe: each into a pipe. Resized: the terminal,
// resized while the child is held at its first write. Closed: only standard
// error on a terminal, which goes away while the child is held there.
enum class Screen { Terminal, Pipe, Resized, Closed };

// The figures drawn, one redraw each, for a clock step per report of bytes.
const std::vector<std::string> kEverySecond = {
    "COURSE.ZIP: 0%, 0 bytes of 10.0 kB, time left not yet known",
    "COURSE.ZIP: 10%, 1.0 kB of 10.0 kB, 0:09 left",
    "COURSE.ZIP: 30%, 3.0 kB of 10.0 kB, 0:05 left",
    "COURSE.ZIP: 60%, 6.0 kB of 10.0 kB, 0:02 left",
    "COURSE.ZIP: 100%, 10.0 kB of 10.0 kB, 0:00 left",
};
// Reports a tenth of a second apart: a redraw every quarter second only.
const std::vector<std::string> kEveryTenth = {
    "COURSE.ZIP: 0%, 0 bytes of 10.0 kB, time left not yet known",
    "COURSE.ZIP: 60%, 6.0 kB of 10.0 kB, 0:00 left",
};

struct Case {
  const char* name;
  Program program;
  Screen screen;
  const char* stepMs;
  const std::vector<std::string>* figures;  // none on a pipe
};

const Case kCases[] = {
    {"pkunzip_terminal", Program::Pkunzip, Screen::Terminal, "1000", &kEverySecond},
    {"pkunzip_terminal_quick_reports", Program::Pkunzip, Screen::Terminal, "100", &kEveryTenth},
    {"pkunzip_pipe", Program::Pkunzip, Screen::Pipe, "1000", nullptr},
    {"pkunzip_resized", Program::Pkunzip, Screen::Resized, "1000", &kEverySecond},
    {"pkunzip_closed", Program::Pkunzip, Screen::Closed, "1000", nullptr},
    {"tavro_terminal", Program::Tavro, Screen::Terminal, "1000", &kEverySecond},
    {"tavro_terminal_quick_reports", Program::Tavro, Screen::Terminal, "100", &kEveryTenth},
    {"tavro_pipe", Program::Tavro, Screen::Pipe, "1000", nullptr},
    {"tavro_resized", Program::Tavro, Screen::Resized, "1000", &kEverySecond},
    {"tavro_closed", Program::Tavro, Screen::Closed, "1000", nullptr},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The figures as the terminal shows them one after another: each drawn in
// place ("\r" ... "\x1b[K"); a line written above them draws them again.
std::vector<std::string> figuresDrawn(const std::string& screen) {
  std::vector<std::string> drawn;
  std::size_t at = 0;
  while ((at = screen.find('\r', at)) != std::string::npos) {
    const std::size_t from = ++at, end = screen.find('\r', from);
    const std::string piece = screen.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const std::string clear = "\x1b[K";
    if (piece.size() <= clear.size() || piece.compare(piece.size() - clear.size(), clear.size(), clear) != 0 ||
        piece.rfind(clear, 0) == 0)
      continue;
    const std::string text = piece.substr(0, piece.size() - clear.size());
    if (drawn.empty() || drawn.back() != text) drawn.push_back(text);
  }
  return drawn;
}

// Each of `some` is one of `all`, in the same order.
bool inOrderAmong(const std::vector<std::string>& some, const std::vector<std::string>& all) {
  auto at = all.begin();
  for (const std::string& s : some) {
    at = std::find(at, all.end(), s);
    if (at == all.end()) return false;
    ++at;
  }
  return true;
}

class TerminalProgress : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!fs::exists(tavro_test::binDir() + "/pkunzip.exe") || !fs::exists(tavro_test::binDir() + "/pkzip.exe"))
      GTEST_SKIP() << "the zip tools are not built";
    fs::copy_file(tavro_test::binDir() + "/tavro", sb.prog() + "/tavro", fs::copy_options::overwrite_existing);
    sb.installTools();
    Sandbox::writeFile(sb.iniPath(), "[Lindqor - 1997]\r\nsources=D:\\ZIPS\r\ndests=D:\\CLASS\r\n");
    Sandbox::makeDirs(d("zips"));
    Sandbox::makeDirs(d("class"));
    Sandbox::makeDirs(d("src"));
    for (std::size_t i = 0; i < kEntries; ++i)
      Sandbox::writeFile(d("src/f" + std::to_string(i + 1) + ".bin"), Sandbox::noise(entryBytes(i), unsigned(i)));
    Child zip({sb.prog() + "/pkzip.exe", "D:\\ZIPS\\COURSE.ZIP", "D:\\SRC\\*.*"});
    const auto made = zip.finish();
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }

  std::string d(const std::string& rel) const { return sb.drivePath('d') + "/" + rel; }
  std::vector<std::string> command(Program p) const {
    if (p == Program::Pkunzip) return {sb.prog() + "/pkunzip.exe", "-o", "D:\\ZIPS\\COURSE.ZIP", "D:\\CLASS"};
    return {sb.prog() + "/tavro", "--unzip", "course"};
  }
  static Child::Setup setupFor(const Case& c) {
    Child::Setup s;
    s.oneCore = true;
    s.unset = {dos::kProgressFdVariable};
    s.set = {std::string(dos::kProgressAfterVariable) + "=0", std::string(dos::kProgressStepVariable) + "=" + c.stepMs};
    if (c.screen == Screen::Terminal || c.screen == Screen::Resized) s.terminal = Child::Terminal::Controlling;
    if (c.screen == Screen::Closed) s.terminal = Child::Terminal::ErrorOnly;
    s.held = c.screen == Screen::Resized || c.screen == Screen::Closed;
    return s;
  }

  Sandbox sb;
};

TEST_P(TerminalProgress, FiguresOnATerminalOnlyAndTheJobUnchanged) {
  const Case& c = GetParam();
  Child child(command(c.program), setupFor(c));
  if (c.screen == Screen::Resized) {
    for (unsigned short i = 0; i < 5; ++i) child.resize(10 + i * 7, 40 + i * 20);
    child.release();
  }
  if (c.screen == Screen::Closed) child.closeTerminal();
  const auto r = child.finish();
  const std::string screen = c.screen == Screen::Closed ? r.err : r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::string f = d("class/f" + std::to_string(i + 1) + ".bin");
    ASSERT_TRUE(fs::exists(f)) << r.out << r.err;
    EXPECT_EQ(Sandbox::readFile(f), Sandbox::noise(entryBytes(i), unsigned(i)));
  }
  if (!c.figures) {
    // No figures into a pipe; the closed terminal took the figures with it.
    for (const std::string* s : {&r.out, &r.err}) {
      EXPECT_EQ(s->find(" left"), std::string::npos) << *s;
      EXPECT_EQ(s->find('%'), std::string::npos) << *s;
      EXPECT_EQ(s->find('\r'), std::string::npos) << *s;
    }
    return;
  }
  const std::vector<std::string> drawn = figuresDrawn(screen);
  if (c.program == Program::Pkunzip) EXPECT_EQ(drawn, *c.figures) << screen;
  else EXPECT_TRUE(inOrderAmong(drawn, *c.figures)) << screen;
  if (drawn.empty()) return;
  // Taken away at the end: what is written last is not behind the figures.
  const auto last = screen.rfind(drawn.back() + "\x1b[K");
  EXPECT_NE(screen.find("\r\x1b[K", last), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Screens, TerminalProgress, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
