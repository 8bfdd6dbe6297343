// bdxcf: a command-line tool over one single-file container (.bdxd): create, inspect,
// list, read, write, check, compress and export its logical files.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BdxcfCommands.h"

namespace {

// Printed only for --help or -h given as the first argument; it goes to stdout with exit status 0.
const char* const kUsage =
    "Usage: bdxcf COMMAND FILE [ARGUMENTS]\n"
    "Works on the single-file container FILE (.bdxd).\n"
    "\n"
    "Commands:\n"
    "  new FILE                    write a new empty container\n"
    "  info FILE                   header fields, one 'Name: value' line each\n"
    "  ls FILE [PATTERN]           list entries: size, modified time, tab, name\n"
    "  ls -R FILE                  list the whole tree\n"
    "  put FILE NAME [SOURCE|-]    store SOURCE (default: standard input) as NAME\n"
    "  cat FILE NAME               write NAME to standard output\n"
    "  rm FILE NAME                delete the file NAME\n"
    "  mkdir FILE DIR              create a directory\n"
    "  rmdir FILE DIR              remove an empty directory\n"
    "  mv FILE OLD NEW             rename (within one directory)\n"
    "  truncate FILE NAME SIZE     cut or grow NAME to SIZE bytes\n"
    "  chain FILE NAME             the tile numbers of NAME in chain order\n"
    "  check FILE                  report every defect; exit status 1 when there is one\n"
    "  compress FILE               rewrite without free tiles (old file kept as .bak)\n"
    "  export FILE MASK DIR        copy the files matching MASK into the directory DIR\n"
    "\n"
    "Names inside the container use '\\' (or '/') as separator and compare without\n"
    "regard to the case of ASCII letters; a pattern starting with '*' matches every\n"
    "entry. Changing commands hold the container's write lock for their whole run, so\n"
    "several bdxcf processes may work on one container at once.\n"
    "\n"
    "Options: --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so args[0] is the command and the whole vector, command included,
  // goes to RunCommand.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs("bdxcf: missing command (see bdxcf --help)\n", stderr);
    // Status 2 marks a usage error, which keeps it apart from the default Failure status of 1.
    return 2;
  }
  // Help and version are recognised only as the first argument: "bdxcf ls --help" is handed to
  // RunCommand like any other command.
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    // BDXCF_VERSION must expand to a C string, because it fills the %s.
    std::printf("bdxcf %s\n", BDXCF_VERSION);
    return 0;
  }
  try {
    return bdxcf::RunCommand(args);
  } catch (const bdxcf::Failure& failure) {
    std::fprintf(stderr, "bdxcf: %s\n", failure.what());
    return failure.Status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bdxcf: %s\n", error.what());
    return 1;
  }
}
