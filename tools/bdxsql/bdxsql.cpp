// bdxsql: a command-line SQL shell for Brindex databases. Runs the statements given on
// the command line, or reads statements (ended by ";") and dot commands from standard
// input, with a prompt and line editing on a terminal.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "SqlShell.h"

namespace {

const char* kUsage =
    "Usage: bdxsql [OPTIONS] DATABASE [SQL]\n"
    "Runs BrindexSQL on DATABASE, a single-file database (.bdxd) or a directory of tables.\n"
    "With SQL, runs that statement list and exits; otherwise reads statements ended by \";\"\n"
    "and dot commands (.help) from standard input.\n"
    "\n"
    "Options:\n"
    "  --password P   the database password\n"
    "  --readonly     open the database read-only\n"
    "  --create       make an empty database when DATABASE does not exist: a directory\n"
    "                 when DATABASE ends with \"/\", else a single-file database\n"
    "  --csv          output as CSV (RFC 4180; NULL is an empty field, an empty text \"\")\n"
    "  --tsv          output as tab-separated values\n"
    "  --no-header    no column titles\n"
    "  --timer        show the run time of every statement on standard error\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status: 0, or 1 when a statement failed (the first error ends a run that is not\n"
    "interactive), 2 for wrong usage.\n";

}  // namespace

// Options may appear anywhere among the arguments. The first bare argument is DATABASE, the second
// is the SQL text, and a third is a usage error.
int main(int argc, char** argv) {
  bdxsql::TShellOptions options;
  std::string sql;
  bool haveSql = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // --help and --version exit at once with 0, and arguments after them are not checked.
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "bdxsql " << BRINDEX_VERSION << "\n";
      return 0;
    }
    if (arg == "--password") {
      // The next argument is always taken as the password, even when it starts with "-".
      if (++i >= argc) {
        std::cerr << "bdxsql: --password needs a value\n";
        return 2;
      }
      options.Password = argv[i];
    } else if (arg == "--readonly") {
      options.ReadOnly = true;
    } else if (arg == "--create") {
      options.Create = true;
    } else if (arg == "--csv") {
      options.Mode = bdxsql::TOutputMode::Csv;
    } else if (arg == "--tsv") {
      options.Mode = bdxsql::TOutputMode::Tsv;
    } else if (arg == "--no-header") {
      options.Header = false;
    } else if (arg == "--timer") {
      options.Timer = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      std::cerr << "bdxsql: unknown option \"" << arg << "\" (--help shows the usage)\n";
      return 2;
    } else if (options.Database.empty()) {
      options.Database = arg;
    } else if (!haveSql) {
      sql = arg;
      haveSql = true;
    } else {
      std::cerr << "bdxsql: too many arguments (--help shows the usage)\n";
      return 2;
    }
  }
  // Without a database the usage goes to standard error and the exit status is 2.
  if (options.Database.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  bdxsql::TSqlShell shell(options);
  // Open has already printed the error, so only the status is set here.
  if (!shell.Open()) return 1;
  if (haveSql) {
    // The text may hold dot commands on lines of their own, as standard input may.
    std::istringstream text(sql);
    // Given SQL runs non-interactively and stops at its first error.
    return shell.RunInput(text, false, true) ? 0 : 1;
  }
  // Whether standard input is a terminal decides both the prompt and line editing and whether an
  // error ends the run.
  const bool interactive = isatty(STDIN_FILENO) != 0;
  if (interactive) std::cout << "bdxsql " << BRINDEX_VERSION << ". Enter \".help\" for help.\n";
  bool ok = shell.RunInput(std::cin, interactive, !interactive);
  // An interactive run always exits 0, even after failed statements, whereas piped input exits 1
  // when an error ended it.
  return ok || interactive ? 0 : 1;
}
