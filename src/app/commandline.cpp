/*
 * Turns the arguments into one Run mode with its options, or into Run::Bad with a sentence that
 * says why. The constructor registers the options before it parses, so the result is complete once
 * the object exists. Nothing here prints or exits; the caller acts on run().
 * QCommandLineParser::parse() leaves errors to this class, where process() would end the program
 * itself.
 */
#include "app/commandline.h"

#include <QCommandLineOption>

namespace app {

namespace {

// The option objects are shared by describe(), which registers them, and parse(), which asks for
// them, so each name is spelled once.
const QCommandLineOption kUnzip(QStringLiteral("unzip"),
                                QStringLiteral("Unzip NAME (or the archive unzipped last) as the Unzip button "
                                               "would, without a window."));
const QCommandLineOption kKeep(QStringLiteral("keep"),
                               QStringLiteral("With --unzip: remove nothing first (as Alt+Enter)."));
const QCommandLineOption kShutdown(QStringLiteral("shutdown"),
                                   QStringLiteral("With --unzip: shut the computer down after a successful "
                                                  "unzip (as Shift+Ctrl+Enter)."));
const QCommandLineOption kDryRun(QStringLiteral("dry-run"),
                                 QStringLiteral("With --unzip: say what the job would remove, write and keep, "
                                                "and change nothing."));
const QCommandLineOption kQuiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                QStringLiteral("With --unzip: no line for each file PKUNZIP writes; its "
                                               "warnings, errors and summary lines stay."));
const QCommandLineOption kList(QStringLiteral("list"),
                               QStringLiteral("Print the archives of the source folder, one a line, as the "
                                              "window lists them."));

}  // namespace

// Keeps argv[0] in front, because QCommandLineParser takes the first element for the program's
// name and does not parse it.
QStringList argumentsOf(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

CommandLine::CommandLine(const QStringList& arguments) {
  describe();
  parse(arguments);
}

void CommandLine::describe() {
  parser_.setApplicationDescription(
      QStringLiteral("Refreshes a working folder from the zip archives of a shared folder. Without options "
                     "it opens its window. Exit status: 0 done, 1 stopped with a report, 2 a bad command "
                     "line, 3 unzipped but not all that was asked (see man tavro)."));
  parser_.addHelpOption();
  parser_.addVersionOption();
  parser_.addOptions({kUnzip, kKeep, kShutdown, kDryRun, kQuiet, kList});
  // The [NAME] syntax is only help text: the parser accepts any number of names, so parse() has to
  // count them.
  parser_.addPositionalArgument(QStringLiteral("NAME"),
                                QStringLiteral("With --unzip: the archive, as typed in the file name field "
                                               "(course1, sub\\course1, d:\\zips\\course1.zip)."),
                                QStringLiteral("[NAME]"));
}

void CommandLine::parse(const QStringList& arguments) {
  if (!parser_.parse(arguments)) return bad(parser_.errorText());
  // Help and version are settled before the combinations are checked, so --help --unzip --list
  // still prints the help. An unknown option has already ended as Run::Bad by then.
  if (parser_.isSet(QStringLiteral("help")) || parser_.isSet(QStringLiteral("help-all"))) {
    run_ = Run::Help;
    return;
  }
  if (parser_.isSet(QStringLiteral("version"))) {
    run_ = Run::Version;
    return;
  }

  const bool unzip = parser_.isSet(kUnzip);
  const bool list = parser_.isSet(kList);
  // Stored before the checks below, so they can be set even when the run ends as Run::Bad.
  keep_ = parser_.isSet(kKeep);
  shutdown_ = parser_.isSet(kShutdown);
  dryRun_ = parser_.isSet(kDryRun);
  quiet_ = parser_.isSet(kQuiet);
  const QStringList names = parser_.positionalArguments();

  // The first rule broken gives the only message: --list --keep course1 is told about --keep, not
  // about the NAME.
  if (unzip && list) return bad(QStringLiteral("--unzip and --list cannot be used together."));
  if (!unzip && (keep_ || shutdown_ || dryRun_ || quiet_))
    return bad(QStringLiteral("--keep, --shutdown, --dry-run and --quiet go with --unzip."));
  if (dryRun_ && shutdown_) return bad(QStringLiteral("--dry-run and --shutdown cannot be used together."));
  if (!unzip && !names.isEmpty()) return bad(QStringLiteral("An archive NAME goes with --unzip."));
  if (names.size() > 1) return bad(QStringLiteral("Only one archive NAME can be given."));
  // The file name field holds neither: such a NAME is a slip of a script.
  if (!names.isEmpty() && names.front().isEmpty()) return bad(QStringLiteral("The archive NAME is empty."));
  if (!names.isEmpty() && (names.front().contains(u'\n') || names.front().contains(u'\r')))
    return bad(QStringLiteral("The archive NAME holds a line break."));
  // Without a NAME name_ stays unset rather than empty, and the unzip run then takes the archive
  // remembered in the settings.
  if (!names.isEmpty()) name_ = names.front().toStdString();
  run_ = unzip ? Run::Unzip : list ? Run::List : Run::Window;
}

// Returns nothing, so that parse() can record the reason and leave in one return statement.
void CommandLine::bad(const QString& why) {
  run_ = Run::Bad;
  error_ = why.toStdString();
}

std::string CommandLine::helpText() const { return parser_.helpText().toStdString(); }

}  // namespace app
