"""bench/compare's chart: one bar per ratio with a target, its colour telling met from missed,
the target's mark at its place on the same scale, and labels written as text (escaped).

    compare_chart_test.py SOURCE_DIR
"""

import os
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"


def load_compare(source_dir):
    path = os.path.join(source_dir, "bench", "compare")
    module = types.ModuleType("compare")
    module.__file__ = path
    with open(path) as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module


class Chart(unittest.TestCase):
    def chart(self, rows):
        entries = compare.chart_entries(rows)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "chart.svg")
            compare.write_chart(entries, path, "a run")
            return entries, ElementTree.parse(path).getroot()

    def row(self, kind, name, seconds, **options):
        row = compare.Row(kind, name, "", [], **options)
        row.records, row.seconds = 1000, seconds
        return row

    def test_each_target_has_a_bar_coloured_by_its_verdict(self):
        reference = self.row("read", "C loop", 1.0, reference=True)
        fast = self.row("read", "driver <fast> & co", 1.25, target=0.65)  # ratio 0.80
        slow = self.row("read", "driver slow", 2.0, target=0.8)  # ratio 0.50
        other = self.row("read", "peer", 1.0)
        fast.versus.append((other, 1.0, "peer"))  # ratio 0.80, target 1.0: missed
        entries, root = self.chart([reference, fast, slow, other])
        self.assertEqual([(label, round(ratio, 2), target) for label, ratio, target in entries],
                         [("driver <fast> & co", 0.8, 0.65),
                          ("driver <fast> & co, of peer", 0.8, 1.0), ("driver slow", 0.5, 0.8)])
        bars = [rect for rect in root.iter(SVG + "rect") if rect.get("class")]
        self.assertEqual([bar.get("class") for bar in bars], ["met", "missed", "missed"])
        marks = [line for line in root.iter(SVG + "line") if line.get("class") == "target"]
        self.assertEqual(len(marks), 3)
        # One scale for bars and marks: the first bar (0.80) ends past its mark (0.65), and the
        # same ratio against a target of 1.0 stops short of that mark.
        start = float(bars[0].get("x"))
        width = [float(bar.get("width")) for bar in bars]
        mark = [float(line.get("x1")) - start for line in marks]
        self.assertAlmostEqual(width[0] / 0.8, mark[0] / 0.65, places=0)
        self.assertGreater(width[0], mark[0])
        self.assertLess(width[1], mark[1])
        labels = [text.text for text in root.iter(SVG + "text")]
        self.assertIn("driver <fast> & co", labels)

    def test_rows_of_one_name_are_told_apart_by_their_kind(self):
        # Two kinds each have a "driver NEXT" row: their bars would read alike.
        rows = [self.row("plain", "C loop", 1.0, reference=True),
                self.row("plain", "driver NEXT", 1.25, target=0.65),
                self.row("tabs", "C tabs", 1.0, reference=True),
                self.row("tabs", "driver NEXT", 1.0, target=0.8),
                self.row("tabs", "driver other", 2.0, target=0.4)]
        entries, _ = self.chart(rows)
        self.assertEqual([label for label, _, _ in entries],
                         ["driver NEXT (plain)", "driver NEXT (tabs)", "driver other"])


if __name__ == "__main__":
    compare = load_compare(sys.argv.pop(1))
    unittest.main()
