// The manual page of qorrun names every driver switch the engine knows, as /NAME=, in its
// section on the driver switches: a switch added to the engine and left out of the manual
// fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/switch_table.h"

namespace engine_test {
namespace {

// The page's text with the roff font changes dropped and \- read as a hyphen.
std::string plainPage(const char* path) {
  std::ifstream in(path);
  std::stringstream page;
  page << in.rdbuf();
  std::string text;
  const std::string raw = page.str();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'f') {
      i += 2;  // \fB, \fI, \fR, \fP
    } else if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '-') {
      text += '-';
      ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

TEST(ManualPage, NamesEveryDriverSwitch) {
  const std::string page = plainPage(QOR_MANUAL_PAGE);
  const size_t start = page.find("\n.SH DRIVER SWITCHES");
  ASSERT_NE(start, std::string::npos) << QOR_MANUAL_PAGE << " has no section DRIVER SWITCHES";
  std::istringstream section(page.substr(start, page.find("\n.SH ", start + 1) - start));
  // The tags of the section's entries (the line after each .TP).
  std::string tags, line;
  for (bool tag = false; std::getline(section, line);) {
    if (tag) tags += line + "\n";
    tag = line == ".TP";
  }
  for (const engine::SwitchRow& row : engine::kSwitches) {
    const std::string name = row.name;
    EXPECT_NE(tags.find("/" + name + "="), std::string::npos)
        << "the manual has no entry for /" << name << " (its entries: " << tags << ")";
  }
}

}  // namespace
}  // namespace engine_test
