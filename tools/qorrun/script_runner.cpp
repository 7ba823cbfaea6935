// The script runner: resolves operands, runs each statement as one host file statement,
// checks expectations and reports, then tidies up what the script left.
#include "tools/qorrun/script_runner.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "engine/switch_table.h"
#include "engine/switch_table.h"
#include "host/dictionary/dictionary.h"
#include "host/errors.h"
#include "host/file_statements.h"
#include "host/host_file.h"
#include "host/operations.h"
#include "host/string_stack.h"
#include "platform/file_dialog.h"
#include "tools/qorrun/byte_text.h"
#include "tools/qorrun/declaration_lists.h"
#include "tools/qorrun/design_statements.h"
#include "tools/qorrun/host_texts.h"
#include "tools/qorrun/layout_syntax.h"
#include "tools/qorrun/progress.h"
#include "tools/qorrun/record_map.h"
#include "tools/qorrun/stop_request.h"
#include "tools/qorrun/switch_warnings.h"

namespace qorrun {

namespace {

// A statement that cannot run: the run stops and reports it with the statement's line.
struct ScriptError {
  std::string what;
};

// The runner's own output could not be written (a closed pipe, a full disk).
struct OutputFailed {
  int error;
};

constexpr uint64_t kDefaultRepeatLimit = 10000000;

// Record buffers are the program's own memory; a script cannot ask for more than this.
constexpr uint64_t kMaxRecordLength = 16u << 20;
constexpr uint32_t kDefaultRecordLength = 80;

struct DeclaredFile {
  HostFile* host = nullptr;
  bool hasLayout = false;  // declared with layout=
  LayoutSpec layout;       // without layout=: the host's one field, Line
  std::unique_ptr<DeclarationLists> lists;
  DictionaryDescription* description = nullptr;  // made by the last import, one reference
};

// The layout the host gives a declaration without one: a string field over the record.
LayoutSpec defaultLayout(uint32_t recordLength) {
  LayoutSpec plan;
  LayoutItem line;
  line.label = "Line";
  line.type = field_type::string;
  line.elementSize = recordLength;
  plan.fields.push_back(line);
  plan.size = recordLength;
  return plan;
}

// What `expect` checks: the outcome of the last operation statement.
struct LastOperation {
  std::string file;
  int32_t error = 0;
  uint64_t result = 0;
  std::optional<std::string> text;
};

// The 4-byte little-endian position text of a pointer.
std::string positionText(uint64_t pointer) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((pointer >> (8 * i)) & 0xff);
  return text;
}

bool readWholeFile(const std::string& path, std::string* bytes, std::string* reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  *bytes = content.str();
  return true;
}

// While a timed LOCK waits on a terminal: "waiting for the lock: n of m s" on standard error,
// rewritten each second and wiped when the LOCK returns.
class LockProgress {
 public:
  explicit LockProgress(uint64_t seconds) : seconds_(seconds), thread_([this] { show(); }) {}
  ~LockProgress() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  LockProgress(const LockProgress&) = delete;
  LockProgress& operator=(const LockProgress&) = delete;

 private:
  static void put(const std::string& text) {
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return;  // best effort
  }

  void show() {
    std::unique_lock<std::mutex> guard(mutex_);
    size_t shown = 0;
    for (uint64_t waited = 1;; ++waited) {
      if (wake_.wait_for(guard, std::chrono::seconds(1), [this] { return done_; })) break;
      const std::string text =
          "\rwaiting for the lock: " + decimal(waited) + " of " + decimal(seconds_) + " s";
      put(text);
      shown = text.size();
    }
    if (shown != 0) put("\r" + std::string(shown - 1, ' ') + "\r");
  }

  const uint64_t seconds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

struct Runner {
  Runner(const RunOptions& runOptions, std::ostream& output, std::ostream& errors)
      : options(runOptions), out(output), err(errors) {
    for (const auto& [name, text] : options.variables) {
      Value value;
      value.isText = true;
      value.text = text;
      variables[name] = std::move(value);
    }
  }
  const RunOptions& options;
  std::ostream& out;
  std::ostream& err;
  std::map<std::string, DeclaredFile> files;
  std::vector<std::string> fileOrder;
  std::map<std::string, Value> variables;
  std::optional<LastOperation> last;
  std::vector<std::pair<std::string, uint64_t>> snapshots;  // file, handle
  std::map<uint64_t, int> freedSnapshots;                   // handle, line that freed it
  std::vector<std::pair<std::string, bool>> tempFolders;    // path, keep
  int failures = 0;
  int openAccess = -1;  // the running open's or share's access code, -1 for other statements
  bool strict = false;
  std::set<std::pair<bool, std::string>> warnedTexts;  // (a command?, its text) warned about
  std::vector<std::string> commandWarnings;            // the running send's, for its JSON object
  // The line of the last statement that answered an error, until an `expect error` checks it
  // (0: none waiting); the lines whose errors nothing checked.
  int uncheckedLine = 0;
  std::vector<int> uncheckedLines;
  const Statement* current = nullptr;

  [[noreturn]] void scriptError(const std::string& what) { throw ScriptError{what}; }

  // --- operands ---

  const Value& variable(const std::string& name) {
    auto found = variables.find(name);
    if (found == variables.end()) scriptError("unknown variable $" + name);
    return found->second;
  }

  std::string expand(const Token& token) {
    std::string bytes;
    for (const StringPart& part : token.parts) {
      if (!part.isVariable) {
        bytes += part.bytes;
        continue;
      }
      const Value& value = variable(part.bytes);
      bytes += value.isText ? value.text : decimal(value.number);
    }
    return bytes;
  }

