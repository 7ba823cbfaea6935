// qorrun: runs scripts of file statements against the text file driver, loaded by file name
// as the host loads it. See --help and the README for the script language.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/host_file.h"
#include "host/trace_file.h"
#include "tools/qorrun/byte_text.h"
#include "tools/qorrun/design_statements.h"
#include "tools/qorrun/driver_location.h"
#include "tools/qorrun/script_parser.h"
#include "tools/qorrun/script_runner.h"

namespace {

constexpr const char* kUsage =
    "usage: qorrun [--json] [--trace FILE] [--driver PATH] [SCRIPT | -]\n"
    "       qorrun [--driver PATH] --builder \"DRIVERSTRING\"\n"
    "\n"
    "Runs a script of file statements (one per line) against the text file driver,\n"
    "through the host runtime stand-in. SCRIPT '-' (or none) reads standard input.\n"
    "\n"
    "  --json            one JSON object per statement instead of readable lines\n"
    "  --trace FILE      log every file's operations to FILE (the host's global trace)\n"
    "  --driver PATH     the driver library to load; default: the environment variable\n"
    "                    QORASC_DRIVER, else libqorasc.so next to this executable\n"
    "  --builder TEXT    run the driver string builder on TEXT and print the result\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 all statements ran and all expectations held; 1 an expectation\n"
    "failed; 2 the script (or the command line) has an error, or the driver cannot load.\n"
    "The script language is described in README.md (\"Running scripts with qorrun\").\n";

struct CommandLine {
  bool json = false;
  bool help = false;
  bool builder = false;
  std::string builderText;
  std::string trace;
  std::string driver;
  std::string script = "-";
};

bool parseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  bool haveScript = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *into = argv[++i];
      return true;
    };
    if (arg == "--json") {
      line->json = true;
    } else if (arg == "--help" || arg == "-h") {
      line->help = true;
    } else if (arg == "--trace") {
      if (!value(&line->trace)) return false;
    } else if (arg == "--driver") {
      if (!value(&line->driver)) return false;
    } else if (arg == "--builder") {
      if (!value(&line->builderText)) return false;
      line->builder = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else if (haveScript) {
      *error = "only one script can run at a time";
      return false;
    } else {
      line->script = arg;
      haveScript = true;
    }
  }
  if (line->builder && haveScript) {
    *error = "--builder runs on its own, without a script";
    return false;
  }
  return true;
}

bool readScript(const std::string& path, std::string* text) {
  std::ostringstream content;
  if (path == "-") {
    content << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content << in.rdbuf();
  }
  *text = content.str();
  return true;
}

int run(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine(argc, argv, &line, &error)) {
    std::cerr << "qorrun: " << error << "\n" << kUsage;
    return qorrun::kExitScriptError;
  }
  if (line.help) {
    std::cout << kUsage;
    return qorrun::kExitOk;
  }
  qorrun::ParseResult parsed;
  if (!line.builder) {
    std::string text;
    if (!readScript(line.script, &text)) {
      std::cerr << "qorrun: cannot read " << line.script << "\n";
      return qorrun::kExitScriptError;
    }
    // The whole script is checked before the driver loads, so its mistakes show at once.
    parsed = qorrun::parseScript(text);
    if (parsed.errorLine != 0) {
      std::cerr << "line " << parsed.errorLine << ": " << parsed.error << "\n";
      return qorrun::kExitScriptError;
    }
  }
  const std::string path = qorrun::driverPath(line.driver);
  const DrvReg* driver = host::loadDriver(path, qorrun::kRegistrationSymbol, &error);
  if (driver == nullptr) {
    std::cerr << "qorrun: cannot load the driver " << path << ": " << error << "\n";
    return qorrun::kExitScriptError;
  }
  if (line.builder) {
    qorrun::BuilderOutcome outcome;
    if (!qorrun::runDriverStringBuilder(driver, line.builderText, &outcome, &error)) {
      std::cerr << "qorrun: " << error << "\n";
      return qorrun::kExitScriptError;
    }
    std::cout << (outcome.confirmed ? "OK " : "cancelled ")
              << qorrun::quoteReadable(outcome.driverString) << "\n";
    return qorrun::kExitOk;
  }
  if (!line.trace.empty()) host::setGlobalTraceFile(line.trace.c_str());
  qorrun::RunOptions options;
  options.json = line.json;
  options.driver = driver;
  const int status = qorrun::runScript(parsed.statements, options, std::cout, std::cerr);
  if (!line.trace.empty()) host::setGlobalTraceFile(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the script does may end the runner with an uncaught exception.
  try {
    return run(argc, argv);
  } catch (const std::exception& exception) {
    std::cerr << "qorrun: " << exception.what() << "\n";
  } catch (...) {
    std::cerr << "qorrun: an unexpected failure\n";
  }
  return qorrun::kExitScriptError;
}
