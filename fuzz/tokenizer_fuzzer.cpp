// The driver string builder's tokenizer on arbitrary text: Parse with a buffer of exactly the
// text's size (or less, without a terminator), Rebuild into buffers of every size, and Quote
// and Unquote at the limits of their work areas. The message boxes answer at once (the
// scripted front end). Checked here besides the sanitizers' faults:
//  - Rebuild never writes past its size and always ends its text inside it;
//  - a rebuilt driver string reads back, without a single message, into the same fields;
//  - Quote follows its rule, and Unquote(Quote(t)) is t (a text too long for the work area:
//    its longest prefix whose quoted form fits).
//
// Input: a parse-size byte, a rebuild-size byte, then the driver string (cut at a NUL).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "design/builder.h"
#include "design/tokenizer.h"
#include "fuzz_support.h"
#include "host/os/memory.h"
#include "host/ui/front_end.h"

namespace {

constexpr uint32_t kLargeRebuild = 4096;

struct Fields {
  uint32_t buffers;
  uint8_t quickScan, clip, ctrlZ;
  int16_t tab;
  std::string endOfRecord;
  bool operator==(const Fields&) const = default;
};

// A builder with its editor, as the builder window makes them.
class Editor {
 public:
  Editor() {
    builder_ = NewAscDrvStrBuilder();
    editor_ = static_cast<DrvStrTokenizer*>(_calloc(1, sizeof(DrvStrTokenizer)));
    if (!builder_ || !editor_ || editor_->Init() != 0 ||
        DefineBuilderSwitches(editor_, builder_) != 0) {
      std::abort();  // no allocation is refused in this target
    }
  }
  ~Editor() {
    editor_->Kill();
    _free(editor_);
    builder_->slots->Release(builder_);
  }
  DrvStrTokenizer* operator->() const { return editor_; }
  Fields fields() const {
    return {builder_->BUFFERS,    builder_->QUICKSCAN, builder_->CLIP,
            builder_->CTRLZISEOF, builder_->TAB,       builder_->ENDOFRECORD};
  }

 private:
  AscDrvStrBuilder* builder_;
  DrvStrTokenizer* editor_;
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: [%s]\n", what, detail.c_str());
  std::abort();
}

std::string rebuild(Editor& editor, uint32_t size) {
  constexpr char kGuard = '#';
  constexpr size_t kGuardBytes = 16;
  std::vector<char> buffer(size + kGuardBytes, kGuard);
  editor->Rebuild(buffer.data(), size);
  for (size_t i = size; i < buffer.size(); ++i) {
    if (buffer[i] != kGuard) fail("Rebuild wrote past its size", std::to_string(size));
  }
  if (size == 0) return {};
  const void* end = std::memchr(buffer.data(), '\0', size);
  if (!end) fail("Rebuild left no terminator inside its size", std::to_string(size));
  return std::string(buffer.data(), static_cast<const char*>(end) - buffer.data());
}

// A text value the driver string syntax cannot carry unchanged: a marker inside it splits it,
// and blanks other than spaces are neither quoted nor kept at its edges.
bool carriesUnchanged(const std::string& value) {
  return value.find('/') == std::string::npos && value.find('\t') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t parseChoice = input.byte();
  const uint8_t rebuildChoice = input.byte();
  std::string text = input.rest();
  text = text.substr(0, text.find('\0'));

  host::useScriptedFrontEnd({});
  Editor editor;
  // A buffer of exactly the bytes Parse may read: the text and its terminator, or (for odd
  // choices) a shorter size with no terminator inside it.
  uint32_t parseSize = static_cast<uint32_t>(text.size() + 1);
  if ((parseChoice & 1) && !text.empty()) parseSize = parseChoice % text.size();
  std::unique_ptr<char[]> source(new char[parseSize ? parseSize : 1]);
  std::memcpy(source.get(), text.c_str(), parseSize);
  editor->Parse(parseSize ? source.get() : nullptr, parseSize);

  rebuild(editor, rebuildChoice);
  const std::string rebuilt = rebuild(editor, kLargeRebuild);
  const Fields parsed = editor.fields();
  if (carriesUnchanged(parsed.endOfRecord)) {
    host::useScriptedFrontEnd({});
    Editor again;
    again->Parse(rebuilt.c_str(), static_cast<uint32_t>(rebuilt.size() + 1));
    if (!host::scriptedRecord().messages.empty()) {
      fail("a rebuilt driver string was refused",
           rebuilt + "] [" + host::scriptedRecord().messages[0].text);
    }
    if (!(again.fields() == parsed)) fail("a rebuilt driver string reads back otherwise", rebuilt);
  }

  // Quote and Unquote on the raw text (it may be longer than their work area). Quote follows
  // its rule; a text too long for the work area gives the quoted form of its longest prefix
  // that fits, so Unquote turns Quote's answer back into the text, or into that prefix.
  const bool needsQuotes = text.find_first_of(" '") != std::string::npos;
  auto quotedForm = [&](const std::string& plain) {
    if (!needsQuotes) return plain;
    std::string form = "'";
    for (char c : plain) form += c == '\'' ? std::string("''") : std::string(1, c);
    return form + "'";
  };
  constexpr size_t kLongest = DrvStrTokenizer::kQuoteWorkSize - 1;
  const std::string quoted = editor->Quote(text.c_str());
  const std::string back = needsQuotes ? std::string(editor->Unquote(quoted.c_str())) : quoted;
  const bool whole = quotedForm(text).size() <= kLongest;
  if (quoted.size() > kLongest || quoted != quotedForm(back) || (whole && back != text) ||
      text.compare(0, back.size(), back) != 0) {
    fail("Quote and Unquote do not give the text back", text);
  }
  const std::string plain = editor->Unquote(text.c_str());
  if (plain.size() > text.size() || plain.size() > kLongest)
    fail("Unquote made its text longer", text);
  return 0;
}