  uint64_t numberOf(const Token& token) {
    if (token.kind == TokenKind::number) return token.number;
    if (token.kind == TokenKind::variable) {
      const Value& value = variable(token.text);
      if (!value.isText) return value.number;
      uint64_t number = 0;
      if (parseNumber(value.text, &number)) return number;
      scriptError("$" + token.text + " holds the text " +
                  quoteReadable(value.text, options.textForm) + ", not a number");
    }
    scriptError("a number is needed here");
  }

  std::string textOf(const Token& token) {
    if (token.kind == TokenKind::string) return expand(token);
    if (token.kind == TokenKind::number) return decimalSigned(static_cast<int64_t>(token.number));
    if (token.kind == TokenKind::variable) {
      const Value& value = variable(token.text);
      return value.isText ? value.text : decimal(value.number);
    }
    if (token.kind == TokenKind::option && token.text == "pos") {
      return positionText(numberOf(token.value[0]));
    }
    scriptError("a text is needed here");
  }

  DeclaredFile& file(const std::string& name) {
    auto found = files.find(name);
    if (found == files.end()) scriptError("unknown file " + name);
    return found->second;
  }

  void setVariable(const std::string& name, Value value) {
    if (!name.empty()) variables[name] = std::move(value);
  }

  // --- output ---

  void emit(const std::string& line) { out << line << '\n'; }

  // Each statement's output reaches the reader when the statement ends (a program reading
  // --json through a pipe sees each line at once); a write that fails ends the run.
  void flushOutput() {
    errno = 0;
    if (!out.flush()) throw OutputFailed{errno};
  }

  std::string where(int line) const { return options.scriptName + ":" + std::to_string(line); }

  JsonLine jsonStart(const char* stmt) {
    JsonLine json;
    json.number("line", current->line);
    json.text("stmt", stmt);
    return json;
  }

  // --- operations ---

  // `unchanged`: a read that failed left the record buffer as it was, so it is not shown as
  // data just read.
  void reportOperation(const DeclaredFile& declared, int32_t code, uint8_t showMask,
                       const LastOperation& outcome, int32_t stackLeft, bool unchanged) {
    const std::string errorText = Qor$ERROR();
    const std::string fileError = Qor$FILEERROR();
    const HostFile* host = declared.host;
    const std::string reason =
        fileError.empty()
            ? refusalReason(outcome.error, hostStringBytes(host->declaredName), openAccess)
            : "";
    const std::string_view record(host->hostRecordBuffer, host->hostRecordLength);
    const bool showRecord = (showMask & shows::record) != 0;
    if (options.json) {
      JsonLine json = jsonStart(current->keyword.c_str());
      json.text("file", current->file);
      json.signedNumber("code", code);
      json.signedNumber("error", outcome.error);
      json.text("errorText", errorText);
      json.number("result", outcome.result);
      if (outcome.text) {
        json.bytes("text", *outcome.text);
      } else {
        json.null("text");
      }
      if (showRecord) json.bytes("record", record);
      if (showRecord && unchanged) json.boolean("recordUnchanged", true);
      if (!fileError.empty()) json.text("fileError", fileError);
      if (!reason.empty()) json.text("reason", reason);
      if (stackLeft != 0) json.signedNumber("stackLeft", stackLeft);
      if (!commandWarnings.empty()) json.texts("warnings", commandWarnings);
      emit(json.str());
      return;
    }
    std::string line = std::to_string(current->line) + " " + current->source + " -> " +
                       std::to_string(outcome.error) + " " + errorText;
    if (!fileError.empty()) line += " (" + fileError + ")";
    if (!reason.empty()) line += " (" + reason + ")";
    if (outcome.result != 0 || (showMask & shows::result)) {
      line += " | result " + decimal(outcome.result);
    }
    if (outcome.text) line += " | text " + quoteReadable(*outcome.text, options.textForm);
    if (showRecord)
      line +=
          unchanged ? " | record unchanged" : " | record " + quoteRecord(record, options.textForm);
    if (stackLeft != 0) line += " | string stack off by " + std::to_string(stackLeft);
    emit(line);
  }

  // Runs one host file statement and reports it; `run` makes the call and answers its code.
  template <typename Call>
  void runOperation(DeclaredFile& declared, uint8_t showMask, Call run) {
    const int32_t depthBefore = Qor$StackDepth();
    HostFile* host = declared.host;
    std::string before;
    if (showMask & shows::record) before.assign(host->hostRecordBuffer, host->hostRecordLength);
    Qor$clearoserrno();  // what the host records now explains this statement's refusal
    const OperationCall call = run();
    LastOperation outcome;
    outcome.file = current->file;
    outcome.error = Qor$ERRORCODE();
    outcome.result = call.result;
    if (pushesText(call.code) && Qor$StackDepth() > depthBefore) outcome.text = popHostText();
    // A driver that leaves more on the stack than its code should is reported; the extra
    // entries are dropped so that the next statement starts from a clean stack.
    const int32_t stackLeft = Qor$StackDepth() - depthBefore;
    for (int32_t i = 0; i < stackLeft; ++i) popHostText();
    const bool unchanged = (showMask & shows::record) && outcome.error != 0 &&
                           before.size() == host->hostRecordLength &&
                           std::memcmp(before.data(), host->hostRecordBuffer, before.size()) == 0;
    reportOperation(declared, call.code, showMask, outcome, stackLeft, unchanged);
    openAccess = -1;
    if (call.code == op::SNAPSHOT && outcome.error == 0 && outcome.result != 0) {
      snapshots.emplace_back(current->file, outcome.result);
      freedSnapshots.erase(outcome.result);  // the address came back for a new snapshot
    }
    if (call.code == op::FREESNAPSHOT) forgetSnapshot(call.slot0);
    Value value;
    if (outcome.text) {
      value.isText = true;
      value.text = *outcome.text;
    } else {
      value.number = outcome.result;
    }
    setVariable(current->asName, std::move(value));
    last = std::move(outcome);
  }

