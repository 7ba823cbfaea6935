// qorrun: runs scripts of file statements against the text file driver, loaded by file name
// as the host loads it. See --help and the README for the script language.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/host_file.h"
#include "host/trace_file.h"
#include "tools/qorrun/byte_text.h"
#include "tools/qorrun/design_statements.h"
#include "tools/qorrun/driver_location.h"
#include "tools/qorrun/interactive.h"
#include "tools/qorrun/map_source.h"
#include "tools/qorrun/record_map.h"
#include "tools/qorrun/script_parser.h"
#include "tools/qorrun/script_runner.h"
#include "tools/qorrun/stop_request.h"
#include "tools/qorrun/switch_warnings.h"

namespace {

// Turns a command line into one of five runs: help or version text, the driver string builder, a
// map of one file, a script, or the prompt. parseCommandLine fills a CommandLine and refuses
// options that do not belong together, then run picks the mode and works in a fixed order: script
// text parsed, trace file tried, driver loaded, stop handlers installed, work done. Mistakes found
// before the driver loads therefore cost nothing. Helpers report failure by false plus a reason
// string, and run and runMap turn that into a message on standard error and an exit status, which
// main returns. Stop signals and the state of standard output are shared by the whole process, so
// they are asked for again after long steps.
constexpr const char* kUsage =
    "usage: qorrun [--json] [--strict] [--trace=FILE] [--driver=PATH] [--set NAME=VALUE]...\n"
    "              [SCRIPT | -]\n"
    "       qorrun --map=FILE [--record=N|LONGEST] [--driver-string=STRING] [--json]\n"
    "              [--from=N | --from-pointer=P] [--count=M] [--summary] [--driver=PATH]\n"
    "       qorrun [--driver=PATH] --builder=\"DRIVERSTRING\"\n"
    "       qorrun --version | --help\n"
    "\n"
    "Runs a script of file statements (one per line) against the text file driver,\n"
    "through the host runtime stand-in. SCRIPT '-' reads standard input; without a\n"
    "SCRIPT, a terminal gets a prompt (type help there) and a pipe is read as a script.\n"
    "\n"
    "  --json                one JSON object per statement instead of readable lines\n"
    "  --strict              end the run at the first statement that answers an error no\n"
    "                        'expect error' checks (exit status 1); also 'set strict'\n"
    "  --trace=FILE          log every file's operations to FILE (the host's global trace)\n"
    "  --set NAME=VALUE      the script starts with variable $NAME holding the text VALUE\n"
    "  --map=FILE            list the records of FILE as the driver reads them (opened read\n"
    "                        only, deny none): its number, where it lies, how it ends, its\n"
    "                        text; '-' or a pipe is copied to a temporary file first\n"
    "  --record=N            the record length of --map (default 80); LONGEST: the width\n"
    "                        of the longest line mapped, so that none is cut\n"
    "  --from=N              --map starts at record number N (counted from 1)\n"
    "  --from-pointer=P      --map starts at pointer P (a byte position, from 1)\n"
    "  --count=M             --map shows at most M records\n"
    "  --summary             --map shows counts, findings and a histogram of record\n"
    "                        lengths instead of the records\n"
    "  --driver-string=TEXT  the driver string of --map, e.g. /ENDOFRECORD=1,10\n"
    "  --driver=PATH         the driver library to load; default: the environment variable\n"
    "                        QORASC_DRIVER, else libqorasc.so next to this executable, else\n"
    "                        the one installed with it\n"
    "  --builder=TEXT        run the driver string builder on TEXT and print the result\n"
    "  --version             the version\n"
    "  --help                this text\n"
    "\n"
    "A switch the driver will ignore (in a driver string, --driver-string or send) is\n"
    "named on standard error, and a refused statement names its cause after its error\n"
    "text (with --json: the keys \"warnings\" and \"reason\").\n"
    "\n"
    "Exit status: 0 all statements ran, none answered an error that no\n"
    "'expect error' checked, and all expectations held; 1 an expectation failed or a\n"
    "statement answered an error nothing checked; 2 the script (or the command line)\n"
    "has an error, the driver cannot load, a --map cannot be made, or the output\n"
    "cannot be written; 141 the output's reader went away (no message); 130 / 143\n"
    "stopped by SIGINT / SIGTERM (every file is released first).\n"
    "\n"
    "Environment: QORRUN_PROGRESS_AFTER=SECONDS before a --map or a repeat shows\n"
    "its progress on a terminal (default 1); PAGER for help at the prompt. The prompt\n"
    "keeps its history (the last 1,000 lines) in $XDG_STATE_HOME/qorrun/history,\n"
    "else in ~/.local/state/qorrun/history.\n";

// Who holds the copyright, and the licence, as LICENSE says.
constexpr const char* kLicence =
    "Copyright (c) 2026 The qorasc developers\n"
    "Licence: MIT. This is free software: you may use, change and pass it on; it comes\n"
    "without any warranty.\n";

// The options as given, with defaults for the rest. parseCommandLine writes it once and the code
// after it only reads it. Fields whose default is also a valid value have a separate flag that
// tells whether the option was there.
struct CommandLine {
  bool json = false;
  bool strict = false;
  bool help = false;
  bool version = false;
  bool builder = false;
  std::string builderText;
  std::string trace;
  std::string driver;
  std::string script;  // "" none given
  std::vector<std::pair<std::string, std::string>> variables;
  bool map = false;
  std::string mapFile;
  std::string mapDriverString;
  uint32_t mapRecord = 80;
  // Needed beside mapRecord because its default of 80 is also a length the user can type. Without
  // the flag, --record=80 without --map could not be refused.
  bool recordGiven = false;
  bool mapLongest = false;  // --record=LONGEST
  // 0 means not given, here and in mapFromPointer. That works because both options accept numbers
  // from 1 only.
  uint64_t mapFromRecord = 0;
  uint32_t mapFromPointer = 0;
  // The largest value stands for no limit. A typed 0 is a real count and is accepted.
  uint64_t mapCount = UINT64_MAX;
  bool mapSummary = false;
  bool mapRangeGiven = false;  // --from, --from-pointer, --count or --summary
};

// Accepts a name such as rate_2 and refuses an empty one, 2rate and my-rate. The casts matter: the
// character functions are undefined for a negative char, which a byte above 127 can be.
bool isName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// What is wrong with an option getopt_long did not take: a value given to one that takes
// none, an abbreviation of several, or a name it does not know.
std::string optionProblem(const std::string& given, const option* options) {
  // A cluster of short options or a single dash word has no long name to look up, so it is
  // reported as it was typed.
  if (given.rfind("--", 0) != 0) return "unknown option " + given;
  const size_t equals = given.find('=');
  // The name lies between the dashes and the equals sign. For --json=1 the sign is at index 6, so
  // 4 characters from index 2 give json; without a sign the rest of the text is taken.
  const std::string name = given.substr(2, equals == std::string::npos ? equals : equals - 2);
  std::vector<const option*> matches;
  for (const option* o = options; o->name != nullptr; ++o) {
    // An exact name beats any longer one that starts with it: --from is not ambiguous although
    // --from-pointer begins the same way. The assign drops prefixes collected earlier.
    if (name == o->name) {
      matches.assign(1, o);
      break;
    }
    // getopt_long accepts unique abbreviations, so the lookup has to follow the same prefix rule
    // to explain a refusal. An empty name would be a prefix of every option and is left out.
    if (!name.empty() && std::string(o->name).rfind(name, 0) == 0) matches.push_back(o);
  }
  // For --js=1 the only match is json, which takes no argument, so the answer is "--json takes no
  // value".
  if (matches.size() == 1 && matches[0]->has_arg == no_argument && equals != std::string::npos) {
    return std::string("--") + matches[0]->name + " takes no value";
  }
  // For example, --s matches strict, set and summary, and the message lists all three in table
  // order.
  if (matches.size() > 1) {
    std::string names;
    for (const option* o : matches)
      names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
    return "ambiguous option --" + name + " (" + names + ")";
  }
  return "unknown option " + given;
}

// The values getopt_long returns for the long options. They start at 1 and must stay clear of the
// characters it can also return: ':', '?' and the 'h' of help.
enum Option {
  kJson = 1,
  kStrict,
  kTrace,
  kDriver,
  kBuilder,
  kSet,
  kMap,
  kRecord,
  kDriverString,
  kVersion
};
// The map's range and view options.
enum MapOption { kFrom = 100, kFromPointer, kCount, kSummary };

// A whole number from `least` to `most` given to `option`, or why not.
bool mapNumber(const char* option, const char* text, uint64_t least, uint64_t most, uint64_t* value,
               std::string* error) {
  char* end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so an old error
  // would otherwise make a good number look bad.
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // The whole text must be digits: an empty text, or one like 12x where parsing stops early, is
  // refused. The sign test is needed because strtoull takes -1 and wraps it to the largest value,
  // which --count would accept.
  if (*text == '\0' || *end != '\0' || errno != 0 || text[0] == '-' || text[0] == '+' ||
      n < least || n > most) {
    *error = std::string(option) + " takes a number from " + std::to_string(least) + " to " +
             std::to_string(most) + ", not '" + text + "'";
    return false;
  }
  *value = n;
  return true;
}

// Works in two passes: the loop takes each option on its own, and the checks after it compare
// options with each other. That way the order on the command line does not decide whether a
// combination is allowed. On false, *error holds the message and the CommandLine may be half
// filled.
bool parseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  // The null third column makes getopt_long return the fourth column as its result. The row of
  // nulls ends the table, for getopt_long and for the loop in optionProblem alike.
  static const option kOptions[] = {
      {"json", no_argument, nullptr, kJson},
      {"strict", no_argument, nullptr, kStrict},
      {"trace", required_argument, nullptr, kTrace},
      {"driver", required_argument, nullptr, kDriver},
      {"builder", required_argument, nullptr, kBuilder},
      {"set", required_argument, nullptr, kSet},
      {"map", required_argument, nullptr, kMap},
      {"record", required_argument, nullptr, kRecord},
      {"driver-string", required_argument, nullptr, kDriverString},
      {"from", required_argument, nullptr, kFrom},
      {"from-pointer", required_argument, nullptr, kFromPointer},
      {"count", required_argument, nullptr, kCount},
      {"summary", no_argument, nullptr, kSummary},
      {"version", no_argument, nullptr, kVersion},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages are the runner's own, one line each
  optind = 1;
  for (;;) {
    // getopt_long moves optind past what it read, so the position is kept first to be able to
    // quote the argument in a message.
    const int previous = optind;
    // The leading colon makes a missing value come back as ':' instead of '?', which lets the two
    // mistakes have different messages. The h after it adds the short form -h.
    const int c = getopt_long(argc, argv, ":h", kOptions, nullptr);
    if (c == -1) break;
    const std::string given = previous < argc ? argv[previous] : "";
    switch (c) {
      case kJson:
        line->json = true;
        break;
      case kStrict:
        line->strict = true;
        break;
      case kTrace:
        line->trace = optarg;
        // The comma expression assigns the message first and then yields false, so one statement
        // both explains and refuses. The same form is used throughout this function.
        if (line->trace.empty()) return *error = "--trace needs a file name", false;
        break;
      case kDriver:
        line->driver = optarg;
        break;
      case kBuilder:
        line->builder = true;
        line->builderText = optarg;
        break;
      case kSet: {
        const std::string text = optarg;
        // Only the first equals sign splits, so A=b=c gives the name A and the value b=c, and A=
        // gives an empty value.
        const size_t equals = text.find('=');
        if (equals == std::string::npos || !isName(text.substr(0, equals))) {
          return *error =
                     "--set takes NAME=VALUE, a name of letters, digits and _, not '" + text + "'",
                 false;
        }
        // Pairs are kept in the order given, and a name given twice is stored twice.
        line->variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        break;
      }
      case kMap:
        line->map = true;
        line->mapFile = optarg;
        break;
      case kRecord: {
        line->recordGiven = true;
        // The word is compared exactly, in capitals; anything else has to pass as a number.
        if (std::strcmp(optarg, "LONGEST") == 0) {
          line->mapLongest = true;
          break;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(optarg, &end, 10);
        // 16u << 20 is 16777216, the upper limit the message names. The limit also guarantees that
        // the value fits the 32 bits it is stored in.
        if (*optarg == '\0' || *end != '\0' || errno != 0 || value == 0 || value > (16u << 20) ||
            optarg[0] == '-') {
          return *error =
                     std::string("--record takes a length from 1 to 16777216 or LONGEST, not '") +
                     optarg + "'",
                 false;
        }
        line->mapRecord = static_cast<uint32_t>(value);
        // When --record is repeated the last one counts, so a number after LONGEST has to switch
        // the measuring off again.
        line->mapLongest = false;
        line->recordGiven = true;
        break;
      }
      case kDriverString:
        line->mapDriverString = optarg;
        break;
      case kFrom:
        line->mapRangeGiven = true;
        if (!mapNumber("--from", optarg, 1, UINT32_MAX, &line->mapFromRecord, error)) return false;
        break;
      case kFromPointer: {
        // mapNumber writes 64 bits while the field has 32, so the value goes through a local. The
        // upper limit of UINT32_MAX makes the later cast lossless.
        uint64_t pointer = 0;
        line->mapRangeGiven = true;
        if (!mapNumber("--from-pointer", optarg, 1, UINT32_MAX, &pointer, error)) return false;
        line->mapFromPointer = static_cast<uint32_t>(pointer);
        break;
      }
      case kCount:
        line->mapRangeGiven = true;
        if (!mapNumber("--count", optarg, 0, UINT64_MAX, &line->mapCount, error)) return false;
        break;
      case kSummary:
        line->mapRangeGiven = true;
        line->mapSummary = true;
        break;
      case kVersion:
        line->version = true;
        break;
      case 'h':
        line->help = true;
        break;
      case ':':
        // Cuts a value off the quoted argument so that only the option's name is shown.
        return *error = given.substr(0, given.find('=')) + " needs a value", false;
      default:
        return *error = optionProblem(given, kOptions), false;
    }
  }
  // GNU getopt_long by default moves operands behind the options, so the script may stand before
  // or after them. A lone '-' is an operand too and arrives here as the script name.
  if (optind < argc) line->script = argv[optind++];
  if (optind < argc) return *error = "only one script can run at a time", false;
  if (line->builder && !line->script.empty()) {
    return *error = "--builder runs on its own, without a script", false;
  }
  if (line->map && (!line->script.empty() || line->builder)) {
    return *error = "--map runs on its own, without a script", false;
  }
  if (line->strict && (line->map || line->builder)) {
    return *error = "--strict goes with a script", false;
  }
  if (!line->map && (line->recordGiven || !line->mapDriverString.empty())) {
    return *error = "--record and --driver-string go with --map", false;
  }
  if (!line->map && line->mapRangeGiven) {
    return *error = "--from, --from-pointer, --count and --summary go with --map", false;
  }
  if (line->mapFromRecord != 0 && line->mapFromPointer != 0) {
    return *error = "--from and --from-pointer cannot go together", false;
  }
  return true;
}

// The script's text, or the system's reason why it cannot be read.
bool readScript(const std::string& path, std::string* text, std::string* reason) {
  std::ostringstream content;
  // Reads until the input ends, so at a terminal it waits for Ctrl-D. Empty input gives an empty
  // text and still counts as success.
  if (path == "-") {
    content << std::cin.rdbuf();
    *text = content.str();
    return true;
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  // Opening a folder for reading can succeed on Linux and only the reading fails, which would look
  // like an empty script. The test gives a clear reason instead.
  if (S_ISDIR(status.st_mode)) {
    *reason = "it is a folder, not a script";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = std::strerror(errno);
    return false;
  }
  content << in.rdbuf();
  *text = content.str();
  return true;
}

// The trace is the host's; a file it cannot write is found here, before anything runs.
bool traceWritable(const std::string& path, std::string* reason) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *reason = "it is a folder";
    return false;
  }
  // Opens for appending and without truncating, so an existing trace keeps its content. A file
  // that does not exist yet is created here and stays, even if the run fails later.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

// Flushes standard output: kExitOk, or the status of a failed write (a reader that has gone
// ends quietly; a full disk is reported).
int outputStatus() {
  errno = 0;
  std::cout.flush();
  // The stream remembers earlier failures, so this answers for everything written to standard
  // output so far and not just for the last flush.
  return std::cout ? qorrun::kExitOk : qorrun::outputFailureStatus(errno, std::cerr);
}

// Switches of --driver-string the driver will ignore: on standard error, and in --json as
// {"line":0,"stmt":"warnings","file":"","warnings":[...]} before the map.
void warnAboutMapSwitches(const CommandLine& line) {
  const std::vector<std::string> lines = qorrun::driverStringWarnings(line.mapDriverString);
  if (lines.empty()) return;
  for (const std::string& text : lines)
    std::cerr << "qorrun: warning: --driver-string: " << text << "\n";
  if (!line.json) return;
  qorrun::JsonLine json;
  json.number("line", 0);
  json.text("stmt", "warnings");
  json.text("file", "");
  json.texts("warnings", lines);
  std::cout << json.str() << "\n";
}

// A trace that lost lines (a full disk cuts them) is reported after the run and makes its
// status 2, unless a signal or a reader that has gone ended it.
int traceStatus(const std::string& trace, int status) {
  int error = 0;
  const uint64_t lost = host::traceLinesLost(&error);
  if (lost == 0) return status;
  std::cerr << "qorrun: the trace file " << trace << " lost " << lost
            << (lost == 1 ? " line" : " lines") << ": " << std::strerror(error) << "\n";
  // Only the two statuses of a run that reached its end are replaced. With lost lines, 0 and 1
  // become 2, while 130, 141 or 143 stay as they are.
  return status == qorrun::kExitOk || status == qorrun::kExitExpectationFailed
             ? qorrun::kExitScriptError
             : status;
}

// The map stops between records on a stop request, and once its reader has gone.
bool mapMustStop() {
  // A stream tests false after a failed write, so a closed pipe ends the map instead of letting it
  // read the rest of a large file for nobody.
  return qorrun::stopRequested() || !std::cout;
}

int usageError(const std::string& error) {
  std::cerr << "qorrun: " << error << "\nTry 'qorrun --help'\n";
  return qorrun::kExitScriptError;
}

std::vector<std::string> namesOf(const CommandLine& line) {
  std::vector<std::string> names;
  for (const auto& [name, value] : line.variables) names.push_back(name);
  return names;
}

// --map: the source decided, the record length measured when asked, the map written.
int runMap(const CommandLine& line, const DrvReg* driver) {
  // Standard output is flushed before the message so that buffered warning lines of --json appear
  // ahead of it when both streams go to one place.
  auto refused = [&line](const std::string& reason) {
    std::cout.flush();
    std::cerr << "qorrun: cannot map " << line.mapFile << ": " << reason << "\n";
    return qorrun::kExitScriptError;
  };
  warnAboutMapSwitches(line);
  // Must live until the map is finished: its destructor deletes the temporary copy of a pipe.
  // Being a local, it does so on every return below.
  qorrun::MapSource source;
  std::string reason;
  switch (qorrun::prepareMapSource(line.mapFile, &source, &reason, std::cerr)) {
    case qorrun::SourceOutcome::ready:
      break;
    case qorrun::SourceOutcome::refused:
      return refused(reason);
    case qorrun::SourceOutcome::stopped:
      return qorrun::stopExitStatus(qorrun::stopSignal());
  }
  qorrun::MapRequest request;
  // This is not always the name the user typed: for a pipe it is the temporary copy. Messages and
  // the title keep using line.mapFile for that reason.
  request.path = source.path;
  request.recordLength = line.mapRecord;
  request.driverString = line.mapDriverString;
  request.fromRecord = line.mapFromRecord;
  // Set only when a pointer was given, so that otherwise the request keeps its own default start.
  if (line.mapFromPointer != 0) request.from = line.mapFromPointer;
  request.count = line.mapCount;
  qorrun::MapFormat format;
  format.json = line.json;
  format.summary = line.mapSummary;
  // Rows on the terminal show the progress themselves; a line between them would garble them.
  format.progress =
      !line.json && isatty(STDERR_FILENO) && (line.mapSummary || !isatty(STDOUT_FILENO));
  format.indent = "";
  format.textForm = qorrun::localeTextForm();
  if (line.mapLongest) {
    // Measuring needs the path, driver string and range already in the request, so it comes after
    // them. It is a separate pass before the map, and a width of 0 means it failed, with the cause
    // in reason.
    request.recordLength =
        qorrun::widestRecord(driver, request, format.progress, qorrun::stopRequested, &reason);
    if (request.recordLength == 0) return refused(reason);
  }
  // A stop that arrived before the first row ends the run here with the signal's status.
  if (qorrun::stopRequested()) return qorrun::stopExitStatus(qorrun::stopSignal());
  format.title = "map " + qorrun::quoteReadable(line.mapFile, format.textForm) + ", records of " +
                 std::to_string(request.recordLength) + " bytes";
  const qorrun::MapOutcome outcome =
      qorrun::mapRecords(driver, request, format, std::cout, mapMustStop);
  if (outcome.openError != 0) return refused(outcome.refusal);
  // A map cut short by a failed read is not the file's map, whatever it showed.
  if (outcome.stopError != 0 && outcome.stopError != 33) {
    std::cout.flush();
    std::cerr << "qorrun: the map of " << line.mapFile << " stopped at error " << outcome.stopError
              << " " << Qor$ErrorText(outcome.stopError) << "\n";
    return qorrun::kExitScriptError;
  }
  // A failed write is judged before the signal, so if both happened the exit status tells of the
  // output.
  if (const int status = outputStatus(); status != qorrun::kExitOk) return status;
  const int signal = qorrun::stopSignal();
  return signal != 0 ? qorrun::stopExitStatus(signal) : qorrun::kExitOk;
}

int run(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine(argc, argv, &line, &error)) return usageError(error);
  // Handled before a script is read or the driver loaded, so both texts are available without a
  // driver. If both options are given, help wins.
  if (line.help || line.version) {
    if (line.help) {
      std::cout << kUsage << "\nDocumentation: " << qorrun::documentationPlace() << ".\n";
    } else {
      std::cout << "qorrun " << qorrun::runnerVersion() << "\n" << kLicence;
    }
    return outputStatus();
  }
  // The prompt needs a terminal and no script at all. An explicit '-' is a script name, so at a
  // terminal it reads statements up to Ctrl-D as one script.
  const bool prompt = !line.builder && !line.map && line.script.empty() && isatty(STDIN_FILENO);
  qorrun::ParseResult parsed;
  const std::string scriptName =
      line.script.empty() || line.script == "-" ? "<stdin>" : line.script;
  if (!line.builder && !line.map && !prompt) {
    std::string text, reason;
    if (!readScript(line.script.empty() ? "-" : line.script, &text, &reason)) {
      // Reading standard input always succeeds in readScript, so line.script is a real file name
      // whenever this message is written.
      std::cerr << "qorrun: cannot read " << line.script << ": " << reason << "\n";
      return qorrun::kExitScriptError;
    }
    // The whole script is checked before the driver loads, so its mistakes show at once.
    parsed = qorrun::parseScript(text, namesOf(line));
    if (parsed.errorLine != 0) {
      std::cerr << scriptName << ":" << parsed.errorLine << ": " << parsed.error << "\n";
      return qorrun::kExitScriptError;
    }
  }
  if (!line.trace.empty()) {
    std::string reason;
    if (!traceWritable(line.trace, &reason)) {
      std::cerr << "qorrun: cannot write the trace file " << line.trace << ": " << reason << "\n";
      return qorrun::kExitScriptError;
    }
  }
  const std::string path = qorrun::driverPath(line.driver);
  const DrvReg* driver = host::loadDriver(path, qorrun::kRegistrationSymbol, &error);
  if (driver == nullptr) {
    std::cerr << "qorrun: cannot load the driver " << path << ": " << error << "\n";
    return qorrun::kExitScriptError;
  }
  // Runs before the stop handlers are installed, so Ctrl-C keeps its normal effect on the builder.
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
  // Has to come before the map or the script starts. With the default action a signal would end
  // the process at once, without the destructors that remove a temporary copy and without an
  // orderly release of files.
  qorrun::installStopHandlers();
  if (line.map) return runMap(line, driver);
  // Switched on before the run so that the log covers its first statement too.
  if (!line.trace.empty()) host::setGlobalTraceFile(line.trace.c_str());
  qorrun::RunOptions options;
  options.json = line.json;
  options.strict = line.strict;
  options.textForm = qorrun::localeTextForm();
  options.driver = driver;
  options.scriptName = scriptName;
  options.variables = line.variables;
  // Depends on standard error alone, unlike the progress line below, which also stays off with
  // --json and when the rows go to a terminal.
  options.lockProgress = isatty(STDERR_FILENO);
  // Rows on the terminal show the progress themselves; a line between them would garble them.
  options.progress = !line.json && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);
  // Both branches get the same options. In prompt mode parsed is still empty, and the names from
  // --set are handed over separately, as parseScript received them for a script.
  const int status = prompt ? qorrun::runInteractive(options, namesOf(line))
                            : qorrun::runScript(parsed.statements, options, std::cout, std::cerr);
  if (!line.trace.empty()) {
    // The trace is switched off before traceStatus asks how many lines were lost.
    host::setGlobalTraceFile(nullptr);
    return traceStatus(line.trace, status);
  }
  return status;
}

}  // namespace

// Catching everything here also guarantees that the stack is unwound, so locals of run and runMap
// are destroyed before the process ends. For an uncaught exception the language does not promise
// that.
int main(int argc, char** argv) {
  // The prompt reads characters in the terminal's encoding.
  setlocale(LC_CTYPE, "");
  // Nothing the script does may end the runner with an uncaught exception. A memory failure
  // inside a run is handled by the run itself, which releases its files before it reports.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to be reached. It
    // prints a fixed text and builds no string, as memory is short.
    std::cerr << "qorrun: out of memory\n";
  } catch (const std::exception& exception) {
    std::cerr << "qorrun: " << exception.what() << "\n";
  } catch (...) {
    std::cerr << "qorrun: an unexpected failure\n";
  }
  // Reached only after one of the handlers above, which all share this status.
  return qorrun::kExitScriptError;
}
