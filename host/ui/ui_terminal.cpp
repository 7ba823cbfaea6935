// The terminal front end: draws windows from their resources on the controlling terminal
// (ncurses) and lets a person work them with the keyboard.
//
// Dialog units become character cells as column = x / 3 and row = y / 8. A dialog unit is a
// quarter of the average width of a proportional font; a fixed-width cell is wider than that
// average, and x / 4 would run the longer prompts into the entries beside them. The window
// has a frame with its title in the top line and the keys in the bottom line, and is centred
// on the screen; the tip of the focused control appears on the lines below it: as written when
// there is room, else broken anew to the screen's width, and paged (PgDn, PgUp) when even that
// is too long. A screen smaller than the window shows a notice in its place.
//
// The terminal is used only when standard input is one (a person is at the keyboard); the
// screen is drawn on the controlling terminal, so standard output may go elsewhere.
//
// Keys: Tab and Shift-Tab move the focus in control order (prompts are skipped, an option
// group is one stop); Space toggles a check box, chooses a radio button or presses a button;
// the arrow keys choose radio buttons inside a group and move the caret in an entry; Enter
// presses the focused button, or from any other control the window's default button; Alt with a
// mnemonic letter (or the letter alone when no entry has the focus) works that control (a prompt's
// letter moves to the control after it); F1 shows the window's help topic; Escape closes the
// window.
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ui/front_end.h"
#include "host/ui/message_box.h"
#include "host/ui/window_model.h"

namespace host {

namespace {

constexpr int kEscape = 27;
constexpr int kAltWaitMs = 30;  // a key this soon after Escape is an Alt combination

int toColumn(int dialogX) {
  return dialogX / 3;
}
int toRow(int dialogY) {
  return dialogY / 8;
}
int ceilColumn(int dialogX) {
  return (dialogX + 2) / 3;
}
int ceilRow(int dialogY) {
  return (dialogY + 7) / 8;
}

// A text as the screen shows it, one cell per character: a tab becomes a blank and another
// control character its caret form (^A), so that a line is as wide as it is long. A byte above
// 127 is one character of the host's single-byte texts: shown as it is only where the terminal
// shows it as one (a single-byte locale that prints it), else as \xHH, since a C1 control
// moves the cursor and a UTF-8 terminal would take the byte for part of a longer character.
std::string printable(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  const bool multibyte = MB_CUR_MAX > 1;
  std::string shown;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '\t') {
      shown += ' ';
    } else if (code < 0x20 || code == 0x7f) {
      shown += '^';
      shown += code == 0x7f ? '?' : static_cast<char>(code + 0x40);
    } else if (code >= 0x80 && (multibyte || code < 0xa0 || !std::isprint(code))) {
      shown += "\\x";
      shown += kDigits[code >> 4];
      shown += kDigits[code & 0x0f];
    } else {
      shown += c;
    }
  }
  return shown;
}

bool isEnter(int key) {
  return key == '\n' || key == '\r' || key == KEY_ENTER;
}

// The lines of a text whose line breaks are "\r\n" (or "\n").
std::vector<std::string> linesOf(const char* text) {
  std::vector<std::string> lines;
  if (text == nullptr || *text == 0) return lines;
  std::string line;
  for (const char* c = text; *c != 0; ++c) {
    if (*c == '\r') continue;
    if (*c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += *c;
    }
  }
  lines.push_back(line);
  return lines;
}

// Breaks a message into lines of at most width characters, at blanks where it can.
std::vector<std::string> wrap(const char* text, size_t width) {
  std::vector<std::string> wrapped;
  for (const std::string& line : linesOf(text)) {
    std::string rest = printable(line);
    while (rest.size() > width) {
      size_t cut = rest.rfind(' ', width);
      if (cut == std::string::npos || cut == 0) cut = width;
      wrapped.push_back(rest.substr(0, cut));
      rest = rest.substr(cut);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    wrapped.push_back(rest);
  }
  if (wrapped.empty()) wrapped.emplace_back();
  return wrapped;
}

// A tip's lines joined into paragraphs (a blank line ends one) and broken anew at width.
std::vector<std::string> reflow(const char* text, size_t width) {
  std::vector<std::string> lines;
  std::string paragraph;
  auto endParagraph = [&] {
    if (paragraph.empty()) return;
    for (std::string& line : wrap(paragraph.c_str(), width)) lines.push_back(std::move(line));
    paragraph.clear();
  };
  for (std::string line : linesOf(text)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) {
      endParagraph();
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      continue;
    }
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += line;
  }
  endParagraph();
  return lines;
}

