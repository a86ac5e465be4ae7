#include "platform/win/console.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/proc/instances.h"
#include "platform/win/win.h"

namespace win {

namespace {

void showConsole(ConsoleWindow& c, UINT show) {
  switch (show) {
    case SW_HIDE:
      break;
    case 2:  // SW_SHOWMINIMIZED
    case 6:  // SW_MINIMIZE
    case 7:  // SW_SHOWMINNOACTIVE
      c.showMinimized();
      break;
    case 3:  // SW_SHOWMAXIMIZED
      c.showMaximized();
      break;
    default:
      c.show();
      break;
  }
}

// A wait looks for windows by title, so a new title is a happening.
class TitleWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WindowTitleChange && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
      detail::wakeWaits();
    return false;
  }
};

// The platform's fixed font is not always fixed pitch (offscreen, or a
// fontconfig that maps "monospace" oddly): prefer a known mono face.
QFont consoleFont() {
  for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Nimbus Mono PS"}) {
    if (QFontDatabase::families().contains(QString::fromLatin1(family))) {
      QFont f(QString::fromLatin1(family));
      f.setStyleHint(QFont::TypeWriter);
      f.setFixedPitch(true);
      return f;
    }
  }
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  return f;
}

}  // namespace

ConsoleView::ConsoleView(std::uint16_t instance, QWidget* parent)
    : QPlainTextEdit(parent), instance_(instance) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setMaximumBlockCount(kMaxLines);
  setFont(consoleFont());
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet("QPlainTextEdit { background: black; color: #c0c0c0; }");
}

void ConsoleView::appendAtEnd(const QString& text) {
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.insertText(text);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ConsoleView::appendOutput(const QString& text) {
  QString clean;
  clean.reserve(text.size());
  for (QChar ch : text) {
    // Carriage returns and other control codes would show as boxes.
    if (ch == u'\n' || ch == u'\t' || ch.unicode() >= 0x20) clean += ch;
  }
  if (clean.isEmpty()) return;
  // Of a huge chunk only the tail can stay in the view anyway.
  int lines = 0;
  for (qsizetype i = clean.size(); i-- > 0;) {
    if (clean[i] == u'\n' && ++lines > kMaxLines) {
      clean = clean.mid(i + 1);
      break;
    }
  }
  appendAtEnd(clean);
}

void ConsoleView::keyPressEvent(QKeyEvent* e) {
  if (e->modifiers() & Qt::ControlModifier) {
    if (e->key() == Qt::Key_C) {
      detail::interruptInstance(instance_);
      appendAtEnd("^C\n");
      pending_.clear();
      return;
    }
    QPlainTextEdit::keyPressEvent(e);  // Ctrl+Home, Ctrl+End and the like
    return;
  }
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      std::string line = pending_.toStdString() + "\n";
      pending_.clear();
      appendAtEnd("\n");
      detail::sendInput(instance_, line);
      return;
    }
    case Qt::Key_Escape: {
      // Ends the line as Enter does, with the Esc in it: a tool asking for
      // a disk takes it as giving up.
      std::string line = pending_.toStdString() + "\x1b\n";
      pending_.clear();
      appendAtEnd("\n");
      detail::sendInput(instance_, line);
      return;
    }
    case Qt::Key_Backspace:
      if (!pending_.isEmpty()) {
        pending_.chop(1);
        QTextCursor c(document());
        c.movePosition(QTextCursor::End);
        c.deletePreviousChar();
      }
      return;
    default:
      break;
  }
  const QString t = e->text();
  if (!t.isEmpty() && t[0].unicode() >= 0x20 && t[0] != QChar(0x7f)) {
    pending_ += t;
    appendAtEnd(t);
    return;
  }
  QPlainTextEdit::keyPressEvent(e);  // scrolling keys
}

ConsoleWindow::ConsoleWindow(std::uint16_t instance, const QString& programName)
    : QWidget(nullptr, Qt::Window), instance_(instance), name_(programName) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(name_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new ConsoleView(instance, this);
  layout->addWidget(view_);
  // Inverse video, as a DOS program's status line; it takes its row from the
  // view only while a tool shows figures.
  status_ = new QLabel(this);
  status_->setFont(view_->font());
  status_->setTextFormat(Qt::PlainText);
  status_->setStyleSheet("QLabel { background: #c0c0c0; color: black; padding: 0 4px; }");
  status_->hide();
  layout->addWidget(status_);
  const QFontMetrics fm(view_->font());
  const int frame = 2 * view_->frameWidth() + 2 * static_cast<int>(view_->document()->documentMargin());
  const int scroll = view_->verticalScrollBar()->sizeHint().width();
  resize(80 * fm.horizontalAdvance(QLatin1Char('M')) + frame + scroll, 25 * fm.lineSpacing() + frame);
  view_->setFocus();
}

ConsoleWindow::~ConsoleWindow() {
  // Also when the window goes without a close (the program's end).
  if (!reported_) detail::consoleClosed(instance_);
}

void ConsoleWindow::showProgress(const QString& line) {
  status_->setText(line);
  status_->setVisible(!line.isEmpty());
}

void ConsoleWindow::markFinished() {
  if (finished_) return;
  finished_ = true;
  setWindowTitle("Finished - " + name_);
}

void ConsoleWindow::closeEvent(QCloseEvent* e) {
  if (asking_) {
    e->ignore();
    return;
  }
  if (!finished_ && detail::instanceRunning(instance_)) {
    asking_ = true;
    const int answer = MessageBox(this, "This program is still running. End it?", name_.toStdString(),
                                  MB_YESNO | MB_ICONQUESTION);
    asking_ = false;
    if (answer != IDYES) {
      e->ignore();
      return;
    }
    detail::endInstance(instance_);
  }
  e->accept();
  reported_ = true;
  detail::consoleClosed(instance_);
}

void ConsoleWindow::destroyConsole() {
  close();
  delete this;
}

void UseConsoleWindows() {
  qApp->installEventFilter(new TitleWatch(qApp));
  PlugConsoles([](std::uint16_t instance, const QString& programName, std::uint16_t show) -> ProgramConsole* {
    auto* console = new ConsoleWindow(instance, programName);
    showConsole(*console, show);
    return console;
  });
}

}  // namespace win