  // FREESNAPSHOT frees the handle through whichever file it is sent to, so the handle alone
  // decides (freeing it again at the end would free it twice).
  void forgetSnapshot(uint64_t handle) {
    for (auto it = snapshots.begin(); it != snapshots.end(); ++it) {
      if (it->second == handle) {
        snapshots.erase(it);
        freedSnapshots[handle] = current->line;
        return;
      }
    }
  }

  // A handle this run has freed points at memory given back: restoring or freeing it again
  // would read or free it twice and corrupt the heap (a handle never taken, such as 4096,
  // is still passed on, and the driver's protected call answers 90 for it).
  void refuseFreedSnapshot(const Statement& s, const Arguments& arguments) {
    const std::string_view keyword = s.operation->keyword;
    if ((keyword != "restore" && keyword != "freesnapshot") || arguments.count() == 0) return;
    const auto freed = freedSnapshots.find(arguments.values[0].number);
    if (freed == freedSnapshots.end()) return;
    scriptError("the snapshot " + decimal(freed->first) + " was freed on line " +
                std::to_string(freed->second) + " and cannot be used again");
  }

  // The host's statements take 32-bit pointers, lengths, modes and indexes: a wider number
  // would be cut to its low 32 bits (get F 4294967297 would read pointer 1). Only a snapshot
  // handle, an address, may be wider.
  void refuseWideNumber(const Statement& s, size_t operand, uint64_t number) {
    const std::string_view keyword = s.operation->keyword;
    if (operand == 0 && (keyword == "restore" || keyword == "freesnapshot")) return;
    const auto asSigned = static_cast<int64_t>(number);
    if (number <= UINT32_MAX || (asSigned < 0 && asSigned >= INT32_MIN)) return;
    scriptError(std::string(keyword) + " takes a 32-bit number, not " +
                (asSigned < 0 ? std::to_string(asSigned) : decimal(number)));
  }

  void operation(const Statement& s) {
    DeclaredFile& declared = file(s.file);
    Arguments arguments;
    const size_t count = s.operands.size();
    for (size_t i = 0; i < count; ++i) {
      const Token& token = s.operands[i];
      Value value;
      switch (shapeLetter(s.operation->shape, count, i)) {
        case 'n':
          value.number = numberOf(token);
          refuseWideNumber(s, i, value.number);
          break;
        case 'k':
        case 's':
        case 'p':
          value.isText = true;
          value.text = textOf(token);
          break;
      }
      arguments.values.push_back(std::move(value));
    }
    refuseFreedSnapshot(s, arguments);
    // The access code of an open or share (both default to read and write), for its reason.
    const std::string_view keyword = s.operation->keyword;
    openAccess = keyword != "open" && keyword != "share" ? -1
                 : count != 0 ? static_cast<int>(arguments.values[0].number & 3)
                              : 2;
    commandWarnings.clear();
    if (std::string_view(s.operation->keyword) == "send") {
      commandWarnings = warnOnce(arguments.values[0].text, true);
    }
    const bool timedLock = std::string_view(s.operation->keyword) == "lock" && count == 1;
    runOperation(declared, s.operation->shows, [&] {
      std::optional<LockProgress> progress;
      if (timedLock && options.lockProgress) progress.emplace(arguments.values[0].number);
      OperationCall call = s.operation->run(declared.host, arguments);
      call.slot0 = arguments.count() ? arguments.values[0].number : 0;
      return call;
    });
  }

  void rawOperation(const Statement& s) {
    DeclaredFile& declared = file(s.file);
    const auto code = static_cast<int32_t>(numberOf(s.operands[0]));
    // Spare zero slots, so a code that reads more slots than given reads zeros.
    std::vector<Slot> slots(s.operands.size() + 8, 0);
    for (size_t i = 1; i < s.operands.size(); ++i) {
      slots[i - 1] = static_cast<Slot>(numberOf(s.operands[i]));
    }
    std::vector<std::string> texts;
    for (const Token& token : s.texts) texts.push_back(textOf(token));
    const uint8_t showMask = shows::result | (readsRecord(code) ? shows::record : 0);
    runOperation(declared, showMask, [&] {
      for (const std::string& text : texts) {
        Qor$PushString(text.data(), static_cast<int32_t>(text.size()));
        Qor$StackHeap();
      }
      OperationCall call{Qor$FILE_CALL(declared.host, code, slots.data()), code};
      call.slot0 = static_cast<uint64_t>(slots[0]);
      return call;
    });
  }

  // --- switches the driver will ignore ---

  // Each line on standard error, once per text; answers the lines (none for a text warned
  // about before).
  std::vector<std::string> warnOnce(const std::string& text, bool command) {
    if (!warnedTexts.emplace(command, text).second) return {};
    std::vector<std::string> lines =
        command ? switchCommandWarnings(text) : driverStringWarnings(text);
    for (const std::string& line : lines)
      err << where(current->line) << ": warning: " << line << '\n';
    return lines;
  }

  void warnAboutDriverString(const Statement& s, const std::string& driverString) {
    const std::vector<std::string> lines = warnOnce(driverString, false);
    if (lines.empty() || !options.json) return;
    JsonLine json = jsonStart("warnings");
    json.text("file", s.file);
    json.texts("warnings", lines);
    emit(json.str());
  }