// A tip for rows lines of width characters: as written when it fits, else reflowed, and
// without the blank lines between its paragraphs when only that makes it fit.
std::vector<std::string> tipLines(const char* tip, size_t rows, size_t width) {
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(tip)) lines.push_back(printable(line));
  bool fits = lines.size() <= rows;
  for (const std::string& line : lines) fits = fits && line.size() <= width;
  if (fits) return lines;
  lines = reflow(tip, width);
  if (lines.size() <= rows) return lines;
  std::vector<std::string> dense;
  for (std::string& line : lines) {
    if (!line.empty()) dense.push_back(std::move(line));
  }
  return dense;
}

int upper(int key) {
  return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

class TerminalFrontEnd final : public FrontEnd {
 public:
  ~TerminalFrontEnd() override { stop(); }

  void windowOpened(QorWindow& window) override {
    window_ = &window;
    stops_.clear();
    for (size_t i = 0; i < window.controls.size(); ++i) {
      const ControlKind kind = window.controls[i].resource->kind;
      if (kind != ControlKind::prompt && kind != ControlKind::radioButton) stops_.push_back(i);
    }
    stop_ = 0;
    focusArrived();
    if (start()) draw();
  }

  int32_t nextEvent(QorWindow& window) override {
    window_ = &window;
    if (!start()) return window_event::closeWindow;
    for (;;) {
      draw();
      int key = wgetch(stdscr);
      bool alt = false;
      if (key == kEscape) {
        wtimeout(stdscr, kAltWaitMs);
        const int next = wgetch(stdscr);
        wtimeout(stdscr, -1);
        if (next == ERR) return window_event::closeWindow;
        key = next;
        alt = true;
      }
      if (key == ERR) return window_event::closeWindow;  // the terminal has gone
      if (tooSmall_) continue;  // nothing of the window is shown to be worked
      const int32_t event = handleKey(key, alt);
      if (event != window_event::none) return event;
    }
  }

  void windowClosed(QorWindow& window) override {
    if (window_ == &window) window_ = nullptr;
    stop();
  }

  int32_t messageBox(const char* text, const char* caption, int32_t buttons,
                     int32_t defaultButton) override {
    if (!start()) {
      std::fprintf(stderr, "%s%s%s\n", caption, *caption != 0 ? ": " : "", text);
      return defaultButton;
    }
    static constexpr struct {
      int32_t bit;
      const char* label;
    } kButtons[] = {{message_button::ok, "OK"},
                    {message_button::yes, "Yes"},
                    {message_button::no, "No"},
                    {message_button::cancel, "Cancel"}};
    std::vector<int32_t> offered;
    std::vector<std::string> labels;
    size_t chosen = 0;
    for (const auto& button : kButtons) {
      if ((buttons & button.bit) == 0) continue;
      if (button.bit == defaultButton) chosen = offered.size();
      offered.push_back(button.bit);
      labels.push_back(std::string("[ ") + button.label + " ]");
    }
    const size_t width = static_cast<size_t>(COLS > 24 ? COLS - 8 : 16);
    const std::vector<std::string> lines = wrap(text, width > 70 ? 70 : width);
    size_t inner = printable(caption).size();
    for (const std::string& line : lines) inner = line.size() > inner ? line.size() : inner;
    size_t buttonsWidth = 0;
    for (const std::string& label : labels) buttonsWidth += label.size() + 1;
    inner = buttonsWidth > inner ? buttonsWidth : inner;
    const int boxWidth = static_cast<int>(inner) + 4;
    const int boxHeight = static_cast<int>(lines.size()) + 4;
    WINDOW* box = newwin(boxHeight, boxWidth, centre(LINES, boxHeight), centre(COLS, boxWidth));
    if (box == nullptr) return defaultButton;
    keypad(box, TRUE);
    int32_t answer = defaultButton;
    for (;;) {
      werase(box);
      ::box(box, 0, 0);
      if (*caption != 0) mvwprintw(box, 0, 2, " %s ", printable(caption).c_str());
      for (size_t i = 0; i < lines.size(); ++i) {
        mvwaddnstr(box, static_cast<int>(i) + 1, 2, lines[i].c_str(), static_cast<int>(inner));
      }
      int column = 2 + static_cast<int>(inner - buttonsWidth) / 2;
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i == chosen) wattron(box, A_REVERSE);
        mvwaddstr(box, boxHeight - 2, column, labels[i].c_str());
        if (i == chosen) wattroff(box, A_REVERSE);
        column += static_cast<int>(labels[i].size()) + 1;
      }
      curs_set(0);
      wrefresh(box);
      const int key = wgetch(box);
      if (key == '\n' || key == '\r' || key == KEY_ENTER || key == ' ') {
        answer = offered[chosen];
        break;
      }
      if (key == kEscape || key == ERR) {
        answer = (buttons & message_button::cancel) != 0 ? message_button::cancel : defaultButton;
        break;
      }
      if (key == KEY_LEFT || key == KEY_BTAB) chosen = (chosen + labels.size() - 1) % labels.size();
      if (key == KEY_RIGHT || key == '\t') chosen = (chosen + 1) % labels.size();
    }
    delwin(box);
    afterModal();
    return answer;
  }

  void help(const char* file, const char* topic) override {
    std::string text = std::string("Help topic: ") + topic +
                       "\r\nHelp file: " + (*file != 0 ? file : "(the program's own help)");
    if (!start()) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return;
    }
    messageBox(text.c_str(), "Help", message_button::ok, message_button::ok);
  }

 private:
  // Starts the screen on the controlling terminal; answers false when there is none.
  bool start() {
    if (screen_ != nullptr) return true;
    if (failed_) return false;
    if (!isatty(STDIN_FILENO)) {
      failed_ = true;
      return false;
    }
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd >= 0) terminal_ = fdopen(fd, "r+");
    if (terminal_ == nullptr) {
      if (fd >= 0) close(fd);
      failed_ = true;
      return false;
    }
    screen_ = newterm(nullptr, terminal_, terminal_);
    if (screen_ == nullptr) {
      std::fclose(terminal_);
      terminal_ = nullptr;
      failed_ = true;
      return false;
    }
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    return true;
  }

  void stop() {
    if (screen_ == nullptr) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(terminal_);
    terminal_ = nullptr;
  }

  // After a message box: back to the window, or the terminal's own screen when none is shown.
  void afterModal() {
    if (window_ == nullptr || !window_->shown) {
      stop();
    } else {
      touchwin(stdscr);
      draw();
    }
  }

  static int centre(int total, int size) { return total > size ? (total - size) / 2 : 0; }

  const ControlResource& resourceAt(size_t index) const {
    return *window_->controls[index].resource;
  }

  size_t focused() const { return stops_.empty() ? 0 : stops_[stop_]; }

  bool focusIsEntry() const {
    return !stops_.empty() && resourceAt(focused()).kind == ControlKind::entry;
  }

  // Arriving at a control: an entry's first typed key replaces its text, and a group's focus
  // sits on its chosen radio button.
  void focusArrived() {
    replaceOnType_ = true;
    tipFirst_ = 0;
    if (stops_.empty()) return;
    const size_t index = focused();
    caret_ = window_->controls[index].text.size();
    radio_ = 0;
    if (resourceAt(index).kind == ControlKind::optionGroup) {
      const std::vector<size_t> radios = radiosOf(index);
      for (size_t i = 0; i < radios.size(); ++i) {
        if (window_->isChosen(radios[i])) radio_ = i;
      }
    }
  }

  void focusStop(size_t stop) {
    stop_ = stop;
    focusArrived();
  }

  void focusControl(size_t index) {
    for (size_t i = 0; i < stops_.size(); ++i) {
      if (stops_[i] >= index) {
        focusStop(i);
        return;
      }
    }
  }

  std::vector<size_t> radiosOf(size_t group) const {
    std::vector<size_t> radios;
    for (size_t i = 0; i < window_->controls.size(); ++i) {
      const ControlResource& resource = resourceAt(i);
      if (resource.kind == ControlKind::radioButton && resource.owner == resourceAt(group).number) {
        radios.push_back(i);
      }
    }
    return radios;
  }

  int32_t accept(size_t index) {
    window_->accepted = resourceAt(index).number;
    return window_event::accepted;
  }

  // Works the control at index as its mnemonic does.
  int32_t useMnemonic(size_t index) {
    const ControlResource& resource = resourceAt(index);
    switch (resource.kind) {
      case ControlKind::prompt:
        focusControl(index + 1);
        return window_event::none;
      case ControlKind::checkBox:
        focusControl(index);
        window_->setChecked(index, !window_->isChecked(index));
        return window_event::none;
      case ControlKind::radioButton: {
        window_->choose(index);
        const int32_t group = window_->indexOfNumber(resource.owner);
        if (group >= 0) focusControl(static_cast<size_t>(group));
        return window_event::none;
      }
      case ControlKind::button:
        focusControl(index);
        return accept(index);
      default:
        focusControl(index);
        return window_event::none;
    }
  }

  int32_t handleKey(int key, bool alt) {
    if (stops_.empty()) return key == '\n' || key == '\r' ? window_event::closeWindow : 0;
    if (key == KEY_RESIZE) return window_event::none;
    if (key == KEY_F(1)) {
      if (window_->resource->helpId != nullptr) help("", window_->resource->helpId);
      return window_event::none;
    }
    if (!alt && isEnter(key)) {
      if (resourceAt(focused()).kind == ControlKind::button) return accept(focused());
      const int32_t fallback = window_->indexOfNumber(window_->resource->defaultButton);
      return fallback >= 0 ? accept(static_cast<size_t>(fallback)) : window_event::none;
    }
    if (key == KEY_NPAGE) {
      if (tipFirst_ + tipPage_ < tipCount_) tipFirst_ += tipPage_;
      return window_event::none;
    }
    if (key == KEY_PPAGE) {
      tipFirst_ = tipFirst_ > tipPage_ ? tipFirst_ - tipPage_ : 0;
      return window_event::none;
    }
    if (key == '\t' && !alt) {
      focusStop((stop_ + 1) % stops_.size());
      return window_event::none;
    }
    if (key == KEY_BTAB) {
      focusStop((stop_ + stops_.size() - 1) % stops_.size());
      return window_event::none;
    }
    if (alt || !focusIsEntry()) {
      const int letter = upper(key);
      if (letter > ' ' && letter < 127) {
        for (size_t i = 0; i < window_->controls.size(); ++i) {
          if (mnemonicOf(resourceAt(i).text) == letter) return useMnemonic(i);
        }
        if (alt) return window_event::none;
      }
    }
    const size_t index = focused();
    switch (resourceAt(index).kind) {
      case ControlKind::checkBox:
        if (key == ' ') window_->setChecked(index, !window_->isChecked(index));
        return window_event::none;
      case ControlKind::button:
        if (key == ' ') return accept(index);
        return window_event::none;
      case ControlKind::optionGroup:
        return groupKey(index, key);
      case ControlKind::entry:
        entryKey(index, key);
        return window_event::none;
      default:
        return window_event::none;
    }
  }

  int32_t groupKey(size_t group, int key) {
    const std::vector<size_t> radios = radiosOf(group);
    if (radios.empty()) return window_event::none;
    if (key == KEY_LEFT || key == KEY_UP) {
      radio_ = (radio_ + radios.size() - 1) % radios.size();
    } else if (key == KEY_RIGHT || key == KEY_DOWN) {
      radio_ = (radio_ + 1) % radios.size();
    } else if (key != ' ') {
      return window_event::none;
    }
    window_->choose(radios[radio_]);
    return window_event::none;
  }

  void entryKey(size_t index, int key) {
    std::string text = window_->controls[index].text;
    if (caret_ > text.size()) caret_ = text.size();
    if (key == KEY_LEFT) {
      if (caret_ > 0) --caret_;
    } else if (key == KEY_RIGHT) {
      if (caret_ < text.size()) ++caret_;
    } else if (key == KEY_HOME) {
      caret_ = 0;
    } else if (key == KEY_END) {
      caret_ = text.size();
    } else if ((key == KEY_BACKSPACE || key == 127 || key == 8 || key == KEY_DC) &&
               replaceOnType_) {
      // The text the first key replaces is marked as a whole: deleting deletes all of it. A
      // picture that refuses an empty text keeps it, still to be replaced.
      if (!window_->setEntryText(index, std::string())) return;
      caret_ = 0;
    } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (caret_ > 0 && window_->setEntryText(index, text.erase(caret_ - 1, 1))) --caret_;
    } else if (key == KEY_DC) {
      if (caret_ < text.size()) window_->setEntryText(index, text.erase(caret_, 1));
    } else if (key >= ' ' && key <= 255 && key != 127) {
      const char c = static_cast<char>(key);
      if (replaceOnType_) {
        // A key the picture refuses changes nothing: the next one still replaces the text.
        if (!window_->setEntryText(index, std::string(1, c))) return;
        caret_ = 1;
      } else if (window_->setEntryText(index, text.insert(caret_, 1, c))) {
        ++caret_;
      }
    } else {
      return;
    }
    replaceOnType_ = false;
  }

  // Draws a control text at (row, column), the mnemonic letter underlined.
  static void drawText(WINDOW* frame, int row, int column, const char* text, attr_t attributes) {
    wmove(frame, row, column);
    bool marked = false;
    for (const char* c = text; c != nullptr && *c != 0; ++c) {
      if (*c == '&' && c[1] != '&' && c[1] != 0 && !marked) {
        marked = true;
        wattrset(frame, attributes | A_UNDERLINE);
        waddch(frame, static_cast<unsigned char>(*++c));
        wattrset(frame, attributes);
        continue;
      }
      if (*c == '&') ++c;
      waddch(frame, static_cast<unsigned char>(*c));
    }
  }

  void draw() {
    if (window_ == nullptr || screen_ == nullptr) return;
    const WindowResource& resource = *window_->resource;
    const int height = ceilRow(resource.height) + 2;
    const int width = ceilColumn(resource.width) + 2;
    // The window whole, and below it a line of tip and the line that pages it.
    tooSmall_ = COLS < width || LINES < height + 2;
    if (tooSmall_) {
      drawTooSmall(width, height + 2);
      return;
    }
    size_t mostTipLines = 0;
    for (const ControlState& control : window_->controls) {
      const size_t lines = linesOf(control.resource->tip).size();
      mostTipLines = lines > mostTipLines ? lines : mostTipLines;
    }
    // The tips take the bottom lines of the screen; the window is centred above them, or put
    // at the top with the tips right below it when the screen is too short for both.
    const int tipRows = static_cast<int>(mostTipLines);
    const bool roomy = LINES >= height + 1 + tipRows;
    const int top = roomy ? centre(LINES - tipRows - 1, height) : 0;
    const int tipTop = roomy ? LINES - tipRows : height;
    const int left = centre(COLS, width);
    werase(stdscr);
    WINDOW* frame = derwin(stdscr, height, width, top, left);
    if (frame == nullptr) {
      wrefresh(stdscr);
      return;
    }
    box(frame, 0, 0);
    const std::string title = resource.title == nullptr ? "" : resource.title;
    wattron(frame, A_BOLD);
    mvwprintw(frame, 0, centre(width, static_cast<int>(title.size()) + 2), " %s ", title.c_str());
    wattroff(frame, A_BOLD);
    const std::string keys = keysLine();
    if (static_cast<int>(keys.size()) + 2 <= width) {
      mvwaddstr(frame, height - 1, centre(width, static_cast<int>(keys.size())), keys.c_str());
    }
    int cursorRow = -1, cursorColumn = -1;
    for (size_t i = 0; i < window_->controls.size(); ++i) {
      drawControl(frame, i, cursorRow, cursorColumn);
    }
    drawTip(tipTop, LINES - tipTop);
    if (cursorRow >= 0) {
      curs_set(1);
      wmove(frame, cursorRow, cursorColumn);
    } else {
      curs_set(0);
    }
    wnoutrefresh(stdscr);
    wnoutrefresh(frame);
    doupdate();
    delwin(frame);
  }

  void drawControl(WINDOW* frame, size_t index, int& cursorRow, int& cursorColumn) {
    const ControlState& control = window_->controls[index];
    const ControlResource& resource = *control.resource;
    const int row = toRow(resource.y) + 1;
    const int column = toColumn(resource.x) + 1;
    const bool hasFocus = !stops_.empty() && focused() == index;
    const attr_t focus = hasFocus ? A_REVERSE : A_NORMAL;
    wattrset(frame, A_NORMAL);
    switch (resource.kind) {
      case ControlKind::prompt:
        drawText(frame, row, column, resource.text, A_NORMAL);
        break;
      case ControlKind::checkBox:
        wattrset(frame, focus);
        mvwaddstr(frame, row, column, window_->isChecked(index) ? "[X] " : "[ ] ");
        drawText(frame, row, column + 4, resource.text, focus);
        break;
      case ControlKind::entry: {
        const int cells = resource.width == kAutoSize ? static_cast<int>(control.picture.length)
                                                      : ceilColumn(resource.width);
        const size_t caret = hasFocus && caret_ <= control.text.size() ? caret_ : 0;
        const size_t first = caret >= static_cast<size_t>(cells) ? caret - cells + 1 : 0;
        std::string shown = control.text.substr(first, static_cast<size_t>(cells));
        shown.resize(static_cast<size_t>(cells), ' ');
        wattrset(frame, hasFocus ? A_REVERSE : A_UNDERLINE);
        mvwaddstr(frame, row, column, shown.c_str());
        if (hasFocus) {
          cursorRow = row;
          cursorColumn = column + static_cast<int>(caret - first);
        }
        break;
      }
      case ControlKind::optionGroup: {
        const int rows = ceilRow(resource.height);
        const int cells = ceilColumn(resource.width);
        mvwhline(frame, row, column, ACS_HLINE, cells);
        mvwhline(frame, row + rows - 1, column, ACS_HLINE, cells);
        mvwvline(frame, row, column, ACS_VLINE, rows);
        mvwvline(frame, row, column + cells - 1, ACS_VLINE, rows);
        mvwaddch(frame, row, column, ACS_ULCORNER);
        mvwaddch(frame, row, column + cells - 1, ACS_URCORNER);
        mvwaddch(frame, row + rows - 1, column, ACS_LLCORNER);
        mvwaddch(frame, row + rows - 1, column + cells - 1, ACS_LRCORNER);
        mvwaddch(frame, row, column + 1, ' ');
        drawText(frame, row, column + 2, resource.text, A_NORMAL);
        waddch(frame, ' ');
        break;
      }
      case ControlKind::radioButton: {
        bool radioFocus = false;
        const int32_t group = window_->indexOfNumber(resource.owner);
        if (group >= 0 && !stops_.empty() && focused() == static_cast<size_t>(group)) {
          const std::vector<size_t> radios = radiosOf(static_cast<size_t>(group));
          radioFocus = radio_ < radios.size() && radios[radio_] == index;
        }
        const attr_t attributes = radioFocus ? A_REVERSE : A_NORMAL;
        wattrset(frame, attributes);
        mvwaddstr(frame, row, column, window_->isChosen(index) ? "(*) " : "( ) ");
        drawText(frame, row, column + 4, resource.text, attributes);
        break;
      }
      case ControlKind::button: {
        const std::string label = "[ " + plainText(resource.text) + " ]";
        const int cells = resource.width == kAutoSize ? static_cast<int>(label.size())
                                                      : ceilColumn(resource.width);
        const int start = column + centre(cells, static_cast<int>(label.size()));
        wattrset(frame, focus);
        mvwaddstr(frame, row, start, "[ ");
        drawText(frame, row, start + 2, resource.text, focus);
        waddstr(frame, " ]");
        break;
      }
    }
    wattrset(frame, A_NORMAL);
  }

  // The keys that work the window, for its bottom line: what Enter presses from here first.
  std::string keysLine() const {
    std::string keys = " ";
    int32_t pressed = -1;
    if (!stops_.empty() && resourceAt(focused()).kind == ControlKind::button) {
      pressed = static_cast<int32_t>(focused());
    } else {
      pressed = window_->indexOfNumber(window_->resource->defaultButton);
    }
    if (pressed >= 0) {
      keys += "Enter: " + plainText(resourceAt(static_cast<size_t>(pressed)).text) + "  ";
    }
    keys += "Tab: next  Esc: close";
    if (window_->resource->helpId != nullptr) keys += "  F1: help";
    return keys + " ";
  }

  void drawTooSmall(int columns, int lines) {
    werase(stdscr);
    const std::string text = "This window needs a terminal of at least " + std::to_string(columns) +
                             " columns and " + std::to_string(lines) + " lines; this one has " +
                             std::to_string(COLS) + " and " + std::to_string(LINES) +
                             ". Enlarge the terminal, or press Esc to close the window.";
    const std::vector<std::string> notice = wrap(text.c_str(), COLS > 2 ? COLS - 2 : 1);
    int row = centre(LINES, static_cast<int>(notice.size()));
    for (const std::string& line : notice) {
      if (row >= LINES) break;
      mvwaddnstr(stdscr, row++, centre(COLS, static_cast<int>(line.size())), line.c_str(), COLS);
    }
    curs_set(0);
    wrefresh(stdscr);
  }

  void drawTip(int firstRow, int rows) {
    if (stops_.empty() || rows <= 0) return;
    const ControlState& control = window_->controls[focused()];
    const char* tip = control.resource->tip;
    if (control.resource->kind == ControlKind::optionGroup) {
      const std::vector<size_t> radios = radiosOf(focused());
      if (radio_ < radios.size()) tip = resourceAt(radios[radio_]).tip;
    }
    const size_t width = COLS > 2 ? static_cast<size_t>(COLS - 2) : 1;
    const std::vector<std::string> lines = tipLines(tip, static_cast<size_t>(rows), width);
    const bool paged = lines.size() > static_cast<size_t>(rows);
    tipPage_ = paged ? static_cast<size_t>(rows - 1) : lines.size();
    tipCount_ = lines.size();
    if (!paged || tipPage_ == 0) {
      tipFirst_ = 0;
    } else if (tipFirst_ >= tipCount_) {
      tipFirst_ = (tipCount_ - 1) / tipPage_ * tipPage_;  // the screen grew shorter
    }
    int row = firstRow;
    const size_t end = tipFirst_ + tipPage_ < tipCount_ ? tipFirst_ + tipPage_ : tipCount_;
    for (size_t i = tipFirst_; i < end; ++i) {
      mvwaddnstr(stdscr, row++, 1, lines[i].c_str(), static_cast<int>(width));
    }
    if (!paged) return;
    std::string more = "-- lines " + std::to_string(tipFirst_ + 1) + "-" + std::to_string(end) +
                       " of " + std::to_string(tipCount_);
    if (end < tipCount_) more += ", PgDn: more";
    if (tipFirst_ > 0) more += ", PgUp: back";
    more += " --";
    wattron(stdscr, A_BOLD);
    mvwaddnstr(stdscr, firstRow + rows - 1, 1, more.c_str(), static_cast<int>(width));
    wattroff(stdscr, A_BOLD);
  }

  SCREEN* screen_ = nullptr;
  FILE* terminal_ = nullptr;
  bool failed_ = false;
  QorWindow* window_ = nullptr;
  std::vector<size_t> stops_;
  size_t stop_ = 0;
  size_t radio_ = 0;
  size_t caret_ = 0;
  bool replaceOnType_ = true;
  bool tooSmall_ = false;
  size_t tipFirst_ = 0;  // the first tip line shown
  size_t tipPage_ = 0;   // tip lines shown at once (last draw)
  size_t tipCount_ = 0;  // tip lines in all (last draw)
};

}  // namespace

FrontEnd* makeTerminalFrontEnd() {
  return new TerminalFrontEnd;
}

}  // namespace host
