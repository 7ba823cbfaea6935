// The switch rows against the engine: each switch starts from the value its row gives, and a
// CLOSE and OPEN keep it or start it anew as the row says.
#include "engine/switch_table.h"

#include <map>

#include "engine/file_ops.h"
#include "engine/switches.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

std::string reply(Block& block, const char* name) {
  const char* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(engine::applySwitch(block.get(), name, &text, &length), 0);
  return text ? std::string(text, length) : std::string();
}

class SwitchTableTest : public EngineTest {};

TEST_F(SwitchTableTest, EachSwitchStartsAsItsRowSaysAndOutlivesAnOpenOnlyWhenKept) {
  // A value other than the one an open starts from, for every switch.
  const std::map<std::string, std::string> changed = {
      {"FILEBUFFERS", "8"},  {"QUICKSCAN", "ON"}, {"ENDOFRECORD", "1,10"},
      {"CTRLZISEOF", "OFF"}, {"CLIP", "OFF"},     {"TAB", "3"},
  };
  for (const engine::SwitchRow& row : engine::kSwitches) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(changed.count(row.name), 1u) << "a new switch needs a value here";
    writeFile(dir.file("t.txt"), "ABC\r\n");
    Block block(dir.file("t.txt"), 20);
    ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyNone), 0);
    const std::string first = reply(block, row.name);
    if (!row.setByOpen && row.kind == engine::SwitchKind::onOff) {
      EXPECT_EQ(first, row.initial ? "ON" : "OFF");
    } else if (!row.setByOpen && row.kind == engine::SwitchKind::number) {
      EXPECT_EQ(first, std::to_string(row.initial));
    }
    reply(block, (std::string(row.name) + "=" + changed.at(row.name)).c_str());
    const std::string set = reply(block, row.name);
    EXPECT_NE(set, first);
    ASSERT_EQ(engine::closeFile(block.get()), 0);
    ASSERT_EQ(engine::openFile(block.get(), kReadWriteDenyNone), 0);
    EXPECT_EQ(reply(block, row.name), row.keptAcrossOpen ? set : first);
    engine::closeFile(block.get());
  }
}

}  // namespace
}  // namespace engine_test