  // --- declarations and the record buffer ---

  void declareFile(const Statement& s) {
    host::FileDeclaration declaration;
    declaration.driver = options.driver;
    DeclaredFile declared;
    std::optional<uint64_t> recordLength;
    std::vector<KeySpec> keys;
    std::vector<MemoSpec> memos;
    for (const Token& option : s.options) {
      const Token& value = option.value[0];
      if (option.text == "record") {
        recordLength = numberOf(value);
      } else if (option.text == "name") {
        declaration.name = textOf(value);
      } else if (option.text == "driver") {
        declaration.driverString = textOf(value);
      } else if (option.text == "owner") {
        declaration.owner = textOf(value);
      } else if (option.text == "layout") {
        std::string error;
        if (!parseLayout(textOf(value), &declared.layout, &error)) scriptError("layout: " + error);
        declared.hasLayout = true;
      } else if (option.text == "key") {
        std::string error;
        if (!parseKey(textOf(value), &keys.emplace_back(), &error)) scriptError("key: " + error);
      } else if (option.text == "memo") {
        std::string error;
        if (!parseMemo(textOf(value), &memos.emplace_back(), &error)) {
          scriptError("memo: " + error);
        }
      }
    }
    for (const std::string& flag : s.flags) {
      if (flag == "create") declaration.attributeBits |= 0x04;
      if (flag == "nolock") declaration.attributeBits |= 0x10;
      if (flag == "oem") declaration.attributeBits |= 0x20;
      if (flag == "notrace") declaration.optionBits |= 0x02;
      if (flag == "keep") declaration.keepRegistered = 1;
    }
    uint64_t length = declared.hasLayout ? declared.layout.size : kDefaultRecordLength;
    if (recordLength) {
      if (declared.hasLayout && *recordLength < declared.layout.size) {
        scriptError("record=" + decimal(*recordLength) + " is shorter than the layout (" +
                    decimal(declared.layout.size) + " bytes)");
      }
      length = *recordLength;
    }
    if (length > kMaxRecordLength) {
      scriptError("a record of " + decimal(length) + " bytes is larger than the " +
                  decimal(kMaxRecordLength) + " a declaration may have");
    }
    declaration.recordLength = static_cast<uint32_t>(length);
    if (declared.hasLayout) {
      declaration.layout = buildLayout(declared.layout);
    } else {
      declared.layout = defaultLayout(declaration.recordLength);
    }
    if (!keys.empty() || !memos.empty()) {
      declared.lists = std::make_unique<DeclarationLists>();
      std::string error;
      if (!buildDeclarationLists(declared.layout, keys, memos, declared.lists.get(), &error)) {
        scriptError(error);
      }
    }
    warnAboutDriverString(s, declaration.driverString);
    declared.host = host::newHostFile(declaration);
    if (declared.lists) {
      attachDeclarationLists(declared.host, declared.lists.get(), hasFlag(s, "handles"));
    }
    files[s.file] = std::move(declared);
    fileOrder.push_back(s.file);
  }

  static bool hasFlag(const Statement& s, const char* flag) {
    for (const std::string& given : s.flags) {
      if (given == flag) return true;
    }
    return false;
  }

  void fillRecord(HostFile* host, const std::string& text) {
    const size_t length = host->hostRecordLength;
    std::memset(host->hostRecordBuffer, ' ', length);
    std::memcpy(host->hostRecordBuffer, text.data(), std::min(length, text.size()));
  }

  void repeatRecord(HostFile* host, const std::string& text) {
    if (text.empty()) scriptError("fill needs a text of at least one byte");
    for (size_t i = 0; i < host->hostRecordLength; ++i) {
      host->hostRecordBuffer[i] = text[i % text.size()];
    }
  }

  void setField(const Statement& s) {
    DeclaredFile& declared = file(s.file);
    const LayoutItem* item = findField(declared.layout, s.subject);
    if (!item) scriptError("file " + s.file + " has no field " + s.subject);
    const uint64_t element = s.operands.size() == 2 ? numberOf(s.operands[0]) : 1;
    if (element < 1 || element > item->elementCount()) {
      scriptError("field " + s.subject + " has no element " + decimal(element));
    }
    const std::string text = textOf(s.operands.back());
    char* start = declared.host->hostRecordBuffer + item->offset +
                  (element - 1) * static_cast<uint64_t>(item->elementSize);
    // Strings are padded with blanks, as the record is; other types with zero bytes.
    const bool blanks = item->type == field_type::string || item->type == field_type::group;
    std::memset(start, blanks ? ' ' : '\0', item->elementSize);
    std::memcpy(start, text.data(), std::min<size_t>(item->elementSize, text.size()));
  }

  void show(const Statement& s) {
    const HostFile* host = file(s.file).host;
    const std::string_view record(host->hostRecordBuffer, host->hostRecordLength);
    if (options.json) {
      // No operation runs: the error is the host's current one, the result 0, no text.
      JsonLine json = jsonStart("show");
      json.text("file", s.file);
      json.signedNumber("error", Qor$ERRORCODE());
      json.text("errorText", Qor$ERROR());
      json.number("result", 0);
      json.null("text");
      json.bytes("record", record);
      emit(json.str());
    } else {
      emit(std::to_string(s.line) + " " + s.source + " | record " +
           quoteRecord(record, options.textForm));
    }
  }

  // --- expectations ---

  void failed(const std::string& what) {
    ++failures;
    err << where(current->line) << ": expectation failed: " << current->source << ": " << what
        << '\n';
  }

