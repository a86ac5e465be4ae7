// Tavro's command line. Without arguments it starts its window; --unzip and
// --list run without one.
#pragma once

#include <QCommandLineParser>
#include <QStringList>
#include <optional>
#include <string>

namespace app {

enum class Run { Window, Unzip, List, Help, Version, Bad };

class CommandLine {
 public:
  // Parses without an application object, so that the run can choose which
  // one to make.
  explicit CommandLine(const QStringList& arguments);

  Run run() const { return run_; }
  bool keep() const { return keep_; }
  bool shutdown() const { return shutdown_; }
  bool dryRun() const { return dryRun_; }
  bool quiet() const { return quiet_; }
  // The archive as the operator would type it in the file name field.
  const std::optional<std::string>& name() const { return name_; }
  // Why the command line cannot be run (Run::Bad), one sentence.
  const std::string& error() const { return error_; }
  // Once the application object exists: it names the program.
  std::string helpText() const;

 private:
  void describe();
  void parse(const QStringList& arguments);
  void bad(const QString& why);

  QCommandLineParser parser_;
  Run run_ = Run::Window;
  bool keep_ = false;
  bool shutdown_ = false;
  bool dryRun_ = false;
  bool quiet_ = false;
  std::optional<std::string> name_;
  std::string error_;
};

QStringList argumentsOf(int argc, char** argv);

}  // namespace app