  void expect(const Statement& s) {
    if (s.subject == "file") {
      const std::string path = textOf(s.operands[0]);
      const std::string wanted = textOf(s.operands[1]);
      std::string bytes, reason;
      if (!readWholeFile(path, &bytes, &reason)) {
        failed("cannot read " + path + ": " + reason);
        return;
      }
      const bool contains = !s.flags.empty();
      if (contains ? bytes.find(wanted) == std::string::npos : bytes != wanted) {
        failed("the file holds " + quoteReadable(bytes, options.textForm));
      }
      return;
    }
    if (s.subject == "dialog") return expectDialog(s);
    const LastOperation& outcome = *last;
    if (s.subject == "error") {
      const auto wanted = static_cast<int32_t>(numberOf(s.operands[0]));
      if (outcome.error != wanted) {
        failed("got error " + std::to_string(outcome.error) + " (" + Qor$ErrorText(outcome.error) +
               ")");
      }
    } else if (s.subject == "result") {
      const uint64_t wanted = numberOf(s.operands[0]);
      // A negative number also matches the 32-bit result it stands for.
      const bool negative32 = static_cast<int64_t>(wanted) < 0 &&
                              static_cast<int64_t>(wanted) >= INT32_MIN &&
                              outcome.result == static_cast<uint32_t>(wanted);
      if (outcome.result != wanted && !negative32) {
        failed("got result " + decimal(outcome.result));
      }
    } else if (s.subject == "text") {
      const Token& token = s.operands[0];
      if (token.kind == TokenKind::word) {
        if (outcome.text) failed("got text " + quoteReadable(*outcome.text, options.textForm));
      } else if (!outcome.text) {
        failed("the operation gave no text");
      } else if (*outcome.text != textOf(token)) {
        failed("got text " + quoteReadable(*outcome.text, options.textForm));
      }
    } else if (s.subject == "description") {
      const DeclaredFile& declared = file(s.file.empty() ? outcome.file : s.file);
      if (declared.description == nullptr) {
        failed("the file has not been imported");
        return;
      }
      const std::string listing = declared.description->describe();
      const std::string wanted = textOf(s.operands[0]);
      const bool contains = !s.flags.empty();
      if (contains ? listing.find(wanted) == std::string::npos : listing != wanted) {
        failed("the description is " + quoteReadable(listing, options.textForm));
      }
    } else if (s.subject == "record") {
      const HostFile* host = file(s.file.empty() ? outcome.file : s.file).host;
      const std::string_view record(host->hostRecordBuffer, host->hostRecordLength);
      std::string wanted = textOf(s.operands[0]);
      if (wanted.size() < record.size()) wanted.resize(record.size(), ' ');
      if (record != wanted) failed("the record is " + quoteRecord(record, options.textForm));
    }
  }

  // The last request the open-file dialog was shown: its initial folder or its name field.
  void expectDialog(const Statement& s) {
    const std::vector<platform::DialogRequest> requests = platform::dialogRequests();
    if (requests.empty()) {
      failed("the open-file dialog has not been shown");
      return;
    }
    const platform::DialogRequest& shown = requests.back();
    const bool folder = s.flags[0] == "folder";
    const std::string& got = folder ? shown.initialDir : shown.nameField;
    if (got != textOf(s.operands[0])) {
      failed(std::string("the dialog showed the ") + (folder ? "folder " : "name ") +
             quoteReadable(got, options.textForm));
    }
  }

  // --- the open-file dialog's scripted answers ---

  // Queues one answer; the dialog takes the scripted front end from the first one on.
  void dialog(const Statement& s) {
    platform::DialogAnswer answer;
    if (s.subject == "choose") {
      answer.kind = platform::DialogAnswer::Kind::choose;
      answer.path = textOf(s.operands[0]);
      for (size_t i = 1; i < s.operands.size(); ++i) answer.more.push_back(textOf(s.operands[i]));
    } else if (s.subject == "error") {
      answer.kind = platform::DialogAnswer::Kind::fail;
      const uint64_t code = numberOf(s.operands[0]);
      if (code > UINT32_MAX) scriptError("an extended error has 32 bits, not " + decimal(code));
      answer.extendedError = static_cast<uint32_t>(code);
    }
    platform::queueDialogAnswer(answer);
  }

  // --- helpers of the script itself ---

  void print(const Statement& s) {
    std::string text;
    for (size_t i = 0; i < s.operands.size(); ++i) {
      if (i > 0) text += ' ';
      text += textOf(s.operands[i]);
    }
    if (options.json) {
      JsonLine json = jsonStart("print");
      json.bytes("text", text);
      emit(json.str());
    } else {
      emit(plainText(text, options.textForm));
    }
  }

  void tmpdir(const Statement& s) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorrun-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      scriptError("cannot make a temporary folder from " + pattern + ": " + std::strerror(errno));
    }
    const std::string path = buffer.data();
    const bool keep = !s.flags.empty();
    tempFolders.emplace_back(path, keep);
    if (options.json) {
      JsonLine json = jsonStart("tmpdir");
      json.text("text", path);
      json.boolean("keep", keep);
      emit(json.str());
    } else {
      emit(std::to_string(s.line) + " " + s.source + " -> " +
           quoteReadable(path, options.textForm) + (keep ? " (kept)" : ""));
    }
    Value value;
    value.isText = true;
    value.text = path;
    setVariable(s.asName, std::move(value));
  }

  void makeFolder(const Statement& s) {
    const std::string path = textOf(s.operands[0]);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) scriptError("cannot make the folder " + path + ": " + error.message());
  }

  // Makes (or replaces) a file with exactly the given bytes, for scripts that read files the
  // driver did not write.
  void write(const Statement& s) {
    const std::string path = textOf(s.operands[0]);
    const std::string bytes = textOf(s.operands[1]);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file || !file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        !file.flush()) {
      scriptError("cannot write " + path + ": " + std::strerror(errno));
    }
  }

  void cat(const Statement& s) {
    const std::string path = textOf(s.operands[0]);
    std::string bytes, reason;
    if (!readWholeFile(path, &bytes, &reason)) scriptError("cannot read " + path + ": " + reason);
    if (options.json) {
      JsonLine json = jsonStart("cat");
      json.text("path", path);
      json.bytes("text", bytes);
      emit(json.str());
      return;
    }
    emit(std::to_string(s.line) + " " + s.source + " -> " + std::to_string(bytes.size()) +
         " bytes");
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      end = end == std::string::npos ? bytes.size() : end + 1;
      std::string line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      emit("    | " + plainText(line, options.textForm));
      start = end;
    }
  }

  void builder(const Statement& s) {
    const std::string input = textOf(s.operands[0]);
    BuilderOutcome outcome;
    std::string error;
    if (!runDriverStringBuilder(options.driver, input, &outcome, &error)) scriptError(error);
    if (options.json) {
      JsonLine json = jsonStart("builder");
      json.text("input", input);
      json.boolean("ok", outcome.confirmed);
      json.text("text", outcome.driverString);
      emit(json.str());
    } else {
      emit(std::to_string(s.line) + " " + s.source + " -> " +
           (outcome.confirmed ? "OK" : "cancelled") + " | text " +
           quoteReadable(outcome.driverString, options.textForm));
    }
    Value value;
    value.isText = true;
    value.text = outcome.driverString;
    setVariable(s.asName, std::move(value));
  }

  // The dictionary import: the driver command IMPORTFILE, with a fresh dictionary
  // description hung on the declaration for it to fill, then printed.
  void import(const Statement& s) {
    DeclaredFile& declared = file(s.file);
    if (declared.description) declared.description->Release();
    declared.description = new DictionaryDescription();
    declared.host->dictionaryDescription = declared.description;
    runOperation(declared, 0, [&] {
      return OperationCall{Qor$FILE_SEND(declared.host, "IMPORTFILE"), op::SEND};
    });
    const std::string listing = declared.description->describe();
    if (options.json) {
      JsonLine json = jsonStart("description");
      json.text("file", s.file);
      json.text("text", listing);
      emit(json.str());
      return;
    }
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) emit("    | " + plainText(line, options.textForm));
  }

  void statement(const Statement& s) {
    current = &s;
    switch (s.kind) {
      case StatementKind::operation:
        return operation(s);
      case StatementKind::rawOperation:
        return rawOperation(s);
      case StatementKind::declareFile:
        return declareFile(s);
      case StatementKind::record:
        return fillRecord(file(s.file).host, textOf(s.operands[0]));
      case StatementKind::fill:
        return repeatRecord(file(s.file).host, textOf(s.operands[0]));
      case StatementKind::field:
        return setField(s);
      case StatementKind::show:
        return show(s);
      case StatementKind::expect:
        return expect(s);
      case StatementKind::builder:
        return builder(s);
      case StatementKind::import:
        return import(s);
      case StatementKind::dialog:
        return dialog(s);
      case StatementKind::print:
        return print(s);
      case StatementKind::tmpdir:
        return tmpdir(s);
      case StatementKind::mkdir:
        return makeFolder(s);
      case StatementKind::cat:
        return cat(s);
      case StatementKind::write:
        return write(s);
      case StatementKind::repeat:
        return repeat(s);
      case StatementKind::map:
        return map(s);
      case StatementKind::help:
        return help(s);
      case StatementKind::setting:
        strict = true;
        return;
    }
  }

  // --- errors no expect checks ---

  // Before statement s runs (null: the end of the run): an error the last operation answered
  // is checked by an `expect error` that follows it, other expects of that operation
  // between them; any other statement leaves it unchecked. Answers false when strict mode
  // ends the run here.
  bool settleError(const Statement* s) {
    if (uncheckedLine == 0) return true;
    if (s != nullptr && s->kind == StatementKind::expect) {
      if (s->subject == "error") uncheckedLine = 0;
      return true;
    }
    uncheckedLines.push_back(uncheckedLine);
    const int line = uncheckedLine;
    uncheckedLine = 0;
    if (!strict) return true;
    err << where(line) << ": stopped: the statement answered " << last->error << " "
        << Qor$ErrorText(last->error) << " and no expect error checks it (strict)\n";
    return false;
  }

  // Whether an error statement s ends with is for an expect to check: an operation's is, and
  // the last run's of a `repeat N`; `repeat ... until error` ends with its error by design.
  static bool leavesError(const Statement& s) {
    switch (s.kind) {
      case StatementKind::operation:
      case StatementKind::rawOperation:
      case StatementKind::import:
        return true;
      case StatementKind::repeat:
        return !s.untilError && leavesError(s.inner[0]);
      default:
        return false;
    }
  }

  void noteError(const Statement& s) {
    if (leavesError(s) && last && last->error != 0) uncheckedLine = s.line;
  }

  // repeat N STATEMENT / repeat STATEMENT until error [max N]: each run prints as the
  // statement alone would, and a last line tells how many ran. A stop request ends it
  // between runs.
  void repeat(const Statement& s) {
    const Statement& inner = s.inner[0];
    const uint64_t limit = s.operands.empty() ? kDefaultRepeatLimit : numberOf(s.operands[0]);
    if (static_cast<int64_t>(limit) < 0)
      scriptError(negativeRepeatCount(static_cast<int64_t>(limit)));
    uint64_t runs = 0;
    bool stopped = false;
    Progress progress(options.progress);
    while (runs < limit) {
      if (runs > 0 && stopRequested()) {
        stopped = true;
        break;
      }
      statement(inner);
      current = &s;
      ++runs;
      flushOutput();
      if (s.untilError && last && last->error != 0) break;
      if (progress.due()) progress.update("repeat: " + progressCount(runs, limit) + " runs");
    }
    progress.wipe();
    const int32_t lastError = s.untilError && last ? last->error : 0;
    if (options.json) {
      JsonLine json = jsonStart("repeat");
      json.number("runs", runs);
      if (s.untilError) json.signedNumber("error", lastError);
      json.boolean("stopped", stopped);
      emit(json.str());
      return;
    }
    std::string line = std::to_string(s.line) + " " + s.source + " -> ran " + decimal(runs) +
                       (runs == 1 ? " time" : " times");
    if (s.untilError) {
      line += lastError != 0 ? "; the last answered " + std::to_string(lastError) + " " +
                                   Qor$ErrorText(lastError)
                             : "; none answered an error";
    }
    if (stopped) line += "; stopped by a signal";
    emit(line);
  }

  // map F [FROM [COUNT]]: F's lines go to the disk first, then its file is read through a
  // declaration of the map's own, with F's record length, driver string and switches, so F's
  // position and current record stay as they were.
  void map(const Statement& s) {
    HostFile* host = file(s.file).host;
    MapRequest request;
    request.recordLength = host->hostRecordLength;
    request.driverString = hostStringBytes(host->driverOptions);
    request.path = hostStringBytes(host->declaredName);
    if (host->controlBlock != nullptr) {
      Qor$FILE_FLUSH(host);
      Qor$FILE_NAME(host);
      if (std::string name = popHostText(); !name.empty()) request.path = name;
      request.driverString += switchesOf(host);
    }
    for (size_t i = 0; i < s.operands.size(); ++i) {
      const uint64_t value = numberOf(s.operands[i]);
      if (std::string problem = mapOperandProblem(i == 0, value); !problem.empty()) {
        scriptError(problem);
      }
      if (i == 0) {
        request.from = static_cast<uint32_t>(value);
      } else {
        request.count = value;
      }
    }
    MapFormat format;
    format.json = options.json;
    format.progress = options.progress && !options.json;
    format.line = s.line;
    format.file = s.file;
    format.textForm = options.textForm;
    if (!options.json) {
      emit(std::to_string(s.line) + " " + s.source + " -> " +
           quoteReadable(request.path, options.textForm) + ", records of " +
           decimal(request.recordLength) + " bytes");
    }
    const MapOutcome outcome = mapRecords(options.driver, request, format, out, stopRequested);
    const int32_t error = outcome.openError;
    const std::string& refusal = outcome.refusal;
    if (error == 0) return;
    if (options.json) {
      JsonLine json = jsonStart("map");
      json.text("file", s.file);
      json.signedNumber("error", error);
      json.text("errorText", Qor$ErrorText(error));
      json.text("reason", refusal);
      emit(json.str());
    } else {
      emit("    cannot open it: " + refusal);
    }
  }

  // The switches of an open declaration that decide where its records end, as driver string
  // switches (the marker's bytes as its count and codes).
  static std::string switchesOf(HostFile* host) {
    std::string text;
    for (const engine::SwitchRow& row : engine::kSwitches) {
      if (!row.shapesRecords) continue;
      Qor$FILE_SEND(host, row.name);
      const std::string value = popHostText();
      if (row.kind != engine::SwitchKind::marker) {
        text += std::string("/") + row.name + "=" + value;
      } else if (!value.empty()) {
        text += std::string("/") + row.name + "=" + std::to_string(value.size());
        for (char c : value) text += "," + std::to_string(static_cast<unsigned char>(c));
      }
    }
    return text;
  }

  void help(const Statement& s) {
    const std::vector<KeywordHelp> list = statementHelp();
    if (options.json) {
      for (const KeywordHelp& entry : list) {
        JsonLine json = jsonStart("help");
        json.text("text", entry.usage);
        json.text("what", entry.what);
        emit(json.str());
      }
      return;
    }
    const std::string page = helpPage(list);
    flushOutput();
    if (options.pageText && options.pageText(page)) return;
    out << page;
    (void)s;
  }

  // The statements in two columns that fit 80 columns: a usage too wide for the first column
  // has a line of its own, and a description wraps at a blank under the second column.
  static std::string helpPage(const std::vector<KeywordHelp>& list) {
    constexpr size_t kLine = 80, kWidestUsage = 22;
    size_t width = 0;
    for (const KeywordHelp& entry : list) {
      if (entry.usage.size() <= kWidestUsage) width = std::max(width, entry.usage.size());
    }
    const size_t column = 2 + width + 2;
    std::string page;
    for (const KeywordHelp& entry : list) {
      page += "  " + entry.usage;
      if (entry.usage.size() > width) {
        page += "\n" + std::string(column, ' ');
      } else {
        page += std::string(width - entry.usage.size() + 2, ' ');
      }
      size_t used = column;
      std::string_view rest = entry.what;
      while (!rest.empty()) {
        size_t cut = rest.size();
        if (used + cut > kLine) {
          const size_t blank = rest.rfind(' ', kLine - used);
          cut = blank == std::string_view::npos || blank == 0 ? rest.find(' ') : blank;
          if (cut == std::string_view::npos) cut = rest.size();
        }
        page += std::string(rest.substr(0, cut));
        rest.remove_prefix(std::min(rest.size(), cut + 1));
        if (!rest.empty()) page += "\n" + std::string(column, ' ');
        used = column;
      }
      page += "\n";
    }
    return page;
  }

  // Frees the snapshots the script kept, releases every file (last declared first) and
  // removes the temporary folders that are not kept.
  void tidyUp() {
    for (const auto& [name, handle] : snapshots) {
      Slot slots[8] = {static_cast<Slot>(handle)};
      Qor$FILE_CALL(files[name].host, op::FREESNAPSHOT, slots);
    }
    snapshots.clear();
    for (auto name = fileOrder.rbegin(); name != fileOrder.rend(); ++name) {
      DeclaredFile& declared = files[*name];
      // Released here rather than by deleteHostFile, so that the key objects the driver
      // made for the declaration (which belong to it until a CLEANUP) can be freed after.
      if (declared.host->controlBlock != nullptr) Qor$FILE_RELEASE(declared.host);
      freeKeyObjects(declared.host);
      declared.host->dictionaryDescription = nullptr;
      host::deleteHostFile(declared.host);
      if (declared.description) declared.description->Release();
    }
    files.clear();
    fileOrder.clear();
    Qor$StackClear();
    Qor$clearerror();
    for (const auto& [path, keep] : tempFolders) {
      std::error_code ignored;
      if (!keep) std::filesystem::remove_all(path, ignored);
    }
    tempFolders.clear();
  }
};

// Whether fd is a pipe or socket whose reader has closed it. The errno of the write that
// failed is not always at hand when the failure is noticed (a stream keeps only its state).
bool readerGone(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    return false;
  }
  pollfd wait = {fd, POLLOUT, 0};
  return poll(&wait, 1, 0) == 1 && (wait.revents & (POLLERR | POLLHUP)) != 0;
}

// "NAME: 2 statements answered an error that no expect checked: lines 4, 9".
void reportUncheckedErrors(const std::vector<int>& lines, const std::string& scriptName,
                           std::ostream& err) {
  constexpr size_t kLinesNamed = 10;
  err << scriptName << ": " << lines.size() << (lines.size() == 1 ? " statement" : " statements")
      << " answered an error that no expect checked: " << (lines.size() == 1 ? "line " : "lines ");
  for (size_t i = 0; i < lines.size() && i < kLinesNamed; ++i) {
    err << (i > 0 ? ", " : "") << lines[i];
  }
  if (lines.size() > kLinesNamed) err << ", ...";
  err << '\n';
}

}  // namespace

int outputFailureStatus(int error, std::ostream& err) {
  if (error == EPIPE || readerGone(STDOUT_FILENO)) return kExitReaderGone;
  err << "qorrun: cannot write the output"
      << (error > 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
  return kExitScriptError;
}

struct Session::Runner : qorrun::Runner {
  using qorrun::Runner::Runner;
  std::string endMessage;  // reported after the tidy-up
  int outputError = -1;    // errno of a failed write of the output, -1 for none
};

Session::Session(const RunOptions& options, std::ostream& out, std::ostream& err)
    : runner_(std::make_unique<Runner>(options, out, err)) {
  runner_->strict = options.strict;
}

Session::~Session() {
  if (!finished_) finish();
}

bool Session::run(const Statement& statement) {
  Runner& runner = *runner_;
  if (!runner.settleError(&statement)) {
    status_ = kExitExpectationFailed;
    return false;
  }
  try {
    runner.statement(statement);
    runner.flushOutput();
    runner.noteError(statement);
  } catch (const ScriptError& error) {
    runner.err << runner.where(statement.line) << ": " << error.what << '\n';
    if (runner.options.interactive) return !stopRequested();
    status_ = kExitScriptError;
    return false;
  } catch (const OutputFailed& failure) {
    runner.outputError = failure.error;
    status_ = kExitScriptError;
    return false;
  } catch (const std::bad_alloc&) {
    // The files are released first, so that the lines they hold reach the disk.
    runner.endMessage = runner.where(statement.line) + ": out of memory";
    status_ = kExitScriptError;
    return false;
  }
  return !stopRequested();
}

int Session::finish() {
  if (finished_) return status_;
  finished_ = true;
  Runner& runner = *runner_;
  if (runner.outputError < 0) {
    errno = 0;
    if (!runner.out.flush()) runner.outputError = errno;
  }
  if (status_ == kExitOk && !runner.settleError(nullptr)) status_ = kExitExpectationFailed;
  runner.tidyUp();
  if (runner.outputError >= 0) status_ = outputFailureStatus(runner.outputError, runner.err);
  if (!runner.endMessage.empty()) runner.err << runner.endMessage << '\n';
  if (status_ == kExitOk && runner.failures > 0) {
    runner.err << runner.failures << (runner.failures == 1 ? " expectation" : " expectations")
               << " failed\n";
    status_ = kExitExpectationFailed;
  }
  if (!runner.uncheckedLines.empty() && status_ != kExitReaderGone) {
    // Strict mode has named the one that ended the run.
    if (!runner.strict) {
      reportUncheckedErrors(runner.uncheckedLines, runner.options.scriptName, runner.err);
    }
    if (status_ == kExitOk) status_ = kExitExpectationFailed;
  }
  if (const int signal = stopSignal(); signal != 0) status_ = stopExitStatus(signal);
  return status_;
}

int runScript(const std::vector<Statement>& statements, const RunOptions& options,
              std::ostream& out, std::ostream& err) {
  Session session(options, out, err);
  for (const Statement& statement : statements) {
    if (!session.run(statement)) break;
  }
  return session.finish();
}

}  // namespace qorrun
